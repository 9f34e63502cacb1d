#pragma once

// A user's per-workspace preferences (the pinned conversations), stored as
// users/{uid}/workspacePrefs/{workspace id}.
//
//   listen(uid, ws)   the live preferences; a missing document reads as
//                     WorkspacePreferences::empty(). A stream error or a document that
//                     does not decode is logged ("WorkspacePreferencesRepository.listen
//                     error") and dropped: the stream keeps its last value and never errors.
//   save(uid, ws, p)  replaces the document; fails with VeltranaException "Failed to save
//                     workspace preferences" (source "WorkspacePreferencesRepository").
//
// Stateless. The Database must outlive the repository. Main thread only.

#include "app/core/references/typed_reference.h"
#include "app/data/models/workspace_preferences.h"

#include "app/data/typed_documents.h"
#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace spdlog {
class logger;
}

namespace veltrana {

class WorkspacePreferencesRepository
{
public:
    WorkspacePreferencesRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    async::Stream<WorkspacePreferences> listen(const QString &uid, const QString &workspaceId) const;
    QCoro::Task<> save(QString uid, QString workspaceId, WorkspacePreferences preferences);

private:
    TypedDocumentReference<WorkspacePreferences> _doc(const QString &uid, const QString &workspaceId) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
