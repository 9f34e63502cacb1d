#pragma once

// The conversation's drawer (the app bar's "Conversation menu") and its details sheet.
//
// Drawer: the conversation's glyph, title and topic, then entries with counts: "Files &
// links", "Pinned messages", "Bookmarks", "Channel details" (or "Conversation details") and,
// below a divider, "Members" (its count always shown, the others only above 0). An entry
// closes the drawer, then opens its sheet for the same store.
//
// Details sheet: the title (a lock for a private channel), the favourite and notification
// level buttons, "Edit channel" for the channel's creator or a workspace owner or admin, the
// topic and description, the members (for a private channel a list with "Add" and "Remove"
// for those who may edit; the creator's own row never has "Remove"), the "Incoming webhooks"
// tile and a preview of the first 8 shared files. Every change it makes ends in a snackbar
// with the success or fail sound; nothing asks for confirmation.
//
// Both work on the conversation screen's MessagesStore and find the session's stores from the
// opening screen; after an await nothing happens once the sheet or that screen is gone. Main
// thread only.

#ifndef Q_MOC_RUN
#include "app/core/records/ordered_map.h"
#include "app/data/models/conversation.h"
#include "app/data/models/notification_settings.h"
#include "app/data/models/workspace.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrana {

class Loader;
class MessagesStore;
class ModalOverlay;
class SheetRow;
class TextLabel;
class VGlyph;

class ConversationDrawer final : public QWidget
{
    Q_OBJECT

public:
    ConversationDrawer(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    QString titleText() const;
    QString topicText() const;
    // The entries by label; null when not shown.
    SheetRow *entry(const QString &label) const;
    QStringList entryLabels() const;
    // The badge text of an entry ("" when it shows none).
    QString badgeOf(const QString &label) const;

private:
    void _render();
    SheetRow *_addEntry(const QString &glyph, const QString &label,
                        std::function<void(QWidget *context, const std::shared_ptr<MessagesStore> &)> open);

    QPointer<QWidget> _context;
    std::shared_ptr<MessagesStore> _store;
    VGlyph *_glyph;
    TextLabel *_title;
    TextLabel *_topic;
    std::vector<SheetRow *> _entries;
};

// The details sheet's favourite control.
class FavoriteButton final : public QToolButton
{
    Q_OBJECT

public:
    FavoriteButton(QWidget *context, QString conversationId, QWidget *parent = nullptr);
    bool isFavorite() const { return _favorite; }
    QCoro::Task<> toggle();

private:
    QPointer<QWidget> _context;
    QString _conversationId;
    bool _favorite = false;
};

// The details sheet's notification level menu.
class NotificationLevelButton final : public QToolButton
{
    Q_OBJECT

public:
    enum class Choice { useDefault, all, mentions, none };

    NotificationLevelButton(QWidget *context, QString conversationId, bool isChannel, QWidget *parent = nullptr);

    Choice currentChoice() const { return _current; }
    QString glyphName() const { return _glyph; }
    // The menu's item labels, in order.
    QStringList choiceLabels() const;
    QCoro::Task<> choose(Choice choice);

    // The choice an override stands for (none: useDefault; unknown counts as all).
    static Choice choiceFor(const std::optional<ConversationNotificationLevel> &override);
    // "Use my default (all messages)" and the others.
    static QStringList labelsFor(const NotificationSettings &settings);

private:
    void _openMenu();

    QPointer<QWidget> _context;
    QString _conversationId;
    Choice _current = Choice::useDefault;
    QString _glyph;
    QStringList _labels;
};

class ConversationDetailsSheet final : public QWidget
{
    Q_OBJECT

public:
    ConversationDetailsSheet(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    // The channel's creator or a workspace owner or admin, for a channel.
    bool canEdit() const { return _canEdit; }
    QString titleText() const;
    QString membersText() const; // the one line of members ("" for a list)
    QString filesText() const;   // the files section's text ("" when it lists files)
    QAbstractButton *editButton() const { return _edit; }
    QAbstractButton *addMembersButton() const { return _add; }
    QAbstractButton *viewAllButton() const { return _viewAll; }
    SheetRow *webhooksTile() const { return _webhooks; }
    FavoriteButton *favoriteButton() const { return _favorite; }
    NotificationLevelButton *levelButton() const { return _level; }
    // The member rows of a private channel and their remove buttons (null: none).
    std::vector<SheetRow *> memberRows() const;
    QAbstractButton *removeButtonOf(const QString &uid) const;
    std::vector<SheetRow *> fileRows() const;

    QCoro::Task<> removeMember(QString uid, QString name);
    QCoro::Task<> addMembers();
    QCoro::Task<> editChannel();

private:
    void _render();
    void _renderMembers(const Conversation &conversation);
    void _renderFiles();

    QPointer<QWidget> _context;
    std::shared_ptr<MessagesStore> _store;
    bool _canEdit = false;
    std::optional<QString> _shownConversationId;

    VGlyph *_lock;
    TextLabel *_title;
    FavoriteButton *_favorite = nullptr;
    NotificationLevelButton *_level = nullptr;
    QToolButton *_edit;
    QVBoxLayout *_titleButtons;
    QWidget *_titleButtonsBox;
    TextLabel *_topic;
    TextLabel *_description;
    QAbstractButton *_add;
    QWidget *_members;
    QVBoxLayout *_membersLayout;
    TextLabel *_membersText = nullptr;
    SheetRow *_webhooks;
    QWidget *_webhooksGap;
    QAbstractButton *_viewAll;
    QWidget *_files;
    QVBoxLayout *_filesLayout;
    TextLabel *_filesText = nullptr;
};

// The edit channel dialog's content: "Name" (required), "Topic", "Description".
class EditChannelDialog final : public QWidget
{
    Q_OBJECT

public:
    EditChannelDialog(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return _name; }
    QLineEdit *topicField() const { return _topic; }
    QPlainTextEdit *descriptionField() const { return _description; }
    TextLabel *nameError() const { return _nameError; }
    QPushButton *saveButton() const { return _save; }
    QPushButton *cancelButton() const { return _cancel; }
    QCoro::Task<> save();

private:
    void _setSaving(bool saving);

    QPointer<QWidget> _context;
    std::shared_ptr<MessagesStore> _store;
    bool _saving = false;
    QLineEdit *_name;
    TextLabel *_nameError;
    QLineEdit *_topic;
    QPlainTextEdit *_description;
    QPushButton *_cancel;
    QPushButton *_save;
    Loader *_loader;
};

// The add members dialog's content: one check box per candidate.
class AddMembersDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit AddMembersDialog(std::vector<WorkspaceMember> candidates, QWidget *parent = nullptr);

    const std::vector<QCheckBox *> &boxes() const { return _boxes; }
    QPushButton *addButton() const { return _addButton; }
    // Each ticked uid, in list order, with its label.
    records::OrderedMap<QString, QString> selection() const;

    // The candidate's label: the trimmed display name, else the e-mail, else the uid.
    static QString labelOf(const WorkspaceMember &member);

private:
    std::vector<WorkspaceMember> _candidates;
    std::vector<QCheckBox *> _boxes;
    QPushButton *_addButton;
};

ModalOverlay *showConversationDrawer(QWidget *context, const std::shared_ptr<MessagesStore> &store);
// Starts the store's assets query first.
ModalOverlay *showConversationDetailsSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);

} // namespace veltrana
