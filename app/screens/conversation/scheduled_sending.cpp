/*
 * Shows scheduled sending in the composer: a chip for the time being chosen, and a column of
 * strips for messages already scheduled. ScheduledStrips reads the store's myScheduled and
 * rebuilds its strips when the messages or their readable lines change. A strip's close button
 * runs the callback it was given, which asks the store to cancel that message. The strip itself
 * changes nothing in the store and goes away when the column is next rebuilt.
 */
#include "app/screens/conversation/scheduled_sending.h"

#include "app/shell/helpers/readable_messages.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/clock.h"
#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The ink is a function of the theme, not a fixed colour, so the glyph's colour can be worked out
// anew for another theme.
VGlyph *scheduleGlyph(const QString &name, std::function<QColor(const AppTheme &)> ink, QWidget *parent)
{
    auto *glyph = new VGlyph(name, 16, std::nullopt, true, parent);
    glyph->setColorRole(std::move(ink));
    return glyph;
}

} // namespace

// Shared by the chip and the pending strip, so a moment reads the same in both.
QString scheduleMomentText(const QDateTime &moment)
{
    return shortDayTime(moment);
}

// --- chip and strips ----------------------------------------------------------------------------

ScheduledChip::ScheduledChip(QWidget *parent) : Chip(QString(), ChipVariant::tonal, ChipSize::medium, parent)
{
    setObjectName(QStringLiteral("scheduledChip"));
    setTone(ChipTone::secondary);
    // The chip body takes no clicks; what the user can press is the remove button set up below.
    setInteractive(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // the composer's width
    setLeadingGlyph(QStringLiteral("calendar"));
    setRemovable(QStringLiteral("Clear scheduled time"));
    // Passes the request on as cleared. The label is left as it is here, so the listener has to
    // drop the chosen time and the chip.
    connect(this, &Chip::removeRequested, this, &ScheduledChip::cleared);
}

void ScheduledChip::setMoment(const QDateTime &moment)
{
    setLabel(QStringLiteral("Will send ") + scheduleMomentText(moment));
}

QToolButton *ScheduledChip::clearButton() const
{
    return removeButton();
}

// Whether the strip is failed is settled here for its whole life, and any status other than failed
// is drawn as pending. A message whose status changes therefore needs a new strip, which
// ScheduledStrips::_render makes.
ScheduledStrip::ScheduledStrip(const ScheduledMessage &scheduled, const QString &line, std::function<void()> onCancel,
                               QWidget *parent)
    : QWidget(parent), _failed(scheduled.status == ScheduledMessageStatus::failed)
{
    setObjectName(_failed ? QStringLiteral("failedScheduled") : QStringLiteral("pendingScheduled"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(compactBoxPadding);
    row->setSpacing(space::s);
    // A local copy lets the colour functions capture a plain bool instead of this.
    const bool failedStrip = _failed;
    row->addWidget(scheduleGlyph(failedStrip ? QStringLiteral("errorCircle") : QStringLiteral("alarm"),
                                 [failedStrip](const AppTheme &theme) {
                                     return failedStrip ? theme.colorScheme.error : theme.colorScheme.secondary;
                                 },
                                 this),
                   0, Qt::AlignVCenter);
    // A failed strip leaves out the time: "Did not send: Lunch?" against "Sending ", the moment,
    // then ": Lunch?" for a pending one.
    const QString text = failedStrip ? QStringLiteral("Did not send: ") + line
                                     : QStringLiteral("Sending ") + scheduleMomentText(scheduled.scheduledAt)
                                           + QStringLiteral(": ") + line;
    _label = new TextLabel(TextRole::bodySmall, text, this);
    _label->setElideMode(Qt::ElideRight);
    _label->setColorRole([failedStrip](const AppTheme &theme) {
        return failedStrip ? theme.colorScheme.onErrorContainer : theme.colorScheme.onSecondaryContainer;
    });
    row->addWidget(_label, 1);
    _close = new IconButton(QStringLiteral("close"), failedStrip ? QStringLiteral("Dismiss") : QStringLiteral("Cancel"),
                            IconButtonSize::dense, this);
    // The callback must not be empty, since calling an empty std::function throws. It serves both
    // Cancel and Dismiss.
    connect(_close, &QToolButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
    row->addWidget(_close, 0, Qt::AlignVCenter);
}

QString ScheduledStrip::text() const
{
    return _label->text();
}

void ScheduledStrip::paintEvent(QPaintEvent *)
{
    // The theme is read at each paint, so a repaint after a theme change picks up the new colours.
    const ColorScheme &scheme = currentTheme().colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_failed ? withAlphaFactor(scheme.errorContainer, 0.6) : withAlphaFactor(scheme.secondaryContainer, 0.5));
    painter.drawRoundedRect(QRectF(rect()), corner::s, corner::s);
}

ScheduledStrips::ScheduledStrips(std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("scheduledStrips"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(insets::none);
    _column->setSpacing(space::xs);
    hide();
    // Bound last, because _render fills _column and sets the visibility that hide() starts from.
    rx::bindRender(this, "ScheduledStrips", [this] { _render(); });
}

// Rebuilds the whole column rather than patching single strips; the comparison below keeps that to
// real changes.
void ScheduledStrips::_render()
{
    const std::vector<ScheduledMessage> scheduled = _store->myScheduled.items();
    // The lines read with the members' names as they are now: a rename redraws the strips.
    QStringList lines;
    // A message without a preview gives an empty line. There is one line per message, in the same
    // order, so index i below fits both lists.
    for (const ScheduledMessage &one : scheduled)
        lines << readableMessageLine(one.preview().value_or(QString()), this);
    // Without _rendered, a first run with no messages would equal the still empty _shown and stop
    // here.
    if (_rendered && scheduled == _shown && lines == _shownLines)
        return;
    _rendered = true;
    _shown = scheduled;
    _shownLines = lines;
    // takeAt hands over the layout item, which is deleted here; the strip is a separate object.
    // Its deletion is deferred because a rebuild can start from the strip's own click, and it is
    // hidden at once so that it does not linger on screen until then.
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (std::size_t i = 0; i < scheduled.size(); ++i) {
        const ScheduledMessage &one = scheduled[i];
        // The handler copies the message, since one refers into a vector that is gone when this
        // method returns.
        auto *strip = new ScheduledStrip(
            one, lines[qsizetype(i)], [this, one] { async::spawn(cancel(one), "ScheduledStrips.cancel"); }, this);
        _column->addWidget(strip);
    }
    _column->setContentsMargins(space::none, space::none, space::none, scheduled.empty() ? space::none : space::xs);
    setVisible(!scheduled.empty());
}

// Reads the layout, not the child widgets: replaced strips stay children until their deferred
// deletion but have already left the layout.
std::vector<ScheduledStrip *> ScheduledStrips::strips() const
{
    std::vector<ScheduledStrip *> found;
    for (int i = 0; i < _column->count(); ++i)
        if (auto *strip = qobject_cast<ScheduledStrip *>(_column->itemAt(i)->widget()))
            found.push_back(strip);
    return found;
}

// The message is taken by value so that the coroutine owns it while it waits; the strip that
// started it may be deleted meanwhile.
QCoro::Task<> ScheduledStrips::cancel(ScheduledMessage scheduled)
{
    // This widget can go away during the wait, so the store is kept alive by a local pointer and
    // self is tested before the snack bar. Success shows no message.
    const QPointer<ScheduledStrips> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    const bool removed = co_await store->cancelScheduled(scheduled);
    if (!removed && self)
        showSnackBar(self, QStringLiteral("Could not cancel that message"));
}

} // namespace veltrana
