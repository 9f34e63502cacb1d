/*
 * Finds a module file in an ordered list of folders and resolves its entry function. The first
 * folder that holds the file decides the result, good or bad. On failure the reason goes to
 * *error, which must not be null; on success it is left untouched.
 */
#include "app/core/modules/module_library.h"

#include "app/core/logging/shared_logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#ifndef VELTRANA_MODULE_INSTALL_DIR
#define VELTRANA_MODULE_INSTALL_DIR ""
#endif
#ifndef VELTRANA_MODULE_BUILD_DIR
#define VELTRANA_MODULE_BUILD_DIR ""
#endif

namespace veltrana {

QStringList programModuleFolders()
{
    QStringList folders;
    const auto add = [&](const QString &folder) {
        // Cleaned paths are compared, so "/opt/app/" and "/opt/lib/../app" give one entry,
        // "/opt/app".
        if (!folder.isEmpty() && !folders.contains(QDir::cleanPath(folder)))
            folders << QDir::cleanPath(folder);
    };
    // applicationDirPath() needs an application object.
    if (QCoreApplication::instance())
        add(QCoreApplication::applicationDirPath());
    add(QStringLiteral(VELTRANA_MODULE_INSTALL_DIR));
    add(QStringLiteral(VELTRANA_MODULE_BUILD_DIR));
    return folders;
}

QFunctionPointer openModuleEntry(const QString &fileName, const char *entryName, const QStringList &folders,
                                 QString *error)
{
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        if (!QFileInfo(path).isFile())
            continue;
        // Destroying a QLibrary does not unload the library, so the returned pointer stays valid.
        QLibrary library(path);
        if (!library.load()) {
            *error = library.errorString();
            // Ends the search; later folders are not tried.
            return nullptr;
        }
        const QFunctionPointer entry = library.resolve(entryName);
        if (entry == nullptr)
            *error = path + QStringLiteral(" has no ") + QLatin1String(entryName);
        return entry;
    }
    *error = fileName + QStringLiteral(" not found in ") + folders.join(QStringLiteral(", "));
    return nullptr;
}

void reportMissingModule(const char *name, const QString &error)
{
    sharedLogger()->error("{} not available: {}", name, error.toStdString());
}

} // namespace veltrana
