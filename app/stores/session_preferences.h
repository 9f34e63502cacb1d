#pragma once

// Session state kept in the key-value preferences store (QSettings) across restarts: the
// active workspace, the user's workspace order, composer drafts, the tab locations and the
// master panes. Each key is a fixed prefix ending in a colon followed directly by an id.
//
// Every reader and writer goes through maybeSharedPreferences(): when no preferences store
// is registered, reads yield nothing and writes do nothing, without failing. Writes go
// through PreferenceWrites: every reader sees them at once, and the file follows off the
// user-interface thread after a pause in the changes (a draft typed key by key is written
// once the typing pauses) and before the program quits. Sign-out clears the whole
// preferences store, so none of these values outlives its session.
//
// Thread rules: main thread only.

#include <QSettings>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana {

struct SessionPreferenceKeys
{
    // "activeWorkspaceId:" + user id; text: the active workspace's id.
    static std::string activeWorkspaceId(std::string_view uid);
    // "workspaceOrder:" + user id; list of texts: the user's order of workspace ids.
    static std::string workspaceOrder(std::string_view uid);
    // "conversationDraft:" + conversation id; text: the unsent composer text, untrimmed.
    static std::string conversationDraft(std::string_view conversationId);
    // "tabLocations:" + workspace id; text: the tab-location memory's JSON.
    static std::string tabLocations(std::string_view workspaceId);
    // "masterPane.width:" + layout key ("messaging", "projects"); number: width in pixels.
    static std::string masterPaneWidth(std::string_view layoutKey);
    // "masterPane.collapsed:" + layout key; boolean.
    static std::string masterPaneCollapsed(std::string_view layoutKey);
};

// The preferences store registered in the service locator (sl), or null when there is
// none (or it is not ready yet).
std::shared_ptr<QSettings> maybeSharedPreferences();

// Draft helpers.
// The stored draft of the conversation, or none.
std::optional<std::string> getConversationDraft(QSettings &preferences, std::string_view conversationId);
// Stores text exactly as typed; a text of only white space removes the draft instead.
// True when the preferences store reports no error (the file is written later).
bool setConversationDraft(QSettings &preferences, std::string_view conversationId, const std::string &text);
// Removes the draft. True when the preferences store reports no error.
bool clearConversationDraft(QSettings &preferences, std::string_view conversationId);
// How many conversations have a stored draft (what sign-out, which clears the preferences,
// would drop).
int countConversationDrafts(QSettings &preferences);

// Workspace store helpers; all do nothing (read nothing) without a user id or preferences
// store.
// The saved order of workspace ids; empty when anything is missing.
std::vector<std::string> readWorkspaceOrder(const std::optional<std::string> &uid);
// Replaces the saved order. True when the preferences store took it without error.
bool writeWorkspaceOrder(const std::optional<std::string> &uid, const std::vector<std::string> &workspaceIds);
// The saved active workspace id, or none when missing or empty.
std::optional<std::string> readActiveWorkspaceId(const std::optional<std::string> &uid);
// Writes the active workspace id unless a value is missing or the stored one is equal.
void rememberActiveWorkspaceId(const std::optional<std::string> &uid, const std::optional<std::string> &workspaceId);

} // namespace veltrana
