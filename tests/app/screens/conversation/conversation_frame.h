#pragma once

// Opening a conversation in Bea's signed-in App (SignedInFrame) and waiting until its screen
// shows the conversation with its first messages read.

#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/conversation/conversation_screen.h"
#include "app/stores/messages_store.h"

namespace veltrana::test {

// The visible screen of the conversation, or null.
inline ConversationScreen *shownConversation(const SignedInFrame &frame, const QString &conversationId)
{
    for (ConversationScreen *screen : frame.app->findChildren<ConversationScreen *>())
        if (screen->conversationId() == conversationId && screen->isVisible())
            return screen;
    return nullptr;
}

// Starts the App at size when it is not running, goes to the conversation and waits for it;
// null when it did not show.
inline ConversationScreen *openConversation(SignedInFrame &frame, const QString &conversationId,
                                            QSize size = QSize(1000, 700))
{
    if (!frame.app && !frame.start(size))
        return nullptr;
    frame.router().go(QStringLiteral("/conversation/") + conversationId);
    ConversationScreen *found = nullptr;
    waitUntil([&] {
        frame.settle(std::chrono::milliseconds(50));
        found = shownConversation(frame, conversationId);
        return found && found->listState() != ConversationScreen::ListState::loading
               && found->store()->conversation.peek();
    });
    frame.settle();
    return found;
}

} // namespace veltrana::test
