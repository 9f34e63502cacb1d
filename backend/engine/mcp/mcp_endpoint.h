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
// server turns into 403 with an "insufficient_scope" challenge. The tools that list what a
// query reads (get_task's comments, list_tasks) answer with their content made a piece at a
// time (McpContentPieces), which the server sends as the connection takes it.
//
// Thread rules: the engine thread (but McpContentPieces::encode).

#include "backend/common/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

class Clock;
class DocumentStore;
struct McpAccess;

// The protocol versions the endpoint speaks, newest first.
const std::vector<std::string> &mcpProtocolVersions();

// The structured content of a tool's result made a piece at a time: a tool that lists what
// a query reads (a task's comments, a project's tasks) reads it a page at a time, so that
// neither the engine thread nor the server's memory carries the whole of it at once.
class McpContentPieces
{
public:
    virtual ~McpContentPieces() = default;
    // Engine thread: reads from the store what the next piece takes (a page of the list,
    // with the access rules checked again); false once the content has ended. Throws
    // BackendError when the store refuses a page.
    virtual bool read() = 0;
    // Any thread (one at a time, after read() answered true): the next piece of the
    // content's JSON text, as toJsonText writes it.
    virtual std::string encode() = 0;
};

struct McpAnswer
{
    std::optional<Value> reply;   // nothing for a notification, or when `content` is set
    std::string missingScope;     // set when the call needs a scope the token lacks
    // A tool's successful result made a piece at a time: the reply is the JSON-RPC result
    // for `id` whose "content" is this content's text and "structuredContent" the content
    // itself ("isError": false).
    std::shared_ptr<McpContentPieces> content;
    Value id;
};

class McpEndpoint
{
public:
    // `checkedStore` is the store as clients reach it (access rules checked); both must
    // outlive this.
    McpEndpoint(DocumentStore &checkedStore, const Clock &clock);

    // A list is read in pages of about `pageBytes` as stored.
    McpAnswer handle(const McpAccess &access, const Value &message, std::int64_t pageBytes);

private:
    McpAnswer _callTool(const Value &id, const McpAccess &access, const Map &params, std::int64_t pageBytes);

    DocumentStore &_store;
    const Clock &_clock;
};

} // namespace veltrana::backend
