/*
 * Asks for one day within the coming year. The calendar holds the choice, and each way out ends in
 * closeModal(), with a QDate when a day was accepted and without one on Cancel.
 */
#include "app/screens/conversation/schedule_date_dialog.h"

#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/veltrana_style.h"

#include <QCalendarWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

ScheduleDateDialog::ScheduleDateDialog(const QDateTime &now, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScheduleDateDialog"));
    _calendar = new QCalendarWidget;
    _calendar->setObjectName(QStringLiteral("scheduleDate"));
    _calendar->setMinimumDate(now.date());
    // Both ends of the range can be picked: today and the day 365 days on.
    _calendar->setMaximumDate(now.date().addDays(365));
    // Preselects the day it will be in an hour: at 23:30 that is already tomorrow, at 14:00 still
    // today.
    _calendar->setSelectedDate(now.addSecs(3600).date());
    _calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Select date")), _calendar,
                                      this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _ok = content->addAction(QStringLiteral("OK"), ButtonVariant::text);
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_ok, &QPushButton::clicked, this, [this] { closeModal(this, _calendar->selectedDate()); });
    // Double-clicking a day or pressing Enter accepts it at once, without OK.
    connect(_calendar, &QCalendarWidget::activated, this, [this](QDate date) { closeModal(this, date); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

} // namespace veltrana
