#pragma once

// A conversation of its own for each of the load harnesses' users, written into a
// veltrana-backend data folder before the backend starts: user i owns the workspace "w" and i
// ("Bench i"), whose channel "c" has them as its only member. Their messages are ordinary
// ones, written where the desktop program writes a message
// (workspaces/{ws}/conversations/{c}/messages/{id}) and judged by the same access rules.

#include "backend/common/path.h"
#include "backend/common/wire/frame.h"
#include "backend/server/backend_services.h"
#include "bench/support/seeding_options.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veltrana::bench {

inline constexpr const char *kBenchChannelId = "c";

inline std::string benchWorkspaceId(std::size_t user)
{
    return "w" + std::to_string(user);
}

inline backend::CollectionPath benchMessagesPath(std::size_t user)
{
    return backend::CollectionPath::parse("workspaces/" + benchWorkspaceId(user) + "/conversations/"
                                           + kBenchChannelId + "/messages");
}

// The latest 20 messages of user `user`'s channel, as the desktop program listens to them.
inline backend::Query benchMessagesQuery(std::size_t user)
{
    using namespace veltrana::backend;
    return Query::collection(benchMessagesPath(user)).orderBy("createdAt", Direction::Descending).limit(20);
}

// Message "m" and `number`, sent by `uid` into their own channel, with the fields the desktop
// program writes for a text message. "id" comes first, so a listener finds the number after
// kBenchMessageIdKey.
inline constexpr const char *kBenchMessageIdKey = R"("data":{"id":"m)";

inline backend::Write benchMessageWrite(std::size_t user, const std::string &uid, std::int64_t number,
                                        backend::Timestamp sentAt)
{
    using namespace veltrana::backend;
    const std::string id = "m" + std::to_string(number);
    return Write::set(benchMessagesPath(user).document(id),
                      Map{{"id", Value(id)},
                          {"conversationId", Value(kBenchChannelId)},
                          {"workspaceId", Value(benchWorkspaceId(user))},
                          {"senderId", Value(uid)},
                          {"senderName", Value("Bench " + std::to_string(user))},
                          {"content", Value(Map{{"contentType", Value("text")},
                                                {"text", Value("message " + std::to_string(number))},
                                                {"mentions", Value(Array{})},
                                                {"taskMentions", Value(Array{})}})},
                          {"reactions", Value(Map{})},
                          {"createdAt", Value(sentAt)}});
}

// For each of `uids`, in order, their workspace and channel in `dataFolder`.
inline void seedBenchConversations(const std::string &dataFolder, const std::vector<std::string> &uids)
{
    using namespace veltrana::backend;
    const BackendServicesOptions options = veltrana::bench::seedingOptions(dataFolder);
    BackendServices services(options);
    std::vector<Write> writes;
    for (std::size_t i = 0; i < uids.size(); ++i) {
        const std::string &uid = uids[i];
        const std::string workspace = benchWorkspaceId(i);
        const Value created(Timestamp::fromMillis(1'700'000'000'000));
        writes.push_back(Write::set(
            DocumentPath::parse("workspaces/" + workspace),
            Map{{"id", Value(workspace)},
                {"name", Value("Bench " + std::to_string(i))},
                {"ownerId", Value(uid)},
                {"memberIds", Value(Array{Value(uid)})},
                {"members", Value(Map{{uid, Value(Map{{"uid", Value(uid)}, {"role", Value("owner")}})}})},
                {"createdAt", created}}));
        writes.push_back(Write::set(DocumentPath::parse("workspaces/" + workspace + "/conversations/" + kBenchChannelId),
                                    Map{{"id", Value(kBenchChannelId)},
                                        {"workspaceId", Value(workspace)},
                                        {"type", Value("channel")},
                                        {"name", Value("bench")},
                                        {"createdBy", Value(uid)},
                                        {"memberIds", Value(Array{Value(uid)})},
                                        {"createdAt", created}}));
        if (writes.size() >= 200 || i + 1 == uids.size())
            services.serverDocuments().commit(CallerContext::system(), std::exchange(writes, {}));
    }
    services.jobs().drain();
}

} // namespace veltrana::bench
