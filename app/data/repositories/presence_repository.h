#pragma once

// Presence heartbeats of a workspace's members, stored as workspaces/{ws}/presence/{uid}.
//
//   beat(ws, uid)        replaces the member's presence with "lastActiveAt" now; a failure
//                        is logged ("PresenceRepository.beat error") and otherwise ignored
//   listenPresence(ws)   every presence record of the workspace, live; documents that fail
//                        to decode are left out with a warning; stream errors pass through
//
// Stateless. The Database must outlive the repository. Main thread only.

#include "app/data/models/member_presence.h"

#include "app/data/typed_documents.h"
#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana {

class PresenceRepository
{
public:
    PresenceRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    QCoro::Task<> beat(QString workspaceId, QString uid);
    async::Stream<std::vector<MemberPresence>> listenPresence(const QString &workspaceId) const;

private:
    TypedCollectionReference<MemberPresence> _collection(const QString &workspaceId) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
