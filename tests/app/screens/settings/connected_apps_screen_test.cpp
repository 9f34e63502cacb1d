// The connected-apps page signed in over an in-process backend: the grants Bea approved with
// their access, workspaces and last use, disconnecting one after the confirmation (and its
// refusal), and the lines a card is made of.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/settings/connected_apps_screen.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/stores/mcp_store.h"
#include "app/ui/kit/text_label.h"
#include "backend/common/write.h"
#include "lib/rx/action.h"
#include "tests/support/mcp_connections.h"
#endif

#include <QPushButton>
#include <QTest>

namespace veltrana {

namespace {

// Bea connects an application to the workspaces with the scopes, through the backend
// alone: the App's own calls only work once it has signed in.
std::string connectAppOfBea(test::SignedInFrame &frame, const std::string &appName, const std::vector<std::string> &scopes,
                    const QList<QString> &workspaceIds)
{
    // The backend helper takes standard strings, so the ids are converted one by one in the order
    // given. The cards later list the workspaces in that same order.
    std::vector<std::string> ids;
    for (const QString &id : workspaceIds)
        ids.push_back(id.toStdString());
    return test::connectMcpApplication(frame.services.backend(), frame.bea.uid().toStdString(), appName, scopes, ids)
        .grantId;
}

} // namespace

class ConnectedAppsScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void theGrantsShowWithTheirAccessAndDisconnectAfterAsking()
    {
        test::SignedInFrame frame;
        const Workspace studio = frame.bea.createWorkspace(frame.clock, QStringLiteral("Studio"));
        const Workspace club = frame.bea.createWorkspace(frame.clock, QStringLiteral("Book club"));
        // Both grants exist before the App starts. They differ in everything the cards show: this
        // one only reads and covers one workspace, the next can also write and covers two.
        connectAppOfBea(frame, "Desk Assistant", {"workspaces:read", "projects:read"}, {studio.id});
        connectAppOfBea(frame, "Build bot", {"projects:read", "projects:write"}, {studio.id, club.id});
        QVERIFY(frame.start(QSize(1000, 800)));
        frame.router().push(QStringLiteral("/profile/connections"));
        auto *screen = qobject_cast<ConnectedAppsScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        QCOMPARE(screen->findChild<PageAppBar *>()->title()->text(), QStringLiteral("Connected apps"));
        // The page loads its grants after it appears, so the count is polled and not compared
        // once.
        QTRY_COMPARE(screen->cards().size(), 2);
        QCOMPARE(screen->view(), ConnectedAppsScreen::View::list);
        QVERIFY(!screen->emptyState()->isVisible());

        GrantCard *reader = nullptr;
        GrantCard *writer = nullptr;
        // Tells the cards apart by their text, so the test does not depend on the order of the
        // list. The conditional picks which pointer is assigned; if no card or every card named
        // "Build bot", one pointer would stay null and the next check would fail.
        for (GrantCard *card : screen->cards())
            (card->texts().contains(QStringLiteral("Build bot")) ? writer : reader) = card;
        QVERIFY(reader && writer);
        // The badge goes with the write scope: "Desk Assistant" has read scopes only and must not
        // carry it.
        QVERIFY(!reader->findChild<QWidget *>(QStringLiteral("canEditBadge")));
        QVERIFY(writer->findChild<QWidget *>(QStringLiteral("canEditBadge")));
        QVERIFY(reader->texts().contains(QStringLiteral("See your workspaces and who is in them")));
        QVERIFY(writer->texts().contains(
            QStringLiteral("Create and change boards, tasks and comments — including deleting them")));
        QCOMPARE(reader->findChild<TextLabel *>(QStringLiteral("workspacesLine"))->text(),
                 QStringLiteral("Workspace: Studio"));
        // Two workspaces turn the label into the plural and are joined by a comma, in the order
        // they were granted.
        QCOMPARE(writer->findChild<TextLabel *>(QStringLiteral("workspacesLine"))->text(),
                 QStringLiteral("Workspaces: Studio, Book club"));
        QCOMPARE(writer->findChild<TextLabel *>(QStringLiteral("activityLine"))->text(),
                 QStringLiteral("Never used yet"));

        // Cancelling keeps it.
        QTest::mouseClick(writer->disconnectButton(), Qt::LeftButton);
        // Lets the confirmation open before the test looks for its buttons.
        frame.settle();
        QVERIFY(frame.overlay());
        QCOMPARE(frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton"))->text(),
                 QStringLiteral("Disconnect"));
        QVERIFY(frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton")) != nullptr);
        QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        frame.settle();
        QCOMPARE(screen->cards().size(), 2);

        // While a revoke runs every card's button is disabled.
        rx::runInAction("test", [&] { screen->store().busy.set(true); });
        for (GrantCard *card : screen->cards())
            QVERIFY(!card->disconnectButton()->isEnabled());
        rx::runInAction("test", [&] { screen->store().busy.set(false); });
        QVERIFY(writer->disconnectButton()->isEnabled());

        QTest::mouseClick(writer->disconnectButton(), Qt::LeftButton);
        frame.settle();
        QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        frame.settle();
        QTRY_COMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Disconnected")));
        // From here on the cards are read afresh from the screen. The writer pointer belongs to
        // the card that was just removed and must not be used again.
        QTRY_COMPARE(screen->cards().size(), 1);
        QVERIFY(frame.sounds().contains(QStringLiteral("assets/audio/success.wav")));

        // The other one was revoked elsewhere meanwhile: the backend refuses, the card stays.
        const QString otherId = screen->cards().at(0)->grantId();
        // Revokes straight in the backend, past the App, so the page still lists a grant that no
        // longer exists and its own request is bound to be refused.
        frame.services.backend().mcpAuthorization().revokeGrant(frame.bea.uid().toStdString(), otherId.toStdString());
        QTest::mouseClick(screen->cards().at(0)->disconnectButton(), Qt::LeftButton);
        frame.settle();
        QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        frame.settle();
        QTRY_COMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Could not disconnect")));
        // The refusal does not reload the list, so the stale card is still there until the page is
        // opened again.
        QCOMPARE(screen->cards().size(), 1);
        QVERIFY(frame.sounds().contains(QStringLiteral("assets/audio/fail.wav")));

        // Nothing connected.
        frame.router().pop();
        frame.settle();
        frame.router().push(QStringLiteral("/profile/connections"));
        // The push creates a new page that loads for itself, so the old pointer is replaced. With
        // both grants gone it ends in the list view with the empty state showing, not in a view of
        // its own.
        screen = qobject_cast<ConnectedAppsScreen *>(frame.view()->leafPage());
        QTRY_COMPARE(screen->view(), ConnectedAppsScreen::View::list);
        QTRY_VERIFY(screen->emptyState()->isVisible());
        QCOMPARE(screen->cards().size(), 0);
    }

    void aFailedFirstLoadOffersTryAgainAndAFailedReloadKeepsTheList()
    {
        test::SignedInFrame frame;
        const Workspace studio = frame.bea.createWorkspace(frame.clock, QStringLiteral("Studio"));
        connectAppOfBea(frame, "Desk Assistant", {"projects:read"}, {studio.id});
        // A grant whose creation time is not a time: the backend lists it without one and the
        // listing does not decode.
        const auto broken = backend::DocumentPath::parse("mcpGrants/brokenGrant");
        // Kept as a function because the broken grant is written twice: before the first load, and
        // again before the reload after it has been removed in between.
        const auto writeBroken = [&] {
            // Commits to the store as the system, not as Bea, so the malformed record does not
            // have to pass through the calls that create proper grants.
            frame.services.backend().serverStore().commit(
                backend::CallerContext::system(),
                {backend::Write::set(broken, backend::Map{{"uid", backend::Value(frame.bea.uid().toStdString())},
                                                          {"clientId", backend::Value("c")},
                                                          {"clientName", backend::Value("Half written")},
                                                          {"createdAt", backend::Value("not a time")}})});
        };
        writeBroken();
        QVERIFY(frame.start(QSize(1000, 800)));
        frame.router().push(QStringLiteral("/profile/connections"));
        auto *screen = qobject_cast<ConnectedAppsScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        // One grant that does not decode fails the whole listing, although "Desk Assistant" is
        // sound. With no earlier list to fall back on, the page shows the error.
        QTRY_COMPARE(screen->view(), ConnectedAppsScreen::View::error);
        QVERIFY(screen->retryButton()->isVisible());

        // Takes the cause away before trying again, so the retry finds just the one sound grant.
        frame.services.backend().serverStore().commit(backend::CallerContext::system(), {backend::Write::remove(broken)});
        QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
        frame.settle();
        QTRY_COMPARE(screen->view(), ConnectedAppsScreen::View::list);
        QCOMPARE(screen->cards().size(), 1);

        // The reload fails: the last list stays.
        writeBroken();
        QTest::keyClick(screen, Qt::Key_F5);
        frame.settle();
        QVERIFY(!screen->store().loading.peek());
        // A stored exception with loading finished proves that the reload ran and failed. Without
        // these two checks the unchanged list below would also pass if F5 had done nothing.
        QVERIFY(screen->store().exception.peek() != nullptr);
        QCOMPARE(screen->view(), ConnectedAppsScreen::View::list);
        QCOMPARE(screen->cards().size(), 1);
    }

    void theLinesOfACard()
    {
        const QHash<QString, QString> names{{QStringLiteral("w1"), QStringLiteral("Studio")},
                                            {QStringLiteral("w2"), QStringLiteral("Book club")}};
        // Covers no workspace, one, one whose name is not known, and two. The last row gives w2
        // before w1 and expects "Book club, Studio", so the line follows the grant's order and not
        // the order of the names.
        const struct
        {
            QList<QString> ids;
            const char *text;
        } workspaces[] = {
            {{}, "No workspaces"},
            {{QStringLiteral("w1")}, "Workspace: Studio"},
            {{QStringLiteral("gone")}, "Workspace: A workspace you have left"},
            {{QStringLiteral("w2"), QStringLiteral("w1")}, "Workspaces: Book club, Studio"},
        };
        for (const auto &row : workspaces) {
            McpGrant grant;
            grant.workspaceIds = row.ids;
            QCOMPARE(GrantCard::workspacesLine(grant, names), QString::fromUtf8(row.text));
        }
        // A scope the card has no wording for is shown as it is, so the user still sees what was
        // granted. It gets the eye glyph, while the write scope below gets the edit glyph.
        QCOMPARE(GrantCard::scopeDescription(QStringLiteral("calendar:read")), QStringLiteral("calendar:read"));
        QCOMPARE(GrantCard::scopeGlyph(QStringLiteral("calendar:read")), QStringLiteral("eye"));
        QCOMPARE(GrantCard::scopeGlyph(QStringLiteral("projects:write")), QStringLiteral("edit"));
    }
};

VELTRANA_WIDGET_TEST(ConnectedAppsScreenTest);

} // namespace veltrana

#include "connected_apps_screen_test.moc"
