/*
 * Keeps, per tab index, the last location that counts as a tab's home and mirrors the list as a
 * JSON object in the session preferences, under a key for the bound workspace. record() updates
 * the list and writes it out, locationFor() reads only memory, and bindWorkspace() merges in what
 * was stored. While no workspace is bound, locations live in memory alone and are carried into the
 * next one bound.
 */
#include "app/shell/navigation/tab_location_memory.h"

#include "app/stores/session_preferences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace veltrana {

namespace {

QString tabLocationsKey(const QString &workspaceId)
{
    return QString::fromStdString(SessionPreferenceKeys::tabLocations(workspaceId.toStdString()));
}

// A member name that is a decimal integer, as a tab index.
std::optional<int> tabIndexOf(const std::string &name)
{
    int value = 0;
    const char *end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data(), end, value);
    // The whole name must be consumed: "3" gives 3 and "-1" gives -1, while "3x", "+3" and a
    // number too large for int are rejected.
    if (name.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

TabLocationMemory &TabLocationMemory::instance()
{
    static TabLocationMemory memory;
    return memory;
}

bool TabLocationMemory::isTabHome(const QString &location)
{
    if (location == QLatin1String("/messaging") || location == QLatin1String("/projects") ||
        location == QLatin1String("/profile"))
        return true;
    // The trailing slash matters: "/project/7" passes, but "/projects/7" matches neither this
    // prefix nor the exact names above.
    return location.startsWith(QLatin1String("/conversation/")) || location.startsWith(QLatin1String("/project/")) ||
           location.startsWith(QLatin1String("/my-tasks"));
}

void TabLocationMemory::record(int tab, const QString &location)
{
    // Any other location leaves the tab's earlier entry in place.
    if (!isTabHome(location))
        return;
    const auto it = std::find_if(_locations.begin(), _locations.end(), [tab](const auto &e) { return e.first == tab; });
    if (it != _locations.end()) {
        if (it->second == location)
            return;
        it->second = location;
    } else {
        _locations.emplace_back(tab, location);
    }
    _persist();
}

QString TabLocationMemory::locationFor(int tab, const QString &fallback) const
{
    for (const auto &[index, location] : _locations)
        if (index == tab)
            return location;
    return fallback;
}

void TabLocationMemory::bindWorkspace(const std::optional<QString> &workspaceId)
{
    if (workspaceId == _workspaceId)
        return;
    const bool wasBound = _workspaceId.has_value();
    _workspaceId = workspaceId;
    // Entries recorded under one workspace must not leak into the next; those recorded while
    // unbound stay. Unbinding also empties memory, but the stored copy remains.
    if (wasBound)
        _locations.clear();
    if (!workspaceId)
        return;
    // Memory wins over storage: with tab 0 at "/messaging" in memory and tabs 0 and 1 stored, only
    // tab 1 is added.
    for (auto &[tab, location] : _readPersisted(*workspaceId)) {
        const bool known =
            std::any_of(_locations.begin(), _locations.end(), [tab = tab](const auto &e) { return e.first == tab; });
        if (!known)
            _locations.emplace_back(tab, std::move(location));
    }
    _persist();
}

void TabLocationMemory::clear()
{
    // The id is taken out first because it is still needed to remove the stored key.
    const std::optional<QString> bound = std::exchange(_workspaceId, std::nullopt);
    _locations.clear();
    if (!bound)
        return;
    if (const auto preferences = maybeSharedPreferences())
        preferences->remove(tabLocationsKey(*bound));
}

void TabLocationMemory::_persist() const
{
    if (!_workspaceId)
        return;
    const auto preferences = maybeSharedPreferences();
    if (!preferences)
        return;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto &[tab, location] : _locations)
        object[std::to_string(tab)] = location.toStdString();
    preferences->setValue(tabLocationsKey(*_workspaceId), QString::fromStdString(object.dump()));
}

std::vector<std::pair<int, QString>> TabLocationMemory::_readPersisted(const QString &workspaceId) const
{
    std::vector<std::pair<int, QString>> out;
    const auto preferences = maybeSharedPreferences();
    if (!preferences)
        return out;
    const QString text = preferences->value(tabLocationsKey(workspaceId)).toString();
    if (text.isEmpty())
        return out;
    nlohmann::ordered_json decoded;
    try {
        decoded = nlohmann::ordered_json::parse(text.toStdString());
    } catch (const nlohmann::json::parse_error &) {
        return out; // left as it is until the next write replaces it
    }
    if (!decoded.is_object())
        return out;
    for (const auto &[name, value] : decoded.items()) {
        const auto tab = tabIndexOf(name);
        // A bad entry is skipped on its own, so the remaining tabs still load.
        if (!tab || !value.is_string())
            continue;
        const QString location = QString::fromStdString(value.get<std::string>());
        if (isTabHome(location))
            out.emplace_back(*tab, location);
    }
    return out;
}

} // namespace veltrana
