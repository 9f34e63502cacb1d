#include "app/core/models/media.h"

#include <QFileInfo>

namespace veltrana {

QString localFileExtension(const records::LocalFile &file)
{
    const QString name = QFileInfo(file.path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) // no dot, or a name that only starts with one (".profile")
        return {};
    return name.mid(dot).remove(QLatin1Char('.'));
}

QString localFileName(const QString &sourceCanonicalId, const records::LocalFile &file)
{
    return sourceCanonicalId + QLatin1Char('.') + localFileExtension(file);
}

} // namespace veltrana
