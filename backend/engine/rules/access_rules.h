#pragma once

// Who may do what: the access rules every client read, query, listen, write and upload
// passes through. Server-side code (functions, triggers, the admin tool) runs as a
// privileged caller and passes every rule. Anything no rule allows is refused.
//
// The rules are kept by area, one source file each (rule_areas.h); this module picks the
// area from the path:
//   users/{uid}/...                       user_rules.cpp
//   privacyPolicies/{id}                  read and query by anyone, signed in or not;
//                                         written only by the server
//   workspaces/{ws}, its presence, photos workspace_rules.cpp
//   and workspaceInvites/{id}
//   workspaces/{ws}/conversations/...     messaging_rules.cpp (and the "messages" group)
//   workspaces/{ws}/projects/...          project_rules.cpp (and the "tasks" group)
// The rule table tests list an allowed and a refused case for every rule.
//
// A rule may read other documents through the RuleReader it is given (membership of a
// workspace, the conversation a message belongs to).

#include "backend/common/document.h"
#include "backend/common/errors.h"
#include "backend/common/object_path.h"
#include "backend/common/query.h"
#include "backend/engine/rules/rule_reader.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

struct RuleDecision
{
    bool allowed = false;
    std::string reason; // why it was refused; empty when allowed
    // The refusal's code: "permission-denied", or "invalid-argument" for a write the caller
    // may make but not with these values (a text over its length).
    ErrorCode code = ErrorCode::PermissionDenied;

    static RuleDecision allow() { return {true, {}}; }
    static RuleDecision refuse(std::string reason) { return {false, std::move(reason)}; }
    static RuleDecision invalid(std::string reason) { return {false, std::move(reason), ErrorCode::InvalidArgument}; }
};

namespace access_rules {

// Reading one document (get or listen).
RuleDecision canReadDocument(const CallerContext &caller, const DocumentPath &path, const RuleReader &reader);
// Running or listening to a query.
RuleDecision canRunQuery(const CallerContext &caller, const Query &query, const RuleReader &reader);
// Writing one document: its data before (absent: did not exist) and after (absent: deleted).
// A caller who may not read the document is refused with the read's refusal, the same
// whether it exists or not and whatever the write holds.
RuleDecision canWriteDocument(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                              const std::optional<Map> &after, const RuleReader &reader);
// Uploading or deleting a stored object.
RuleDecision canWriteObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader);
// Reading a stored object by its path (asking for its download address).
RuleDecision canReadObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader);

// The places an account fills as it likes: its user document and its own collections
// under it (preferences, workspacePrefs, conversationReads, messagingTokens; not the
// notifications the server writes). What they take in all is bounded per account
// (RulesCheckedDocumentStore).
std::vector<CollectionPath> accountCollections(const std::string &uid);
// The ids of those collections (the last segment of each path above).
std::vector<std::string> accountCollectionIds();
bool isAccountPlace(const std::string &uid, const DocumentPath &path);

// Throws BackendError "permission-denied" with the reason when refused (or the decision's
// other code).
void require(const RuleDecision &decision);

} // namespace access_rules
} // namespace veltrana::backend
