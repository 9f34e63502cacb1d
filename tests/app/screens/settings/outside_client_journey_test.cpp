// An outside assistant tool connects to Ann's projects, against a veltrana-backend process on
// loopback: the operator registers the tool with veltrana-admin; the tool (a Node program over
// the MCP client library, outside_client/outside_client.cjs, in its own process) is refused by
// /mcp and sends the browser to the authorisation endpoint; the browser (this test) follows it
// to the veltrana:// link, which the running program opens as the consent page; Ann allows
// through the page's widgets; the browser returns to the tool's loopback address with the code,
// and the tool, with the tokens it redeemed using its PKCE verifier, lists Ann's projects
// through /mcp. The tool runs on the library's defaults, so it asks for the scopes the
// endpoint's challenge names: it creates a task, and two of its calls made at once after its
// access token lapsed both refresh and go on. Ann then disconnects it on the connected-apps
// page, and its next call is refused with 401.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/support/fake_time.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/data/models/project.h"
#include "app/data/typed_documents.h"
#include "app/screens/settings/connected_apps_screen.h"
#include "app/screens/settings/mcp_authorize_screen.h"
#include "app/shell/push/app_links.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/router_view.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/motion.h"
#endif

#include <QCheckBox>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace veltrana {

namespace {

constexpr const char *kToolWorkspaceId = "ws-harbour";

// Stands in for the browser's hand-off of the return address: remembers what the page opened.
class ReturnAddresses final : public QObject
{
    Q_OBJECT

public:
    ReturnAddresses() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    ~ReturnAddresses() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// A GET as a browser makes it, without following redirects: the status and the Location.
struct BrowserAnswer
{
    int status = 0;
    QString location;
    QString error;
};
BrowserAnswer browserGet(const QUrl &url)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    test::waitUntil([reply] { return reply->isFinished(); }, 10000);
    BrowserAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                         QString::fromUtf8(reply->rawHeader("Location")), reply->errorString()};
    reply->deleteLater();
    return answer;
}

backend::Write projectOfHarbour(const QString &name, const std::string &createdBy)
{
    const Project project = Project::initial(QString::fromLatin1(kToolWorkspaceId), name, std::nullopt, 0xFF3F51B5,
                                             QString::fromStdString(createdBy));
    return backend::Write::set(
        backend::DocumentPath::parse(std::string("workspaces/") + kToolWorkspaceId + "/projects/" + project.id.toStdString()),
        documentConverter<Project>().write(project));
}

} // namespace

class OutsideClientJourneyTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup()
    {
        motion::setAnimationsEnabled(true);
        test::flushEvents();
        sl().resetForTests();
        test::flushEvents();
    }

    void aToolConnectedThroughTheConsentPageListsProjectsUntilDisconnected()
    {
        // CI installs Node.js and the client library (scripts/install-deps); a machine without
        // Node.js skips this journey.
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("node is missing: scripts/install-deps installs Node.js for this journey");
            QSKIP("Node.js is not installed here: the outside tool of this journey is a Node program "
                  "(scripts/install-deps installs it)");
        }
        const QString modules = QStringLiteral(VELTRANA_OUTSIDE_CLIENT_MODULES);
        QVERIFY2(QFile::exists(modules + QStringLiteral("/@modelcontextprotocol/sdk/package.json")),
                 qPrintable(QStringLiteral("The MCP client library is not installed in ") + modules +
                            QStringLiteral(": run scripts/install-deps")));

        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kToolWorkspaceId, {projectOfHarbour(QStringLiteral("Launch"), journey.ann),
                                                 projectOfHarbour(QStringLiteral("Roadmap"), journey.ann)});
        // The operator registers the tool with a loopback return address (any port).
        const test::AdminRun registration =
            journey.runAdmin({QStringLiteral("register-mcp-client"), QStringLiteral("--name"), QStringLiteral("Desk Assistant"),
                              QStringLiteral("--redirect-uri"), QStringLiteral("http://127.0.0.1/callback")});
        QCOMPARE(registration.exitCode, 0);
        const QString clientId = registration.output;
        QVERIFY(clientId.startsWith(QStringLiteral("mcp_")));

        QVERIFY2(journey.startBackend(), journey.backend().output().constData());
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(journey.backend().port);

        // Ann's program, signed in.
        VeltranaApp *app = journey.startAppSignedIn(QString::fromLatin1(test::kAnn.email));
        QVERIFY(app);
        journey.window().resize(1000, 900);

        // The tool starts; /mcp refuses it, and it sends the browser to the authorisation endpoint.
        ReturnAddresses browser;
        test::JourneyPeer tool({node,
                                {QStringLiteral(VELTRANA_OUTSIDE_CLIENT_SCRIPT), origin + QStringLiteral("/mcp"), clientId},
                                {QStringLiteral("NODE_PATH=") + modules}});
        const std::optional<QString> authorize = tool.waitFor(QStringLiteral("authorize "));
        QVERIFY2(authorize, tool.output().constData());
        const QUrl authorization(*authorize);
        QCOMPARE(authorization.adjusted(QUrl::RemoveQuery).toString(), origin + QStringLiteral("/oauth/authorize"));

        // The endpoint hands the browser on to the program's link, which the program opens.
        const BrowserAnswer handedOn = browserGet(authorization);
        QCOMPARE(handedOn.status, 302);
        QVERIFY2(handedOn.location.startsWith(QStringLiteral("veltrana:///mcp/authorize?")), qPrintable(handedOn.location));
        QVERIFY(openAppLink(handedOn.location));
        McpAuthorizeScreen *consent = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((consent = app->findChild<McpAuthorizeScreen *>()) &&
                                     consent->view() == McpAuthorizeScreen::View::consent,
                                 10000);
        QCOMPARE(consent->findChild<TextLabel *>(QStringLiteral("consentHeadline"))->text(),
                 QStringLiteral("Desk Assistant wants to connect"));
        QCOMPARE(consent->workspaceBoxes().size(), 1);
        QCOMPARE(consent->workspaceBoxes().at(0)->accessibleName(), QStringLiteral("Harbour"));

        // Ann allows; the page hands the return address to the browser, which goes there.
        QTest::mouseClick(consent->approveButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        QTRY_COMPARE(consent->view(), McpAuthorizeScreen::View::handedOff);
        const QUrl back = browser.opened.at(0);
        QCOMPARE(back.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(back.path(), QStringLiteral("/callback"));
        const BrowserAnswer returned = browserGet(back);
        QVERIFY2(returned.status == 200, qPrintable(returned.error + QLatin1Char(' ') + QString::fromUtf8(tool.output())));

        // The tool redeemed the code and lists the projects of the workspace Ann chose.
        const std::optional<QString> listed = tool.waitFor(QStringLiteral("projects "), 30000);
        QVERIFY2(listed, tool.output().constData());
        QCOMPARE(QJsonDocument::fromJson(listed->toUtf8()).array(), (QJsonArray{QStringLiteral("Launch"), QStringLiteral("Roadmap")}));

        // Asked on the library's defaults, the connection may write: the tool creates a task.
        tool.tell(QStringLiteral("create Draft the harbour notice"));
        const std::optional<QString> created = tool.waitFor(QStringLiteral("created "), 30000);
        QVERIFY2(created, tool.output().constData());
        QCOMPARE(QJsonDocument::fromJson(created->toUtf8()).array(), (QJsonArray{QStringLiteral("Draft the harbour notice")}));

        // Two calls at once just after the hour: both refresh with the same refresh token, both
        // go on, and the connection stays.
        tool.tell(QStringLiteral("parallel"));
        const std::optional<QString> parallel = tool.waitFor(QStringLiteral("parallel "), 30000);
        QVERIFY2(parallel, tool.output().constData());
        QVERIFY2(parallel->endsWith(QStringLiteral(R"(["ok","ok"])")), qPrintable(*parallel));
        QVERIFY2(!parallel->startsWith(QStringLiteral("refreshes=0 ")), qPrintable(*parallel));
        tool.tell(QStringLiteral("list"));
        const std::optional<QString> stillListed = tool.waitFor(QStringLiteral("projects "), 30000);
        QVERIFY2(stillListed, tool.output().constData());

        // Ann disconnects it on the connected-apps page.
        GoRouterService::maybeInstance()->push(QStringLiteral("/profile/connections"));
        ConnectedAppsScreen *connections = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((connections = app->findChild<ConnectedAppsScreen *>()) && connections->cards().size() == 1,
                                 10000);
        GrantCard *card = connections->cards().at(0);
        QVERIFY(card->texts().contains(QStringLiteral("Desk Assistant")));
        QVERIFY(card->texts().contains(QStringLiteral("Workspace: Harbour")));
        QTest::mouseClick(card->disconnectButton(), Qt::LeftButton);
        QPushButton *confirm = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((confirm = journey.window().findChild<QPushButton *>(QStringLiteral("confirmButton"))) != nullptr, 5000);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(connections->cards().isEmpty(), 10000);

        // Its next call is refused: /mcp answers 401, and its refresh token no longer works either.
        tool.tell(QStringLiteral("list"));
        const std::optional<QString> refused = tool.waitFor(QStringLiteral("refused "), 30000);
        QVERIFY2(refused, tool.output().constData());
        QCOMPARE(*refused, QStringLiteral("mcp=401 token=400 unauthorized"));
        QCOMPARE(tool.finish(), 0);
    }
};

VELTRANA_WIDGET_TEST(OutsideClientJourneyTest);

} // namespace veltrana

#include "outside_client_journey_test.moc"
