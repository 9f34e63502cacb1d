#pragma once

// Whether the desktop prefers a dark colour scheme: the freedesktop appearance setting
// ("org.freedesktop.appearance" "color-scheme": 1 prefers dark, 2 prefers light, 0 says
// nothing) read from the settings portal over D-Bus, and followed while the program runs.
// Without a bus, without a portal, or with an answer that is not one of those numbers, the
// desktop counts as light.
//
// The first answer is read when the object is made, waiting at most kReplyTimeoutMs for
// the portal, so that the first frame already shows the right theme; later changes arrive
// as the portal's "SettingChanged" signal. prefersDark() is an observable read: a reaction
// or widget observer that reads it follows the desktop.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "lib/rx/observable.h"
#endif

#include <QObject>
#include <QString>

class QDBusMessage;

namespace veltrana {

class DesktopColorScheme final : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE(<QDBusMessage>)

public:
    static constexpr int kReplyTimeoutMs = 1000;
    static constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kSettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *kAppearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char *kColorSchemeKey = "color-scheme";

    // The program's session bus's (none without one: app/core/services/session_bus.h), made on
    // first use.
    static DesktopColorScheme &instance();

    // Follows the portal on the D-Bus connection of that name (QDBusConnection's
    // connectionName(), as QDBusConnection::connectToBus() gave it).
    explicit DesktopColorScheme(const QString &busConnectionName, QObject *parent = nullptr);
    ~DesktopColorScheme() override;

    bool prefersDark() const { return _dark.get(); }

private slots:
    void _onSettingChanged(const QDBusMessage &message);

private:
    void _set(bool dark);

    QString _bus;
    rx::Observable<bool> _dark{"DesktopColorScheme.prefersDark", false};
};

} // namespace veltrana
