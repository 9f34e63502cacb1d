/*
 * Builds the preference keys and reads and writes the values behind them. The draft helpers work
 * on a QSettings the caller passes in, while the workspace helpers look it up themselves through
 * maybeSharedPreferences() and give up quietly without it. Reads go straight to QSettings and
 * changes go through PreferenceWrites, so a write made around it would miss its delayed saving.
 */
#include "app/stores/session_preferences.h"

#include "app/core/locator/sl.h"
#include "app/core/services/preference_writes.h"
#include "lib/locator/errors.h"

#include <QStringList>

namespace veltrana {

namespace {

std::string join(std::string_view prefix, std::string_view id)
{
    // The id is appended as it is: "workspaceOrder:" with id u1 gives "workspaceOrder:u1".
    std::string key(prefix);
    key.append(id);
    return key;
}

QString qKey(const std::string &key)
{
    return QString::fromStdString(key);
}

// The change is in memory for every reader at once; the file follows off this thread.
bool accepted(const QSettings &preferences)
{
    // QSettings keeps the first error it met, so false can also stem from an earlier operation and
    // not from the change just made.
    return preferences.status() == QSettings::NoError;
}

} // namespace

std::string SessionPreferenceKeys::activeWorkspaceId(std::string_view uid)
{
    // The prefixes here and below are the names values are stored under; after changing one,
    // values saved under the old name are no longer found.
    return join("activeWorkspaceId:", uid);
}

std::string SessionPreferenceKeys::workspaceOrder(std::string_view uid)
{
    return join("workspaceOrder:", uid);
}

std::string SessionPreferenceKeys::conversationDraft(std::string_view conversationId)
{
    return join("conversationDraft:", conversationId);
}

std::string SessionPreferenceKeys::tabLocations(std::string_view workspaceId)
{
    return join("tabLocations:", workspaceId);
}

std::string SessionPreferenceKeys::masterPaneWidth(std::string_view layoutKey)
{
    return join("masterPane.width:", layoutKey);
}

std::string SessionPreferenceKeys::masterPaneCollapsed(std::string_view layoutKey)
{
    return join("masterPane.collapsed:", layoutKey);
}

std::shared_ptr<QSettings> maybeSharedPreferences()
{
    auto &locator = sl();
    if (!locator.isRegistered<QSettings>())
        return nullptr;
    // Covers both the readiness check and the lookup; exceptions other than LocatorError still
    // reach the caller.
    try {
        if (!locator.isReady<QSettings>())
            return nullptr;
        return locator.getShared<QSettings>();
    } catch (const locator::LocatorError &) {
        return nullptr; // its factory failed: the same as no preferences store
    }
}

std::optional<std::string> getConversationDraft(QSettings &preferences, std::string_view conversationId)
{
    const auto value = preferences.value(qKey(SessionPreferenceKeys::conversationDraft(conversationId)));
    // A missing key gives an invalid value, which tells "no draft" apart from a stored but empty
    // text.
    if (!value.isValid())
        return std::nullopt;
    return value.toString().toStdString();
}

bool setConversationDraft(QSettings &preferences, std::string_view conversationId, const std::string &text)
{
    const auto key = qKey(SessionPreferenceKeys::conversationDraft(conversationId));
    const auto draft = QString::fromStdString(text);
    PreferenceWrites &writes = PreferenceWrites::of(preferences);
    // Trimming serves only this test. A draft of "  hi " is stored with its spaces, while three
    // spaces remove any earlier draft.
    if (draft.trimmed().isEmpty())
        writes.remove(key);
    else
        writes.setValue(key, draft);
    return accepted(preferences);
}

bool clearConversationDraft(QSettings &preferences, std::string_view conversationId)
{
    PreferenceWrites::of(preferences).remove(qKey(SessionPreferenceKeys::conversationDraft(conversationId)));
    return accepted(preferences);
}

int countConversationDrafts(QSettings &preferences)
{
    const QString prefix = qKey(SessionPreferenceKeys::conversationDraft(""));
    int count = 0;
    // Keys of other kinds, such as "tabLocations:w1", share the same store and fail the prefix
    // test. Blank values are left out, matching setConversationDraft(), which does not store them.
    for (const QString &key : preferences.allKeys())
        if (key.startsWith(prefix) && !preferences.value(key).toString().trimmed().isEmpty())
            ++count;
    return count;
}

std::vector<std::string> readWorkspaceOrder(const std::optional<std::string> &uid)
{
    auto preferences = maybeSharedPreferences();
    if (!uid || !preferences)
        return {};
    const auto value = preferences->value(qKey(SessionPreferenceKeys::workspaceOrder(*uid)));
    std::vector<std::string> ids;
    if (!value.isValid())
        return ids;
    // toStringList() also turns a single text into a list of one, a form in which a one-entry list
    // can come back from an INI file.
    for (const auto &id : value.toStringList())
        ids.push_back(id.toStdString());
    return ids;
}

bool writeWorkspaceOrder(const std::optional<std::string> &uid, const std::vector<std::string> &workspaceIds)
{
    auto preferences = maybeSharedPreferences();
    if (!uid || !preferences)
        return false;
    QStringList ids;
    for (const auto &id : workspaceIds)
        ids << QString::fromStdString(id);
    PreferenceWrites::of(*preferences).setValue(qKey(SessionPreferenceKeys::workspaceOrder(*uid)), ids);
    return accepted(*preferences);
}

std::optional<std::string> readActiveWorkspaceId(const std::optional<std::string> &uid)
{
    auto preferences = maybeSharedPreferences();
    if (!uid || !preferences)
        return std::nullopt;
    // A missing key converts to an empty text, so one test covers both missing and empty.
    const auto id = preferences->value(qKey(SessionPreferenceKeys::activeWorkspaceId(*uid))).toString();
    if (id.isEmpty())
        return std::nullopt;
    return id.toStdString();
}

void rememberActiveWorkspaceId(const std::optional<std::string> &uid, const std::optional<std::string> &workspaceId)
{
    auto preferences = maybeSharedPreferences();
    // Without a workspace id the stored one stays, so having no active workspace does not erase
    // the remembered choice.
    if (!uid || !workspaceId || !preferences)
        return;
    const auto key = qKey(SessionPreferenceKeys::activeWorkspaceId(*uid));
    const auto id = QString::fromStdString(*workspaceId);
    if (preferences->value(key).toString() == id)
        return;
    PreferenceWrites::of(*preferences).setValue(key, id);
}

} // namespace veltrana
