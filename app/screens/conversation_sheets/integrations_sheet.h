#pragma once

// A conversation's incoming webhooks: the list (name, token hint, creator, posts, last use),
// "New webhook" and "Revoke" for those the backend lets manage them, and how to post.
//
// A new webhook's full address shows once, in a card with "Copy URL" and "Copy curl
// example", until the card is dismissed, the webhook is revoked or the sheet closes; it lives
// only in that card (never in a store, a log or the list, which shows the token hint only).
// Revoking asks with "Keep" and "Revoke". The sheet works through its own IntegrationsStore,
// made with it and disposed when it closes, which hands the new webhook's address to the
// sheet alone; it loads the list when it opens and after every creation and revocation; when
// loads overlap, only the newest one's answer is shown. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#include "app/data/models/conversation_webhook.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrana {

class IntegrationsStore;
class ModalOverlay;
class ListRow;
class TextLabel;

// The tile's second line: "<hint>… · by <name> · <n> post(s) · never used / last <time>".
QString webhookSubtitle(const ConversationWebhook &webhook, const QString &creatorName);

class IntegrationsSheet final : public QWidget
{
    Q_OBJECT

public:
    IntegrationsSheet(QWidget *context, Conversation conversation, QWidget *parent = nullptr);
    ~IntegrationsSheet() override;

    bool loading() const;
    bool busy() const;
    bool failed() const; // the newest load failed
    const std::optional<ConversationWebhooksListing> &listing() const;
    // The address shown in the new webhook's card ("" without a card).
    QString shownUrl() const;
    QAbstractButton *newButton() const { return _new; }
    QAbstractButton *retryButton() const { return _retry; }
    QWidget *createdCard() const { return _card; }
    QAbstractButton *copyUrlButton() const { return _copyUrl; }
    QAbstractButton *copyCurlButton() const { return _copyCurl; }
    QString noticeText() const; // "" when no notice shows
    std::vector<ListRow *> tiles() const;
    QAbstractButton *revokeButton(int row) const;
    QString howToPostText() const; // "" when the block is absent

    QCoro::Task<> load();
    QCoro::Task<> create();
    QCoro::Task<> revoke(ConversationWebhook webhook);

private:
    void _render();
    void _renderCreatedCard();
    QWidget *_buildCreatedCard();
    void _renderBody(bool canManage);
    void _addNotice(const QString &text, QAbstractButton *action);
    ListRow *_buildWebhookTile(const ConversationWebhook &webhook, const QString &creator, bool canManage);
    void _forgetCreated();

    QPointer<QWidget> _context;
    Conversation _conversation;
    std::shared_ptr<IntegrationsStore> _store;
    std::optional<CreatedConversationWebhook> _created; // the one place the new address lives

    QAbstractButton *_new;
    QWidget *_card = nullptr;
    QAbstractButton *_copyUrl = nullptr;
    QAbstractButton *_copyCurl = nullptr;
    QAbstractButton *_dismiss = nullptr;
    QVBoxLayout *_cardSlot;
    QVBoxLayout *_body;
    QAbstractButton *_retry = nullptr;
    TextLabel *_notice = nullptr;
    std::vector<ListRow *> _tiles;
    QWidget *_howTo;
    TextLabel *_howToText;
};

// The name dialog of a new webhook: at most 60 characters.
class NewWebhookDialog final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxName = 60;
    explicit NewWebhookDialog(QWidget *parent = nullptr);
    QLineEdit *nameField() const { return _name; }
    QPushButton *createButton() const { return _create; }

private:
    QLineEdit *_name;
    TextLabel *_counter;
    QPushButton *_create;
};

ModalOverlay *showIntegrationsSheet(QWidget *context, const Conversation &conversation);

} // namespace veltrana
