#pragma once

// The page of "/profile", the third tab: the signed-in user's card (avatar, name, "@" and
// the nickname), their status in the active workspace with "Set" or "Edit" (the status
// dialog) and the clear button, the bio ("About"), the e-mail ("Account"), and five actions:
// "Edit profile", "Notifications", "Theme", "Connected apps" and "Sign out" (after "Sign
// out?" is confirmed). Everything is read from the stores; a status that expires leaves the
// page when its time comes (on the App's clock).
//
// StatusDialog ("Set a status") offers six presets, the emoji and status fields and the
// "Clear after" choice; it answers a StatusResult (a status, or none to clear it) or nothing
// when cancelled. A status goes to every workspace of the user.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/workspace.h"
#include <QCoro/QCoroTask>
#endif

#include "app/shell/overlay/dialogs.h"

#include <QDateTime>
#include <QWidget>

#include <memory>

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veltrana {

class Chip;
class MemberAvatar;
class TextLabel;

// When a status set now clears itself.
enum class ClearAfter { dontClear, thirtyMinutes, oneHour, fourHours, today, thisWeek };

QString clearAfterLabel(ClearAfter choice);
// The expiry of a status set at `now` with the choice: none for dontClear; 30 minutes, one
// hour or four hours on; today at 23:59:00 local time; seven days on.
std::optional<QDateTime> expiryFrom(ClearAfter choice, const QDateTime &now);

// The dialog's answer: the new status, or none to clear it.
struct StatusResult
{
    std::optional<MemberStatus> status;
};

class StatusDialog final : public DialogContent
{
    Q_OBJECT

public:
    struct Preset
    {
        QString emoji;
        QString text;
    };
    static const QList<Preset> &presets();

    explicit StatusDialog(const std::optional<MemberStatus> &current, QWidget *parent = nullptr);

    QLineEdit *emojiField() const { return _emoji; }
    QLineEdit *textField() const { return _text; }
    QComboBox *clearAfterBox() const { return _clearAfter; }
    QList<Chip *> presetChips() const { return _chips; }
    QPushButton *clearButton() const { return _clear; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *saveButton() const { return _save; }
    ClearAfter clearAfter() const;

    // What "Save" answers at `now`.
    StatusResult result(const QDateTime &now) const;

    // Shows the dialog over context's window; the answer, or none when it was cancelled.
    static QCoro::Task<std::optional<StatusResult>> ask(QWidget *context, std::optional<MemberStatus> current);

private:
    void _applyPreset(const Preset &preset);

    QLineEdit *_emoji;
    QLineEdit *_text;
    QComboBox *_clearAfter;
    QList<Chip *> _chips;
    QPushButton *_clear;
    QPushButton *_cancel;
    QPushButton *_save;
};

class ProfileScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ProfileScreen(QWidget *parent = nullptr);
    ~ProfileScreen() override;

    MemberAvatar *avatar() const { return _avatar; }
    TextLabel *nameLabel() const { return _name; }
    // Hidden without a nickname.
    TextLabel *nicknameLabel() const { return _nickname; }
    TextLabel *statusLabel() const { return _status; }
    QToolButton *clearStatusButton() const { return _clearStatus; }
    QPushButton *editStatusButton() const { return _editStatus; }
    // The "About" card, hidden without a bio.
    QWidget *aboutCard() const { return _aboutCard; }
    TextLabel *bioLabel() const { return _bio; }
    TextLabel *emailLabel() const { return _email; }
    QPushButton *editProfileButton() const { return _editProfile; }
    QPushButton *notificationsButton() const { return _notifications; }
    QPushButton *themeButton() const { return _theme; }
    QPushButton *connectedAppsButton() const { return _connectedApps; }
    QPushButton *signOutButton() const { return _signOut; }

    QCoro::Task<> editStatus();
    QCoro::Task<> clearStatus();
    QCoro::Task<> confirmSignOut();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The page's parts, top to bottom, each added to the page's column.
    void _buildIdentity(QVBoxLayout *column);
    void _buildStatusCard(QVBoxLayout *column);
    void _buildAboutCard(QVBoxLayout *column);
    void _buildAccountCard(QVBoxLayout *column);
    void _buildActions(QVBoxLayout *column);
    void _render();
    std::optional<MemberStatus> _currentStatus() const;

    MemberAvatar *_avatar;
    TextLabel *_name;
    TextLabel *_nickname;
    QWidget *_nicknameGap;
    TextLabel *_status;
    QToolButton *_clearStatus;
    QPushButton *_editStatus;
    QWidget *_aboutCard;
    QWidget *_aboutGap;
    TextLabel *_bio;
    TextLabel *_email;
    QPushButton *_editProfile;
    QPushButton *_notifications;
    QPushButton *_theme;
    QPushButton *_connectedApps;
    QPushButton *_signOut;
    struct Expiry;
    std::unique_ptr<Expiry> _expiry; // redraws when the shown status expires
    bool _bound = false;
};

} // namespace veltrana
