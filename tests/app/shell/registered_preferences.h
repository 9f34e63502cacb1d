#pragma once

// A preferences store in a temporary file, registered in sl while it lives (sl is reset when
// it ends), for the shell's memories of locations and panes.

#include "app/core/locator/sl.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace veltrana::test {

struct RegisteredPreferences
{
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    RegisteredPreferences() { sl().registerSingleton<QSettings>(settings); }
    ~RegisteredPreferences() { sl().resetForTests(); }
};

} // namespace veltrana::test
