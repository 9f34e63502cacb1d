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

// The module object a module's entry (Module *(int apiVersion)) answers for apiVersion; nullptr
// when the entry cannot be had (see openModuleEntry) or the module was built for another
// version of its interface (the reason in *error).
template<typename Module>
Module *openProgramModule(const char *fileName, const char *entryName, int apiVersion, const QStringList &folders,
                          QString *error)
{
    using Entry = Module *(*)(int);
    const auto entry = reinterpret_cast<Entry>(openModuleEntry(QString::fromLatin1(fileName), entryName, folders, error));
    Module *module = entry ? entry(apiVersion) : nullptr;
    if (entry && module == nullptr)
        *error = QString::fromLatin1(fileName) + QStringLiteral(" was built for another version of the program");
    return module;
}

// What the process knows of one of its modules: whether it was asked for, the module, or why
// it is missing.
template<typename Module>
struct ProgramModuleState
{
    bool asked = false;
    Module *module = nullptr;
    QString error;
};

// Logs once that a module is missing: "<name> not available: <reason>".
void reportMissingModule(const char *name, const QString &error);

// The module of state, loaded by the first call (load(&error)); when it cannot be, the reason
// is kept and reported (reportMissingModule), and later calls answer nullptr at once.
template<typename Module, typename Load>
Module *programModuleOnce(ProgramModuleState<Module> &state, const char *name, Load load)
{
    if (!state.asked) {
        state.asked = true;
        state.module = load(&state.error);
        if (state.module == nullptr)
            reportMissingModule(name, state.error);
        else
            state.error.clear();
    }
    return state.module;
}

} // namespace veltrana
