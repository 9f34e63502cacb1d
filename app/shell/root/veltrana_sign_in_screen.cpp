/*
 * Builds the sign-in form and runs its two ways in, by password and through Google, on a shared
 * AuthStore. The clicks start coroutines that await the store, then write the outcome into the
 * form's error line or the banner. The password button's busy state follows the store's own flag
 * through an autorun, while the Google button's is set by the coroutine itself. Since the screen
 * may be destroyed during an await, the coroutines hold a weak handle to _alive and their own
 * reference to the store, and touch widgets after an await only if the handle still locks.
 */
#include "app/shell/root/veltrana_sign_in_screen.h"

#include "app/auth/google_sign_in.h"
#include "app/auth/sign_in_errors.h"
#include "app/core/backend/backend_clients.h"
#include "app/core/logging/shared_logger.h"
#include "app/l10n/s.h"
#include "app/shell/root/splash_screen.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include "backend/common/auth_error.h"
#include "lib/async/spawn.h"
#include "lib/async/timeout.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace veltrana {

namespace {

QString text(const std::string &value) { return QString::fromStdString(value); }

// Passed to setColorRole as a function of the theme, so no fixed colour is stored here.
QColor errorColor(const AppTheme &t) { return t.colorScheme.error; }

// A failure line in small body in the error colour; hidden while empty.
TextLabel *errorLine(QWidget *parent)
{
    // Starts empty and hidden, the same state that showLine() gives for an empty message.
    auto *label = new TextLabel(TextRole::bodySmall, QString(), parent);
    label->setColorRole(errorColor);
    label->setWordWrap(true);
    label->hide();
    return label;
}

// A field's validation text: under the field with a gap of 8, from where the field's text
// starts.
TextLabel *fieldErrorLine(QWidget *parent)
{
    // The left margin is read from the theme once, when the line is made, and int() drops any
    // fraction: a padding of 16.5 gives 16.
    auto *label = errorLine(parent);
    label->setContentsMargins(int(currentTheme().inputDecoration.contentPadding.left()), space::s, space::none, space::none);
    return label;
}

// Text and visibility change together here. emailError() and passwordError() depend on that,
// because they take a hidden label to mean no error.
void showLine(QLabel *label, const QString &message)
{
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

// A loader laid over the middle of a button, shown while it is busy.
Loader *buttonLoader(QPushButton *button, int size)
{
    // The layout is installed on the button itself, and a widget can hold only one, so call this
    // once per button. The loader lies over the label, which is why _showPasswordBusy() blanks the
    // text while the loader shows.
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(insets::none);
    auto *loader = new Loader(size, button);
    row->addWidget(loader, 0, Qt::AlignCenter);
    loader->hide();
    return loader;
}

// Tells a dialogue that the person closed from a real failure. An exception_ptr can only be
// examined by rethrowing it, and rethrowing a null one is undefined, so error must be set.
// Exceptions other than GoogleSignInError count as real failures.
bool isCancelledGoogleDialogue(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GoogleSignInError &e) {
        return e.code() == "canceled" || e.code() == "sign_in_canceled";
    } catch (...) {
        return false;
    }
}

} // namespace

SignInErrorBanner::SignInErrorBanner(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(insets::all(space::m));
    row->setSpacing(space::s);
    auto onContainer = [](const AppTheme &t) { return t.colorScheme.onErrorContainer; };
    auto *glyph = new VGlyph(QStringLiteral("errorCircle"), 18, std::nullopt, false, this);
    glyph->setColorRole(onContainer);
    row->addWidget(glyph, 0, Qt::AlignTop);
    _text = new TextLabel(TextRole::bodySmall, QString(), this);
    _text->setColorRole(onContainer);
    _text->setWordWrap(true);
    // Lets the person select the message with the mouse, for example to copy it into a report.
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_text, 1);
    setAccessibleName(QStringLiteral("Sign-in error"));
}

// Sets the text only; showing or hiding the banner and the gap above it is left to
// _setGoogleError(). The message also becomes the accessible description, beside the fixed
// accessible name.
void SignInErrorBanner::setMessage(const QString &message)
{
    _text->setText(message);
    setAccessibleDescription(message);
}

QString SignInErrorBanner::message() const { return _text->text(); }

// Paints only the rounded background; the glyph and the text are child widgets drawn over it. The
// colour is read from the current theme at each paint rather than kept.
void SignInErrorBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), corner::s, corner::s);
    p.fillPath(shape, currentTheme().colorScheme.errorContainer);
}

VeltranaSignInScreen::VeltranaSignInScreen(std::shared_ptr<AuthStore> auth, QWidget *parent) : QWidget(parent), _auth(std::move(auth))
{
    setObjectName(QStringLiteral("SignInScreen"));
    // No app bar: the form stands alone, centred both ways while it fits, scrolling when not.
    auto *page = new PageScaffold(this, QString(), PageScaffold::Frame::withoutAppBar);
    QVBoxLayout *form = page->setColumn(
        {.maxWidth = kMaxWidth, .padding = insets::all(space::xxl), .centredVertically = true});
    // The widget that carries the column's layout. The form's parts are created as its children,
    // not as children of the screen.
    QWidget *column = form->parentWidget();
    form->addWidget(brandHeader(80, false, column));
    form->addSpacing(space::xxxl);

    auto *email = new TextField(QStringLiteral("Email"), column);
    email->setPlaceholderText(email->accessibleName());
    email->setLeadingGlyph(QStringLiteral("mail"));
    _email = email;
    // These are hints to input methods such as on-screen keyboards, not a check of the address;
    // _validate() only refuses a blank one.
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    form->addWidget(_email);
    _emailError = fieldErrorLine(column);
    form->addWidget(_emailError);
    form->addSpacing(space::m);

    auto *password = new TextField(QStringLiteral("Password"), column);
    password->setPlaceholderText(password->accessibleName());
    password->setLeadingGlyph(QStringLiteral("lock"));
    _password = password;
    _password->setEchoMode(QLineEdit::Password);
    // The eye is a button of its own inside the field's trailing end, reached with Tab.
    _eye = new IconButton(QStringLiteral("eye"), QStringLiteral("Show password"), IconButtonSize::small, _password);
    _eye->setObjectName(QStringLiteral("passwordVisibility"));
    // Reserves room at the trailing end so that typed text does not run under the eye, which is a
    // child widget drawn over the field.
    _password->setTextMargins(0, 0, _eye->width() - space::m, 0);
    // Installed after _eye exists, because the filter moves the eye as soon as the field gets a
    // resize, show or layout event.
    _password->installEventFilter(this);
    connect(_eye, &QToolButton::clicked, this, &VeltranaSignInScreen::togglePasswordVisibility);
    // Brings echo mode, glyph and tip in line with the initial value of _obscure, which is true.
    _showObscured();
    form->addWidget(_password);
    _passwordError = fieldErrorLine(column);
    form->addWidget(_passwordError);

    // The gap is a widget rather than layout spacing so that it can be hidden with the error; a
    // hidden widget takes no room in the column.
    _formErrorGap = new QWidget(column);
    _formErrorGap->setFixedHeight(space::s);
    _formErrorGap->hide();
    form->addWidget(_formErrorGap);
    _formErrorLabel = errorLine(column);
    _formErrorLabel->setObjectName(QStringLiteral("signInFormError"));
    form->addWidget(_formErrorLabel);
    form->addSpacing(space::l);

    _signIn = new TextButton(QStringLiteral("Sign in"), ButtonVariant::filled, column);
    _signIn->setMinimumHeight(mainButtonHeight);
    _signIn->setDefault(true);
    _signInLoader = buttonLoader(_signIn, 20);
    connect(_signIn, &QPushButton::clicked, this, &VeltranaSignInScreen::submit);
    // Return in either field takes the same path as the button. These signals still arrive while
    // the button is disabled, which is why submit() checks its state.
    connect(_email, &QLineEdit::returnPressed, this, &VeltranaSignInScreen::submit);
    connect(_password, &QLineEdit::returnPressed, this, &VeltranaSignInScreen::submit);
    form->addWidget(_signIn);
    form->addSpacing(space::l);

    auto *orRow = new QHBoxLayout;
    orRow->setSpacing(space::none);
    auto divider = [column] {
        auto *line = new QFrame(column);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        return line;
    };
    orRow->addWidget(divider(), 1);
    auto *orLabel = new TextLabel(TextRole::bodyMedium, QStringLiteral("or"), column);
    orLabel->setColorRole([](const AppTheme &t) { return t.colorScheme.onSurfaceVariant; });
    orLabel->setContentsMargins(insets::symmetric(space::m, space::none));
    orRow->addWidget(orLabel);
    orRow->addWidget(divider(), 1);
    form->addLayout(orRow);
    form->addSpacing(space::l);

    _google = new TextButton(QStringLiteral("Continue with Google"), ButtonVariant::outlined, column);
    _google->setIcon(QIcon(QStringLiteral(":/assets/images/googleLogo.svg")));
    _google->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    _google->setMinimumHeight(mainButtonHeight);
    // While busy the loader takes the logo's place; the label stays.
    _googleLoader = new Loader(18, _google);
    _googleLoader->hide();
    // As with the password field, the filter needs its target first: _googleLoader must exist
    // before events reach it.
    _google->installEventFilter(this);
    connect(_google, &QPushButton::clicked, this, &VeltranaSignInScreen::signInWithGoogle);
    form->addWidget(_google);
    _bannerGap = new QWidget(column);
    _bannerGap->setFixedHeight(space::m);
    _bannerGap->hide();
    form->addWidget(_bannerGap);
    _banner = new SignInErrorBanner(column);
    _banner->hide();
    form->addWidget(_banner);
    form->addSpacing(space::xl);

    // The privacy policy opens without a session (its page lies outside the root gate).
    _privacy = new TextButton(S().privacyPolicy(), ButtonVariant::text, column);
    _privacy->setObjectName(QStringLiteral("privacyPolicyLink"));
    connect(_privacy, &QPushButton::clicked, this, &VeltranaSignInScreen::openPrivacyPolicy);
    form->addWidget(_privacy, 0, Qt::AlignHCenter);

    const std::weak_ptr<bool> alive = _alive;
    // The flag is read before the liveness check, so the autorun reads it on each run. A sign-in
    // started elsewhere on the same store also shows as busy here.
    _busyWatch = rx::autorun("VeltranaSignInScreen.attemptingPasswordSignIn", [this, alive] {
        const bool busy = _auth->attemptingPasswordSignIn.get();
        if (alive.lock())
            _showPasswordBusy(busy);
    });
    // Qt builds the chain pair by pair, so the calls must stay in this order, each starting from
    // the widget where the last one ended.
    setTabOrder(_email, _password);
    setTabOrder(_password, _eye);
    setTabOrder(_eye, _signIn);
    setTabOrder(_signIn, _google);
    setTabOrder(_google, _privacy);
}

bool VeltranaSignInScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Places the two overlays that no layout manages. The event is only observed and goes on to
    // the base class, so the field and the button still handle it.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) {
        if (watched == _password) {
            // Centres the eye vertically and uses the same distance at the trailing end, but no
            // less than space::xs. In a field 48 high, an eye 32 high gets a margin of (48 - 32) /
            // 2 = 8 from the top.
            const int margin = (_password->height() - _eye->height()) / 2;
            _eye->move(_password->width() - _eye->width() - std::max(margin, space::xs), margin);
        } else if (watched == _google) {
            _googleLoader->setGeometry(buttonIconRect(_google));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VeltranaSignInScreen::openPrivacyPolicy()
{
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->push(QStringLiteral("/privacy"));
}

VeltranaSignInScreen::~VeltranaSignInScreen()
{
    // Stops the autorun before the members and child widgets go, since its callback writes to the
    // button and its loader.
    _busyWatch.dispose();
    *_alive = false;
}

// Asks isHidden() rather than isVisible(): a label that was shown inside a screen not yet on
// display is not visible, but its error still counts.
QString VeltranaSignInScreen::emailError() const { return !_emailError->isHidden() ? _emailError->text() : QString(); }

QString VeltranaSignInScreen::passwordError() const { return !_passwordError->isHidden() ? _passwordError->text() : QString(); }

QString VeltranaSignInScreen::hostingDomain()
{
    // Only the host part is used, without scheme, port or path. A bare host name without a scheme
    // is parsed as a path, so it has no host and falls through to "localhost", as an unset
    // variable does.
    if (const char *url = std::getenv(kBackendUrlVariable)) {
        const QString host = QUrl(QString::fromLocal8Bit(url)).host();
        if (!host.isEmpty())
            return host;
    }
    return QStringLiteral("localhost");
}

void VeltranaSignInScreen::togglePasswordVisibility()
{
    _obscure = !_obscure;
    _showObscured();
}

void VeltranaSignInScreen::_showObscured()
{
    // Both glyph and tip name what a click will do, not the present state: while the password is
    // obscured they offer to show it.
    _password->setEchoMode(_obscure ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setGlyph(_obscure ? QStringLiteral("eye") : QStringLiteral("eyeSlash"));
    _eye->setTip(_obscure ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
}

bool VeltranaSignInScreen::_validate()
{
    // Both fields are checked before anything is returned, so two problems show at once, and a
    // corrected field loses its old message. An e-mail of two blanks with a password of one blank
    // marks only the e-mail, because the password is not trimmed.
    const QString emailProblem = _email->text().trimmed().isEmpty() ? QStringLiteral("Email is required") : QString();
    const QString passwordProblem = _password->text().isEmpty() ? QStringLiteral("Password is required") : QString();
    showLine(_emailError, emailProblem);
    showLine(_passwordError, passwordProblem);
    setFieldError(_email, !emailProblem.isEmpty());
    setFieldError(_password, !passwordProblem.isEmpty());
    return emailProblem.isEmpty() && passwordProblem.isEmpty();
}

// Keeps the stored value, the line and the gap above it in step; std::nullopt clears the error and
// hides both widgets. Change _formError only through here.
void VeltranaSignInScreen::_setFormError(std::optional<QString> error)
{
    _formError = std::move(error);
    showLine(_formErrorLabel, _formError.value_or(QString()));
    _formErrorGap->setVisible(_formError.has_value());
}

// The banner's counterpart of _setFormError(). _awaitSession() also reads the stored value to
// learn whether the attempt has already reported a failure.
void VeltranaSignInScreen::_setGoogleError(std::optional<QString> error)
{
    _googleError = std::move(error);
    _banner->setMessage(_googleError.value_or(QString()));
    _banner->setVisible(_googleError.has_value());
    _bannerGap->setVisible(_googleError.has_value());
}

void VeltranaSignInScreen::_showPasswordBusy(bool busy)
{
    _signIn->setEnabled(!busy);
    _signIn->setText(busy ? QString() : QStringLiteral("Sign in"));
    // The visible text is empty while busy, so the name is set explicitly for assistive tools to
    // keep announcing the button.
    _signIn->setAccessibleName(QStringLiteral("Sign in"));
    _signInLoader->setVisible(busy);
}

void VeltranaSignInScreen::_setGoogleBusy(bool busy)
{
    // This flag is what signInWithGoogle() tests to refuse a second attempt while one runs.
    _googleBusy = busy;
    _google->setEnabled(!busy);
    if (busy) {
        // An empty icon of the logo's size keeps the label where it was.
        QPixmap room(_google->iconSize());
        room.fill(Qt::transparent);
        _google->setIcon(QIcon(room));
    } else {
        _google->setIcon(QIcon(QStringLiteral(":/assets/images/googleLogo.svg")));
    }
    // The event filter moves the loader only on certain events of the button, so its place is
    // worked out again here before it is shown.
    _googleLoader->setGeometry(buttonIconRect(_google));
    _googleLoader->setVisible(busy);
}

void VeltranaSignInScreen::submit()
{
    // The button is disabled while the store signs in, so its state doubles as the guard against a
    // second submit by Return or by a direct call.
    if (!_signIn->isEnabled())
        return;
    async::spawn(_submit(), "VeltranaSignInScreen._submit");
}

QCoro::Task<> VeltranaSignInScreen::_submit()
{
    // Leaves before the form error is cleared: a submit that fails validation keeps the message of
    // the previous attempt.
    if (!_validate())
        co_return;
    _setFormError(std::nullopt);
    // The handle expires once the screen's members are destroyed. The local copy of the store
    // keeps it alive through the await even if the screen, the other holder here, is gone.
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<AuthStore> auth = _auth;
    const QString email = _email->text().trimmed();
    const QString password = _password->text();
    auto signIn = auth->attemptPasswordSignIn(email, password);
    co_await std::move(signIn);
    if (!alive.lock())
        co_return;
    // The outcome is read from the store once the attempt has ended. Without an exception there is
    // nothing to show, as the change of session replaces this screen.
    if (const std::exception_ptr error = auth->exception.peek())
        showSignInFailure(error);
}

// Goes through signInErrorText(), unlike the Google part, which uses describeSignInError().
void VeltranaSignInScreen::showSignInFailure(std::exception_ptr error) { _setFormError(text(signInErrorText(error))); }

void VeltranaSignInScreen::signInWithGoogle()
{
    if (_googleBusy)
        return;
    async::spawn(_signInWithGoogle(), "VeltranaSignInScreen._signInWithGoogle");
}

QCoro::Task<> VeltranaSignInScreen::_signInWithGoogle()
{
    _setGoogleError(std::nullopt);
    // Set before the first await. A QCoro task runs at once up to its first suspension, so the
    // guard in signInWithGoogle() already holds when that call returns.
    _setGoogleBusy(true);
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<AuthStore> auth = _auth;
    // Shared rather than a plain local, so that the callback holding it stays valid whatever the
    // lifetime of this coroutine's frame.
    const auto accepted = std::make_shared<bool>(false);
    std::exception_ptr failure;
    try {
        // Failures can arrive in two ways: through this callback, or as an exception caught below.
        // Both end in the handlers that fill the banner.
        auto onError = [this, alive](std::exception_ptr error) {
            if (alive.lock())
                _handleGoogleError(error);
        };
        auto onAccepted = [accepted] { *accepted = true; };
        auto signIn = auth->attemptGoogleSignIn(onError, onAccepted);
        co_await std::move(signIn);
        // Accepted credentials are not yet a session, so the button stays busy while the session
        // is awaited. An attempt that was not accepted skips the wait.
        if (*accepted && alive.lock()) {
            auto session = _awaitSession(auth);
            co_await std::move(session);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Sorts by type: a backend::AuthError carries a code that _handlePopupError() looks at, and
    // anything else goes to _handleGoogleError(). With the screen gone, the failure is dropped
    // here without a log entry.
    if (failure && alive.lock()) {
        bool backendAuthFailure = false;
        try {
            std::rethrow_exception(failure);
        } catch (const backend::AuthError &) {
            backendAuthFailure = true;
        } catch (...) {
        }
        if (backendAuthFailure)
            _handlePopupError(failure);
        else
            _handleGoogleError(failure);
    }
    // Reached after success, failure and cancellation alike, because the catch above lets no
    // exception through.
    if (alive.lock())
        _setGoogleBusy(false);
}

QCoro::Task<> VeltranaSignInScreen::_awaitSession(std::shared_ptr<AuthStore> auth)
{
    // Nothing to wait for if the attempt has already put an error in the banner, which a later
    // timeout message would overwrite, or if the session is already there.
    if (_googleError || auth->isSomewhatAuthenticated.get())
        co_return;
    const std::weak_ptr<bool> alive = _alive;
    bool timedOut = false;
    std::exception_ptr waitError;
    try {
        // The store is passed as a parameter, not captured: parameters are copied into the
        // coroutine's frame, while captures live in the lambda object and would be lost with it.
        auto wait = [](std::shared_ptr<AuthStore> store) -> QCoro::Task<> {
            auto signedIn = rx::when("VeltranaSignInScreen.awaitSession",
                                     [store] { return store->isSomewhatAuthenticated.get(); });
            co_await std::move(signedIn);
        };
        QCoro::Task<> waiting = wait(auth);
        auto bounded = async::withTimeout(std::move(waiting), std::chrono::milliseconds(kGoogleSessionWaitMs));
        co_await std::move(bounded);
    } catch (...) {
        // Set for any exception from the wait, the timeout after 20000 ms included. None leaves
        // this method, so the caller sees no failure and just ends the busy state.
        timedOut = true;
        waitError = std::current_exception();
    }
    if (!timedOut)
        co_return;
    // Logged even when the screen is gone; only the banner depends on it. The doubled braces print
    // as a literal {uid}, and the single pair takes the error's text.
    sharedLogger()->error("Google credential accepted but no auth session arrived within 20s — the users/{{uid}} "
                          "listener never emitted one: {}",
                          debugSignInError(waitError));
    if (alive.lock())
        _setGoogleError(QStringLiteral(
            "Signed in with Google, but your account could not be loaded. Check your connection and try again."));
}

void VeltranaSignInScreen::_handleGoogleError(std::exception_ptr error)
{
    // A closed dialogue leaves neither log entry nor message. The banner stays empty, as it was
    // cleared when the attempt began.
    if (isCancelledGoogleDialogue(error))
        return;
    sharedLogger()->error("Google sign-in failed: {}", debugSignInError(error));
    showGoogleFailure(error);
}

// Shows the failure without logging it; the two handlers write their log entry before they call
// this.
void VeltranaSignInScreen::showGoogleFailure(std::exception_ptr error) { _setGoogleError(text(describeSignInError(error))); }

void VeltranaSignInScreen::_handlePopupError(std::exception_ptr error)
{
    std::string code;
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        code = e.authCode();
    } catch (...) {
    }
    // These codes mean that the person or a newer request ended the dialogue, so they are passed
    // over in silence.
    if (code == "popup-closed-by-user" || code == "cancelled-popup-request" || code == "user-cancelled"
        || code == "web-context-cancelled")
        return;
    sharedLogger()->error("Google sign-in failed: {}", debugSignInError(error));
    // Two codes point to the backend's settings and get instructions instead of the general
    // description. For "unauthorized-domain" with no backend URL set, the text asks to add
    // localhost. Other codes, and an empty one, take the general path.
    if (code == "operation-not-allowed")
        _setGoogleError(
            QStringLiteral("Google sign-in is not enabled yet. Enable the Google provider in the backend's sign-in settings."));
    else if (code == "unauthorized-domain")
        _setGoogleError(QStringLiteral("This domain is not authorized for sign-in. Add %1 under Authentication → "
                                       "Settings → Authorized domains.")
                            .arg(hostingDomain()));
    else
        showGoogleFailure(error);
}

} // namespace veltrana
