#pragma once

// The MCP endpoint's protocol: JSON-RPC 2.0 messages (one per HTTP request) from an
// outside tool holding an access token (mcp_authorization.h). Methods: "initialize",
// "ping", "tools/list", "tools/call"; notifications get no answer.
//
// Tools, each limited to the grant's workspaces:
//   list_workspaces                     "workspaces:read" or "projects:read"
//   list_projects, list_tasks, get_task "projects:read" (a task with its comments)
//   create_task, update_task,
//   add_comment, update_comment         "projects:write"
// Everything is read and written as the granting user through the store that checks the
// access rules (and runs the triggers), exactly as the App's own writes are: a user who
// left a workspace reaches it no longer, and only a comment's author changes it.
//
// Answers: a JSON-RPC result or error. A tool refused by the rules, asked for a workspace
// outside the grant, or given bad arguments answers a tool result with "isError": true; a
// tool whose scope the token lacks makes the answer carry `missingScope`, which the
// server turns into 403 with an "insufficient_scope" challenge.
//
// Thread rules: the engine thread.

#include "backend/common/value.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

class Clock;
class DocumentStore;
struct McpAccess;

// The protocol versions the endpoint speaks, newest first.
const std::vector<std::string> &mcpProtocolVersions();

struct McpAnswer
{
    std::optional<Value> reply;   // nothing for a notification
    std::string missingScope;     // set when the call needs a scope the token lacks
};

class McpEndpoint
{
public:
    // `checkedStore` is the store as clients reach it (access rules checked); both must
    // outlive this.
    McpEndpoint(DocumentStore &checkedStore, const Clock &clock);

    McpAnswer handle(const McpAccess &access, const Value &message);

private:
    Value _callTool(const McpAccess &access, const Map &params, std::string &missingScope);

    DocumentStore &_store;
    const Clock &_clock;
};

} // namespace veltrana::backend
