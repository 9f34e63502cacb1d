// The first screens a person sees: the splash screen, the error application (a start that
// failed, and a backend that could not be reached) and the sign-in screen (empty, with
// validation errors, with a failed sign-in, busy, reached with the keyboard, waiting for
// Google).

#include "screenshot_registry.h"

#include "app/shell/root/veltrana_sign_in_screen.h"
#include "app/shell/root/splash_screen.h"
#include "app/shell/startup/app_wrapper.h"
#include "app/stores/auth_store.h"
#include "app/ui/theme/start_font_preparation.h"

#include "backend/common/auth_error.h"
#include "lib/rx/action.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <memory>

namespace veltrana::screenshots {

namespace {

// The screens share one authentication store; nothing is registered behind it, so it never
// signs anyone in.
std::shared_ptr<AuthStore> sharedAuthStore()
{
    static const std::shared_ptr<AuthStore> store = AuthStore::create();
    return store;
}

void setBusy(bool busy)
{
    rx::runInAction("screenshots", [busy] { sharedAuthStore()->attemptingPasswordSignIn.set(busy); });
}

QWidget *signIn(const Context &)
{
    setBusy(false);
    return new VeltranaSignInScreen(sharedAuthStore());
}

VeltranaSignInScreen *asSignIn(QWidget *widget) { return static_cast<VeltranaSignInScreen *>(widget); }

// Gives the widget the focus as the Tab key would (its window active first).
void focusByKeyboard(QWidget *widget)
{
    widget->window()->activateWindow();
    QApplication::processEvents();
    widget->setFocus(Qt::TabFocusReason);
    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange); // what the Tab key marks
}


} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("splash"), [](const Context &) -> QWidget * {
                               return new SplashScreen(QStringLiteral("SplashScreen"));
                           }});
// The splash as the program's start shows it: its name and tag line drawn ahead on the start's
// font thread (a splash made after this one in the same run shows them so too).
VELTRANA_SCREENSHOT(Screen{QStringLiteral("splash-at-start"), [](const Context &) -> QWidget * {
                               static const bool prepared = [] {
                                   StartFontPreparation preparation;
                                   const auto finish = preparation.continueWith(*qApp, splashScreenTexts());
                                   return true;
                               }();
                               Q_UNUSED(prepared);
                               return new SplashScreen(QStringLiteral("SplashScreen"));
                           }});
// The error application ignores the theme: one size each.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("error-app"), [](const Context &) -> QWidget * { return new ErrorApp; },
                           {}, {QSize(800, 600)}, {QStringLiteral("light")}});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("error-app-retry"),
                           [](const Context &) -> QWidget * {
                               return new ErrorApp(QStringLiteral("Cannot reach the Veltrana server at "
                                                                  "ws://127.0.0.1:8080/ (no answer within 10 s)."),
                                                   [] {});
                           },
                           {}, {QSize(800, 600), QSize(1440, 900)}, {QStringLiteral("light")}});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in"), signIn});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in-validation"), signIn, [](QWidget *widget, const Context &) {
                               auto *screen = asSignIn(widget);
                               screen->emailField()->setText(QStringLiteral("   "));
                               screen->submit();
                           }});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in-failed"), signIn, [](QWidget *widget, const Context &) {
                               auto *screen = asSignIn(widget);
                               screen->emailField()->setText(QStringLiteral("ana.reyes@example.com"));
                               screen->passwordField()->setText(QStringLiteral("not my password"));
                               screen->showSignInFailure(std::make_exception_ptr(backend::AuthError(
                                   "invalid-credential", "The e-mail address or the password is not correct.")));
                           }});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in-google-failed"), signIn, [](QWidget *widget, const Context &) {
                               asSignIn(widget)->showGoogleFailure(std::make_exception_ptr(
                                   backend::AuthError("network-request-failed", "The network is unreachable.")));
                           }});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in-busy"), signIn, [](QWidget *widget, const Context &) {
                               auto *screen = asSignIn(widget);
                               screen->emailField()->setText(QStringLiteral("ana.reyes@example.com"));
                               screen->passwordField()->setText(QStringLiteral("correct horse battery"));
                               setBusy(true);
                           }});

// Reached with the keyboard: the eye in the password field, and the "Sign in" button.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in-keyboard-eye"), signIn, [](QWidget *widget, const Context &) {
                               auto *screen = asSignIn(widget);
                               screen->passwordField()->setText(QStringLiteral("correct horse battery"));
                               focusByKeyboard(screen->passwordVisibilityButton());
                           }});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in-keyboard-submit"), signIn, [](QWidget *widget, const Context &) {
                               auto *screen = asSignIn(widget);
                               screen->emailField()->setText(QStringLiteral("ana.reyes@example.com"));
                               focusByKeyboard(screen->signInButton());
                           }});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("sign-in-google-busy"), signIn, [](QWidget *widget, const Context &) {
                               asSignIn(widget)->showGoogleBusy(true);
                           }});

} // namespace veltrana::screenshots
