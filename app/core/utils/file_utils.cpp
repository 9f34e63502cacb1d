/*
 * Keeps one private temporary folder for the process and writes files into it.
 * privateTemporaryFolder makes the folder or returns the present one; privateTemporaryPath and
 * convertUint8ListToFile build their paths on it. isPrivateTemporaryFile reads the same shared
 * state but creates nothing, so it answers false until a folder exists.
 */
#include "app/core/utils/file_utils.h"

#include "lib/support/private_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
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

namespace {

struct PrivateFolder
{
    std::unique_ptr<QTemporaryDir> dir;
    QString tempPath; // the system's temporary directory the folder was made in
};

PrivateFolder &privateFolder()
{
    static PrivateFolder folder;
    return folder;
}

} // namespace

QString privateTemporaryFolder()
{
    PrivateFolder &folder = privateFolder();
    // A new one when the system's temporary directory changed (tests point TMPDIR elsewhere)
    // or the folder was removed from outside.
    if (!folder.dir || folder.tempPath != QDir::tempPath() || !QDir(folder.dir->path()).exists()) {
        auto dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("veltrana-XXXXXX")));
        if (!dir->isValid())
            throw std::runtime_error("Cannot create a private temporary folder in " + QDir::tempPath().toStdString()
                                     + ": " + dir->errorString().toStdString());
        if (const std::error_code error = support::makePrivateFolder(QFile::encodeName(dir->path()).toStdString()))
            throw std::runtime_error("Cannot make the temporary folder " + dir->path().toStdString()
                                     + " private: " + error.message());
        // Stored only after both steps succeeded, so a throw leaves the previous state in place.
        // Letting go of the former QTemporaryDir deletes its folder with the files in it, so paths
        // handed out earlier end here.
        folder.dir = std::move(dir);
        folder.tempPath = QDir::tempPath();
    }
    return folder.dir->path();
}

QString privateTemporaryPath(const QString &suffix)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QDir folder(privateTemporaryFolder());
    while (true) {
        QString name;
        // sizeof counts the closing zero character and bounded() excludes its limit: 63 - 1 = 62
        // gives indexes 0 to 61.
        for (int i = 0; i < 24; ++i)
            name += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
        const QString path = folder.filePath(name + suffix);
        if (!QFileInfo::exists(path))
            return path;
    }
}

bool isPrivateTemporaryFile(const QString &path)
{
    const PrivateFolder &folder = privateFolder();
    if (!folder.dir || path.isEmpty())
        return false;
    const QString inside = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The closing slash keeps a sibling out: with root "/tmp/veltrana-ab/", the path
    // "/tmp/veltrana-abc/x" does not match. The folder itself does not count as inside either.
    const QString root = QDir::cleanPath(folder.dir->path()) + QLatin1Char('/');
    return inside.startsWith(root) && inside.size() > root.size();
}

QCoro::Task<QFileInfo> convertUint8ListToFile(QByteArray bytes, QString fileName)
{
    // Checked before the folder is touched, so a bad name creates nothing.
    if (!isPlainFileName(fileName))
        throw InvalidFileNameError("Invalid file name \"" + fileName.toStdString()
                                   + "\": expected the name of one file, without directories");
    const QString path = QDir(privateTemporaryFolder()).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("Failed to open " + path.toStdString() + " for writing: "
                                 + file.errorString().toStdString());
    // The flush forces buffered bytes out here, where a full disk can still be reported; close()
    // gives no result.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("Failed to write " + path.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    co_return QFileInfo(path);
}

} // namespace veltrana
