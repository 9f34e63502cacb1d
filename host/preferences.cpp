/*
 * Secures the preferences file through support::createPrivateFile, whose result tests true on
 * failure, hence the negation.
 */
#include "host/preferences.h"

#include "lib/support/private_file.h"

#include <QFile>

namespace veltrana::host {

bool makePreferencesFilePrivate(const QString &fileName)
{
    return !support::createPrivateFile(QFile::encodeName(fileName).toStdString());
}

} // namespace veltrana::host
