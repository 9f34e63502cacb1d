/*
 * Gives live lists of workspaces and invitations and changes them by two routes. Creating a
 * workspace and handling invitations write documents directly, and a failure is kept until the try
 * has ended, then given to failWrite. Changes to details, profiles and roles are packed into named
 * parameters and go through _call to a backend function, whose exception is left as it is.
 */
#include "app/data/repositories/workspace_repository.h"

#include "app/core/functions/cloud_functions_call.h"
#include "app/data/typed_documents.h"

#include <QVariantMap>

namespace veltrana {

namespace {

constexpr std::string_view kWorkspaceRepository = "WorkspaceRepository";

// An absent text becomes an invalid QVariant that _call still stores under its key, so the key is
// sent with null instead of being left out.
QVariant nullable(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// No status at all gives null, while a status with gaps gives a map that still has all three keys:
// one with only the text "Lunch" has null for "emoji" and "expiresAt".
QVariant statusPayload(const std::optional<MemberStatus> &status)
{
    if (!status)
        return QVariant();
    QVariantMap map;
    map.insert(QStringLiteral("emoji"), nullable(status->emoji));
    map.insert(QStringLiteral("text"), nullable(status->text));
    map.insert(QStringLiteral("expiresAt"), status->expiresAt ? QVariant(*status->expiresAt) : QVariant());
    return map;
}

QString roleName(WorkspaceRole role)
{
    const std::string_view name = records::enumName(role);
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

} // namespace

WorkspaceRepository::WorkspaceRepository(backend::Database &database, backend::Functions &functions,
                                         std::shared_ptr<spdlog::logger> logger)
    : _database(database), _functions(functions), _logger(std::move(logger))
{
}

TypedCollectionReference<Workspace> WorkspaceRepository::_collection() const
{
    return {_database, _database.collection("workspaces"), documentConverter<Workspace>()};
}

// Invitations sit in a top-level collection, not under their workspace, so one query can find a
// person's invitations across workspaces.
TypedCollectionReference<WorkspaceInvite> WorkspaceRepository::_invites() const
{
    return {_database, _database.collection("workspaceInvites"), documentConverter<WorkspaceInvite>()};
}

async::Stream<std::vector<Workspace>> WorkspaceRepository::listenToWorkspaces(const QString &uid) const
{
    // Only the "memberIds" array is searched. A user present in "members" but not in that array
    // would not see the workspace, which is why acceptInvite writes both.
    return liveRecords(_collection().query().whereArrayContains("memberIds", uid.toStdString()),
                       "WorkspaceRepository.workspaces", _logger);
}

async::Stream<std::vector<WorkspaceInvite>> WorkspaceRepository::listenToMyInvites(const QString &email) const
{
    return liveRecords(_invites().whereEqualTo("email", WorkspaceInvite::normalizeEmail(email).toStdString()),
                       "WorkspaceRepository.myInvites", _logger);
}

async::Stream<std::vector<WorkspaceInvite>> WorkspaceRepository::listenToWorkspaceInvites(
    const QString &workspaceId) const
{
    return liveRecords(_invites().whereEqualTo("workspaceId", workspaceId.toStdString()),
                       "WorkspaceRepository.invites", _logger);
}

QCoro::Task<> WorkspaceRepository::createWorkspace(Workspace workspace)
{
    std::exception_ptr failure;
    try {
        // The document id is taken from the record, so the caller must have filled in
        // workspace.id; none is generated here.
        const auto reference = _collection().doc(workspace.id.toStdString());
        co_await reference.set(workspace);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kWorkspaceRepository, "create", "Failed to create workspace", failure);
}

QCoro::Task<> WorkspaceRepository::createInvite(WorkspaceInvite invite)
{
    // Checked before the try, so this refusal is reported once and is not caught and reported
    // again by the handler below.
    if (const auto problem = WorkspaceInvite::addressProblem(invite.email)) {
        failWrite(*_logger, kWorkspaceRepository, "createInvite", "Failed to send invite",
                  std::make_exception_ptr(backend::BackendError(backend::ErrorCode::InvalidArgument,
                                                                problem->toStdString())),
                  "invalid-argument");
    }
    std::exception_ptr failure;
    try {
        const auto reference = _invites().doc(invite.id.toStdString());
        co_await reference.set(invite);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kWorkspaceRepository, "createInvite", "Failed to send invite", failure);
}

QCoro::Task<> WorkspaceRepository::deleteInvite(QString inviteId)
{
    std::exception_ptr failure;
    try {
        const auto reference = _invites().doc(inviteId.toStdString());
        co_await reference.deleteDocument();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kWorkspaceRepository, "deleteInvite", "Failed to revoke invite", failure);
}

QCoro::Task<> WorkspaceRepository::acceptInvite(WorkspaceInvite invite, WorkspaceMember member)
{
    std::exception_ptr failure;
    try {
        const std::string uid = member.uid.toStdString();
        // Both writes go in one batch so that they succeed or fail together. Done separately, a
        // failure in between could leave a member with an open invitation, or use up the
        // invitation without adding the member.
        backend::WriteBatch batch = _database.batch();
        // An update, unlike a set, fails if the workspace no longer exists. arrayUnion leaves a
        // uid that is already listed as it is, and the two-part FieldPath addresses just this
        // member's entry: for uid "u7" it writes "u7" inside "members" and keeps the other
        // members.
        batch.update(_collection().doc(invite.workspaceId.toStdString()).reference(),
                     {{"memberIds", backend::FieldValue::arrayUnion({backend::Value(uid)})},
                      {backend::FieldPath{"members", uid}, records::toJson(member)},
                      {"updatedAt", dateTimeToTimestamp(nowForRecord())}});
        batch.deleteDocument(_invites().doc(invite.id.toStdString()).reference());
        co_await batch.commit();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kWorkspaceRepository, "acceptInvite", "Failed to join workspace", failure);
}

QCoro::Task<> WorkspaceRepository::updateDetails(QString workspaceId, QString name,
                                                 std::optional<QString> description)
{
    return _call("updateWorkspaceDetails",
                   {{"workspaceId", workspaceId}, {"name", name}, {"description", nullable(description)}});
}

QCoro::Task<> WorkspaceRepository::updateWorkspacePhotoUrl(QString workspaceId, std::optional<QString> photoUrl)
{
    // Uses the same function as updateDetails but sends neither name nor description.
    return _call("updateWorkspaceDetails", {{"workspaceId", workspaceId}, {"photoUrl", nullable(photoUrl)}});
}

QCoro::Task<> WorkspaceRepository::updateMemberDisplayName(QString workspaceId, std::optional<QString> displayName)
{
    // The member and status updates name no user, only the workspace; setMember and removeMember
    // pass a "targetUid".
    return _call("updateMyWorkspaceMemberProfile",
                 {{"workspaceId", workspaceId}, {"displayName", nullable(displayName)}});
}

QCoro::Task<> WorkspaceRepository::updateMemberPhotoUrl(QString workspaceId, std::optional<QString> photoUrl)
{
    return _call("updateMyWorkspaceMemberProfile", {{"workspaceId", workspaceId}, {"photoUrl", nullable(photoUrl)}});
}

QCoro::Task<> WorkspaceRepository::updateMemberStatus(QString workspaceId, std::optional<MemberStatus> status)
{
    return _call("updateMyWorkspaceMemberProfile", {{"workspaceId", workspaceId}, {"status", statusPayload(status)}});
}

QCoro::Task<> WorkspaceRepository::setMember(QString workspaceId, WorkspaceMember member)
{
    // Only the uid and role are sent; other changes in the given member have no effect here.
    return _call("setWorkspaceMemberRole",
                   {{"workspaceId", workspaceId}, {"targetUid", member.uid}, {"role", roleName(member.role)}});
}

QCoro::Task<> WorkspaceRepository::removeMember(QString workspaceId, QString targetUid)
{
    return _call("removeWorkspaceMember", {{"workspaceId", workspaceId}, {"targetUid", targetUid}});
}

// The parameters are taken by value so that they live in the coroutine. The function name and keys
// are plain pointers, turned into QString before the co_await, so nothing reads them after a
// suspension.
QCoro::Task<> WorkspaceRepository::_call(const char *function, std::vector<std::pair<const char *, QVariant>> params)
{
    QVariantMap map;
    for (auto &[key, value] : params)
        map.insert(QString::fromLatin1(key), std::move(value));
    const QString name = QString::fromLatin1(function);
    co_await makeCloudFunctionsCall(_functions, name, std::move(map));
}

} // namespace veltrana
