#pragma once

// How a member of a workspace is named and pictured wherever a screen shows a person:
// from the workspace's member entry first, then, for the signed-in user who is not (yet) in
// the member map, from the user's own account. Stateless; never fails.
//
// The AuthStore forms read the store's session (observed: a reader inside a computed value
// or a widget observer follows session changes); the session forms take it directly.
// Thread rules: main thread only.

#include "app/auth/auth_session.h"
#include "app/core/records/ordered_map.h"
#include "app/data/models/workspace.h"

#include <QString>

#include <optional>

namespace veltrana {

class AuthStore;

// The member's displayLabel when the workspace has an entry for uid; else, for the
// signed-in user, the trimmed display name of a person name card when not empty, else the
// account's e-mail when not empty; else "Someone".
QString resolveDisplayName(const QString &uid, const Workspace *workspace, const AuthStore *authStore);
QString resolveDisplayName(const QString &uid, const Workspace *workspace, const std::optional<AuthSession> &session);

// The member entry's photo URL when not empty; else, for the signed-in user, the profile
// photo's URL when not empty; else none.
std::optional<QString> resolvePhotoUrl(const AuthStore *authStore, const QString &uid, const Workspace *workspace);
std::optional<QString> resolvePhotoUrl(const std::optional<AuthSession> &session, const QString &uid,
                                       const Workspace *workspace);

// Every member id of the workspace, in list order (a repeated id keeps its first place),
// with its member's displayLabel, or the id itself when the member map has no entry.
records::OrderedMap<QString, QString> rosterMemberNames(const Workspace &workspace);

} // namespace veltrana
