#pragma once

// Finding and opening the program's modules: shared libraries built beside it that the App
// opens the first time it needs them (media_module_loader.h, network_module_loader.h).

#include <QFunctionPointer>
#include <QString>
#include <QStringList>

namespace veltrana {

// The folders a module is looked for in, in order: next to the program, the installation's
// library folder, the build tree.
QStringList programModuleFolders();

// The entry `entryName` of the module file `fileName` in the first of folders that holds it;
// nullptr when none does, the file does not open, or it lacks the entry (the reason in
// *error). The library stays loaded.
QFunctionPointer openModuleEntry(const QString &fileName, const char *entryName, const QStringList &folders,
                                 QString *error);

} // namespace veltrana
