#pragma once

// The program's name on the session bus, "app.veltrana.Veltrana", with the interface desktops
// use to start and reach an application (org.freedesktop.Application at
// /app/veltrana/Veltrana):
//   Activate(a{sv})               brings the window to the front;
//   Open(as, a{sv})               opens each accepted veltrana:// link (LinkHandoff's rules);
//   ActivateAction(s, av, a{sv})  "open-target" with one string, a veltrana:// link: opens it
//                                 (what a notification's action asks for).
// Anything else is ignored. Because the desktop entry says DBusActivatable and the bus has a
// service file for the name, a call to the name while no program runs starts one; the call
// is answered once that program holds the name.
//
// One running program per session: start() exports the object and asks for the name; when
// another program holds it, this one hands its link (Open) or just asks for the window
// (Activate) and answers secondary, so the caller ends. Links received before follow() wait
// for it (the router is not up yet at start).
//
// Main thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace veltrana {

class ApplicationBus final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char *kBusName = "app.veltrana.Veltrana";
    static constexpr const char *kObjectPath = "/app/veltrana/Veltrana";
    static constexpr const char *kInterface = "org.freedesktop.Application";
    static constexpr const char *kOpenTargetAction = "open-target";
    static constexpr int kHandOverTimeoutMs = 5000;

    enum class Role { primary, secondary, unavailable };

    explicit ApplicationBus(QDBusConnection bus, QObject *parent = nullptr);
    ~ApplicationBus() override;

    // See above; unavailable when the bus is not connected or the name could neither be
    // taken nor reached.
    Role start(const std::optional<QString> &link);
    bool ownsName() const { return _ownsName; }

    // From now on each link received goes to `open` (first those that waited); `activate` is
    // called for Activate.
    void follow(std::function<void(const QString &)> open, std::function<void()> activate);

    // The process's running program, once startApplicationBus made one; else null.
    static ApplicationBus *instance();

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &actionName, const QVariantList &parameter,
                                     const QVariantMap &platformData);

private:
    void _receive(const QString &link);

    QDBusConnection _bus;
    bool _exported = false;
    bool _ownsName = false;
    std::function<void(const QString &)> _open;
    std::function<void()> _activate;
    QStringList _waiting;
    bool _activateWaiting = false;
};

// The start-up call, before any window is made: true when another program holds the name
// and got this start's link (or was asked for its window), so this one should end now.
// Otherwise this program holds the name (ApplicationBus::instance(), owned by the
// application object) or has no session bus.
bool startApplicationBus(const QStringList &arguments);

} // namespace veltrana
