// The composer's link insertion and GIF sending (the attach menu's "Link" and "GIF").

#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/gif_picker_sheet.h"
#include "app/screens/conversation/link_dialog.h"
#include "app/stores/auth_store.h"
#include "app/stores/display_names.h"
#include "app/stores/messages_store.h"
#include "app/stores/workspace_store.h"

#include <QTextCursor>

namespace veltrana {

std::pair<int, int> ConversationComposer::selectionRange() const
{
    const QTextCursor cursor = _field->textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    if (start >= 0 && end >= 0)
        return {start, end};
    const int length = int(_field->toPlainText().size());
    return {length, length};
}

QCoro::Task<> ConversationComposer::insertLink()
{
    const QPointer<ConversationComposer> self(this);
    const QString text = _field->toPlainText();
    const std::pair<int, int> range = selectionRange();
    const int start = range.first;
    const int end = range.second;
    const QString selected = text.mid(start, end - start);
    auto asking = showLinkDialog(this, selected);
    const std::optional<LinkDialogResult> result = co_await std::move(asking);
    if (!self || !result)
        co_return;
    const QString markup = linkMarkup(result->label, result->url);
    if (_field->toPlainText() != text) {
        // The text changed while the dialog was open (a send took it, or typing went on):
        // what is there stays, and the link goes in at the caret.
        QTextCursor cursor = _field->textCursor();
        cursor.insertText(markup);
        _field->setTextCursor(cursor);
        _field->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    const QString next = text.left(start) + markup + text.mid(end);
    // One edit: the whole text replaced, the caret right after the link.
    QTextCursor cursor(_field->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(next);
    cursor.endEditBlock();
    cursor.setPosition(int(start + markup.size()));
    _field->setTextCursor(cursor);
    _field->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> ConversationComposer::pickGif()
{
    const QPointer<ConversationComposer> self(this);
    auto picking = showGifPickerSheet(this);
    const std::optional<GiphyGif> gif = co_await std::move(picking);
    if (!self || !gif)
        co_return;
    const QString uid = _screen.peekViewerId();
    const std::optional<Workspace> workspace = _workspace();
    if (uid.isEmpty() || !workspace || !_store)
        co_return;
    const QString name = resolveDisplayName(uid, &*workspace, _screen.authStore().get());
    const std::shared_ptr<MessagesStore> store = _store;
    QList<MessageFile> files{gifMessageFile(*gif)};
    const QString senderId = uid;
    auto sending = store->sendFiles(std::move(files), senderId, name);
    co_await std::move(sending); // the store reports a failed send itself
}

} // namespace veltrana
