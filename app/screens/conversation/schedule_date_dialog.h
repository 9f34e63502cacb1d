#pragma once

// The date picker of scheduled sending's custom choice: closes with the picked QDate, or with
// nothing.
//
// Times are local; "now" is the App's clock (appNow()). Main thread only.

#include <QDateTime>
#include <QWidget>

class QCalendarWidget;
class QPushButton;

namespace veltrana {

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

} // namespace veltrana
