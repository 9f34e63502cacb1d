/*
 * Shows an OAuth consent page for an authorization-code request with PKCE and sends the user back
 * to the requesting application with an approval or a denial. The route's parameters become a
 * query, which is checked locally and then described by the store; the described request and the
 * set of ticked workspaces drive what is drawn. State changes that alter the view go through one
 * rebuild, while smaller ones only refresh the buttons and boxes. A generation number, raised at
 * each start, lets a coroutine that resumes late see that its request has been replaced. The error
 * texts at the end serve both store calls.
 */
#include "app/screens/settings/mcp_authorize_screen.h"

#include "app/auth/auth_session.h"
#include "app/core/errors/cloud_function_error.h"
#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/models/shared_records.h"
#include "app/core/services/platform_service.h"
#include "app/screens/settings/connected_apps_screen.h"
#include "app/screens/settings/settings_widgets.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/mcp_store.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"

#include "backend/common/errors.h"
#include "lib/async/spawn.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <stdexcept>

namespace veltrana {

namespace {

QColor consentMutedInk(const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; }

// AbsoluteSpacing takes 0.8 as pixels added between letters. With PercentageSpacing the same
// number would mean 0.8 percent of the normal spacing and would push the letters together.
TextLabel *consentLabel(const QString &text)
{
    auto *label = new TextLabel(TextRole::labelSmall, text);
    label->setColorRole(consentMutedInk);
    label->setWeight(600);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(font);
    return label;
}

// An empty ink function tests false, so the label then keeps the colour it was made with. Callers
// that need a muted or special colour pass one.
TextLabel *wrapped(TextRole role, const QString &text, std::function<QColor(const AppTheme &)> ink = {})
{
    auto *label = new TextLabel(role, text);
    label->setWordWrap(true);
    if (ink)
        label->setColorRole(std::move(ink));
    return label;
}

// The surface at 0.9 with corner radius 12 around the content, with the padding.
TintedPanel *consentPanel(int padding)
{
    auto *panel = new TintedPanel([](const AppTheme &theme) { return theme.colorScheme.surface; }, 12, 0.9);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(space::none);
    return panel;
}

// A glyph, a gap of 12 and a wrapped text, the glyph at the text's top.
QHBoxLayout *glyphRow(const QString &glyph, int size, std::function<QColor(const AppTheme &)> glyphInk, TextLabel *text)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(insets::none);
    row->setSpacing(space::m);
    auto *icon = new VGlyph(glyph, size);
    icon->setColorRole(std::move(glyphInk));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

} // namespace

// The first three values turn into empty strings when absent, and _validate refuses them when
// empty. The other four keep absent apart from present: a missing response_type is accepted, but
// "response_type=" gives an empty value, which is not "code" and is refused. The values are given
// by position, so their order must match the fields of Query.
McpAuthorizeScreen::Query McpAuthorizeScreen::queryFrom(const QMap<QString, QString> &parameters)
{
    const auto optional = [&](const char *key) -> std::optional<QString> {
        const auto found = parameters.find(QString::fromLatin1(key));
        return found == parameters.end() ? std::nullopt : std::optional<QString>(*found);
    };
    return {parameters.value(QStringLiteral("client_id")),
            parameters.value(QStringLiteral("redirect_uri")),
            parameters.value(QStringLiteral("code_challenge")),
            optional("code_challenge_method"),
            optional("response_type"),
            optional("scope"),
            optional("state")};
}

McpAuthorizeScreen *McpAuthorizeScreen::fromQuery(const QMap<QString, QString> &queryParameters, QWidget *parent)
{
    return new McpAuthorizeScreen(queryFrom(queryParameters), parent);
}

// The constructor builds a first view but starts no request; that waits for the first show.
McpAuthorizeScreen::McpAuthorizeScreen(Query query, QWidget *parent)
    : QWidget(parent), _query(std::move(query)), _store(McpStore::create())
{
    setObjectName(QStringLiteral("McpAuthorizeScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Connect an application"));
    // The width limit is the form's width plus the left and right padding, so the two values must
    // be changed together.
    _body = page->setColumn(
        {.maxWidth = formColumnMaxWidth + 2 * space::xl, .padding = insets::all(space::xl), .windowColoured = true});
    // This inner column must stay the first item of _body: _buildBody finds it with itemAt(0) and
    // puts the current view in it. The stretch after it keeps the view at the top of the page.
    auto *column = new QVBoxLayout;
    column->setContentsMargins(insets::none);
    _body->addLayout(column);
    _body->addStretch(1);
    _buildBody();
}

// The disposal is started without waiting, since a destructor cannot suspend. _validate and
// _approve hold their own shared pointer to the store while they wait, so the store object can
// outlive the page, and their QPointer tells them that the page is gone.
McpAuthorizeScreen::~McpAuthorizeScreen()
{
    async::spawn(_store->dispose());
}

void McpAuthorizeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The check starts once the page is in the program: the consent names the signed-in
    // account, which the page finds through the program around it.
    if (!_started)
        _start();
}

// Equal parameters leave the page as it is, so ticked boxes and a running approval survive a
// repeated route notice. If the page has not been shown yet, only the query is stored, and the
// first show then checks the newest one.
void McpAuthorizeScreen::routeChanged(const PageState &state)
{
    Query query = queryFrom(state.queryParameters);
    if (query == _query)
        return;
    // Another request: it replaces this one entirely.
    _query = std::move(query);
    if (_started)
        _start();
}

// Raising the generation comes before the new check, so answers still on their way for the old
// request no longer match. The reset also empties _selected; otherwise workspace ids from the
// earlier request could stay in the set and make it look as if something were chosen. The loader
// is drawn before _validate runs, because a QCoro task starts at once and may refuse the link
// before this method returns.
void McpAuthorizeScreen::_start()
{
    _started = true;
    ++_generation;
    _request.reset();
    _error.reset();
    _loading = true;
    _submitting = false;
    _handedOff = false;
    _selected.clear();
    _buildBody();
    async::spawn(_validate(_generation), "McpAuthorizeScreen.validate");
}

// The checks that need no network come first, so a malformed link is refused without a call to the
// store. An absent response_type or code_challenge_method passes here, and a present one must
// match exactly: "S256" passes, while "s256" and "plain" are refused.
QCoro::Task<> McpAuthorizeScreen::_validate(int generation)
{
    if (_query.clientId.isEmpty() || _query.redirectUri.isEmpty()) {
        _fail(QStringLiteral("This link is missing its client_id or redirect_uri."));
        co_return;
    }
    if (_query.responseType && *_query.responseType != QLatin1String("code")) {
        _fail(QStringLiteral("Only the authorization-code flow is supported (response_type=code)."));
        co_return;
    }
    if (_query.codeChallenge.isEmpty()) {
        _fail(QStringLiteral("This application did not send a PKCE code challenge, which Veltrana requires."));
        co_return;
    }
    if (_query.codeChallengeMethod && *_query.codeChallengeMethod != QLatin1String("S256")) {
        _fail(QStringLiteral("Only the S256 PKCE method is supported."));
        co_return;
    }
    // These copies live in the coroutine's frame. The shared pointer keeps the store alive during
    // the wait even if the page is destroyed, and the query copy is untouched when routeChanged
    // replaces _query.
    QPointer<McpAuthorizeScreen> self(this);
    const std::shared_ptr<McpStore> store = _store;
    const Query query = _query;
    auto describing = store->describeAuthorization(query.clientId, query.redirectUri, query.scope,
                                                   query.codeChallengeMethod);
    StoreOutcome<McpAuthorizationRequest> described = co_await std::move(describing);
    // The test of self must come first, since reading _generation goes through the page. For
    // example, a check started as generation 1 resumes after routeChanged has made it 2: the
    // numbers differ, and the old answer is dropped without touching the new view.
    if (!self || generation != _generation)
        co_return;
    if (!described.succeeded()) {
        _fail(resolveMcpErrorMessage(described.failure, QStringLiteral("Veltrana could not verify this application. Do "
                                                                       "not continue.")));
        co_return;
    }
    // The request is moved into the member first, so the loop has to read _request and not the
    // moved-from value. Each workspace starts ticked; with no workspaces the set stays empty,
    // which keeps the approve button disabled.
    _request = std::move(*described.value);
    for (const McpAuthorizationWorkspace &workspace : _request->workspaces)
        _selected.insert(workspace.id);
    _loading = false;
    _buildBody();
}

// Ends the current attempt with a message. _buildBody tests _error before the request, so the
// refusal replaces the consent even when a described request is still held. Only _start clears the
// error again.
void McpAuthorizeScreen::_fail(const QString &message)
{
    _error = message;
    _loading = false;
    _submitting = false;
    _buildBody();
}

// Sends the approval for the ticked workspaces and, if the answer is acceptable, opens the address
// it returned. A second click while a call is running ends at the first test, because _submitting
// is set before the first wait.
QCoro::Task<> McpAuthorizeScreen::_approve()
{
    if (!_request || _selected.isEmpty() || _submitting)
        co_return;
    const int generation = _generation;
    // A copy is needed because _start may reset _request during the wait, and the return address
    // is still compared with the answer afterwards.
    const McpAuthorizationRequest request = *_request;
    QList<QString> workspaceIds;
    for (const McpAuthorizationWorkspace &workspace : request.workspaces) // in the order shown
        if (_selected.contains(workspace.id))
            workspaceIds.append(workspace.id);
    _submitting = true;
    _syncControls();
    QPointer<McpAuthorizeScreen> self(this);
    const std::shared_ptr<McpStore> store = _store;
    auto approving = store->approveAuthorization(request.clientId, request.redirectUri, _query.codeChallenge,
                                                 request.scopes, workspaceIds, _query.state);
    const StoreOutcome<QString> approved = co_await std::move(approving);
    if (!self || generation != _generation)
        co_return;
    // A failed call and an answer with an unexpected return address end the same way: the controls
    // are released, a snack bar tells the reason and the consent stays, so the user can try again.
    // The second case is logged without the address.
    const QString fallback = QStringLiteral("Could not complete the connection. Please try again.");
    std::optional<QString> refusal;
    if (!approved.succeeded()) {
        refusal = resolveMcpErrorMessage(approved.failure, fallback);
    } else if (!returnsTo(*approved.value, request.redirectUri)) {
        logFailure("McpAuthorizeScreen.approve",
                   std::runtime_error("The approval answered a return address other than the request's"));
        refusal = fallback;
    }
    if (refusal) {
        _submitting = false;
        _syncControls();
        showSnackBar(this, *refusal);
        co_return;
    }
    // _submitting is still true here, so the buttons stay disabled until _handOff clears it. The
    // address is opened only after returnsTo has accepted it.
    auto handingOff = _handOff(*approved.value, generation);
    co_await std::move(handingOff);
}

// Refuses the request by sending the application an access_denied answer. Without a return address
// there is nobody to tell, so the page just goes back if the router has something to go back to.
QCoro::Task<> McpAuthorizeScreen::_deny()
{
    if (_submitting)
        co_return;
    if (!_request || _request->redirectUri.isEmpty()) {
        if (GoRouterService *router = GoRouterService::maybeInstance(); router && router->canPop())
            router->pop();
        co_return;
    }
    const int generation = _generation;
    _submitting = true;
    _syncControls();
    auto handingOff = _handOff(denialAddress(_request->redirectUri, _query.state), generation);
    co_await std::move(handingOff);
}

// Opens the address in the platform and shows the outcome; _approve and _deny both end here. The
// result tells whether the opening completed, even when the page has gone or moved on to another
// request in the meantime.
QCoro::Task<bool> McpAuthorizeScreen::_handOff(QString url, int generation)
{
    QPointer<McpAuthorizeScreen> self(this);
    bool opened = false;
    try {
        if (const std::shared_ptr<PlatformService> platform = ScreenContext::serviceIfReady<PlatformService>()) {
            auto launching = platform->launch(QUrl(url));
            co_await std::move(launching);
            // Set only after the wait, so an exception from the launch leaves it false. A platform
            // service that is not ready leaves it false too, and both cases lead to the address
            // being shown for copying by hand.
            opened = true;
        }
    } catch (const std::exception &) {
        // The address carries the code or the state: it is not logged.
        sharedLogger()->warn("McpAuthorizeScreen.handOff: the return address did not open");
    }
    if (!self || generation != _generation)
        co_return opened;
    _submitting = false;
    if (opened) {
        _handedOff = true;
        _buildBody();
        co_return true;
    }
    // The request stays set, but _buildBody tests the error first, so the refusal card is shown
    // with this text. The address is the only way left for the user to finish, whether it carries
    // an approval or a denial.
    _error = QString(QStringLiteral("Veltrana could not return you to the application. Copy this address into it "
                                    "manually:\n") +
                     url);
    _buildBody();
    co_return false;
}

// Builds the return address for a refusal. With the query "a=1&state=old" and the state "s1", the
// old state is dropped and the result is
// "a=1&error=access_denied&error_description=The%20user%20declined%20the%20request.&state=s1".
// Without a state in the request, an old one in the address is still removed and none is added.
QString McpAuthorizeScreen::denialAddress(const QString &redirectUri, const std::optional<QString> &state)
{
    QUrl url(redirectUri);
    // The address's own parameters stay as they are written; the answer's replace any of
    // the same name.
    QStringList parameters;
    for (const QString &item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // The name is decoded before it is compared, so a percent-encoded spelling of "state" is
        // also replaced, while the item that is kept goes on in its written form. An item without
        // "=" counts as a name alone.
        const QString key = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8());
        if (key != QLatin1String("error") && key != QLatin1String("error_description") && key != QLatin1String("state"))
            parameters << item;
    }
    // The value is percent-encoded, so an "&" or "=" inside the state becomes %26 or %3D and
    // cannot begin another parameter.
    const auto add = [&](const char *key, const QString &value) {
        parameters << QString::fromLatin1(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    add("error", QStringLiteral("access_denied"));
    add("error_description", QStringLiteral("The user declined the request."));
    if (state)
        add("state", *state);
    // The parts are already encoded. StrictMode takes them as written, where the tolerant mode
    // would try to correct stray percent signs.
    url.setQuery(parameters.join(QLatin1Char('&')), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

// Tells whether an address is the request's return address with nothing but query parameters
// added. An empty or unparsable address on either side gives false, and so does a fragment in the
// answer.
bool McpAuthorizeScreen::returnsTo(const QString &address, const QString &redirectUri)
{
    if (redirectUri.isEmpty())
        return false;
    const QUrl target(address);
    const QUrl registered(redirectUri);
    if (!target.isValid() || !registered.isValid() || target.hasFragment())
        return false;
    // With the query and the registered fragment taken off, the scheme, user information, host,
    // port and path must all be equal.
    if (target.adjusted(QUrl::RemoveQuery) != registered.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment))
        return false;
    // The return address's own query stays as it is; only parameters follow it.
    const QString own = registered.query(QUrl::FullyEncoded);
    // The added "&" makes the own query end at a parameter's border. If it is "a=1", then
    // "a=1&code=x" passes, but "a=10&code=x" does not, and neither does "a=1" alone, which carries
    // no answer. Without an own query, whatever query the answer has is accepted.
    return own.isEmpty() || target.query(QUrl::FullyEncoded).startsWith(own + QLatin1Char('&'));
}

// Replaces the whole view according to the state. The order of the tests matters: loading hides
// everything else, an error wins over a held request, and the consent comes last because it reads
// _request without testing it.
void McpAuthorizeScreen::_buildBody()
{
    // The control pointers are cleared first, since they belong to the view that is about to go.
    // Views other than the consent leave them null, which is how _syncControls knows there is
    // nothing to update.
    _approveButton = nullptr;
    _cancelButton = nullptr;
    _workspaceBoxes.clear();
    if (_shown) {
        // The old view exists until the event loop deletes it, so it is hidden at once; otherwise
        // both views would be visible in the column for a moment.
        _shown->hide();
        _shown->deleteLater(); // may be inside the click that led here
        _shown = nullptr;
    }
    QWidget *shown = nullptr;
    if (_loading) {
        _view = View::loading;
        shown = new QWidget;
        auto *column = new QVBoxLayout(shown);
        column->setContentsMargins(insets::symmetric(space::none, space::xxxl));
        column->addWidget(new Loader(28, shown), 0, Qt::AlignCenter);
    } else if (_error) {
        _view = View::refused;
        shown = _refusalCard(*_error);
    } else if (!_request) {
        _view = View::refused;
        _error = QStringLiteral("This authorization link is not valid.");
        shown = _refusalCard(*_error);
    } else if (_handedOff) {
        _view = View::handedOff;
        shown = _handedOffCard();
    } else {
        _view = View::consent;
        shown = _consentCard();
    }
    _shown = shown;
    qobject_cast<QVBoxLayout *>(_body->itemAt(0)->layout())->addWidget(shown);
    _syncControls();
}

QWidget *McpAuthorizeScreen::_refusalCard(const QString &message)
{
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("refusalCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    auto *tile = new TintedPanel(
        [](const AppTheme &theme) {
            // A theme may leave the container colour unset, which makes it an invalid QColor; the
            // plain error colour is used then. The glyph below falls back in the same way to the
            // matching foreground.
            return theme.colorScheme.errorContainer.isValid() ? theme.colorScheme.errorContainer : theme.colorScheme.error;
        },
        corner::l, 1);
    tile->setFixedSize(heroTileSize, heroTileSize);
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(insets::none);
    auto *glyph = new VGlyph(QStringLiteral("errorCircle"), 26);
    glyph->setColorRole([](const AppTheme &theme) {
        return theme.colorScheme.onErrorContainer.isValid() ? theme.colorScheme.onErrorContainer
                                                            : theme.colorScheme.onError;
    });
    tileLayout->addWidget(glyph, 0, Qt::AlignCenter);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    column->addSpacing(space::l);
    auto *title = wrapped(TextRole::titleMedium, QStringLiteral("This connection request was refused"));
    title->setWeight(700);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addSpacing(space::s);
    auto *text = wrapped(TextRole::bodyMedium, message, consentMutedInk);
    text->setObjectName(QStringLiteral("refusalMessage"));
    text->setAlignment(Qt::AlignCenter);
    // The address to copy by hand, when there is one.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    return card;
}

QWidget *McpAuthorizeScreen::_handedOffCard()
{
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("handedOffCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(insets::none);
    auto *panel = consentPanel(16);
    static_cast<QVBoxLayout *>(panel->layout())->addLayout(glyphRow(QStringLiteral("check"), 18,
                                      [](const AppTheme &theme) { return theme.colorScheme.primary; },
                                      wrapped(TextRole::bodyMedium,
                                              QStringLiteral("You can return to the application now."))));
    column->addWidget(panel);
    return card;
}

// Must be called with _request set. A single write scope among the scopes is enough to give the
// approve button the error tone.
QWidget *McpAuthorizeScreen::_consentCard()
{
    const McpAuthorizationRequest &request = *_request;
    bool hasWrite = false;
    for (const QString &scope : request.scopes)
        hasWrite = hasWrite || McpScopes::isWrite(scope);

    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("consentCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);

    _consentHeading(column);
    column->addSpacing(space::xl);
    column->addWidget(_consentWarningPanel());
    column->addSpacing(space::l);
    column->addWidget(_consentAccessPanel());
    column->addSpacing(space::l);
    _consentWorkspaceSection(column);
    column->addSpacing(space::xl);
    _consentActions(column, hasWrite);
    return card;
}

// "<client> wants to connect" and whom it will act as.
void McpAuthorizeScreen::_consentHeading(QVBoxLayout *column)
{
    const McpAuthorizationRequest &request = *_request;
    auto *headline = wrapped(TextRole::headlineSmall, request.clientName + QStringLiteral(" wants to connect"));
    headline->setObjectName(QStringLiteral("consentHeadline"));
    headline->setWeight(700);
    column->addWidget(headline);
    column->addSpacing(space::s);
    // The lookup starts from the page and not from the card, because the card has no parent until
    // _buildBody adds it to the column. With no session, no user or an empty email, the sentence
    // ends in "as you" instead.
    const std::optional<AuthSession> session = ScreenContext::of(this).peekSession();
    const std::optional<QString> email = session && session->user ? session->user->email : std::nullopt;
    column->addWidget(wrapped(TextRole::bodyMedium,
                              email && !email->isEmpty()
                                  ? QStringLiteral("It will act on your Veltrana projects as ") + *email + QLatin1Char('.')
                                  : QStringLiteral("It will act on your Veltrana projects as you."),
                              consentMutedInk));
}

// The warning that the application's name is its own choice.
QWidget *McpAuthorizeScreen::_consentWarningPanel()
{
    auto *warning = consentPanel(16);
    static_cast<QVBoxLayout *>(warning->layout())->addLayout(glyphRow(
        QStringLiteral("errorCircle"), 18, consentMutedInk,
        wrapped(TextRole::bodySmall,
                QStringLiteral("Veltrana has not vetted this application — the name above is one it chose for itself. "
                               "Only continue if you started this from an application you trust."),
                consentMutedInk)));
    return warning;
}

// What the application will be able to do: a line for each scope asked for, writes in the
// error colour, then what it cannot reach.
QWidget *McpAuthorizeScreen::_consentAccessPanel()
{
    const McpAuthorizationRequest &request = *_request;
    auto *access = consentPanel(16);
    auto *accessColumn = qobject_cast<QVBoxLayout *>(access->layout());
    accessColumn->addWidget(consentLabel(QStringLiteral("IT WILL BE ABLE TO")));
    accessColumn->addSpacing(space::s);
    for (qsizetype i = 0; i < request.scopes.size(); ++i) {
        const QString &scope = request.scopes.at(i);
        // The gap goes before each line except the first, so the list has no extra space at its
        // end, where the divider adds its own.
        if (i > 0)
            accessColumn->addSpacing(space::m);
        auto *text = wrapped(TextRole::bodyMedium, GrantCard::scopeDescription(scope));
        text->setObjectName(QStringLiteral("scopeLine"));
        accessColumn->addLayout(glyphRow(GrantCard::scopeGlyph(scope), 18,
                                         McpScopes::isWrite(scope)
                                             ? std::function<QColor(const AppTheme &)>(
                                                   [](const AppTheme &theme) { return theme.colorScheme.error; })
                                             : std::function<QColor(const AppTheme &)>(consentMutedInk),
                                         text));
    }
    accessColumn->addSpacing(space::m);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    accessColumn->addWidget(divider);
    accessColumn->addSpacing(space::m);
    accessColumn->addLayout(glyphRow(
        QStringLiteral("check"), 18, [](const AppTheme &theme) { return theme.colorScheme.primary; },
        wrapped(TextRole::bodySmall,
                QStringLiteral("It cannot read or send your messages. This connection reaches Projects only."),
                consentMutedInk)));
    return access;
}

// "IN THESE WORKSPACES": a checkbox tile for each workspace, or why there is none.
void McpAuthorizeScreen::_consentWorkspaceSection(QVBoxLayout *column)
{
    const McpAuthorizationRequest &request = *_request;
    column->addWidget(consentLabel(QStringLiteral("IN THESE WORKSPACES")));
    column->addSpacing(space::s);
    if (request.workspaces.isEmpty()) {
        auto *none = consentPanel(16);
        auto *text = wrapped(TextRole::bodyMedium,
                             QStringLiteral("You are not a member of any workspace yet, so there is nothing to share. "
                                            "Create or join one first."),
                             consentMutedInk);
        text->setObjectName(QStringLiteral("noWorkspaces"));
        none->layout()->addWidget(text);
        column->addWidget(none);
    } else {
        auto *list = consentPanel(0);
        for (const McpAuthorizationWorkspace &workspace : request.workspaces)
            list->layout()->addWidget(_consentWorkspaceTile(workspace));
        column->addWidget(list);
    }
}

// A workspace's checkbox with its name and member count.
QWidget *McpAuthorizeScreen::_consentWorkspaceTile(const McpAuthorizationWorkspace &workspace)
{
    auto *tile = new QWidget;
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(insets::symmetric(space::l, space::s));
    row->setSpacing(space::l);
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("workspace:") + workspace.id);
    box->setAccessibleName(workspace.name);
    // The state is set before the signal is connected, so drawing the tile does not run the
    // handler and change _selected while the view is being built.
    box->setChecked(_selected.contains(workspace.id));
    setActingPointer(box);
    row->addWidget(box, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    auto *name = new TextLabel(TextRole::bodyLarge, workspace.name);
    name->setElideMode(Qt::ElideRight);
    texts->addWidget(name);
    // Only a count of exactly 1 takes the singular: 0 gives "0 members", 1 gives "1 member".
    texts->addWidget(new TextLabel(TextRole::bodyMedium,
                                   QString::number(workspace.memberCount) +
                                       (workspace.memberCount == 1 ? QStringLiteral(" member")
                                                                   : QStringLiteral(" members")),
                                   nullptr));
    // Index 1 is the member count, as the name was added first. Another text put before it would
    // receive the muted colour in its place.
    qobject_cast<TextLabel *>(texts->itemAt(1)->widget())->setColorRole(consentMutedInk);
    row->addLayout(texts, 1);
    // The id is copied for the handler, since the workspace is a reference into _request, which a
    // later start may reset while this box still waits to be deleted.
    const QString id = workspace.id;
    connect(box, &QCheckBox::toggled, this, [this, id](bool checked) {
        if (checked)
            _selected.insert(id);
        else
            _selected.remove(id);
        _syncControls();
    });
    _workspaceBoxes.append(box);
    return tile;
}

// Approve (in the error tone when any scope writes), Cancel and where to disconnect later.
void McpAuthorizeScreen::_consentActions(QVBoxLayout *column, bool hasWrite)
{
    // The button is made without a text because _buildBody ends with _syncControls, which sets the
    // text, the enabled state and the loader's visibility together.
    _approveButton =
        new TextButton(QString(), ButtonVariant::filled, hasWrite ? ButtonTone::error : ButtonTone::normal);
    _approveButton->setObjectName(QStringLiteral("approveButton"));
    _approveButton->setMinimumHeight(mainButtonHeight);
    auto *approveLoader = new Loader(20, _approveButton);
    approveLoader->setObjectName(QStringLiteral("approveLoader"));
    auto *approveLayout = new QHBoxLayout(_approveButton);
    approveLayout->setContentsMargins(insets::none);
    approveLayout->addWidget(approveLoader, 0, Qt::AlignCenter);
    connect(_approveButton, &QPushButton::clicked, this, [this] { async::spawn(_approve(), "McpAuthorizeScreen.approve"); });
    column->addWidget(_approveButton);
    column->addSpacing(space::s);
    _cancelButton = new TextButton(QStringLiteral("Cancel"), ButtonVariant::text);
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    _cancelButton->setMinimumHeight(mainButtonHeight);
    connect(_cancelButton, &QPushButton::clicked, this, [this] { async::spawn(_deny(), "McpAuthorizeScreen.deny"); });
    column->addWidget(_cancelButton);
    column->addSpacing(space::l);
    auto *footer = wrapped(TextRole::bodySmall,
                           QStringLiteral("You can disconnect this at any time from Profile → Connected apps."),
                           consentMutedInk);
    footer->setAlignment(Qt::AlignCenter);
    column->addWidget(footer);
}

// Brings the consent controls in line with _selected and _submitting; whoever changes either
// without a rebuild must call it. With nothing ticked the button is disabled and reads "Choose a
// workspace", with one ticked it reads "Allow" and the client's name, and while submitting it is
// blank behind the loader.
void McpAuthorizeScreen::_syncControls()
{
    if (!_approveButton)
        return;
    const bool none = _selected.isEmpty();
    _approveButton->setEnabled(!none && !_submitting);
    QString label;
    // Reading _request relies on the approve button existing only in the consent view. _start
    // resets the request but also rebuilds the view, which clears the button pointer before this
    // method runs again.
    if (!_submitting)
        label = none ? QStringLiteral("Choose a workspace") : QString(QStringLiteral("Allow ") + _request->clientName);
    _approveButton->setText(label);
    if (auto *loader = _approveButton->findChild<Loader *>(QStringLiteral("approveLoader")))
        loader->setVisible(_submitting);
    _cancelButton->setEnabled(!_submitting);
    for (QCheckBox *box : _workspaceBoxes)
        box->setEnabled(!_submitting);
}

// The page is built from the route's query parameters alone; the widget passed as the second
// argument is not used.
VELTRANA_ROUTE_PAGE(mcpAuthorize, [](const PageState &state, QWidget *) -> QWidget * {
    return McpAuthorizeScreen::fromQuery(state.queryParameters);
});

namespace {

// The code a failed connection call carries: a VeltranaException's own, else that of its
// source when it is a backend error; a backend error's own.
std::optional<std::string> mcpErrorCode(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    // An exception_ptr shows its type only when it is rethrown and caught. An exception of some
    // other type, whether outside or as the source, is swallowed here, so that looking up a code
    // does not itself throw.
    try {
        std::rethrow_exception(error);
    } catch (const VeltranaException &failure) {
        if (failure.code())
            return failure.code();
        if (const auto source = failure.source().error()) {
            try {
                std::rethrow_exception(source);
            } catch (const backend::BackendError &backendError) {
                return std::string(backendError.codeName());
            } catch (...) {
            }
        }
    } catch (const backend::BackendError &failure) {
        return std::string(failure.codeName());
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// Turns a failed store call into text for the user. The general kind decides first, and the code
// is looked at only for functional errors. The caller's fallback covers server errors, unknown
// ones and codes not listed here, so it should make sense for all of them.
QString resolveMcpErrorMessage(std::exception_ptr error, const QString &fallback)
{
    switch (classifyCloudFunctionError(error)) {
    case CloudFunctionErrorKind::noConnection:
        return QStringLiteral("You appear to be offline. Check your connection and try again.");
    case CloudFunctionErrorKind::timedOut:
        return QStringLiteral("That took too long. Please try again.");
    case CloudFunctionErrorKind::sessionExpired:
        return QStringLiteral("Your session has expired. Sign in again to continue.");
    // This kind and the "permission-denied" code under the functional kind give different texts:
    // here the return address is blamed, there the workspace membership. How
    // classifyCloudFunctionError sorts an error therefore decides which of them the user reads.
    case CloudFunctionErrorKind::permissionDenied:
        return QStringLiteral("This application asked to be sent to an address it has not registered with Veltrana. "
                              "Do not continue — this is what a spoofed connection link looks like.");
    case CloudFunctionErrorKind::tooManyRequests:
        return QStringLiteral("Too many attempts. Wait a moment and try again.");
    case CloudFunctionErrorKind::functional: {
        // Without a code the optional is empty and equals none of the strings below, so the
        // fallback is returned.
        const std::optional<std::string> code = mcpErrorCode(error);
        if (code == "not-found")
            return QStringLiteral("Veltrana does not recognise this application. Only continue from a connection "
                                  "link an application you trust generated for you.");
        if (code == "invalid-argument")
            return QStringLiteral("This connection link is malformed. Ask the application to start the connection "
                                  "again.");
        if (code == "permission-denied")
            return QStringLiteral("You are not a member of the workspaces this application asked for.");
        return fallback;
    }
    // These kinds are listed in place of a default, so a compiler that checks enum switches can
    // report a kind added later.
    case CloudFunctionErrorKind::serverError:
    case CloudFunctionErrorKind::unknown:
        break;
    }
    return fallback;
}

} // namespace veltrana
