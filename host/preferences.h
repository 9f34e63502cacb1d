#pragma once

// The preferences file (QSettings) holds per-user state: it is private to its user from
// the moment it exists.

#include <QString>

namespace veltrana::host {

// Before anything is written to the preferences file at fileName: creates it empty with
// mode 0600 (and its folder, 0700, when missing), or takes every access of group and others
// away from a file that exists (support::createPrivateFile; a link there is refused).
// QSettings keeps a file's mode when it rewrites it. Returns false when the file could be
// neither created nor changed.
bool makePreferencesFilePrivate(const QString &fileName);

} // namespace veltrana::host
