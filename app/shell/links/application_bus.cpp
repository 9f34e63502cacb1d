/*
 * Keeps one running instance per session bus and passes links and activations to it. start()
 * exports the object and then tries to take the bus name: the instance that gets it is primary,
 * while a later one calls Open or Activate on the holder and becomes secondary if that is
 * answered. In the primary, D-Bus calls arrive at the scriptable slots and go to the handlers
 * given to follow(); what comes earlier is held until then. startApplicationBus ties this together
 * and keeps the primary reachable through instance().
 */
#include "app/shell/links/application_bus.h"

#include "app/core/services/session_bus.h"
#include "app/shell/links/link_handoff.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPointer>

#include <utility>

namespace veltrana {

namespace {

// The object belongs to the QCoreApplication; the QPointer turns null when that deletes it, so
// instance() does not dangle.
QPointer<ApplicationBus> &applicationBusInstance()
{
    static QPointer<ApplicationBus> instance;
    return instance;
}

} // namespace

ApplicationBus::ApplicationBus(QDBusConnection bus, QObject *parent) : QObject(parent), _bus(std::move(bus)) {}

ApplicationBus::~ApplicationBus()
{
    // An instance that did not become primary must not release the name, hence the flags.
    if (_ownsName)
        _bus.unregisterService(QString::fromLatin1(kBusName));
    if (_exported)
        _bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

ApplicationBus::Role ApplicationBus::start(const std::optional<QString> &link)
{
    if (!_bus.isConnected() || !_bus.interface())
        return Role::unavailable;
    // The object is there before the name, so that the call that started this program (queued
    // by the bus until the name is taken) finds it.
    _exported = _bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportScriptableSlots);
    // DontQueueService makes the request fail at once when another instance holds the name,
    // instead of waiting in line for it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken = _bus.interface()->registerService(
        QString::fromLatin1(kBusName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (_exported && taken.isValid() && taken.value() == QDBusConnectionInterface::ServiceRegistered) {
        _ownsName = true;
        return Role::primary;
    }
    if (_exported)
        _bus.unregisterObject(QString::fromLatin1(kObjectPath));
    _exported = false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
                                                      QString::fromLatin1(kInterface),
                                                      link ? QStringLiteral("Open") : QStringLiteral("Activate"));
    if (link)
        call << QStringList{*link};
    // Both calls end with a map of platform data, matching the slots' last parameter; it is sent
    // empty.
    call << QVariantMap();
    // Blocks until the running instance replies or the timeout passes. An error or timeout gives
    // unavailable, not secondary, so a link is not taken as delivered when nobody answered.
    const QDBusMessage answer = _bus.call(call, QDBus::Block, kHandOverTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage ? Role::secondary : Role::unavailable;
}

void ApplicationBus::follow(std::function<void(const QString &)> open, std::function<void()> activate)
{
    _open = std::move(open);
    _activate = std::move(activate);
    // The handlers are in place before anything held back is replayed, and std::exchange empties
    // the store first, so a call arriving during the replay goes straight through and nothing is
    // replayed twice.
    if (std::exchange(_activateWaiting, false) && _activate)
        _activate();
    for (const QString &link : std::exchange(_waiting, {}))
        _open(link);
}

void ApplicationBus::_receive(const QString &link)
{
    if (!LinkHandoff::isAcceptedLink(link))
        return; // dropped unread, like every link that is not ours
    // Before follow() has supplied a handler, up to 16 links wait in order of arrival; further
    // ones are dropped.
    if (_open)
        _open(link);
    else if (_waiting.size() < 16)
        _waiting << link;
}

void ApplicationBus::Activate(const QVariantMap &)
{
    // A flag rather than a count: several early activations lead to a single one later.
    if (_activate)
        _activate();
    else
        _activateWaiting = true;
}

void ApplicationBus::Open(const QStringList &uris, const QVariantMap &)
{
    for (const QString &uri : uris)
        _receive(uri);
}

void ApplicationBus::ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &)
{
    if (actionName != QLatin1String(kOpenTargetAction) || parameter.size() != 1)
        return;
    // Elements of a D-Bus variant list can arrive wrapped in QDBusVariant; the string inside must
    // be taken out before its type is tested.
    QVariant value = parameter.constFirst();
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() == QMetaType::QString)
        _receive(value.toString());
}

ApplicationBus *ApplicationBus::instance()
{
    return applicationBusInstance().data();
}

// True means that a running instance has taken over the link or activation. False covers both the
// primary and a program without a usable bus.
bool startApplicationBus(const QStringList &arguments)
{
    const std::optional<QDBusConnection> bus = sessionBusOfThisProgram();
    if (!bus)
        return false;
    auto *application = new ApplicationBus(*bus, QCoreApplication::instance());
    switch (application->start(LinkHandoff::linkFromArguments(arguments))) {
    case ApplicationBus::Role::primary:
        applicationBusInstance() = application;
        return false;
    case ApplicationBus::Role::secondary:
        delete application;
        return true;
    case ApplicationBus::Role::unavailable:
        break;
    }
    delete application;
    return false;
}

} // namespace veltrana
