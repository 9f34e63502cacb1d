#include "app/screens/conversation/scheduled_sending.h"

#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/format/app_clock.h"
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

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimeEdit>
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

QDateTime tomorrowMorningFrom(const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    return QDateTime(local.date().addDays(1), QTime(9, 0));
}

std::optional<QDateTime> customScheduleMoment(const QDate &date, const QTime &time, const QDateTime &now)
{
    const QDateTime moment(date, QTime(time.hour(), time.minute()));
    if (!moment.isValid() || moment <= now)
        return std::nullopt;
    return moment;
}

QString scheduleMomentText(const QDateTime &moment)
{
    return shortDayTime(moment);
}

// --- the sheet --------------------------------------------------------------------------------

ScheduleSheet::ScheduleSheet(QDateTime now, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScheduleSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::l, space::none, space::s);
    column->setSpacing(space::none);
    auto *heading = new TextLabel(TextRole::titleMedium, QStringLiteral("Schedule send"), this);
    heading->setWeight(700);
    heading->setContentsMargins(20, 8, 20, 8);
    column->addWidget(heading);
    const QDateTime inHalfAnHour = now.addSecs(30 * 60);
    const QDateTime tomorrow = tomorrowMorningFrom(now);
    struct Choice
    {
        QString glyph, title, subtitle;
        std::any result;
    };
    const Choice choices[] = {
        {QStringLiteral("alarm"), QStringLiteral("In 30 minutes"), timeOfDay(inHalfAnHour),
         inHalfAnHour},
        {QStringLiteral("calendar"), QStringLiteral("Tomorrow morning (9:00 AM)"),
         shortDay(now.addDays(1).date()), tomorrow},
        {QStringLiteral("calendar"), QStringLiteral("Custom date and time..."), QString(), QStringLiteral("custom")},
    };
    for (const Choice &choice : choices) {
        SheetRow::Options options;
        options.horizontalPadding = 20;
        options.minimumHeight = choice.subtitle.isEmpty() ? 56 : 64;
        auto *row = new SheetRow(new VGlyph(choice.glyph, 24, std::nullopt, true), choice.title, choice.subtitle,
                                 nullptr, options);
        row->setObjectName(choice.title);
        const std::any result = choice.result;
        connect(row, &QAbstractButton::clicked, this, [this, result] { closeModal(this, result); });
        _rows.push_back(row);
        column->addWidget(row);
    }
}

ScheduleDateDialog::ScheduleDateDialog(const QDateTime &now, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScheduleDateDialog"));
    _calendar = new QCalendarWidget;
    _calendar->setObjectName(QStringLiteral("scheduleDate"));
    _calendar->setMinimumDate(now.date());
    _calendar->setMaximumDate(now.date().addDays(365));
    _calendar->setSelectedDate(now.addSecs(3600).date());
    _calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Select date")), _calendar,
                                      this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _ok = content->addAction(QStringLiteral("OK"), ButtonVariant::text);
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_ok, &QPushButton::clicked, this, [this] { closeModal(this, _calendar->selectedDate()); });
    connect(_calendar, &QCalendarWidget::activated, this, [this](QDate date) { closeModal(this, date); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

ScheduleTimeDialog::ScheduleTimeDialog(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScheduleTimeDialog"));
    _time = new QTimeEdit(QTime(9, 0));
    _time->setObjectName(QStringLiteral("scheduleTime"));
    _time->setAccessibleName(QStringLiteral("Time"));
    _time->setMinimumHeight(48);
    _time->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Select time")), _time, this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _ok = content->addAction(QStringLiteral("OK"), ButtonVariant::text);
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_ok, &QPushButton::clicked, this, [this] { closeModal(this, _time->time()); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

QCoro::Task<std::optional<QDateTime>> chooseScheduleTime(QWidget *context)
{
    const QPointer<QWidget> where = context;
    if (!where)
        co_return std::nullopt;
    const QDateTime now = appNow();
    auto *sheet = new ScheduleSheet(now);
    ModalOverlay *overlay = ModalOverlay::show(
        where, sheet, ModalOptions{.kind = ModalKind::sheet, .maxWidth = 480, .accessibleName = QStringLiteral("Schedule send")});
    const std::any answer = co_await overlay->result();
    if (const auto *moment = std::any_cast<QDateTime>(&answer))
        co_return *moment;
    const auto *custom = std::any_cast<QString>(&answer);
    if (!custom || !where)
        co_return std::nullopt;

    auto *dateDialog = new ScheduleDateDialog(now);
    ModalOverlay *dateOverlay = ModalOverlay::show(
        where, dateDialog,
        ModalOptions{.kind = ModalKind::dialog, .accessibleName = QStringLiteral("Select date"),
                     .initialFocus = dateDialog->calendar()});
    dateOverlay->setDefaultButton(dateDialog->okButton());
    const std::any dateAnswer = co_await dateOverlay->result();
    const auto *date = std::any_cast<QDate>(&dateAnswer);
    if (!date || !where)
        co_return std::nullopt;
    const QDate day = *date;

    auto *timeDialog = new ScheduleTimeDialog;
    ModalOverlay *timeOverlay = ModalOverlay::show(
        where, timeDialog,
        ModalOptions{.kind = ModalKind::dialog, .accessibleName = QStringLiteral("Select time"),
                     .initialFocus = timeDialog->timeEdit()});
    timeOverlay->setDefaultButton(timeDialog->okButton());
    const std::any timeAnswer = co_await timeOverlay->result();
    const auto *time = std::any_cast<QTime>(&timeAnswer);
    if (!time || !where)
        co_return std::nullopt;
    const std::optional<QDateTime> moment = customScheduleMoment(day, *time, appNow());
    if (!moment)
        showSnackBar(where, QStringLiteral("Pick a time in the future."));
    co_return moment;
}

// --- chip and strips ----------------------------------------------------------------------------

ScheduledChip::ScheduledChip(QWidget *parent) : Chip(QString(), ChipVariant::tonal, ChipSize::medium, parent)
{
    setObjectName(QStringLiteral("scheduledChip"));
    setTone(ChipTone::secondary);
    setInteractive(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // the composer's width
    setLeadingGlyph(QStringLiteral("calendar"));
    setRemovable(QStringLiteral("Clear scheduled time"));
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

ScheduledStrip::ScheduledStrip(const ScheduledMessage &scheduled, const QString &line, std::function<void()> onCancel,
                               QWidget *parent)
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
    // The lines read with the members' names as they are now: a rename redraws the strips.
    QStringList lines;
    for (const ScheduledMessage &one : scheduled)
        lines << readableMessageLine(one.preview().value_or(QString()), this);
    if (_rendered && scheduled == _shown && lines == _shownLines)
        return;
    _rendered = true;
    _shown = scheduled;
    _shownLines = lines;
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (std::size_t i = 0; i < scheduled.size(); ++i) {
        const ScheduledMessage &one = scheduled[i];
        auto *strip = new ScheduledStrip(
            one, lines[qsizetype(i)], [this, one] { async::spawn(cancel(one), "ScheduledStrips.cancel"); }, this);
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
