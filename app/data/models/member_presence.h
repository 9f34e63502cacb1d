#pragma once

// A member's presence heartbeat in a workspace, stored as workspaces/{workspace id}/
// presence/{uid}; "id" holds the member's uid. The member refreshes "lastActiveAt" every
// minute while the workspace is open.

#include "app/core/models/shared_records.h"
#include "app/core/records/record.h"
#include "app/data/document_conventions.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrana {

struct MemberPresence
{
    QString id{};
    std::optional<QDateTime> lastActiveAt{};

    // By the time since the last beat: under 120 s (or in the future) online, under 600 s
    // idle, else (or without a beat) offline. presenceType() asks nowForRecord().
    PresenceType presenceType() const;
    PresenceType presenceTypeAt(const QDateTime &now) const;
    // The first moment after now at which presenceTypeAt gives another answer (the beat
    // turning idle, then offline), or none when it never will.
    std::optional<QDateTime> nextChangeAfter(const QDateTime &now) const;

    bool operator==(const MemberPresence &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<MemberPresence>("MemberPresence",
            records::field("id", &MemberPresence::id),
            records::field("lastActiveAt", &MemberPresence::lastActiveAt).via(timestampDateOptional));
        return s;
    }
};

} // namespace veltrana
