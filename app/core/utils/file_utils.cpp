#include "app/core/utils/file_utils.h"

#include <QDir>
#include <QFile>

#include <string>

namespace veltrana {

bool isPlainFileName(const QString &fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    for (const QChar c : fileName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            return false;
    }
    return true;
}

QCoro::Task<QFileInfo> convertUint8ListToFile(QByteArray bytes, QString fileName)
{
    if (!isPlainFileName(fileName))
        throw InvalidFileNameError("Invalid file name \"" + fileName.toStdString()
                                   + "\": expected the name of one file, without directories");
    const QString path = QDir(QDir::tempPath()).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("Failed to open " + path.toStdString() + " for writing: "
                                 + file.errorString().toStdString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("Failed to write " + path.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    co_return QFileInfo(path);
}

} // namespace veltrana
