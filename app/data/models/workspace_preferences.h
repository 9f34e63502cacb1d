#pragma once

// A user's preferences for one workspace, stored as users/{uid}/workspacePrefs/{workspace
// id} (no "id" field): the conversations the user pinned, in the user's order. A missing
// document reads as empty().

#include "app/core/records/record.h"

#include <QList>
#include <QString>

namespace veltrana {

struct WorkspacePreferences
{
    QList<QString> pinnedConversationIds{};

    // No pinned conversations.
    static const WorkspacePreferences &empty()
    {
        static const WorkspacePreferences none{};
        return none;
    }

    bool isPinned(const QString &conversationId) const { return pinnedConversationIds.contains(conversationId); }

    bool operator==(const WorkspacePreferences &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<WorkspacePreferences>("WorkspacePreferences",
            records::field("pinnedConversationIds", &WorkspacePreferences::pinnedConversationIds));
        return s;
    }
};

} // namespace veltrana
