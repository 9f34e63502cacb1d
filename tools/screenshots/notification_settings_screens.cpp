// The account settings pages: notification settings with every rule in use and with the
// master switch off.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/shell/root/veltrana_app.h"

namespace veltrana::screenshots {

namespace {

// Shows the notification settings of a seeded account twice, with notifications allowed and with
// them switched off. Both go through notificationSettingsApp, which activates a workspace and
// stores the map from fullRules; after that showLocation opens the page.
const QList<QSize> kNotificationSettingsSizes{QSize(1440, 900), QSize(800, 600)};

// `allowed` sets just the master switch. The rules beneath it stay filled in, so the two pictures
// differ in that one stored value.
backend::Map fullRules(bool allowed)
{
    using backend::Value;
    // Start and end are minutes from midnight. The first schedule runs from 22 * 60 = 1320 to 7 *
    // 60 = 420: an end below the start means it crosses midnight. The second, from 750 to 795, is
    // 12:30 to 13:15, and is stored disabled.
    const auto schedule = [](int start, int end, backend::Array days, bool enabled) {
        return Value(backend::Map{{"enabled", Value(enabled)},
                                  {"startMinute", Value(start)},
                                  {"endMinute", Value(end)},
                                  {"weekdays", Value(std::move(days))}});
    };
    return backend::Map{
        {"allowNotifications", Value(allowed)},
        {"messageNotifications", Value(true)},
        {"messageLevel", Value("mentions")},
        {"threadReplyNotifications", Value(true)},
        {"directMessagesAlwaysNotify", Value(false)},
        {"projectNotifications", Value(true)},
        {"keywords", Value(backend::Array{Value("launch"), Value("Harbour Studio"), Value("deadline"),
                                          Value("release candidate"), Value("on-call")})},
        {"dndSchedules", Value(backend::Array{schedule(22 * 60, 7 * 60, {}, true),
                                              schedule(12 * 60 + 30, 13 * 60 + 15,
                                                       {Value(1), Value(3), Value(5)}, false)})},
    };
}

QWidget *notificationSettingsApp(const Context &context, bool allowed)
{
    // The flag is captured by value, because the setup function may run after this call's
    // parameters are gone.
    return signedInApp(context.themeName, [allowed](SignedInBackend &backend) {
        backend.makeActive(backend.workspaceOfAna(QStringLiteral("Harbour Studio")));
        backend.notificationSettingsOfAna(fullRules(allowed));
    });
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("notification-settings"),
                           [](const Context &context) { return notificationSettingsApp(context, true); },
                           [](QWidget *widget, const Context &) {
                               showLocation(widget, QStringLiteral("/profile/notifications"));
                           },
                           kNotificationSettingsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("notification-settings-off"),
                           [](const Context &context) { return notificationSettingsApp(context, false); },
                           [](QWidget *widget, const Context &) {
                               showLocation(widget, QStringLiteral("/profile/notifications"));
                           },
                           kNotificationSettingsSizes});

} // namespace veltrana::screenshots
