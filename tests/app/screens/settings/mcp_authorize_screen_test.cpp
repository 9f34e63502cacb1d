// The consent page of an outside application's request, signed in over an in-process backend
// with a registered application: the query's checks, the backend's refusals, choosing the
// workspaces, approving (the browser goes to the described address with the code, which the
// application then redeems for a grant of just those workspaces), declining, a second
// request replacing the first, an address that cannot be opened, and what is never logged.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/browser_stand_in.h"
#include "tests/app/shell/signed_in_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/mcp_connections.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "app/screens/settings/mcp_authorize_screen.h"
#include "app/shell/push/app_links.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/veltrana_style.h"
#include "backend/common/errors.h"
#include "backend/common/write.h"
#endif

#include <QCheckBox>
#include <algorithm>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

namespace veltrana {

namespace {

// The default request carries this value as its state. Tests compare it with the state in the
// address handed to the browser and search the log for it, so it has to be text that no ordinary
// log message contains.
constexpr const char *kState = "st4te-of-the-request";

// One consent page with everything around it. The calls have an order: workspaces are created on
// `frame` first, start() registers the application and signs in, link() then needs the `clientId`
// that start() stored, and open() sets `screen`. Until open() has succeeded `screen` is null, and
// text() uses it unchecked.
struct ConsentPage
{
    test::SignedInFrame frame;
    test::BrowserStandIn browser;
    // Shared, because the logger's list of sinks holds a second reference. The destructor finds
    // the entry again by comparing this pointer.
    std::shared_ptr<test::CaptureSink> log = std::make_shared<test::CaptureSink>();
    std::string clientId;
    // Not owned. It points at the page last opened by open(), or at a page that the test itself
    // holds where no link is opened.
    McpAuthorizeScreen *screen = nullptr;

    // The body runs after `frame` was built, so the sink records what is logged from here on,
    // signing in and the whole request included.
    ConsentPage() { sharedLogger()->sinks().push_back(log); }
    // The logger is shared by the whole process and outlives this fixture. Without the removal the
    // sink would stay in the list and go on collecting the lines of later tests. Only this
    // fixture's own sink is taken out; others stay where they are.
    ~ConsentPage()
    {
        auto &sinks = sharedLogger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
    }

    // Registers the application (with these return addresses) and signs Bea in.
    bool start(std::vector<std::string> redirects = {"http://127.0.0.1/callback"},
               RootGateOutcome outcome = RootGateOutcome::app)
    {
        // The application is written straight into the server's store, before anyone signs in. The
        // backend chooses the id, so it is kept for link() and for redeeming the code later.
        clientId = backend::registerMcpClient(frame.services.backend().serverStore(), frame.services.backend().clock(),
                                              "Desk Assistant", redirects)
                       .id;
        // The default outcome expects a user who gets through to the app, which is why most tests
        // create a workspace before calling start(). The one test without workspaces passes
        // createWorkspace instead.
        return frame.start(QSize(1000, 900), outcome);
    }
    // The application's request: the defaults of a valid one, changed by `changes` (an empty
    // value leaves the parameter out).
    QString link(const QMap<QString, QString> &changes = {}) const
    {
        QMap<QString, QString> parameters{{QStringLiteral("response_type"), QStringLiteral("code")},
                                          {QStringLiteral("client_id"), QString::fromStdString(clientId)},
                                          {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:5123/callback")},
                                          {QStringLiteral("code_challenge"), QString::fromLatin1(test::kMcpChallenge)},
                                          {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                          {QStringLiteral("scope"), QStringLiteral("workspaces:read projects:read")},
                                          {QStringLiteral("state"), QString::fromLatin1(kState)}};
        // Assigning through the key replaces a default or adds a new parameter. An empty value
        // stays in the map for now and is skipped in the loop below, so {"client_id", QString()}
        // yields a link with no client_id at all rather than an empty one.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            parameters[it.key()] = it.value();
        QUrlQuery query;
        // Values are encoded before they enter the query, so that a reserved character inside one
        // cannot end it early: the space in "workspaces:read projects:read" becomes %20, and the
        // slashes and colons of the return address become %2F and %3A.
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            if (!it.value().isEmpty())
                query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
        // FullyEncoded keeps those escapes in the text. The three slashes leave the host empty,
        // which makes /mcp/authorize the path of the link.
        return QStringLiteral("veltrana:///mcp/authorize?") + query.query(QUrl::FullyEncoded);
    }
    // Opens the link as the program does when it is handed one.
    bool open(const QString &link)
    {
        // A link that is not accepted ends here, and `screen` keeps the value it had before the
        // call.
        if (!openAppLink(link))
            return false;
        frame.settle();
        // The cast gives null when some other page is on top, so open() then returns false and the
        // QVERIFY around it stops the test before the pointer is used.
        screen = qobject_cast<McpAuthorizeScreen *>(frame.view()->leafPage());
        return screen != nullptr;
    }
    // Both the page and the label must exist, since neither pointer is checked. The tests
    // therefore wait for the consent view before they read a label by its object name.
    QString text(const char *name) const { return screen->findChild<TextLabel *>(QString::fromLatin1(name))->text(); }
    // Searches each captured message for the secret as a substring. An empty secret is contained
    // in any message, so a code that could not be read makes the check fail once something was
    // logged, instead of passing unnoticed.
    bool logged(const QString &secret) const
    {
        for (const test::LoggedLine &line : log->lines)
            if (QString::fromStdString(line.message).contains(secret))
                return true;
        return false;
    }
};

} // namespace

class McpAuthorizeScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void approvingSendsTheBrowserBackWithACodeForTheChosenWorkspaces()
    {
        ConsentPage page;
        // Created before start(), so that the user already has workspaces when the app decides
        // which page comes first. Two are needed to show that the grant covers the chosen one and
        // not simply all of them.
        const Workspace studio = page.frame.bea.createWorkspace(page.frame.clock, QStringLiteral("Studio"));
        const Workspace club = page.frame.bea.createWorkspace(page.frame.clock, QStringLiteral("Book club"));
        QVERIFY(page.start());
        // A write scope replaces the default projects:read. The sentence about creating and
        // changing, the error tone of the button and the scope of the grant further down all
        // depend on it.
        QVERIFY(page.open(page.link({{QStringLiteral("scope"), QStringLiteral("workspaces:read projects:write")}})));
        McpAuthorizeScreen *screen = page.screen;
        QCOMPARE(screen->findChild<PageAppBar *>()->title()->text(), QStringLiteral("Connect an application"));
        // The description of the request arrives asynchronously, so QTRY_COMPARE keeps the event
        // loop running until the consent view is there or the time runs out. The labels below
        // belong to that view.
        QTRY_COMPARE(screen->view(), McpAuthorizeScreen::View::consent);
        QCOMPARE(page.text("consentHeadline"), QStringLiteral("Desk Assistant wants to connect"));
        // Collects the text of each label on the page, because the lines checked next are looked
        // up by their content and not by an object name.
        const QStringList texts = [&] {
            QStringList out;
            for (const TextLabel *label : screen->findChildren<TextLabel *>())
                out << label->text();
            return out;
        }();
        // The expected sentence depends on the signed-in user: with an address the line ends in
        // "as <email>.", and without a session, a user or an email it ends in "as you."
        const auto session = page.frame.app->authStore()->session.peek();
        const std::optional<QString> email = session && session->user ? session->user->email : std::nullopt;
        QVERIFY(texts.contains(email ? QStringLiteral("It will act on your Veltrana projects as ") + *email + QLatin1Char('.')
                                     : QStringLiteral("It will act on your Veltrana projects as you.")));
        QVERIFY(texts.contains(QStringLiteral("See your workspaces and who is in them")));
        QVERIFY(texts.contains(QStringLiteral("Create and change boards, tasks and comments — including deleting them")));
        QVERIFY(texts.contains(QStringLiteral("1 member")));

        // Every workspace is chosen at first; a write scope makes "Allow" the error colour.
        QCOMPARE(screen->workspaceBoxes().size(), 2);
        // Compared as a set, so the order in which the workspaces are listed does not matter.
        QCOMPARE(screen->selected(), (QSet<QString>{studio.id, club.id}));
        QCOMPARE(screen->approveButton()->text(), QStringLiteral("Allow Desk Assistant"));
        QCOMPARE(buttonTone(screen->approveButton()), ButtonTone::error);
        // All boxes start out ticked, so one click on each empties the selection. The button then
        // has to be disabled and to say what is lacking, in place of the application's name.
        for (QCheckBox *box : screen->workspaceBoxes())
            box->click();
        QVERIFY(!screen->approveButton()->isEnabled());
        QCOMPARE(screen->approveButton()->text(), QStringLiteral("Choose a workspace"));
        // The box is found by the workspace id in its object name, so it is certain that Studio is
        // ticked again and Book club stays out. The grant is compared with exactly this id below.
        screen->findChild<QCheckBox *>(QStringLiteral("workspace:") + studio.id)->click();
        QVERIFY(screen->approveButton()->isEnabled());
        QCOMPARE(screen->approveButton()->text(), QStringLiteral("Allow Desk Assistant"));

        // A real mouse event, which a disabled button would ignore. That is why the button's state
        // is checked before the click.
        QTest::mouseClick(screen->approveButton(), Qt::LeftButton);
        page.frame.settle();
        QTRY_COMPARE(screen->view(), McpAuthorizeScreen::View::handedOff);
        QVERIFY(!screen->isSubmitting());
        QCOMPARE(page.browser.opened.size(), 1);
        const QUrl back = page.browser.opened.at(0);
        // Without its query the address must equal the redirect_uri of the request, port 5123
        // included, and not the registered address, which has no port.
        QCOMPARE(back.adjusted(QUrl::RemoveQuery), QUrl(QStringLiteral("http://127.0.0.1:5123/callback")));
        const QUrlQuery answer(back);
        QCOMPARE(answer.queryItemValue(QStringLiteral("state")), QString::fromLatin1(kState));
        // Fully decoded, because the code is passed on below as a plain value and no longer as
        // part of an address.
        const QString code = answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        QVERIFY(!code.isEmpty());

        // The application redeems the code: a grant of the chosen workspace with the scopes asked for.
        auto &server = page.frame.services.backend().mcpAuthorization();
        // Plays the application's part. The redirect_uri and client_id repeat those of the
        // request, and the verifier is the counterpart of the challenge that link() sent; with
        // S256 the challenge is the hash of the verifier, so the two constants must be changed
        // together.
        server.token({{"grant_type", "authorization_code"},
                      {"code", code.toStdString()},
                      {"redirect_uri", "http://127.0.0.1:5123/callback"},
                      {"client_id", page.clientId},
                      {"code_verifier", test::kMcpVerifier}});
        const backend::Map listing = server.listGrants(page.frame.bea.uid().toStdString());
        const backend::Array &grants = listing.find("grants")->asArray();
        // Checked before at(0) is read: one redeemed code makes one grant.
        QCOMPARE(grants.size(), std::size_t(1));
        const backend::Map &grant = grants.at(0).asMap();
        QCOMPARE(grant.find("workspaceIds")->asArray().size(), std::size_t(1));
        QCOMPARE(grant.find("workspaceIds")->asArray().at(0).asString(), studio.id.toStdString());
        // The scopes keep the order of the request. "workspaces:read projects:write" puts
        // workspaces:read at index 0 and projects:write at index 1.
        QCOMPARE(grant.find("scopes")->asArray().at(1).asString(), std::string("projects:write"));

        // Searched last, so that the log of the entire exchange is covered, from opening the link
        // to redeeming the code.
        QVERIFY(!page.logged(QString::fromLatin1(kState)));
        QVERIFY(!page.logged(code));
    }

    // One signed-in page goes through all the rows, each opened as a new link. The first five
    // texts are about a parameter of the query itself; the last three are the ones
    // connectionErrorTexts expects for NotFound, PermissionDenied and InvalidArgument.
    void aRequestThatDoesNotCheckOutIsRefusedWithItsReason()
    {
        ConsentPage page;
        page.frame.bea.createWorkspace(page.frame.clock, QStringLiteral("Studio"));
        QVERIFY(page.start());
        const QString spoofed = QStringLiteral("This application asked to be sent to an address it has not registered "
                                               "with Veltrana. Do not continue — this is what a spoofed connection "
                                               "link looks like.");
        // Each row names what it changes in the valid default request and the exact text expected
        // for it. The name appears in the failure message, as otherwise nothing would tell which
        // row went wrong.
        const struct
        {
            const char *name;
            QMap<QString, QString> changes;
            QString refusal;
        } rows[] = {
            {"no client", {{QStringLiteral("client_id"), QString()}},
             QStringLiteral("This link is missing its client_id or redirect_uri.")},
            {"no return address", {{QStringLiteral("redirect_uri"), QString()}},
             QStringLiteral("This link is missing its client_id or redirect_uri.")},
            {"implicit flow", {{QStringLiteral("response_type"), QStringLiteral("token")}},
             QStringLiteral("Only the authorization-code flow is supported (response_type=code).")},
            {"no challenge", {{QStringLiteral("code_challenge"), QString()}},
             QStringLiteral("This application did not send a PKCE code challenge, which Veltrana requires.")},
            {"plain method", {{QStringLiteral("code_challenge_method"), QStringLiteral("plain")}},
             QStringLiteral("Only the S256 PKCE method is supported.")},
            {"unknown client", {{QStringLiteral("client_id"), QStringLiteral("mcp_nobodyRegisteredThis")}},
             QStringLiteral("Veltrana does not recognise this application. Only continue from a connection link an "
                            "application you trust generated for you.")},
            {"spoofed return address", {{QStringLiteral("redirect_uri"), QStringLiteral("https://evil.example/callback")}},
             spoofed},
            {"unknown scope", {{QStringLiteral("scope"), QStringLiteral("messages:read")}},
             QStringLiteral("This connection link is malformed. Ask the application to start the connection again.")},
        };
        for (const auto &row : rows) {
            QVERIFY2(page.open(page.link(row.changes)), row.name);
            QTRY_VERIFY2(page.screen->view() == McpAuthorizeScreen::View::refused, row.name);
            // QVERIFY2 does not print the values it compared, so the refusal actually shown is put
            // into the message behind the row's name.
            QVERIFY2(page.screen->refusal() == row.refusal, qPrintable(QString::fromLatin1(row.name) + QStringLiteral(": ") +
                                                                      page.screen->refusal()));
            // A refused request has no approve button at all. A consent without workspaces
            // differs: there the button exists and is disabled.
            QVERIFY2(!page.screen->approveButton(), row.name);
        }
        // Not even a request with a registered return address is answered through the browser when
        // it is refused. The unknown scope is such a row: its redirect_uri is the valid default.
        QVERIFY(page.browser.opened.isEmpty());

        // Without "response_type" and "code_challenge_method" the request is accepted.
        QVERIFY(page.open(page.link({{QStringLiteral("response_type"), QString()},
                                     {QStringLiteral("code_challenge_method"), QString()}})));
        // The same fixture gets from the last refusal to a consent, so an earlier refusal does not
        // stick. Leaving out the method is accepted although "plain" is refused, whereas leaving
        // out the challenge was refused above.
        QTRY_COMPARE(page.screen->view(), McpAuthorizeScreen::View::consent);
        // Read scopes alone: "Allow" in the normal colour.
        QCOMPARE(buttonTone(page.screen->approveButton()), ButtonTone::normal);
    }

    void withoutWorkspacesThereIsNothingToApprove()
    {
        // Workspace creation stands in front of every page of a user without workspaces; the
        // consent page itself, asked for such a user, explains and offers nothing to approve.
        ConsentPage page;
        // The return addresses repeat the default because the outcome is the second argument and
        // cannot be given alone.
        QVERIFY(page.start({"http://127.0.0.1/callback"}, RootGateOutcome::createWorkspace));
        QMap<QString, QString> query;
        // Takes a valid link apart again, so the page gets the same parameters as in the other
        // tests. They are fully decoded because link() had encoded them, and no key can occur
        // twice since link() builds them from a map.
        for (const auto &[key, value] : QUrlQuery(QUrl(page.link())).queryItems(QUrl::FullyDecoded))
            query.insert(key, value);
        // Here the test owns the page. It is declared after `page` and therefore destroyed before
        // the frame. Setting `page.screen` by hand does what open() does elsewhere, so that text()
        // works.
        std::unique_ptr<McpAuthorizeScreen> screen(McpAuthorizeScreen::fromQuery(query));
        page.screen = screen.get();
        screen->resize(600, 900);
        screen->show();
        QTRY_COMPARE(page.screen->view(), McpAuthorizeScreen::View::consent);
        QCOMPARE(page.text("noWorkspaces"),
                 QStringLiteral("You are not a member of any workspace yet, so there is nothing to share. Create or "
                                "join one first."));
        // The text is the same as after unticking all boxes: an empty selection looks alike
        // whether nothing was chosen or there was nothing to choose from.
        QVERIFY(!page.screen->approveButton()->isEnabled());
        QCOMPARE(page.screen->approveButton()->text(), QStringLiteral("Choose a workspace"));
    }

    void decliningReturnsToTheDescribedAddressWithoutAskingTheBackend()
    {
        ConsentPage page;
        page.frame.bea.createWorkspace(page.frame.clock, QStringLiteral("Studio"));
        // The registered address has a parameter of its own, and the request repeats it with a
        // port added. The answer must then be appended to an existing query without losing
        // tenant=north.
        QVERIFY(page.start({"http://127.0.0.1/callback?tenant=north"}));
        QVERIFY(page.open(page.link({{QStringLiteral("redirect_uri"),
                                      QStringLiteral("http://127.0.0.1:5123/callback?tenant=north")}})));
        QTRY_COMPARE(page.screen->view(), McpAuthorizeScreen::View::consent);
        QTest::mouseClick(page.screen->cancelButton(), Qt::LeftButton);
        page.frame.settle();
        // A plain comparison is enough after settle(), because declining waits for no answer from
        // the backend. The approving tests have to use QTRY_COMPARE at this point.
        QCOMPARE(page.screen->view(), McpAuthorizeScreen::View::handedOff);
        QCOMPARE(page.browser.opened.size(), 1);
        const QUrl back = page.browser.opened.at(0);
        QCOMPARE(back.adjusted(QUrl::RemoveQuery), QUrl(QStringLiteral("http://127.0.0.1:5123/callback")));
        const QUrlQuery answer(back);
        QCOMPARE(answer.queryItemValue(QStringLiteral("tenant")), QStringLiteral("north"));
        QCOMPARE(answer.queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
        QCOMPARE(answer.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded),
                 QStringLiteral("The user declined the request."));
        // A refusal carries the state back just as an approval does, so the application can match
        // the answer to its request.
        QCOMPARE(answer.queryItemValue(QStringLiteral("state")), QString::fromLatin1(kState));
        // No code was made.
        QVERIFY(page.frame.services.backend()
                    .serverStore()
                    .run(backend::CallerContext::system(),
                         backend::Query::collection(backend::CollectionPath::fromSegments({"mcpAuthorizationCodes"})))
                    .documents.empty());
    }

    void aSecondRequestReplacesTheFirst()
    {
        ConsentPage page;
        page.frame.bea.createWorkspace(page.frame.clock, QStringLiteral("Studio"));
        QVERIFY(page.start());
        // The two requests differ in scope and in state, so any mixture of them would show in the
        // checks below.
        QVERIFY(page.open(page.link({{QStringLiteral("scope"), QStringLiteral("projects:write")},
                                     {QStringLiteral("state"), QStringLiteral("first")}})));
        // The second arrives before the first was described.
        QVERIFY(page.open(page.link({{QStringLiteral("scope"), QStringLiteral("projects:read")},
                                     {QStringLiteral("state"), QStringLiteral("second")}})));
        QTRY_COMPARE(page.screen->view(), McpAuthorizeScreen::View::consent);
        // query() holds what the link said and request() what the backend described. Both are
        // compared, because a late description of the first request could otherwise put
        // projects:write beside the second one's state.
        QCOMPARE(page.screen->query().state, std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(page.screen->request()->scopes, QList<QString>{QStringLiteral("projects:read")});

        QTest::mouseClick(page.screen->approveButton(), Qt::LeftButton);
        page.frame.settle();
        QTRY_COMPARE(page.browser.opened.size(), 1);
        QCOMPARE(QUrlQuery(page.browser.opened.at(0)).queryItemValue(QStringLiteral("state")), QStringLiteral("second"));
    }

    void anAddressThatCannotOpenIsShownToCopy()
    {
        ConsentPage page;
        page.frame.bea.createWorkspace(page.frame.clock, QStringLiteral("Studio"));
        // An address with a scheme of its own and no host. The approval succeeds for it, and only
        // opening the address is expected to fail.
        QVERIFY(page.start({"com.example.desk:/callback"}));
        QVERIFY(page.open(page.link({{QStringLiteral("redirect_uri"), QStringLiteral("com.example.desk:/callback")}})));
        QTRY_COMPARE(page.screen->view(), McpAuthorizeScreen::View::consent);
        QTest::mouseClick(page.screen->approveButton(), Qt::LeftButton);
        page.frame.settle();
        QTRY_COMPARE(page.screen->view(), McpAuthorizeScreen::View::refused);
        QVERIFY(!page.screen->isSubmitting());
        // Only the beginning is compared, since the code after "code=" is not known beforehand.
        // The address stands on a line of its own after the newline.
        QVERIFY(page.screen->refusal().startsWith(
            QStringLiteral("Veltrana could not return you to the application. Copy this address into it manually:\n"
                           "com.example.desk:/callback?code=")));
        // section() with index 1 returns everything behind the first newline, which is the address
        // alone; the code is then read from its query.
        const QString code =
            QUrlQuery(QUrl(page.screen->refusal().section(QLatin1Char('\n'), 1))).queryItemValue(QStringLiteral("code"));
        QVERIFY(!page.logged(code));
    }

    void aFailedApprovalKeepsTheConsentAndSaysWhy()
    {
        ConsentPage page;
        page.frame.bea.createWorkspace(page.frame.clock, QStringLiteral("Studio"));
        QVERIFY(page.start());
        QVERIFY(page.open(page.link()));
        // The consent has to be there before the application is removed. Removed earlier, it would
        // already be unknown when the request is described, and there would be no button to press.
        QTRY_COMPARE(page.screen->view(), McpAuthorizeScreen::View::consent);
        // The operator removes the application meanwhile.
        page.frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::remove(backend::DocumentPath::fromSegments({"mcpClients", page.clientId}))});
        QTest::mouseClick(page.screen->approveButton(), Qt::LeftButton);
        page.frame.settle();
        QTRY_COMPARE(page.frame.snackBar(),
                     std::optional<QString>(QStringLiteral("Veltrana does not recognise this application. Only continue "
                                                           "from a connection link an application you trust generated "
                                                           "for you.")));
        // A failed approval is reported in the snack bar and leaves the page as it was, with both
        // buttons usable again, so the user can retry or decline. A request that fails while being
        // described ends in the refused view instead.
        QCOMPARE(page.screen->view(), McpAuthorizeScreen::View::consent);
        QVERIFY(page.screen->approveButton()->isEnabled());
        QVERIFY(page.screen->cancelButton()->isEnabled());
        QVERIFY(page.browser.opened.isEmpty());
    }

    void theAddressesOfTheAnswer()
    {
        // Declining keeps the address's own parameters and replaces any answer it carried.
        QCOMPARE(McpAuthorizeScreen::denialAddress(QStringLiteral("http://127.0.0.1:9/cb?a=1&error=x&state=old"),
                                                   QStringLiteral("s&t=u v")),
                 QStringLiteral("http://127.0.0.1:9/cb?a=1&error=access_denied&error_description=The%20user%20"
                                "declined%20the%20request.&state=s%26t%3Du%20v"));
        // With no state in the request the answer has none either, not an empty one.
        QCOMPARE(McpAuthorizeScreen::denialAddress(QStringLiteral("https://app.example/cb"), std::nullopt),
                 QStringLiteral("https://app.example/cb?error=access_denied&error_description=The%20user%20declined%20"
                                "the%20request."));
        // An address returns to the redirect when it is that address with the answer added. Host,
        // port and path must be equal, so /cb/more does not pass for /cb, and the redirect's own
        // parameters must still be present. A fragment or an empty redirect is turned down. The
        // port counts here, as the comparison is with the request's own address.
        const struct
        {
            const char *address;
            const char *redirect;
            bool returns;
        } rows[] = {
            {"http://127.0.0.1:5/cb?code=c&state=s", "http://127.0.0.1:5/cb", true},
            {"https://app.example/cb?tenant=n&code=c", "https://app.example/cb?tenant=n", true},
            {"https://app.example/cb?code=c", "https://app.example/cb?tenant=n", false},
            {"https://evil.example/cb?code=c", "https://app.example/cb", false},
            {"https://app.example/cb/more?code=c", "https://app.example/cb", false},
            {"http://127.0.0.1:6/cb?code=c", "http://127.0.0.1:5/cb", false},
            {"https://app.example/cb?code=c#x", "https://app.example/cb", false},
            {"https://app.example/cb?code=c", "", false},
        };
        for (const auto &row : rows)
            QVERIFY2(McpAuthorizeScreen::returnsTo(QString::fromLatin1(row.address), QString::fromLatin1(row.redirect)) ==
                         row.returns,
                     row.address);
    }

    void onlyTheConsentPageOpensFromALink()
    {
        // With two slashes "mcp" is the host of the URL and with three it is part of the path, yet
        // both forms lead to the same location, and the query is kept as it is. Another page, a
        // path with "..", another scheme or a user name before the host gives nullopt.
        const struct
        {
            const char *link;
            std::optional<QString> location;
        } rows[] = {
            {"veltrana:///mcp/authorize?client_id=a&state=b", QStringLiteral("/mcp/authorize?client_id=a&state=b")},
            {"veltrana://mcp/authorize?client_id=a", QStringLiteral("/mcp/authorize?client_id=a")},
            {"veltrana:///mcp/authorize", QStringLiteral("/mcp/authorize")},
            {"veltrana:///profile/connections", std::nullopt},
            {"veltrana:///mcp/authorize/../../profile", std::nullopt},
            {"https://example.com/mcp/authorize", std::nullopt},
            {"veltrana://user@mcp/authorize", std::nullopt},
        };
        for (const auto &row : rows)
            QVERIFY2(locationOfAppLink(QString::fromLatin1(row.link)) == row.location, row.link);
    }

    void connectionErrorTexts_data()
    {
        // The number is an index into the `errors` list of connectionErrorTexts, so rows and list
        // must keep the same order. A new error in the middle of the list shifts the numbers of
        // all that follow.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("offline") << 0 << "You appear to be offline. Check your connection and try again.";
        QTest::newRow("timed out") << 1 << "That took too long. Please try again.";
        QTest::newRow("session") << 2 << "Your session has expired. Sign in again to continue.";
        QTest::newRow("spoofed") << 3
                                 << "This application asked to be sent to an address it has not registered with "
                                    "Veltrana. Do not continue — this is what a spoofed connection link looks like.";
        QTest::newRow("too many") << 4 << "Too many attempts. Wait a moment and try again.";
        QTest::newRow("unknown application")
            << 5
            << "Veltrana does not recognise this application. Only continue from a connection link an application "
               "you trust generated for you.";
        QTest::newRow("malformed link") << 6
                                        << "This connection link is malformed. Ask the application to start the "
                                           "connection again.";
        // The functional code "permission-denied" means missing membership, while the backend's
        // PermissionDenied in row 3 is about the return address. Similar words from two origins
        // lead to two different texts.
        QTest::newRow("not a member") << 7 << "You are not a member of the workspaces this application asked for.";
        QTest::newRow("another functional code") << 8 << "fallback";
        QTest::newRow("server error") << 9 << "fallback";
        QTest::newRow("anything else") << 10 << "fallback";
        // This error has no code of its own, only a source that is an InvalidArgument error. The
        // text is found through the source and equals that of row 6.
        QTest::newRow("the source's code") << 11 << "This connection link is malformed. Ask the application to start "
                                                    "the connection again.";
    }

    void connectionErrorTexts()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        using backend::BackendError;
        using backend::ErrorCode;
        // Builds an error of the app's own type that carries a textual code, as opposed to the
        // BackendError entries, which carry an ErrorCode.
        const auto functional = [](const char *code) {
            return std::make_exception_ptr(VeltranaException("Failed", std::string(code)));
        };
        const std::vector<std::exception_ptr> errors = {
            std::make_exception_ptr(BackendError(ErrorCode::Unavailable, "down")),
            std::make_exception_ptr(BackendError(ErrorCode::DeadlineExceeded, "slow")),
            std::make_exception_ptr(BackendError(ErrorCode::Unauthenticated, "expired")),
            std::make_exception_ptr(BackendError(ErrorCode::PermissionDenied, "redirect")),
            std::make_exception_ptr(BackendError(ErrorCode::ResourceExhausted, "slow down")),
            std::make_exception_ptr(BackendError(ErrorCode::NotFound, "no client")),
            std::make_exception_ptr(BackendError(ErrorCode::InvalidArgument, "bad link")),
            functional("permission-denied"),
            functional("failed-precondition"),
            std::make_exception_ptr(BackendError(ErrorCode::Internal, "boom")),
            std::make_exception_ptr(std::runtime_error("odd")),
            std::make_exception_ptr(VeltranaException(
                "Failed", std::nullopt,
                ErrorSource(std::make_exception_ptr(BackendError(ErrorCode::InvalidArgument, "bad link"))))),
        };
        // The index is not checked against the list. It stays valid as long as the rows above use
        // 0 to 11 for the twelve entries.
        QCOMPARE(resolveMcpErrorMessage(errors[std::size_t(which)], QStringLiteral("fallback")), text);
    }
};

VELTRANA_WIDGET_TEST(McpAuthorizeScreenTest);

} // namespace veltrana

#include "mcp_authorize_screen_test.moc"
