#include "app/ui/theme/desktop_color_scheme.h"

#include "app/core/services/session_bus.h"
#include "lib/rx/action.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPointer>

#include <optional>

namespace veltrana {

namespace {

// The portal answers a variant, which the older Read wraps once more.
QVariant unwrapped(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Dark for 1, light for 2 and 0; nothing for anything else.
std::optional<bool> colorSchemeIsDark(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    bool ok = false;
    const uint scheme = plain.toUInt(&ok);
    if (!ok || scheme > 2)
        return std::nullopt;
    return scheme == 1;
}

// The portal's answer for the colour scheme, or nothing when there is none.
std::optional<bool> readColorScheme(const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return std::nullopt;
    for (const char *method : {"ReadOne", "Read"}) { // ReadOne is the newer; Read the one every portal has
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(DesktopColorScheme::kPortalService), QString::fromLatin1(DesktopColorScheme::kPortalPath),
            QString::fromLatin1(DesktopColorScheme::kSettingsInterface), QString::fromLatin1(method));
        call << QString::fromLatin1(DesktopColorScheme::kAppearanceNamespace)
             << QString::fromLatin1(DesktopColorScheme::kColorSchemeKey);
        const QDBusMessage reply = bus.call(call, QDBus::Block, DesktopColorScheme::kReplyTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return colorSchemeIsDark(reply.arguments().constFirst());
        // No such method on an older portal: try the older one; anything else ends here.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

DesktopColorScheme &DesktopColorScheme::instance()
{
    static QPointer<DesktopColorScheme> scheme;
    if (!scheme) {
        // Without a session bus, no portal: the desktop counts as light.
        const std::optional<QDBusConnection> bus = sessionBusOfThisProgram();
        scheme = new DesktopColorScheme(bus ? bus->name() : QString());
        scheme->setParent(QCoreApplication::instance());
    }
    return *scheme;
}

DesktopColorScheme::DesktopColorScheme(const QString &busConnectionName, QObject *parent)
    : QObject(parent), _bus(busConnectionName)
{
    QDBusConnection bus(_bus);
    if (!bus.isConnected())
        return;
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                SLOT(_onSettingChanged(QDBusMessage)));
    if (const auto dark = readColorScheme(bus))
        _set(*dark);
}

DesktopColorScheme::~DesktopColorScheme()
{
    QDBusConnection bus(_bus);
    if (bus.isConnected())
        bus.disconnect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                       QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                       SLOT(_onSettingChanged(QDBusMessage)));
}

void DesktopColorScheme::_onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != QLatin1String(kAppearanceNamespace)
        || arguments.at(1).toString() != QLatin1String(kColorSchemeKey))
        return;
    // A value the portal does not define says nothing: the desktop counts as light.
    _set(colorSchemeIsDark(arguments.at(2)).value_or(false));
}

void DesktopColorScheme::_set(bool dark)
{
    rx::runInAction("DesktopColorScheme.set", [&] { _dark.set(dark); });
}

} // namespace veltrana
