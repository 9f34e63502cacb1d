/*
 * Reads and writes one user's preferences document for one workspace. Both directions get their
 * reference from _doc, so they agree on path and converter. Listening decodes each database
 * snapshot and sends failures to the log, while saving hands its failure to failWrite, which
 * reports it to the caller.
 */
#include "app/data/repositories/workspace_preferences_repository.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/typed_documents.h"

namespace veltrana {

namespace {

constexpr std::string_view kListenError = "WorkspacePreferencesRepository.listen error";

} // namespace

WorkspacePreferencesRepository::WorkspacePreferencesRepository(backend::Database &database,
                                                               std::shared_ptr<spdlog::logger> logger)
    : _database(database), _logger(std::move(logger))
{
}

TypedDocumentReference<WorkspacePreferences> WorkspacePreferencesRepository::_doc(const QString &uid,
                                                                                  const QString &workspaceId) const
{
    const auto reference = _database.collection("users")
                               .doc(uid.toStdString())
                               .collection("workspacePrefs")
                               .doc(workspaceId.toStdString());
    // Built by hand because documentConverter leaves absentAsEmpty unset, and a user who has never
    // saved has no document to decode.
    return {_database, reference,
            RecordConverter<WorkspacePreferences>(RecordConverter<WorkspacePreferences>::IdRule::storedInData,
                                                  /*absentAsEmpty=*/true)};
}

async::Stream<WorkspacePreferences> WorkspacePreferencesRepository::listen(const QString &uid,
                                                                           const QString &workspaceId) const
{
    const auto reference = _doc(uid, workspaceId);
    auto snapshots = _database.snapshots(reference.reference());
    const RecordConverter<WorkspacePreferences> converter = reference.converter();
    const std::shared_ptr<spdlog::logger> logger = _logger;
    // The captures are copies and none is `this`, so a running stream does not touch the
    // repository object.
    return async::Stream<WorkspacePreferences>(
        [snapshots, converter, logger](async::Emitter<WorkspacePreferences> out) -> std::function<void()> {
            auto subscription = std::make_shared<async::Subscription>(snapshots.listen(
                [out, converter, logger](const backend::DocumentSnapshot &snapshot) {
                    // Declared outside the try so that out.next runs after it: an exception from a
                    // receiver is then not logged as a decoding failure. The return in the handler
                    // keeps the dereference below from meeting an empty optional.
                    std::optional<WorkspacePreferences> preferences;
                    try {
                        preferences = converter.read(snapshot);
                    } catch (...) {
                        logFailure(*logger, kListenError, std::current_exception());
                        return;
                    }
                    out.next(*preferences);
                },
                [logger](std::exception_ptr error) { logFailure(*logger, kListenError, error); }));
            // std::function requires a copyable callable; the shared pointer provides that and
            // keeps the subscription alive until it is cancelled.
            return [subscription] { subscription->cancel(); };
        });
}

QCoro::Task<> WorkspacePreferencesRepository::save(QString uid, QString workspaceId, WorkspacePreferences preferences)
{
    // Holds the exception so that failWrite runs outside the try, where its own exception is not
    // caught by the catch-all.
    std::exception_ptr failure;
    try {
        const auto reference = _doc(uid, workspaceId);
        co_await reference.set(preferences);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, "WorkspacePreferencesRepository", "save", "Failed to save workspace preferences", failure);
}

} // namespace veltrana
