/*
 * Shows a time field with Cancel and OK, and closes the surrounding modal with the chosen QTime or
 * with no result. chooseScheduleTime awaits that result and joins the time to the date picked
 * before.
 */
#include "app/screens/conversation/schedule_time_dialog.h"

#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/veltrana_style.h"

#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace veltrana {

ScheduleTimeDialog::ScheduleTimeDialog(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScheduleTimeDialog"));
    _time = new QTimeEdit(QTime(9, 0));
    _time->setObjectName(QStringLiteral("scheduleTime"));
    _time->setAccessibleName(QStringLiteral("Time"));
    _time->setMinimumHeight(textFieldMinimumHeight);
    // Follows the default locale's short format, for example 12-hour with AM/PM or 24-hour.
    _time->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Select time")), _time, this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _ok = content->addAction(QStringLiteral("OK"), ButtonVariant::text);
    // Closing without a value leaves the awaiting code with no QTime, which ends the scheduling
    // with none.
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    // The field is read at the click, so the latest edit counts. The value must remain a QTime,
    // the type the awaiting code casts to.
    connect(_ok, &QPushButton::clicked, this, [this] { closeModal(this, _time->time()); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

} // namespace veltrana
