/*
 * Resolves the label and picture for a uid by trying sources in a fixed order and stopping at the
 * first usable one. The forms that take an AuthStore try the member map themselves, then pass the
 * store's session on to the session forms with a null workspace, so that the map is not searched
 * twice. Nothing is kept between calls.
 */
#include "app/stores/display_names.h"

#include "app/core/models/name_card.h"
#include "app/core/models/user_account.h"
#include "app/stores/auth_store.h"

namespace veltrana {

namespace {

const WorkspaceMember *memberOf(const Workspace *workspace, const QString &uid)
{
    return workspace ? workspace->members.find(uid) : nullptr;
}

// The signed-in user's account when uid is the session's user.
const UserAccount *ownAccount(const std::optional<AuthSession> &session, const QString &uid)
{
    // The session's uid and its account are separate optionals: a session that has the uid but no
    // account yet gives null here, and the callers go on to their fallback.
    if (!session || !session->uid || *session->uid != uid || !session->user)
        return nullptr;
    // The pointer leads into the caller's session and must not be used after that session is gone.
    return &*session->user;
}

std::optional<AuthSession> sessionOf(const AuthStore *authStore)
{
    // This is a copy. Passed as a temporary to the session forms, it lives until their call
    // returns, which is as long as the pointer from ownAccount() is used.
    return authStore ? authStore->session.get() : std::nullopt;
}

} // namespace

QString resolveDisplayName(const QString &uid, const Workspace *workspace, const AuthStore *authStore)
{
    if (const auto *member = memberOf(workspace, uid))
        return member->displayLabel();
    // The session is read only when the member map had no entry, so an observing reader whose uid
    // is a member does not come to depend on the session through this call.
    return resolveDisplayName(uid, nullptr, sessionOf(authStore));
}

QString resolveDisplayName(const QString &uid, const Workspace *workspace, const std::optional<AuthSession> &session)
{
    if (const auto *member = memberOf(workspace, uid))
        return member->displayLabel();
    if (const auto *account = ownAccount(session, uid)) {
        if (account->profileCard && account->profileCard->nameCard) {
            if (const auto *person = account->profileCard->nameCard->as<PersonNameCard>()) {
                // A name of blanks only becomes empty here and falls through to the e-mail, as
                // does a card that is not a person's.
                const QString name = person->displayName().trimmed();
                if (!name.isEmpty())
                    return name;
            }
        }
        if (account->email && !account->email->isEmpty())
            return *account->email;
    }
    return QStringLiteral("Someone");
}

std::optional<QString> resolvePhotoUrl(const AuthStore *authStore, const QString &uid, const Workspace *workspace)
{
    // Unlike a name, a member entry without a photo does not end the search: the signed-in user's
    // own profile photo is still tried.
    if (const auto *member = memberOf(workspace, uid); member && member->photoUrl && !member->photoUrl->isEmpty())
        return member->photoUrl;
    return resolvePhotoUrl(sessionOf(authStore), uid, nullptr);
}

std::optional<QString> resolvePhotoUrl(const std::optional<AuthSession> &session, const QString &uid,
                                       const Workspace *workspace)
{
    if (const auto *member = memberOf(workspace, uid); member && member->photoUrl && !member->photoUrl->isEmpty())
        return member->photoUrl;
    if (const auto *account = ownAccount(session, uid)) {
        if (account->profileCard && account->profileCard->photo && !account->profileCard->photo->resourceUrl.isEmpty())
            return account->profileCard->photo->resourceUrl;
    }
    return std::nullopt;
}

records::OrderedMap<QString, QString> rosterMemberNames(const Workspace &workspace)
{
    records::OrderedMap<QString, QString> names;
    for (const auto &uid : workspace.memberIds) {
        // With the ids a, b, a the second a is skipped, and the result is a, then b.
        if (names.contains(uid))
            continue;
        const auto *member = workspace.members.find(uid);
        names.set(uid, member ? member->displayLabel() : uid);
    }
    return names;
}

} // namespace veltrana
