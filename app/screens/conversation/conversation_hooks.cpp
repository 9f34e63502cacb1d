#include "app/screens/conversation/conversation_hooks.h"

namespace veltrana {

namespace {

struct RegisteredHooks
{
    ConversationHooks::MessageActions messageActions;
    ConversationHooks::StoreAction search;
    ConversationHooks::StoreAction drawer;
    ConversationHooks::AttachFiles attachFiles;
};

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

bool ConversationHooks::setAttachFiles(AttachFiles attach)
{
    registeredHooks().attachFiles = std::move(attach);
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

const ConversationHooks::AttachFiles &ConversationHooks::attachFiles()
{
    return registeredHooks().attachFiles;
}

} // namespace veltrana
