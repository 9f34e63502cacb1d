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
//  - Size: a client's message may take at most kMaxClientMessageBytes ("invalid-argument").
//  - Scheduled messages: a pending schedule gets a job at its "scheduledAt" (replaced when
//    the schedule is written again, removed when it is deleted). At that time the job reads
//    the schedule as it is then and, when still pending, posts its message as its sender
//    would (the sender's access rules apply; message, summary and assets in one batch),
//    then marks the schedule "sent" with "sentAt" and "sentMessageId", or "failed" with
//    the error's text. Jobs left by a stopped backend run when it starts again.

#include "backend/engine/triggers/backend_triggers.h"

#include <cstddef>

namespace veltrana::backend {

inline constexpr std::size_t kMaxClientMessageBytes = 256 * 1024;
inline constexpr const char *kMessageAudienceJob = "messaging.audience";
inline constexpr const char *kScheduledSendJob = "messaging.scheduledSend";

void installMessagingTriggers(const TriggerServices &services);

} // namespace veltrana::backend
