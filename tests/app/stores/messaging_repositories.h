/*
 * Builds one set of conversation-side repositories over a single backend client's database and
 * hands them to the service locator, where stores look them up. Construction only creates the
 * objects; sl changes when registerInSl is called, so sets for several users can exist side by
 * side while one of them is in use.
 */
#pragma once

// The repositories the conversation-side stores fetch from sl, made for one signed-in
// user of the in-process backend.

#include "app/core/locator/sl.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/repositories/presence_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "tests/support/in_process_backend.h"

#include <memory>

namespace veltrana::test {

// The repositories the conversation-side stores use, as one signed-in user sees the backend.
struct MessagingRepositories
{
    std::shared_ptr<ConversationRepository> conversations;
    std::shared_ptr<MessageRepository> messages;
    std::shared_ptr<WorkspacePreferencesRepository> preferences;
    std::shared_ptr<ReadStateRepository> reads;
    std::shared_ptr<PresenceRepository> presence;

    // All five share the client's own database handle, so every read and write goes out as that
    // client's user. The handle is dereferenced unchecked and must already exist.
    MessagingRepositories(const InProcessBackend::Client &c, const std::shared_ptr<spdlog::logger> &logger)
        : conversations(std::make_shared<ConversationRepository>(*c.database, logger)),
          messages(std::make_shared<MessageRepository>(*c.database, logger)),
          preferences(std::make_shared<WorkspacePreferencesRepository>(*c.database, logger)),
          reads(std::make_shared<ReadStateRepository>(*c.database, logger)),
          presence(std::make_shared<PresenceRepository>(*c.database, logger))
    {
    }

    // Each instance is registered under its concrete type. A switch of user resets sl first, as
    // MessagingStoreTest::actAs does.
    void registerInSl() const
    {
        sl().registerSingleton<ConversationRepository>(conversations);
        sl().registerSingleton<MessageRepository>(messages);
        sl().registerSingleton<WorkspacePreferencesRepository>(preferences);
        sl().registerSingleton<ReadStateRepository>(reads);
        sl().registerSingleton<PresenceRepository>(presence);
    }
};

} // namespace veltrana::test
