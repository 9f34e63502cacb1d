/*
 * Lets the user pick when a message is sent and returns that moment to the awaiting caller.
 * chooseScheduleTime shows the sheet first; a fixed choice comes back as a QDateTime and ends
 * there, while the custom choice leads on to a date dialog and then a time dialog. The answers
 * travel as std::any, and the type held in it tells the steps apart. Closing a step without an
 * answer ends the whole flow with none.
 */
#include "app/screens/conversation/schedule_sheet.h"

#include "app/screens/conversation/schedule_date_dialog.h"
#include "app/screens/conversation/schedule_time_dialog.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/widgets/snack_bar.h"

#include <QCalendarWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace veltrana {

// Counts by calendar day, not by 24 hours: 23:50 on 31 January gives 9:00 on 1 February, and 00:10
// on 5 March gives 9:00 on 6 March, almost 33 hours later.
QDateTime tomorrowMorningFrom(const QDateTime &now)
{
    // The conversion comes first because the day to count from is the local one, which can differ
    // from the date of a now kept in UTC.
    const QDateTime local = now.toLocalTime();
    return QDateTime(local.date().addDays(1), QTime(9, 0));
}

std::optional<QDateTime> customScheduleMoment(const QDate &date, const QTime &time, const QDateTime &now)
{
    // Seconds are dropped, so the moment is the start of the picked minute. At 14:05:20 a pick of
    // 14:05 becomes 14:05:00 and is refused; 14:06 is accepted.
    const QDateTime moment(date, QTime(time.hour(), time.minute()));
    if (!moment.isValid() || moment <= now)
        return std::nullopt;
    return moment;
}

ScheduleSheet::ScheduleSheet(QDateTime now, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScheduleSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::l, space::none, space::s);
    column->setSpacing(space::none);
    auto *heading = new TextLabel(TextRole::titleMedium, QStringLiteral("Schedule send"), this);
    heading->setWeight(700);
    heading->setContentsMargins(insets::symmetric(space::l, space::s));
    column->addWidget(heading);
    // Both fixed moments are worked out once, from the now passed in, so a row's subtitle and the
    // result it closes with describe the same moment.
    const QDateTime inHalfAnHour = now.addSecs(30 * 60);
    const QDateTime tomorrow = tomorrowMorningFrom(now);
    struct Choice
    {
        QString glyph, title, subtitle;
        std::any result;
    };
    // The type of result is what chooseScheduleTime reads: QDateTime is a finished answer, QString
    // asks for the pickers. The custom entry must stay a QString, because a plain char literal in
    // the std::any would fail the cast there.
    const Choice choices[] = {
        {QStringLiteral("alarm"), QStringLiteral("In 30 minutes"), timeOfDay(inHalfAnHour),
         inHalfAnHour},
        {QStringLiteral("calendar"), QStringLiteral("Tomorrow morning (9:00 AM)"),
         shortDay(now.addDays(1).date()), tomorrow},
        {QStringLiteral("calendar"), QStringLiteral("Custom date and time..."), QString(), QStringLiteral("custom")},
    };
    for (const Choice &choice : choices) {
        ListRow::Options options;
        options.horizontalPadding = 20;
        options.minimumHeight = choice.subtitle.isEmpty() ? 56 : 64;
        auto *row = new ListRow(new VGlyph(choice.glyph, 24, std::nullopt, true), choice.title, choice.subtitle,
                                 nullptr, options);
        row->setObjectName(choice.title);
        // The click handler outlives the local choices array, so it holds its own copy of the
        // result.
        const std::any result = choice.result;
        connect(row, &QAbstractButton::clicked, this, [this, result] { closeModal(this, result); });
        _rows.push_back(row);
        column->addWidget(row);
    }
}

// A coroutine that spans up to three modals. The context widget may be destroyed during a wait, so
// it is held by QPointer and tested again before the next modal or the snack bar uses it.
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
    // The pointer form of any_cast gives null for an empty std::any or another type, so a
    // dismissed sheet falls through to the return of none below.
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
    // The clock is read again here because the dialogs may have stood open for minutes: a time
    // still ahead when the sheet opened can be past by now.
    const std::optional<QDateTime> moment = customScheduleMoment(day, *time, appNow());
    // A refused moment gets a message, unlike a cancelled step, which returns without one.
    if (!moment)
        showSnackBar(where, QStringLiteral("Pick a time in the future."));
    co_return moment;
}

} // namespace veltrana
