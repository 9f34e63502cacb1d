#include "app/screens/conversation/scheduled_sending.h"

#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/text_label.h"

#include "lib/async/clock.h"
#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

VGlyph *scheduleGlyph(const QString &name, std::function<QColor(const AppTheme &)> ink, QWidget *parent)
{
    auto *glyph = new VGlyph(name, 16, std::nullopt, true, parent);
    glyph->setColorRole(std::move(ink));
    return glyph;
}

} // namespace

QString scheduleMomentText(const QDateTime &moment)
{
    return shortDayTime(moment);
}

// --- chip and strips ----------------------------------------------------------------------------

ScheduledChip::ScheduledChip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scheduledChip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(space::s);
    row->addWidget(scheduleGlyph(QStringLiteral("calendar"),
                                 [](const AppTheme &theme) { return theme.colorScheme.secondary; }, this),
                   0, Qt::AlignVCenter);
    _label = new TextLabel(TextRole::bodySmall, QString(), this);
    _label->setWeight(600);
    _label->setElideMode(Qt::ElideRight);
    _label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSecondaryContainer; });
    row->addWidget(_label, 1);
    _clear =
        new IconButton(QStringLiteral("close"), QStringLiteral("Clear scheduled time"), IconButtonSize::dense, this);
    connect(_clear, &QToolButton::clicked, this, &ScheduledChip::cleared);
    row->addWidget(_clear, 0, Qt::AlignVCenter);
}

void ScheduledChip::setMoment(const QDateTime &moment)
{
    _label->setText(QStringLiteral("Will send ") + scheduleMomentText(moment));
}

QString ScheduledChip::text() const
{
    return _label->text();
}

void ScheduledChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlphaFactor(currentTheme().colorScheme.secondaryContainer, 0.7));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

ScheduledStrip::ScheduledStrip(const ScheduledMessage &scheduled, std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent), _failed(scheduled.status == ScheduledMessageStatus::failed)
{
    setObjectName(_failed ? QStringLiteral("failedScheduled") : QStringLiteral("pendingScheduled"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(space::s);
    const bool failedStrip = _failed;
    row->addWidget(scheduleGlyph(failedStrip ? QStringLiteral("errorCircle") : QStringLiteral("alarm"),
                                 [failedStrip](const AppTheme &theme) {
                                     return failedStrip ? theme.colorScheme.error : theme.colorScheme.secondary;
                                 },
                                 this),
                   0, Qt::AlignVCenter);
    const QString text = failedStrip
                             ? QStringLiteral("Did not send: ") + scheduled.message.preview().value_or(QString())
                             : QStringLiteral("Sending ") + scheduleMomentText(scheduled.scheduledAt)
                                   + QStringLiteral(": ") + scheduled.preview().value_or(QString());
    _label = new TextLabel(TextRole::bodySmall, text, this);
    _label->setElideMode(Qt::ElideRight);
    _label->setColorRole([failedStrip](const AppTheme &theme) {
        return failedStrip ? theme.colorScheme.onErrorContainer : theme.colorScheme.onSecondaryContainer;
    });
    row->addWidget(_label, 1);
    _close = new IconButton(QStringLiteral("close"), failedStrip ? QStringLiteral("Dismiss") : QStringLiteral("Cancel"),
                            IconButtonSize::dense, this);
    connect(_close, &QToolButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
    row->addWidget(_close, 0, Qt::AlignVCenter);
}

QString ScheduledStrip::text() const
{
    return _label->text();
}

void ScheduledStrip::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_failed ? withAlphaFactor(scheme.errorContainer, 0.6) : withAlphaFactor(scheme.secondaryContainer, 0.5));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

ScheduledStrips::ScheduledStrips(std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("scheduledStrips"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(insets::none);
    _column->setSpacing(space::xs);
    hide();
    rx::bindRender(this, "ScheduledStrips", [this] { _render(); });
}

void ScheduledStrips::_render()
{
    const std::vector<ScheduledMessage> scheduled = _store->myScheduled.items();
    if (_rendered && scheduled == _shown)
        return;
    _rendered = true;
    _shown = scheduled;
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const ScheduledMessage &one : scheduled) {
        auto *strip = new ScheduledStrip(one, [this, one] { async::spawn(cancel(one), "ScheduledStrips.cancel"); }, this);
        _column->addWidget(strip);
    }
    _column->setContentsMargins(space::none, space::none, space::none, scheduled.empty() ? space::none : space::xs);
    setVisible(!scheduled.empty());
}

std::vector<ScheduledStrip *> ScheduledStrips::strips() const
{
    std::vector<ScheduledStrip *> found;
    for (int i = 0; i < _column->count(); ++i)
        if (auto *strip = qobject_cast<ScheduledStrip *>(_column->itemAt(i)->widget()))
            found.push_back(strip);
    return found;
}

QCoro::Task<> ScheduledStrips::cancel(ScheduledMessage scheduled)
{
    const QPointer<ScheduledStrips> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    const bool removed = co_await store->cancelScheduled(scheduled);
    if (!removed && self)
        showSnackBar(self, QStringLiteral("Could not cancel that message"));
}

} // namespace veltrana
