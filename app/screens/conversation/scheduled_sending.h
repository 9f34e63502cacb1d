#pragma once

// Scheduled sending in the composer: the sheet that picks a send time ("In 30 minutes",
// "Tomorrow morning (9:00 AM)", "Custom date and time..." with a date and then a time
// picker; a moment that is not in the future is refused with "Pick a time in the future."),
// the chip above the field while a time is chosen ("Will send <time>", with a close control
// that clears it), and the strips of the user's pending and failed scheduled messages of the
// conversation, each with "Cancel" (pending) or "Dismiss" (failed).
//
// Times are local; "now" is the App's clock (appNow()). Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"

#include <QCoro/QCoroTask>
#endif

#include "app/ui/kit/chip.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCalendarWidget;
class QPushButton;
class QToolButton;
class QTimeEdit;
class QVBoxLayout;

namespace veltrana {

class MessagesStore;
class SheetRow;
class TextLabel;

// 9:00 local time on the calendar day after now's.
QDateTime tomorrowMorningFrom(const QDateTime &now);
// The picked date at the picked hour and minute (local), or none when it is not after now.
std::optional<QDateTime> customScheduleMoment(const QDate &date, const QTime &time, const QDateTime &now);
// "<MMMd> <jm>" of the moment in local time.
QString scheduleMomentText(const QDateTime &moment);

// The sheet of choices. Closes with a QDateTime, or with the text "custom" for the custom
// choice, or with nothing.
class ScheduleSheet final : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduleSheet(QDateTime now, QWidget *parent = nullptr);
    const std::vector<SheetRow *> &rows() const { return _rows; }

private:
    std::vector<SheetRow *> _rows;
};

// The date picker and the time picker of the custom choice.
class ScheduleDateDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduleDateDialog(const QDateTime &now, QWidget *parent = nullptr);
    QCalendarWidget *calendar() const { return _calendar; }
    QPushButton *okButton() const { return _ok; }

private:
    QCalendarWidget *_calendar;
    QPushButton *_ok;
};

class ScheduleTimeDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduleTimeDialog(QWidget *parent = nullptr);
    QTimeEdit *timeEdit() const { return _time; }
    QPushButton *okButton() const { return _ok; }

private:
    QTimeEdit *_time;
    QPushButton *_ok;
};

// Opens the sheet over context and, for the custom choice, the pickers. The chosen time;
// none when nothing was chosen or the custom moment was refused (the snackbar says so).
QCoro::Task<std::optional<QDateTime>> chooseScheduleTime(QWidget *context);

// The chip of the chosen time: the kit's tonal chip in the secondary tone that only shows,
// the glyph "calendar", "Will send " and the moment, and a button that clears it.
class ScheduledChip final : public Chip
{
    Q_OBJECT

public:
    explicit ScheduledChip(QWidget *parent = nullptr);
    void setMoment(const QDateTime &moment);
    QToolButton *clearButton() const;

signals:
    void cleared();
};

// One scheduled message, pending or failed, shown by `line` (its text as a person reads it).
class ScheduledStrip final : public QWidget
{
    Q_OBJECT

public:
    ScheduledStrip(const ScheduledMessage &scheduled, const QString &line, std::function<void()> onCancel,
                   QWidget *parent = nullptr);
    QString text() const;
    bool failed() const { return _failed; }
    QToolButton *closeButton() const { return _close; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _failed;
    TextLabel *_label;
    QToolButton *_close;
};

// The strips of the store's myScheduled, following it.
class ScheduledStrips final : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduledStrips(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);
    std::vector<ScheduledStrip *> strips() const;
    QCoro::Task<> cancel(ScheduledMessage scheduled);

private:
    void _render();

    std::shared_ptr<MessagesStore> _store;
    QVBoxLayout *_column;
    std::vector<ScheduledMessage> _shown;
    QStringList _shownLines;
    bool _rendered = false;
};

} // namespace veltrana
