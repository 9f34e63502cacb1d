#pragma once

// A conversation for the messaging benchmarks, on the in-process engine: the workspace "w1"
// whose only member (its owner) is Ann, the messaging repositories registered in sl() over
// her database, and a channel "bench" holding `total` messages written by the server in
// batches of 200, as an import would. Message i has the id "m" and i in five digits; the
// caller's shape() gives it its sender, content and time.

#include "bench/support/bench_workspace.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/typed_documents.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace veltrana::bench {

inline Conversation seedBenchConversation(test::InProcessBackend &backend, int total,
                                          const std::function<void(int index, Message &message)> &shape)
{
    auto &ann = backend.client(kSeedEmail);
    const std::string uid = seedBenchWorkspace(backend);
    auto logger = sharedLogger();
    auto &db = *ann.database;
    sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(db, logger));
    sl().registerSingleton<ConversationRepository>(std::make_shared<ConversationRepository>(db, logger));
    sl().registerSingleton<TypingRepository>(std::make_shared<TypingRepository>(db, logger));
    sl().registerSingleton<ScheduledMessageRepository>(std::make_shared<ScheduledMessageRepository>(db, logger));
    sl().registerSingleton<ConversationAssetRepository>(std::make_shared<ConversationAssetRepository>(db, logger));

    Conversation::ChannelFields fields;
    fields.createdBy = QString::fromStdString(uid);
    fields.memberIds = {QString::fromStdString(uid)};
    fields.name = QStringLiteral("bench");
    fields.workspaceId = QStringLiteral("w1");
    const Conversation channel = Conversation::channel(std::move(fields));
    test::await(sl().get<ConversationRepository>().createConversation(channel));

    const auto converter = documentConverter<Message>();
    std::vector<backend::Write> writes;
    for (int i = 0; i < total; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'));
        m.conversationId = channel.id;
        m.workspaceId = QStringLiteral("w1");
        shape(i, m);
        writes.push_back(backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1/conversations/" + channel.id.toStdString() + "/messages/"
                                         + m.id.toStdString()),
            converter.write(m)));
        if (writes.size() == 200 || i + 1 == total)
            backend.serverStore().commit(backend::CallerContext::system(), std::exchange(writes, {}));
    }
    // The backend's jobs for the seeded messages run now, not inside what is measured next.
    backend.jobs().drain();
    return channel;
}

} // namespace veltrana::bench
