#pragma once

// The time picker of scheduled sending's custom choice: closes with the picked QTime, or with
// nothing.
//
// Times are local; "now" is the App's clock (appNow()). Main thread only.

#include <QWidget>

class QPushButton;
class QTimeEdit;

namespace veltrana {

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

} // namespace veltrana
