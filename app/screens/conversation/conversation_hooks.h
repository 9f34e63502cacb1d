#pragma once

// What the conversation screen opens that lives in screens of its own: the message actions
// (the entry point behind right-click, a long press and the Menu key on a message), the
// search in the conversation and the conversation drawer (details, files and links, pins).
// Those screens register here, statically, in their own .cpp:
//
//     static const bool registered = ConversationHooks::setMessageActions(
//         [](const MessageActionsRequest &request) { showMessageActionsSheet(request); });
//
// Until one is registered its control does not show (no button that does nothing) and a
// message's actions are not offered. Main thread only; registration happens while the
// library loads.

#include "app/data/models/message.h"
#include "app/screens/shared/screen_hook.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace veltrana {

class MessagesStore;

struct MessageActionsRequest
{
    QWidget *context = nullptr; // the conversation screen
    Message message{};
    QString myUid{};
    // The name of a member as the list shows it.
    std::function<std::optional<QString>(const QString &uid)> resolveName{};
    std::shared_ptr<MessagesStore> store{};
    QPoint globalPos{}; // where it was asked for
};

class ConversationHooks
{
    struct MessageActionsTag;
    struct SearchTag;
    struct DrawerTag;

public:
    using MessageActions = std::function<void(const MessageActionsRequest &request)>;
    using StoreAction = std::function<void(QWidget *context, const std::shared_ptr<MessagesStore> &store)>;
    // The search also gets what opening one of its results does (showing that message).
    using SearchAction = std::function<void(QWidget *context, const std::shared_ptr<MessagesStore> &store,
                                            std::function<void(const QString &messageId)> openMessage)>;

    static bool setMessageActions(MessageActions open)
    {
        return ScreenHook<MessageActionsTag, MessageActions>::set(std::move(open));
    }
    static bool setSearch(SearchAction open) { return ScreenHook<SearchTag, SearchAction>::set(std::move(open)); }
    static bool setDrawer(StoreAction open) { return ScreenHook<DrawerTag, StoreAction>::set(std::move(open)); }

    // Empty when nothing is registered.
    static const MessageActions &messageActions() { return ScreenHook<MessageActionsTag, MessageActions>::get(); }
    static const SearchAction &search() { return ScreenHook<SearchTag, SearchAction>::get(); }
    static const StoreAction &drawer() { return ScreenHook<DrawerTag, StoreAction>::get(); }
};

} // namespace veltrana
