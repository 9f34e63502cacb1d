// Workspace creation (onboarding and from the switcher), the invitations page and the reorder
// sheet, signed in over an in-process backend with the access rules on.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/workspaces/create_workspace_screen.h"
#include "app/screens/workspaces/invitations_screen.h"
#include "app/screens/workspaces/reorder_workspaces_sheet.h"
#include "app/shell/main/workspace_header.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/session_preferences.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "lib/rx/action.h"
#endif

#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// The names come in the store's own order, so comparing this list checks the order of the
// workspaces as well as which ones are there.
QStringList workspaceNames(const WorkspaceStore &store)
{
    QStringList names;
    for (const Workspace &workspace : store.workspaces.peek())
        names << workspace.name;
    return names;
}

// Gives null when the root shows a page of another type, so a test that expects onboarding fails
// on its own check of the pointer.
CreateWorkspaceScreen *onboarding(test::SignedInFrame &frame)
{
    return qobject_cast<CreateWorkspaceScreen *>(frame.app->root()->currentPage());
}

} // namespace

// Qt Test runs each private slot as a test function, and each one builds its own SignedInFrame on
// the stack. Workspaces and invitations that the app must find at sign-in are made through
// frame.ann and frame.bea before frame.start(), because they decide which page the root gate shows
// first.
class WorkspaceScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void onboardingRefusesABlankNameThenCreatesTheFirstWorkspace()
    {
        test::SignedInFrame frame;
        QVERIFY(frame.start(QSize(1000, 700), RootGateOutcome::createWorkspace));
        CreateWorkspaceScreen *screen = onboarding(frame);
        QVERIFY(screen && screen->isOnboarding());
        QCOMPARE(screen->objectName(), QStringLiteral("CreateWorkspaceScreen"));
        // Nobody has invited Bea in this test, so the block of invitations stays hidden. The page
        // is the root here and has nothing to go back to, hence no app bar either.
        QVERIFY(!screen->invitationsBlock()->isVisible());
        QVERIFY(!screen->findChild<PageAppBar *>());
        // The "&" is shown, not taken as a mnemonic.
        QCOMPARE(screen->submitButton()->text(), QStringLiteral("Create workspace && get started"));
        // QPushButton draws "&&" as one ampersand, but the accessible name is plain text with no
        // mnemonic handling, so there the sign stands once.
        QCOMPARE(screen->submitButton()->accessibleName(), QStringLiteral("Create workspace & get started"));
        // QTest sends key events straight to the widget it is given, so the typing below would
        // work without focus. Only this check shows that a user can start typing at once.
        QCOMPARE(QApplication::focusWidget(), screen->nameField());

        // Three blanks make a non-empty string, so the refusal shows that the name is judged by
        // what is left after trimming.
        QTest::keyClicks(screen->nameField(), QStringLiteral("   "));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        frame.settle();
        QVERIFY(screen->nameError()->isVisible());
        QCOMPARE(screen->nameError()->text(), QStringLiteral("Workspace name is required"));
        // The message alone would not prove the refusal: the store must also still be empty.
        QCOMPARE(frame.session().workspaceStore().workspaces.peek().size(), std::size_t(0));

        // Typed keys are added to what the field already holds, so the blanks of the refused try
        // are removed first.
        screen->nameField()->clear();
        // Blanks at both ends must be gone from the stored name, and a description of blanks only
        // must be stored as no description (nullopt), not as an empty string. Return in the name
        // field submits just as the button does.
        QTest::keyClicks(screen->nameField(), QStringLiteral("  Harbour Studio "));
        QTest::keyClicks(screen->descriptionField(), QStringLiteral("   "));
        QTest::keyClick(screen->nameField(), Qt::Key_Return);
        // The first workspace moves the root gate from createWorkspace to app. Wait for that
        // before reading activeWorkspace, which is dereferenced below and has no value while there
        // is no workspace.
        QVERIFY(test::reachOutcome(*frame.app, frame.clock, RootGateOutcome::app));
        WorkspaceStore &store = frame.session().workspaceStore();
        QCOMPARE(store.activeWorkspace.peek()->name, QStringLiteral("Harbour Studio"));
        const Workspace created = *store.activeWorkspace.peek();
        QCOMPARE(created.description, std::nullopt);
        QCOMPARE(created.ownerId, frame.bea.uid());
        QCOMPARE(created.members.size(), std::size_t(1));
        QCOMPARE(created.members.find(frame.bea.uid())->role, WorkspaceRole::owner);
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
    }

    // Each field's caption stands the caption gap above it, as captions do on every other page.
    void eachCaptionStandsTheCaptionGapAboveItsField()
    {
        test::SignedInFrame frame;
        QVERIFY(frame.start(QSize(1000, 700), RootGateOutcome::createWorkspace));
        CreateWorkspaceScreen *screen = onboarding(frame);
        QVERIFY(screen);
        // Positions mean something only once the layout has run, so it is left to settle before
        // anything is measured.
        frame.settle();
        // Finds the caption by its exact text and gives null when there is none, which the loop
        // reports with the text that was missing.
        const auto captionOf = [screen](const QString &text) -> QWidget * {
            for (auto *label : screen->findChildren<TextLabel *>())
                if (label->text() == text)
                    return label;
            return nullptr;
        };
        // Caption and field may have different parents, so both tops are taken in the screen's
        // coordinates before they are subtracted.
        const auto top = [screen](const QWidget *widget) { return widget->mapTo(screen, QPoint()).y(); };
        const std::pair<QString, QWidget *> cases[] = {
            {QStringLiteral("Workspace name"), screen->nameField()},
            {QStringLiteral("Description (optional)"), screen->descriptionField()},
        };
        for (const auto &[text, field] : cases) {
            QWidget *caption = captionOf(text);
            QVERIFY2(caption, qPrintable(text));
            // The gap runs from the caption's bottom edge to the field's top. For a caption at y
            // 100 that is 16 high, the field must start at 116 + captionGap.
            QCOMPARE(top(field) - (top(caption) + caption->height()), captionGap);
        }
    }

    // In the program's window, as the window shows it after its paints (the screen's picture
    // of the window, not a fresh rendering): the name field's hint sits on the field's middle
    // line, and nothing of it is left against the field's top.
    void theOnboardingNameHintSitsOnItsLineInTheProgramsWindow()
    {
        test::SignedInFrame frame;
        QVERIFY(frame.start(QSize(1000, 700), RootGateOutcome::createWorkspace, test::SignedInFrame::Host::mainWindow));
        CreateWorkspaceScreen *screen = onboarding(frame);
        QVERIFY(screen && screen->isOnboarding());
        QWidget *window = frame.window();
        // The test reads pixels from the screen, and there are none to read until the window
        // system has exposed the window.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        frame.settle();
        QLineEdit *name = screen->nameField();
        // The field's rectangle in window coordinates, as the grabbed picture covers the whole
        // window.
        const QRect field(name->mapTo(window, QPoint()), name->size());
        // Rows inked between the caret's place and the hint's end (clear of the rounded
        // corners), against the field's fill after the hint.
        const auto inkedRows = [&] {
            const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
            // The fill is sampled 300 pixels into the field, beyond the columns 40 to 199 scanned
            // below, so the hint must be short enough to end before that point.
            const QColor fill = shown.pixelColor(field.left() + 300, field.center().y());
            // The start values are crossed on purpose: if no pixel differs from the fill, they
            // stay as they are and bottom is less than top. For a field 48 high the result is then
            // 47 and -1, which the caller takes as "nothing drawn yet".
            int top = field.bottom(), bottom = field.top() - 1;
            // The first and last rows of the field are left out, so that its outline is not
            // counted as ink.
            for (int y = field.top() + 6; y < field.bottom() - 6; ++y)
                for (int x = field.left() + 40; x < field.left() + 200; ++x)
                    if (!test::near(shown.pixelColor(x, y), fill, 40)) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return std::pair{top - field.top(), bottom - field.top()};
        };
        // The picture on the screen can lag behind the paint, so the window is grabbed again until
        // some ink shows, that is, until the rows are no longer crossed.
        QTRY_VERIFY(inkedRows().second >= inkedRows().first);
        const auto [top, bottom] = inkedRows();
        // For a field 48 high, ink on rows 17 to 30 has its middle at 23, one off 24, and starts
        // below row 12, so it passes. A leftover at row 8 would pull the middle to 19 and break
        // both conditions.
        QVERIFY2(std::abs((top + bottom) / 2 - field.height() / 2) <= 3 && top > field.height() / 4,
                 qPrintable(QStringLiteral("inked rows %1 to %2 of %3").arg(top).arg(bottom).arg(field.height())));
    }

    void onboardingOffersTheWaitingInvitations()
    {
        // Ann's invitation exists before sign-in, yet Bea belongs to no workspace, so the gate
        // still leads to onboarding.
        test::SignedInFrame frame;
        const Workspace invited = frame.ann.createWorkspace(frame.clock, QStringLiteral("Invited"));
        frame.ann.invite(frame.clock, invited, frame.bea.email());
        QVERIFY(frame.start(QSize(1000, 700), RootGateOutcome::createWorkspace));
        CreateWorkspaceScreen *screen = onboarding(frame);
        QTRY_VERIFY(screen->invitationsBlock()->isVisible());
        // The card's object name ends in the invitation's id, built from the workspace id and the
        // invited address, so the lookup also proves that the card stands for this very
        // invitation.
        QWidget *card = screen->invitationsBlock()->findChild<QWidget *>(
            QStringLiteral("pendingInvite:") + WorkspaceInvite::buildId(invited.id, frame.bea.email()));
        QVERIFY(card);
        QStringList texts;
        for (const QLabel *label : card->findChildren<QLabel *>())
            texts << label->text();
        // All labels of the card are compared, in order, so an extra or missing line fails as
        // well.
        QCOMPARE(texts, (QStringList{QStringLiteral("Invited"), QStringLiteral("Invited by Ann")}));

        QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("joinButton")), Qt::LeftButton);
        // Joining is enough to leave onboarding: the gate reaches app although Bea has created
        // nothing.
        QVERIFY(test::reachOutcome(*frame.app, frame.clock, RootGateOutcome::app));
        QCOMPARE(frame.session().workspaceStore().activeWorkspace.peek()->id, invited.id);
        QTRY_COMPARE(frame.store<IncomingInvitesStore>()->invites.peek().size(), std::size_t(0));
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
    }

    void theInvitationsPageJoinsAndDeclines()
    {
        test::SignedInFrame frame;
        // With a workspace of her own, Bea starts in the app rather than on onboarding, and the
        // page is opened by its route.
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Mine"));
        const Workspace joined = frame.ann.createWorkspace(frame.clock, QStringLiteral("Design Team"));
        const Workspace declined = frame.ann.createWorkspace(frame.clock, QStringLiteral("Book club"));
        const Workspace already = frame.ann.createWorkspace(frame.clock, QStringLiteral("Shared"));
        // Bea joins "Shared" first and is invited to it again below, which leaves an invitation to
        // a workspace she is already in.
        frame.bea.joinOnInvitation(frame.clock, frame.ann, already);
        for (const Workspace &workspace : {joined, declined, already})
            frame.ann.invite(frame.clock, workspace, frame.bea.email());
        QVERIFY(frame.start(QSize(600, 700)));
        frame.router().push(QStringLiteral("/workspaces/invitations"));
        auto *page = qobject_cast<InvitationsScreen *>(frame.view()->leafPage());
        QVERIFY(page);
        QCOMPARE(page->findChild<PageAppBar *>()->title()->text(), QStringLiteral("Invitations"));
        QTRY_COMPARE(page->cards().size(), 3);
        QVERIFY(!page->emptyText()->isVisible());
        // Captures page by reference, because page is pointed at a new screen later in the test
        // and the lookup must then search that one. It gives null when no card matches.
        const auto cardOf = [&](const Workspace &workspace) -> InviteCard * {
            for (InviteCard *card : page->cards())
                if (card->objectName().endsWith(WorkspaceInvite::buildId(workspace.id, frame.bea.email())))
                    return card;
            return nullptr;
        };

        QTest::mouseClick(cardOf(declined)->declineButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Invitation declined")));
        QTRY_COMPARE(page->cards().size(), 2);
        // The two are "Mine" and "Shared".
        QVERIFY(frame.session().workspaceStore().workspaces.peek().size() == 2); // nothing joined

        // An invitation to a workspace Bea is in already only goes away.
        QTest::mouseClick(cardOf(already)->joinButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("You're already in Shared")));
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
        // Of the three invitations one was declined and one has just gone away, so only "Design
        // Team" is left.
        QTRY_COMPARE(frame.store<IncomingInvitesStore>()->invites.peek().size(), std::size_t(1));
        // Looks at the document in the backend, not at the app's copy: the members are still Ann
        // and Bea, with Bea not added twice.
        QCOMPARE(frame.services.backend()
                     .stored("workspaces/" + already.id.toStdString())
                     ->find("memberIds")
                     ->asArray()
                     .size(),
                 std::size_t(2));

        // The join closed the page, so it is pushed again and the pointer is taken anew; the old
        // one must not be used.
        frame.router().push(QStringLiteral("/workspaces/invitations"));
        page = qobject_cast<InvitationsScreen *>(frame.view()->leafPage());
        QTRY_COMPARE(page->cards().size(), 1);
        QTest::mouseClick(cardOf(joined)->joinButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Joined Design Team")));
        // "Mine", "Shared" and now "Design Team".
        QTRY_COMPARE(workspaceNames(frame.session().workspaceStore()).size(), 3);
        // Three invitations have been answered by now. The count is a lower bound, so further
        // success sounds do not fail the test.
        QVERIFY(frame.sounds().count(QStringLiteral("assets/audio/success.wav")) >= 3);

        // Nothing waits any more.
        frame.router().push(QStringLiteral("/workspaces/invitations"));
        page = qobject_cast<InvitationsScreen *>(frame.view()->leafPage());
        QTRY_VERIFY(page->emptyText()->isVisible());
        QCOMPARE(page->emptyText()->text(), QStringLiteral("You have no pending invitations."));
        QCOMPARE(page->cards().size(), 0);
    }

    void creatingFromTheSwitcherAddsAWorkspaceAndGoesBack()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        QVERIFY(frame.start(QSize(1000, 700)));
        frame.router().push(QStringLiteral("/workspaces/create"));
        auto *screen = qobject_cast<CreateWorkspaceScreen *>(frame.view()->leafPage());
        QVERIFY(screen && !screen->isOnboarding());
        QCOMPARE(screen->findChild<PageAppBar *>()->title()->text(), QStringLiteral("New workspace"));
        QVERIFY(screen->findChild<PageAppBar *>()->backButton());
        QCOMPARE(screen->submitButton()->text(), QStringLiteral("Create workspace"));

        // A failure says so and keeps the page.
        QTest::keyClicks(screen->nameField(), QStringLiteral("Second"));
        // (a description over the backend's 1 MiB limit for a document)
        screen->descriptionField()->setPlainText(
            (QString(99, QLatin1Char('x')) + QLatin1Char('\n')).repeated(11 * 1024));
        // The description is 11 * 1024 lines of 100 characters with the line break, 1,126,400
        // bytes against a limit of 1,048,576, so the write fails. It is set in one go because
        // typing it would take over a million key events.
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QTRY_COMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Could not create workspace")));
        // Comparing the pointer shows that this is the same screen, not a new one of the same
        // kind, so what was typed is still in it.
        QCOMPARE(frame.view()->leafPage(), screen);
        QVERIFY(frame.sounds().contains(QStringLiteral("assets/audio/fail.wav")));

        // While the store works, the button takes no second press.
        rx::runInAction("test", [&] { frame.session().workspaceStore().busy.set(true); });
        // Checked with no settling in between: the button must follow the store's busy flag as
        // soon as the action ends. Its text is empty meanwhile.
        QVERIFY(!screen->submitButton()->isEnabled());
        QCOMPARE(screen->submitButton()->text(), QString());
        rx::runInAction("test", [&] { frame.session().workspaceStore().busy.set(false); });
        QVERIFY(screen->submitButton()->isEnabled());

        // Only the description is replaced. The name "Second" is still in the field from the
        // failed try, and the retry relies on that. The blanks around the description must be
        // trimmed before it is stored.
        screen->descriptionField()->setPlainText(QStringLiteral(" Our second home "));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        // "First" was the active workspace until now, so this also shows that creating a workspace
        // switches to it.
        QTRY_COMPARE(frame.session().workspaceStore().activeWorkspace.peek()->name, QStringLiteral("Second"));
        QCOMPARE(frame.session().workspaceStore().activeWorkspace.peek()->description,
                 std::optional<QString>(QStringLiteral("Our second home")));
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging")); // popped
    }

    void theReorderSheetMovesWorkspacesAndTheOrderIsKept()
    {
        test::SignedInFrame frame;
        for (const char *name : {"Alpha", "Beta", "Gamma"})
            frame.bea.createWorkspace(frame.clock, QString::fromLatin1(name));
        QVERIFY(frame.start(QSize(1000, 700)));
        WorkspaceStore &store = frame.session().workspaceStore();
        QTRY_COMPARE(workspaceNames(store), (QStringList{"Alpha", "Beta", "Gamma"}));

        // Opens the sheet through the action's registered name rather than by building it, so the
        // registration is tested too.
        QVERIFY(ScreenEntryPoints::runAction(QStringLiteral("reorderWorkspaces"), frame.main()));
        QVERIFY(frame.overlay());
        auto *sheet = qobject_cast<ReorderWorkspacesContent *>(frame.overlay()->content());
        QVERIFY(sheet);
        WorkspaceOrderList *list = sheet->list();
        WorkspaceOrderModel *model = list->orderModel();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(frame.overlay()->panel()->width(), 560); // a centred panel on a wide window

        // Alpha dropped below Gamma.
        std::unique_ptr<QMimeData> data(model->mimeData({model->index(0)}));
        // The drop row is the gap before which the item lands, counted while the dragged row is
        // still in place. Row 3 of three is the gap after the last one, so Alpha goes from index 0
        // to index 2. The model does not take over the MIME data, which stays with the unique_ptr.
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 3, 0, {}));
        frame.settle();
        QCOMPARE(workspaceNames(store), (QStringList{"Beta", "Gamma", "Alpha"}));
        QTRY_COMPARE(model->at(2).name, QStringLiteral("Alpha"));
        // The order is saved under the user's id as a list of workspace ids, so its last entry
        // must be Alpha's id, not its name.
        const auto saved = readWorkspaceOrder(frame.bea.uid().toStdString());
        QCOMPARE(saved.size(), std::size_t(3));
        QCOMPARE(QString::fromStdString(saved.back()), model->at(2).id);

        // From the keyboard: Gamma up one place.
        list->setFocus();
        // The rows are now Beta, Gamma, Alpha, so index 1 is Gamma, and Alt+Up swaps it with Beta.
        list->setCurrentIndex(model->index(1));
        QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
        frame.settle();
        QCOMPARE(workspaceNames(store), (QStringList{"Gamma", "Beta", "Alpha"}));

        // A drop where it started changes nothing; other MIME data is not taken.
        data.reset(model->mimeData({model->index(1)}));
        // Gamma is at 0, Beta at 1; dropping Beta into the gap before row 1 puts it where it was.
        // The drop still counts as handled, so true comes back though nothing moves.
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 1, 0, {}));
        frame.settle();
        QCOMPARE(workspaceNames(store), (QStringList{"Gamma", "Beta", "Alpha"}));
        QMimeData text;
        text.setText(QStringLiteral("Beta"));
        QVERIFY(!model->dropMimeData(&text, Qt::MoveAction, 0, 0, {}));

        // The order holds for the switcher and after a restart.
        frame.overlay()->close();
        frame.settle();
        // The old app is destroyed before the new one is built; a plain assignment would construct
        // the second while the first still lived. From here on store, list and model belong to the
        // app that is gone, so the last check asks the frame for the session again.
        frame.app.reset();
        frame.settle();
        frame.app = std::make_unique<VeltranaApp>();
        frame.app->show();
        QVERIFY(test::reachOutcome(*frame.app, frame.clock, RootGateOutcome::app));
        // The new app has a fresh store, so this order can only have come from what was saved, as
        // the workspaces were created in the order Alpha, Beta, Gamma.
        QTRY_COMPARE(workspaceNames(frame.session().workspaceStore()), (QStringList{"Gamma", "Beta", "Alpha"}));
    }
};

VELTRANA_WIDGET_TEST(WorkspaceScreensTest);

} // namespace veltrana

#include "workspace_screens_test.moc"
