#pragma once

// The sign-in screen, keyed "SignInScreen": e-mail and password, or Google.
//
// A page without an app bar (PageScaffold) on the theme's surface colour: a scrolling column
// at most 400 wide with 32 of padding, centred both ways while it fits, holding the brand
// header (logo 80), the form, an "or" divider and the Google part.
//
// The form validates only when submitted: a blank e-mail gives "Email is required", an
// empty password "Password is required" (a password of blanks is accepted). A submit signs
// in with the e-mail trimmed and the password as typed; while AuthStore signs in, the
// button is disabled and shows a loader. A failure shows signInErrorText() of the store's
// failure under the password field, never the failure's full text form; the fields keep
// their content. Success changes the session, and the root gate replaces this screen.
//
// The password field's eye (its own button inside the field's trailing end, next in the
// Tab order after the field) shows or hides the password.
//
// "Continue with Google" runs the store's Google sign-in; while it runs the button is
// disabled, keeps its label and shows a loader in the logo's place. When the backend
// accepted the credential it waits (at most 20 s on the injectable timers) for the
// session. A person closing the Google dialogue is no failure; other failures are logged
// and shown in a banner under the button (describeSignInError()).
//
// Under everything a "Privacy policy" link opens the policy, which shows without a session.
//
// Main thread only. The screen holds the AuthStore it was given; a late result after the
// screen is gone changes nothing.

#include "app/ui/kit/icon_button.h"

#ifndef Q_MOC_RUN
#include "lib/rx/reaction.h"
#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace veltrana {

class AuthStore;
class Loader;
class TextLabel;

// The red banner under the Google button: the glyph "errorCircle" (18) and the message in
// small body, both in the on-error-container colour, on the error container (radius 8,
// padding 12).
class SignInErrorBanner : public QWidget
{
    Q_OBJECT

public:
    explicit SignInErrorBanner(QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TextLabel *_text;
};

class VeltranaSignInScreen : public QWidget
{
    Q_OBJECT

public:
    // The sign-in form's own column: two fields and two buttons read best narrower than any
    // page's column.
    static constexpr int kMaxWidth = 400;
    static constexpr int kGoogleSessionWaitMs = 20000;

    explicit VeltranaSignInScreen(std::shared_ptr<AuthStore> auth, QWidget *parent = nullptr);
    ~VeltranaSignInScreen() override;

    QLineEdit *emailField() const { return _email; }
    QLineEdit *passwordField() const { return _password; }
    QPushButton *signInButton() const { return _signIn; }
    QPushButton *googleButton() const { return _google; }
    // The eye inside the password field that shows or hides the password.
    IconButton *passwordVisibilityButton() const { return _eye; }
    // The validation text under a field, or empty.
    QString emailError() const;
    QString passwordError() const;
    // The text under the password field, or none.
    std::optional<QString> formError() const { return _formError; }
    // The banner's text, or none.
    std::optional<QString> googleError() const { return _googleError; }
    bool passwordObscured() const { return _obscure; }
    bool googleBusy() const { return _googleBusy; }

    void submit();
    // Shows a failed e-mail sign-in under the password field, as a submit does.
    void showSignInFailure(std::exception_ptr error);
    void signInWithGoogle();
    // Shows a failed Google sign-in in the banner (describeSignInError()), as an attempt does.
    void showGoogleFailure(std::exception_ptr error);
    // Shows the Google part busy (or not), as an attempt does while it runs.
    void showGoogleBusy(bool busy) { _setGoogleBusy(busy); }
    void togglePasswordVisibility();
    // The "Privacy policy" link under the form: opens "/privacy" over this screen.
    QPushButton *privacyPolicyLink() const { return _privacy; }
    void openPrivacyPolicy();

    // The hosting domain named when Google refuses this domain.
    static QString hostingDomain();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _showObscured();
    QCoro::Task<> _submit();
    QCoro::Task<> _signInWithGoogle();
    QCoro::Task<> _awaitSession(std::shared_ptr<AuthStore> auth);
    bool _validate();
    void _setFormError(std::optional<QString> error);
    void _setGoogleError(std::optional<QString> error);
    void _setGoogleBusy(bool busy);
    void _showPasswordBusy(bool busy);
    void _handleGoogleError(std::exception_ptr error);
    void _handlePopupError(std::exception_ptr error);

    std::shared_ptr<AuthStore> _auth;
    QLineEdit *_email = nullptr;
    QLineEdit *_password = nullptr;
    QLabel *_emailError = nullptr;
    QLabel *_passwordError = nullptr;
    TextLabel *_formErrorLabel = nullptr;
    QWidget *_formErrorGap = nullptr;
    QPushButton *_signIn = nullptr;
    Loader *_signInLoader = nullptr;
    QPushButton *_google = nullptr;
    Loader *_googleLoader = nullptr;
    QWidget *_bannerGap = nullptr;
    SignInErrorBanner *_banner = nullptr;
    IconButton *_eye = nullptr;
    QPushButton *_privacy = nullptr;
    bool _obscure = true;
    bool _googleBusy = false;
    std::optional<QString> _formError;
    std::optional<QString> _googleError;
    rx::Disposer _busyWatch;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace veltrana
