#pragma once

// The rules of one area of the document tree, and what the areas share. Each area's
// functions are called only for paths (and queries) of that area, by access_rules.cpp, and
// never for a privileged caller.

#include "backend/engine/rules/access_rules.h"
#include "backend/engine/text_limits.h"

#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

namespace veltrana::backend::access_rules {

inline constexpr std::string_view kWorkspaces = "workspaces";
inline constexpr std::string_view kWorkspaceInvites = "workspaceInvites";

struct RuleArea
{
    RuleDecision (*readDocument)(const CallerContext &, const DocumentPath &, const RuleReader &);
    RuleDecision (*runQuery)(const CallerContext &, const Query &, const RuleReader &);
    RuleDecision (*writeDocument)(const CallerContext &, const DocumentPath &, const std::optional<Map> &before,
                                  const std::optional<Map> &after, const RuleReader &);
    RuleDecision (*writeObject)(const CallerContext &, const ObjectPath &, const RuleReader &);
    RuleDecision (*readObject)(const CallerContext &, const ObjectPath &, const RuleReader &);
};

const RuleArea &userArea();      // users/{uid}/...
const RuleArea &workspaceArea(); // workspaces/{ws}, presence, photos; workspaceInvites
const RuleArea &messagingArea(); // workspaces/{ws}/conversations/...; the "messages" group
const RuleArea &projectArea();   // workspaces/{ws}/projects/...; the "tasks" group

// ---- shared helpers ------------------------------------------------------------------

bool isSignedIn(const CallerContext &caller);
RuleDecision refuseOutsideRules();

// Whether a map's key is the literal `name`: one length test and one fixed-size compare,
// for the passes that look for a few known keys among a document's entries.
template <std::size_t N>
inline bool keyIs(std::string_view key, const char (&name)[N])
{
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// Whether a text (a path segment, an id) is `other`: the length first, then the bytes.
inline bool sameText(std::string_view text, std::string_view other)
{
    return text.size() == other.size() && std::memcmp(text.data(), other.data(), other.size()) == 0;
}

const Value *field(const std::optional<Map> &data, std::string_view key);
// The text at key, or nullptr when absent or not text.
const std::string *textField(const std::optional<Map> &data, std::string_view key);
// Whether the key holds equal values (or is absent) in both.
bool sameField(const std::optional<Map> &before, const std::optional<Map> &after, std::string_view key);
// Whether every key that differs between before and after is one of `allowed`.
bool onlyChanges(const std::optional<Map> &before, const std::optional<Map> &after,
                 std::initializer_list<std::string_view> allowed);

// An allowed write whose changed fields fit `fields` (text_limits.h); else "invalid-argument"
// saying why. A refusal, or a deletion, is handed on as it is.
RuleDecision withinShape(RuleDecision decision, const std::optional<Map> &before, const std::optional<Map> &after,
                         std::span<const FieldShape> fields, std::string_view document);

enum class WorkspaceRole { owner, admin, member };

// The caller's place in a workspace, read from workspaces/{ws}: a member is listed in
// "memberIds" or "members" (or is its "ownerId"); the role is the member entry's "role"
// ("owner", "admin"; anything else counts as member), or owner for the "ownerId" when it
// has no member entry. afterBatch reads the workspace as the checked batch leaves it.
struct WorkspaceAccess
{
    bool exists = false;
    bool member = false;
    WorkspaceRole role = WorkspaceRole::member;

    bool canAdminister() const { return member && role != WorkspaceRole::member; }
};
WorkspaceAccess workspaceAccess(const RuleReader &reader, std::string_view workspaceId, std::string_view uid,
                                bool afterBatch = false);

} // namespace veltrana::backend::access_rules
