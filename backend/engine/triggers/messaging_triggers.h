#pragma once

// What the backend does for conversations and messages, inside the commits that cause it:
//
//  - Audiences: every message written new (or written whole again) gets "audienceIds" =
//    ["public"] in a public channel, the conversation's "memberIds" otherwise, and the
//    conversation's audience revision; whatever the writer put there is replaced. When a
//    conversation's audience changes (its members, or whether it is a public channel), its
//    revision grows in the same commit and a job brings every message of it to the new
//    audience, at most 499 messages per step, resuming where it stopped after a crash.
//  - Soft deletion: a message marked deleted keeps its document, "deletedAt" and
//    "deletedBy", but its content is blanked and its assets are removed in the same
//    commit; when it is the message the conversation's summary shows, the preview becomes
//    "This message was deleted".
//  - Scheduled messages: a pending schedule gets a job at its "scheduledAt" (replaced when
//    the schedule is written again, removed when it is deleted). At that time the job reads
//    the schedule as it is then and, when still pending, posts its message as its sender
//    would (the sender's access rules apply; message, summary and assets in one batch),
//    then marks the schedule "sent" with "sentAt" and "sentMessageId", or "failed" with
//    the error's text. Jobs left by a stopped backend run when it starts again.

#include "backend/common/write.h"
#include "backend/engine/messaging_documents.h"
#include "backend/engine/triggers/backend_triggers.h"

#include <cstddef>
#include <string>
#include <vector>

namespace veltrana::backend {

inline constexpr const char *kMessageAudienceJob = "messaging.audience";
inline constexpr const char *kScheduledSendJob = "messaging.scheduledSend";

void installMessagingTriggers(const TriggerServices &services);

// The writes of posting `message` (a stored message map) as `messageId` in the conversation
// at `place`: the message with "id" and "createdAt" = now, the conversation's summary
// (preview, sender, "lastMessageAt", "updatedAt"; an update, so a missing conversation
// fails the commit with not-found) and the message's assets.
std::vector<Write> messageSendWrites(const messaging::ConversationPlace &place, const std::string &messageId,
                                     Map message, Timestamp now);

} // namespace veltrana::backend
