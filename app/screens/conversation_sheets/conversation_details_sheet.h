#pragma once

// The conversation's details sheet: the title (a lock for a private channel), the favourite
// and notification level buttons, "Edit channel" for the channel's creator or a workspace
// owner or admin, the topic and description, the members (for a private channel a list with
// "Add" and "Remove" for those who may edit; the creator's own row never has "Remove"), the
// "Incoming webhooks" tile and a preview of the first 8 shared files. Every change it makes
// ends in a snackbar with the success or fail sound; nothing asks for confirmation.
//
// Works on the conversation screen's MessagesStore and finds the session's stores from the
// opening screen.
//
// After an await nothing happens once the sheet or the opening screen is gone. Main thread
// only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"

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
class QHBoxLayout;
class QVBoxLayout;

namespace veltrana {

class FavoriteButton;
class MessagesStore;
class ModalOverlay;
class NotificationLevelButton;
class ListRow;
class TextLabel;
class VGlyph;
struct Workspace;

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
    ListRow *webhooksTile() const { return _webhooks; }
    FavoriteButton *favoriteButton() const { return _favorite; }
    NotificationLevelButton *levelButton() const { return _level; }
    // The member rows of a private channel and their remove buttons (null: none).
    std::vector<ListRow *> memberRows() const;
    QAbstractButton *removeButtonOf(const QString &uid) const;
    std::vector<ListRow *> fileRows() const;

    QCoro::Task<> removeMember(QString uid, QString name);
    QCoro::Task<> addMembers();
    QCoro::Task<> editChannel();

private:
    QHBoxLayout *_buildTitleRow();
    void _buildTopicLines(QVBoxLayout *column);
    void _buildMembersSection(QVBoxLayout *column);
    void _buildWebhooksTile(QVBoxLayout *column);
    void _buildFilesSection(QVBoxLayout *column);
    void _render();
    // Members under the names they have now (the names the conversation stored for those the
    // workspace no longer knows).
    void _renderMembers(const Conversation &conversation, const std::optional<Workspace> &workspace);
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
    ListRow *_webhooks;
    QWidget *_webhooksGap;
    QAbstractButton *_viewAll;
    QWidget *_files;
    QVBoxLayout *_filesLayout;
    TextLabel *_filesText = nullptr;
};

// Starts the store's assets query first.
ModalOverlay *showConversationDetailsSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);

} // namespace veltrana
