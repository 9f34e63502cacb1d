/*
 * Keeps the registered openers in one function-local static: each setter moves its function in,
 * each getter returns a reference to it, and a getter asked before its setter ran returns an empty
 * std::function.
 */
#include "app/screens/conversation/conversation_hooks.h"

namespace veltrana {

namespace {

struct RegisteredHooks
{
    ConversationHooks::MessageActions messageActions;
    ConversationHooks::StoreAction search;
    ConversationHooks::StoreAction drawer;
};

// Constructed on the first call, so a setter run from another .cpp's static initialisation finds
// it ready, whatever the order those files initialise in.
RegisteredHooks &registeredHooks()
{
    static RegisteredHooks hooks;
    return hooks;
}

} // namespace

bool ConversationHooks::setMessageActions(MessageActions open)
{
    registeredHooks().messageActions = std::move(open);
    return true;
}

bool ConversationHooks::setSearch(StoreAction open)
{
    registeredHooks().search = std::move(open);
    return true;
}

bool ConversationHooks::setDrawer(StoreAction open)
{
    registeredHooks().drawer = std::move(open);
    return true;
}

const ConversationHooks::MessageActions &ConversationHooks::messageActions()
{
    return registeredHooks().messageActions;
}

const ConversationHooks::StoreAction &ConversationHooks::search()
{
    return registeredHooks().search;
}

const ConversationHooks::StoreAction &ConversationHooks::drawer()
{
    return registeredHooks().drawer;
}

} // namespace veltrana
