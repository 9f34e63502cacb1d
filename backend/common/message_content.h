#pragma once

// What a message's content shows and shares, read from its stored form, so that the App
// (sending a message) and the backend (posting a scheduled one) derive the same summary
// preview and the same index of shared files and links.
//
// Content maps: {"contentType": "text" | "files" | "system" | "taskRef", ...} with the
// fields of each kind ("text"; "files" and "caption"; "text"; "title" and "isComplete").
// Message maps: the stored message ("id", "workspaceId", "conversationId", "senderId",
// "senderName", "createdAt", "deletedAt", "content", ...).
//
// Texts are UTF-8. Scanning is linear in the text's length (no backtracking regular
// expressions), so any text a client sends is safe to scan.

#include "backend/common/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

// The one-line preview: a text's text; files: the caption when not empty, else
// "📷 Image" or "📎 <name>" for one file, "📎 <n> files" otherwise; a system line's text;
// a task reference "☑ <title>" when complete, "📋 <title>" when not. Nothing for a content
// of no known kind.
std::optional<std::string> messageContentPreview(const Map &content);

struct SharedLink
{
    std::string url;
    std::string name;
    bool operator==(const SharedLink &) const = default;
};

// The links of a text, each address once, in the order found: fenced blocks (between
// three backticks or three single quotes) are skipped; Markdown links "[name](address)"
// come first, then bare addresses (from "http://", "https://" or "www." to the next
// blank, "<" or ")"), without trailing ".,;:!?)".
std::vector<SharedLink> collectSharedLinks(std::string_view text);

// The asset documents a message shares, as (asset id, asset map): one per file
// ("<message id>_f<i>", type "image" or "file"), then one per link of the text or caption
// ("<message id>_l<n>", type "link"). A deleted message shares nothing.
std::vector<std::pair<std::string, Map>> messageAssets(const Map &message);

} // namespace veltrana::backend
