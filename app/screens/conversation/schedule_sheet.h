#pragma once

// Picking the moment a composed message is sent: the sheet of choices ("In 30 minutes",
// "Tomorrow morning (9:00 AM)", "Custom date and time..." with a date and then a time picker;
// a moment that is not in the future is refused with "Pick a time in the future.").
//
// Times are local; "now" is the App's clock (appNow()). Main thread only.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QDateTime>
#include <QWidget>

#include <optional>
#include <vector>

namespace veltrana {

class ListRow;

// 9:00 local time on the calendar day after now's.
QDateTime tomorrowMorningFrom(const QDateTime &now);
// The picked date at the picked hour and minute (local), or none when it is not after now.
std::optional<QDateTime> customScheduleMoment(const QDate &date, const QTime &time, const QDateTime &now);

// The sheet of choices. Closes with a QDateTime, or with the text "custom" for the custom
// choice, or with nothing.
class ScheduleSheet final : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduleSheet(QDateTime now, QWidget *parent = nullptr);
    const std::vector<ListRow *> &rows() const { return _rows; }

private:
    std::vector<ListRow *> _rows;
};

// Opens the sheet over context and, for the custom choice, the pickers. The chosen time;
// none when nothing was chosen or the custom moment was refused (the snackbar says so).
QCoro::Task<std::optional<QDateTime>> chooseScheduleTime(QWidget *context);

} // namespace veltrana
