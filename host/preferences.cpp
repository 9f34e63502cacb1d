#include "host/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrana::host {

bool makePreferencesFilePrivate(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return false;
    if ((info.st_mode & 077) == 0)
        return true;
    return ::chmod(path.constData(), info.st_mode & 0700) == 0;
}

} // namespace veltrana::host
