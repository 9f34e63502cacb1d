#pragma once

// What the backend reads from the messaging documents, shared by the access rules and the
// triggers: where a document sits under a conversation, who belongs to a conversation and
// who may find its messages.
//
//   workspaces/{ws}/conversations/{c}                      a conversation
//   workspaces/{ws}/conversations/{c}/{collection}/{id}    messages, assets, typing markers,
//                                                          scheduled messages
//
// A conversation is public when it is a channel ("type" "channel") whose "isPrivate" is
// not true; its messages are for everyone in the workspace (audience ["public"]). The
// messages of any other conversation are for its "memberIds".

#include "backend/common/path.h"
#include "backend/common/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend::messaging {

inline constexpr std::string_view kPublicAudience = "public";
// A server-kept number on a conversation that grows whenever who may read it changes; a
// message carries the number its audience was computed for.
inline constexpr std::string_view kAudienceRevision = "audienceRevision";

struct ConversationPlace
{
    std::string workspaceId;
    std::string conversationId;
    std::string collection; // empty for the conversation itself
    std::string id;         // the document id inside `collection`

    DocumentPath conversationPath() const;
    DocumentPath workspacePath() const;
};

// The place of a document at or under a conversation (nothing for any other path).
std::optional<ConversationPlace> placeOf(const DocumentPath &path);

DocumentPath conversationPath(std::string_view workspaceId, std::string_view conversationId);

bool isPublicChannel(const Map &conversation);
// Whether a member of the workspace may learn that the conversation with this id does not
// exist: only a direct message's whose id ("dm_" and the sorted member ids joined by "_")
// names them, which they open before anyone has written in it. Not one between others, so
// that nobody learns whether two others write to each other, and not a channel's, which
// answers a member outside it alike whether it exists or not.
bool mayLearnIsMissing(std::string_view conversationId, std::string_view uid);
// Whether the id is one of a direct message ("dm_" and its member ids): only direct
// messages take such ids.
bool isDirectMessageId(std::string_view conversationId);
// Whether the text list at key holds value.
bool listContains(const Map &data, std::string_view key, std::string_view value);
// The audience of the conversation's messages: ["public"] or its member ids (texts only).
Array audienceOf(const Map &conversation);
// The conversation's audience revision (0 when it has none).
std::int64_t audienceRevisionOf(const Map &conversation);

} // namespace veltrana::backend::messaging
