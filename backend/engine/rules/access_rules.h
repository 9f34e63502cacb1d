#pragma once

// Who may do what: the access rules every client read, query, listen, write and upload
// passes through. Server-side code (functions, triggers, the admin tool) runs as a
// privileged caller and passes every rule.
//
// Current rules (one line each; the rule table test lists an allowed and a refused case
// for each):
//   users/{uid} and every document under it  only the signed-in user {uid}
//   the user document users/{uid} itself     writes may change only "profileCard", "email",
//                                            "phoneNumber", "accountCreationTime",
//                                            "googleCredential"; other fields ("roles",
//                                            "deactivated", "firebaseMessagingTokens", ...)
//                                            may be sent but not changed; no delete
//   privacyPolicies/{id}                     read and query by anyone, signed in or not;
//                                            written only by the server
//   objects under users/{uid}/...            upload, read and delete only by {uid}
//   anything else                            refused (collection-group queries included)

#include "backend/common/document.h"
#include "backend/common/query.h"
#include "backend/common/object_path.h"

#include <optional>
#include <string>

namespace veltrana::backend {

struct RuleDecision
{
    bool allowed = false;
    std::string reason; // why it was refused; empty when allowed

    static RuleDecision allow() { return {true, {}}; }
    static RuleDecision refuse(std::string reason) { return {false, std::move(reason)}; }
};

namespace access_rules {

// Reading one document (get or listen).
RuleDecision canReadDocument(const CallerContext &caller, const DocumentPath &path);
// Running or listening to a query.
RuleDecision canRunQuery(const CallerContext &caller, const Query &query);
// Writing one document: its data before (absent: did not exist) and after (absent: deleted).
RuleDecision canWriteDocument(const CallerContext &caller, const DocumentPath &path,
                              const std::optional<Map> &before, const std::optional<Map> &after);
// Uploading or deleting a stored object.
RuleDecision canWriteObject(const CallerContext &caller, const ObjectPath &path);
// Reading a stored object by its path (asking for its download address).
RuleDecision canReadObject(const CallerContext &caller, const ObjectPath &path);

// Throws BackendError "permission-denied" with the reason when refused.
void require(const RuleDecision &decision);

} // namespace access_rules
} // namespace veltrana::backend
