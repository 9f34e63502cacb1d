#pragma once

// The last location shown in each tab of the main shell (0 Messaging, 1 Projects, 2 Profile),
// so that going back to a tab returns to where the user left it; one memory per workspace,
// kept in the preferences so that it survives a restart.
//
// Only tab-owned locations are kept (isTabHome): "/messaging", "/projects" and "/profile"
// exactly, and locations starting with "/conversation/", "/project/" or "/my-tasks".
// record() stores a location for a tab and writes the bound workspace's entry when it
// changed; locationFor() only reads. bindWorkspace() switches to another workspace: the
// locations of the previous workspace are forgotten, the stored ones of the new workspace
// are added where no tab has a location yet (locations recorded before the very first
// binding win), and the merged locations are written back at once. clear() forgets
// everything and removes the bound workspace's entry (sign-out).
//
// Stored form: under "tabLocations:" + workspace id, a JSON object whose member names are the
// tab indexes in decimal and whose values are the locations, in recording order. A stored
// value that is not JSON, not an object, or holds other members, is read as far as it is
// valid and rewritten at the next write. Without a preferences store everything works in
// memory only.
//
// One process-wide instance; main thread only.

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace veltrana {

class TabLocationMemory
{
public:
    static TabLocationMemory &instance();

    static bool isTabHome(const QString &location);

    void record(int tab, const QString &location);
    QString locationFor(int tab, const QString &fallback) const;
    void bindWorkspace(const std::optional<QString> &workspaceId);
    void clear();

    const std::optional<QString> &boundWorkspaceId() const { return _workspaceId; }
    // The remembered locations, in recording order.
    const std::vector<std::pair<int, QString>> &locations() const { return _locations; }

    TabLocationMemory() = default;

private:
    void _persist() const;
    std::vector<std::pair<int, QString>> _readPersisted(const QString &workspaceId) const;

    std::vector<std::pair<int, QString>> _locations;
    std::optional<QString> _workspaceId;
};

} // namespace veltrana
