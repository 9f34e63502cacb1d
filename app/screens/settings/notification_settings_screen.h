#pragma once

// The signed-in user's push notification rules (the page of the route
// "/profile/notifications"): the master switch, the message level, replies, direct messages,
// keywords, task notifications and quiet-hour schedules.
//
// The page keeps no copy of the rules: it shows NotificationSettingsStore::settings as the live
// document delivers it and every control calls one store action, which saves the whole record.
// A control the user moved shows the delivered value again once its action has answered, so a
// failed save never leaves a switch showing what was not saved. "Enabled" below means the
// master switch is on: without it the level, replies, direct messages, keywords and tasks are
// locked; the quiet-hour schedules stay editable. Replies and direct messages are changeable
// only at the level "Mentions and keywords". Only the keyword action reports a refusal ("You
// can keep up to 20 keywords").
//
// Quiet hours are minutes of the local day; the store stamps each save with the device's time
// zone and its current offset from UTC (see NotificationSettingsStore).
//
// The store is looked up from the session when the page first shows. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/notification_settings.h"
#include <QCoro/QCoroTask>
#endif

#include <QTime>
#include <QWidget>

#include <memory>
#include <optional>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace veltrana {

class NotificationSettingsStore;
class TextLabel;
class ToggleSwitch;
class WrapLayout;

// A row with a title, a subtitle and a switch at the end; a click anywhere on it toggles the
// switch (while enabled).
class SwitchTile : public QWidget
{
    Q_OBJECT

public:
    SwitchTile(const QString &title, const QString &subtitle, QWidget *parent = nullptr);
    ToggleSwitch *toggle() const { return _switch; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ToggleSwitch *_switch;
};

// One quiet-hours schedule: "22:00 – 07:00", its days, its switch and "Remove".
class DndScheduleTile : public QWidget
{
    Q_OBJECT

public:
    DndScheduleTile(const DoNotDisturbSchedule &schedule, QWidget *parent = nullptr);
    QString title() const;
    QString subtitle() const;
    ToggleSwitch *toggle() const { return _switch; }
    QToolButton *removeButton() const { return _remove; }

    // "Every day" for no days, else the day names in order ("Mon, Wed, Fri").
    static QString daysText(const QList<int> &weekdays);

signals:
    void editRequested();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    TextLabel *_title;
    TextLabel *_subtitle;
    ToggleSwitch *_switch;
    QToolButton *_remove;
};

// The add/edit quiet hours dialog's content: from, to and the days.
class DndScheduleDialog : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kNewStart = 1320; // 22:00
    static constexpr int kNewEnd = 420;    // 07:00

    explicit DndScheduleDialog(std::optional<DoNotDisturbSchedule> schedule, QWidget *parent = nullptr);

    QPushButton *fromButton() const { return _from; }
    QPushButton *toButton() const { return _to; }
    QPushButton *dayChip(int day) const; // 1 = Monday ... 7 = Sunday
    QPushButton *saveButton() const { return _saveButton; }
    QPushButton *cancelButton() const { return _cancelButton; }
    QTime start() const { return _start; }
    QTime end() const { return _end; }

    // The schedule the dialog answers with Save.
    DoNotDisturbSchedule result() const;

    // Shows the dialog in the overlay; the edited schedule, or none when cancelled.
    static QCoro::Task<std::optional<DoNotDisturbSchedule>> ask(QWidget *context,
                                                                std::optional<DoNotDisturbSchedule> schedule);

private:
    QCoro::Task<> _pick(bool start);
    void _showTimes();

    std::optional<DoNotDisturbSchedule> _schedule;
    QTime _start;
    QTime _end;
    QPushButton *_from;
    QPushButton *_to;
    QList<QPushButton *> _days;
    QPushButton *_saveButton = nullptr;
    QPushButton *_cancelButton = nullptr;
};

// The time picker: hours and minutes of a day; the chosen time, or none when cancelled.
QCoro::Task<std::optional<QTime>> pickTimeOfDay(QWidget *context, QTime initial);

class NotificationSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *kKeywordLimitText = "You can keep up to 20 keywords";

    explicit NotificationSettingsScreen(QWidget *parent = nullptr);
    ~NotificationSettingsScreen() override;

    SwitchTile *allowTile() const { return _allow; }
    QRadioButton *levelButton(ConversationNotificationLevel level) const;
    SwitchTile *repliesTile() const { return _replies; }
    SwitchTile *directMessagesTile() const { return _directMessages; }
    SwitchTile *tasksTile() const { return _tasks; }
    QLineEdit *keywordField() const { return _keywordField; }
    QToolButton *addKeywordButton() const { return _addKeyword; }
    // The keyword chips' delete buttons, in the keywords' order (none while locked).
    QList<QToolButton *> keywordDeleteButtons() const;
    QStringList keywordChips() const;
    QPushButton *addScheduleButton() const { return _addScheduleButton; }
    QList<DndScheduleTile *> scheduleTiles() const;
    TextLabel *noSchedulesText() const { return _noSchedules; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The page's sections, top to bottom, each added to the page's column.
    void _buildMasterSwitch(QVBoxLayout *list);
    void _buildLevels(QVBoxLayout *list);
    void _buildReplySwitches(QVBoxLayout *list);
    void _buildKeywords(QVBoxLayout *list);
    void _buildProjects(QVBoxLayout *list);
    void _buildQuietHours(QVBoxLayout *list);
    void _render();
    void _renderKeywords(const NotificationSettings &settings, bool enabled);
    void _renderSchedules(const NotificationSettings &settings);
    // Runs a store action, then shows the delivered settings again.
    void _run(QCoro::Task<bool> action, const char *name);
    QCoro::Task<> _addKeywordFromField();
    QCoro::Task<> _addSchedule();
    QCoro::Task<> _editSchedule(int index, DoNotDisturbSchedule schedule);

    std::shared_ptr<NotificationSettingsStore> _store;
    bool _bound = false;
    SwitchTile *_allow;
    QButtonGroup *_levels;
    SwitchTile *_replies;
    SwitchTile *_directMessages;
    SwitchTile *_tasks;
    QWidget *_chipsBox;
    WrapLayout *_chips;
    QLineEdit *_keywordField;
    QToolButton *_addKeyword;
    QPushButton *_addScheduleButton;
    TextLabel *_noSchedules;
    QVBoxLayout *_schedules;
    QList<QString> _shownKeywords;
    std::optional<bool> _shownKeywordsEnabled;
    QList<DoNotDisturbSchedule> _shownSchedules;
    bool _schedulesShown = false;
};

} // namespace veltrana
