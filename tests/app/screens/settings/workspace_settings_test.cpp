// The workspace settings page: what each role may do, role changes, removal, invitations,
// leaving, the photo, and the details form across a workspace switch; signed in over an
// in-process backend with the access rules on.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/settings/settings_widgets.h"
#include "app/screens/settings/workspace_settings_screen.h"
#include "app/shell/widgets/role_chip.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/widgets/action_menu.h"
#endif

#include <QAbstractItemModelTester>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Drives the workspace settings page as a signed-in user would and checks both what the page shows
// and what the in-process backend stored. Bea is the user signed in to the frame; the other
// accounts act on the same backend from elsewhere. A test first creates the workspace and lets
// members join, then starts the frame, then opens the page through the router with the helper
// below. Clicks go through the member menu and overlay helpers, and stored records are read back
// directly from the backend. Live updates reach the page later than the write, so list checks wait
// with the QTRY macros.
WorkspaceSettingsScreen *openSettings(test::SignedInFrame &frame)
{
    frame.router().push(QStringLiteral("/workspaces/settings"));
    frame.settle();
    return qobject_cast<WorkspaceSettingsScreen *>(frame.view()->leafPage());
}

// Reads the workspace document straight from the backend, past the stores and the page, so a check
// on it shows what was written and not what the screen believes. The document must exist, because
// the result of the lookup is dereferenced without a test.
Workspace storedWorkspace(test::SignedInFrame &frame, const Workspace &workspace)
{
    return records::fromJson<Workspace>(*frame.services.backend().stored("workspaces/" + workspace.id.toStdString()));
}

// Changes a role from outside the page, with the owner's account making the call. The person must
// already be in the stored workspace, since the result of find is dereferenced.
void setRole(test::SignedInFrame &frame, test::AppUserElsewhere &owner, const Workspace &workspace,
             const test::AppUserElsewhere &who, WorkspaceRole role)
{
    // The whole member record is passed to setMember, so it starts as a copy of the stored one and
    // differs from it only in the role.
    WorkspaceMember member = *storedWorkspace(frame, workspace).members.find(who.uid());
    member.role = role;
    test::drive(frame.clock, owner.workspaces.setMember(workspace.id, member));
}

// The member's row in the list, or -1.
int rowOf(const WorkspaceSettingsScreen *screen, const QString &uid)
{
    return screen->memberModel() ? screen->memberModel()->rowOf(uid) : -1;
}

// Gives 0 both for an empty list and while the page has no member model yet, so a QTRY check can
// poll it from the moment the page opens.
int memberCount(const WorkspaceSettingsScreen *screen)
{
    return screen->memberModel() ? screen->memberModel()->rowCount() : 0;
}

// The role chip's text on the member's row (empty without the row).
QString roleShown(const WorkspaceSettingsScreen *screen, const QString &uid)
{
    const int row = rowOf(screen, uid);
    return row < 0 ? QString()
                   : screen->memberModel()->index(row).data(MemberListModel::RoleNameRole).toString();
}

// Opens the member's menu with a click on its glyph; null when the row has none.
ActionMenu *openMemberMenu(test::SignedInFrame &frame, WorkspaceSettingsScreen *screen, const QString &uid)
{
    MemberListView *list = screen->memberList();
    const int row = rowOf(screen, uid);
    // Without a list or a row the rectangle is a default one, which counts as empty, so a missing
    // row and a row without a glyph both end in the same null answer.
    const QRect glyph = list && row >= 0 ? list->menuRect(row) : QRect();
    if (glyph.isEmpty())
        return nullptr;
    // An item view receives its mouse events on the viewport, and the glyph's rectangle is used in
    // the viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, glyph.center());
    frame.settle(50ms);
    return list->openMenu();
}

// Chooses the entry of the member's menu with this text.
bool chooseFromMenu(test::SignedInFrame &frame, WorkspaceSettingsScreen *screen, const QString &uid,
                    const QString &text)
{
    ActionMenu *menu = openMemberMenu(frame, screen, uid);
    if (!menu)
        return false;
    for (QAction *action : menu->actions())
        if (action->text() == text) {
            // The action is triggered directly and not by a click inside the menu, so the menu has
            // to be closed by hand. Closing it first keeps the popup out of the way of the overlay
            // that an entry such as the removal opens.
            menu->close();
            action->trigger();
            frame.settle();
            return true;
        }
    // False means either that the row has no menu or that the menu has no entry with this text. In
    // the second case the menu is still open; the tests here put the call in QVERIFY, which ends
    // them on false.
    return false;
}

// Opens the menu, reads the entries in their order and closes it again, so that the next click on
// a glyph starts from a closed menu. An empty list also stands for a row without a menu.
QStringList menuTexts(test::SignedInFrame &frame, WorkspaceSettingsScreen *screen, const QString &uid)
{
    QStringList texts;
    ActionMenu *menu = openMemberMenu(frame, screen, uid);
    if (!menu)
        return texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    menu->close();
    frame.settle(50ms);
    return texts;
}

// Presses the confirming button, found by its object name. An overlay with that button has to be
// showing already, so call this only after the step that opens it.
void confirmOverlay(test::SignedInFrame &frame)
{
    QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
    frame.settle();
}

// Collects the text of every label at any depth of the open overlay. The callers only ask whether
// a text is contained, so the layout and order of the labels may change freely.
QStringList overlayTexts(test::SignedInFrame &frame)
{
    QStringList texts;
    for (const QLabel *label : frame.overlay()->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

// Each slot builds its own frame and backend, so no test depends on what another left behind. A
// slot whose name ends in _data fills the table for the slot of the same name, which then runs
// once for each row.
class WorkspaceSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Needs no window: the entries come from the role of the member on the row, not from the role
    // of the viewer. Only the first entry differs between the two roles.
    void theMenuOffersWhatTheRoleAllows()
    {
        const auto texts = [](WorkspaceRole role) {
            QStringList out;
            for (MemberMenuEntry entry : memberMenuEntries(role))
                out << memberMenuText(entry);
            return out;
        };
        QCOMPARE(texts(WorkspaceRole::member), (QStringList{"Make admin", "Remove from workspace"}));
        QCOMPARE(texts(WorkspaceRole::admin), (QStringList{"Revoke admin", "Remove from workspace"}));
    }

    // Bea looks at a workspace of four: the owner, an admin, a member and herself, in the role
    // of the row (as owner she is the owner herself).
    void eachRoleSeesItsControls_data()
    {
        // The role travels through the table as an int and is cast back to WorkspaceRole in the
        // test.
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("editsDetails");
        QTest::addColumn<bool>("invites");
        QTest::addColumn<bool>("dangerZone");
        QTest::addColumn<QStringList>("menusOn"); // whose rows carry a menu
        // An owner gets no danger zone, and so no button for leaving. The names in the last column
        // stand in alphabetical order because the test sorts what it finds before comparing.
        QTest::newRow("owner") << int(WorkspaceRole::owner) << true << true << false
                               << QStringList{"admin", "member"};
        QTest::newRow("admin") << int(WorkspaceRole::admin) << true << true << true
                               << QStringList{"admin", "member"};
        QTest::newRow("member") << int(WorkspaceRole::member) << false << false << true << QStringList{};
    }
    // Builds the workspace for one row of the table and compares which controls exist. People are
    // translated to the words of the last column through whoIs, so the table can speak of roles
    // and not of generated user ids.
    void eachRoleSeesItsControls()
    {
        QFETCH(int, role);
        QFETCH(bool, editsDetails);
        QFETCH(bool, invites);
        QFETCH(bool, dangerZone);
        QFETCH(QStringList, menusOn);
        test::SignedInFrame frame;
        test::AppUserElsewhere cy{frame.services.backend(), "cy@example.com"};
        test::AppUserElsewhere dee{frame.services.backend(), "dee@example.com"};
        const bool beaOwns = WorkspaceRole(role) == WorkspaceRole::owner;
        // As owner, Bea takes Ann's place and Ann stays out of the workspace. That leaves Bea, Cy
        // and Dee, three members; in the other rows Ann, Bea, Cy and Dee make four.
        test::AppUserElsewhere &owner = beaOwns ? frame.bea : frame.ann;
        const Workspace workspace = owner.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        QMap<QString, QString> whoIs{{owner.uid(), QStringLiteral("owner")}};
        if (!beaOwns)
            frame.bea.joinOnInvitation(frame.clock, owner, workspace);
        cy.joinOnInvitation(frame.clock, owner, workspace);
        dee.joinOnInvitation(frame.clock, owner, workspace);
        // When Bea owns the workspace this writes the same word again under the same key.
        // Otherwise she becomes "viewer", a word no row of the table expects, so a menu on her own
        // row would fail the comparison below.
        whoIs.insert(frame.bea.uid(), beaOwns ? QStringLiteral("owner") : QStringLiteral("viewer"));
        whoIs.insert(cy.uid(), QStringLiteral("admin"));
        whoIs.insert(dee.uid(), QStringLiteral("member"));

        // (Roles change through the backend's functions, which are called signed in.)
        QVERIFY(frame.start(QSize(1000, 800)));
        setRole(frame, owner, workspace, cy, WorkspaceRole::admin);
        // Joining on an invitation makes a plain member, so only the admin row needs this extra
        // step; in the member row Bea stays as she joined.
        if (WorkspaceRole(role) == WorkspaceRole::admin)
            setRole(frame, owner, workspace, frame.bea, WorkspaceRole::admin);
        frame.settle();
        WorkspaceSettingsScreen *screen = openSettings(frame);
        QVERIFY(screen);
        // The members arrive after the page has opened, so the count and Cy's new role are waited
        // for. Once both are there, the checks that follow can compare at once.
        QTRY_COMPARE(memberCount(screen), beaOwns ? 3 : 4);
        QTRY_COMPARE(roleShown(screen, cy.uid()), QStringLiteral("Admin"));
        QCOMPARE(screen->membersHeader()->accessibleName(),
                 QStringLiteral("Members · ") + QString::number(beaOwns ? 3 : 4));

        WorkspaceDetailsSection *details = screen->details();
        // A control the role may not use is not created at all, as opposed to being hidden or
        // disabled, so the checks compare pointers with null.
        QCOMPARE(details->nameField() != nullptr, editsDetails);
        QCOMPARE(details->photoEditor()->badge() != nullptr, editsDetails);
        // The name is shown either in an editable field or as plain text. The two checks have
        // opposite expectations, so having both or neither fails.
        QCOMPARE(details->nameText() != nullptr, !editsDetails);
        if (!editsDetails)
            QCOMPARE(details->nameText()->text(), QStringLiteral("Harbour"));
        QCOMPARE(screen->invites() != nullptr, invites);
        // The listener has to match the section: a member has no invitation list on the page and
        // must not subscribe to one either.
        QCOMPARE(screen->listenedInvites().has_value(), invites);
        QCOMPARE(screen->leaveButton() != nullptr, dangerZone);

        QStringList withMenu;
        for (const MemberListRow &row : screen->memberModel()->rows())
            if (row.manageable)
                withMenu << whoIs.value(row.uid);
        // Rows come in the order of the list, by rank, while the table is alphabetical. Sorting
        // makes the comparison depend only on who has a menu: for an admin viewer that is Cy and
        // Dee, not the owner and not herself.
        withMenu.sort();
        QCOMPARE(withMenu, menusOn);
        // Owners first, then admins, then members; the viewer is marked.
        QCOMPARE(screen->memberModel()->row(0).role, WorkspaceRole::owner);
        // The expected title is built from the stored member's own label, so the test does not fix
        // which of name or e-mail the label uses.
        QCOMPARE(screen->memberModel()->row(rowOf(screen, frame.bea.uid())).title,
                 storedWorkspace(frame, workspace).members.find(frame.bea.uid())->displayLabel()
                     + QStringLiteral(" (You)"));
        if (!invites) // nobody listened to invitations the rules would not show
            QCOMPARE(frame.session().workspaceStore().activeWorkspaceInvites.peek().size(), std::size_t(0));
    }

    // A painted row: every part inside the row, none over another, lines in order, the
    // height the one the list reserves.
    void memberRowsLayOutWithoutOverlap_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("manageable");
        QTest::addColumn<int>("width");
        const QString longName = QStringLiteral("Maximiliana Theodora Featherstonehaugh-Cholmondeley of the Harbour");
        // An empty string means that the row lacks that part. The rows go from the fewest parts to
        // all of them, then repeat the extremes with long texts at half the width, where the title
        // is most likely to run into the chip.
        QTest::newRow("name only") << "Ann" << "" << "" << "" << int(WorkspaceRole::owner) << false << 640;
        QTest::newRow("e-mail") << "Ann" << "ann@example.com" << "" << "" << int(WorkspaceRole::admin) << true << 640;
        QTest::newRow("all lines") << "Ann" << "ann@example.com" << "On leave" << "🌴" << int(WorkspaceRole::member)
                                   << true << 640;
        QTest::newRow("long, narrow") << longName << "a.very.long.address.of.someone@example.com"
                                      << "Reviewing the spring launch plans with the whole crew" << "🚢"
                                      << int(WorkspaceRole::member) << true << 320;
        QTest::newRow("long, no menu") << longName << "" << "" << "🚢" << int(WorkspaceRole::owner) << false << 320;
    }
    // Checks the geometry functions alone, without a list or a painter, so a failure here points
    // at memberRowHeight or memberRowLayout.
    void memberRowsLayOutWithoutOverlap()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, status);
        QFETCH(QString, emoji);
        QFETCH(int, role);
        QFETCH(bool, manageable);
        QFETCH(int, width);
        MemberListRow row;
        row.uid = QStringLiteral("u1");
        row.title = name;
        row.email = email;
        row.statusText = status;
        row.emoji = emoji;
        row.role = WorkspaceRole(role);
        row.manageable = manageable;
        // The row starts at y 100 and not at 0, so a layout that forgets the offset of its
        // rectangle falls outside the box. The height comes from the row itself, which ties the
        // two functions together.
        const QRect rect(0, 100, width, memberRowHeight(row));
        const MemberRowLayout layout = memberRowLayout(row, rect);
        const QRectF box(rect);
        // Avatar, title and chip belong to every row; the other parts are added only when the row
        // has them, because their rectangles are not meant to be checked otherwise.
        QList<QRectF> parts{layout.avatar, layout.title, layout.chip};
        if (!emoji.isEmpty())
            parts << layout.emoji;
        if (!email.isEmpty())
            parts << layout.email;
        if (!status.isEmpty())
            parts << layout.status;
        if (manageable)
            parts << layout.menu;
        for (const QRectF &part : parts)
            QVERIFY2(box.contains(part), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(part.x()).arg(part.y())
                                                        .arg(part.width()).arg(part.height())));
        // Each pair is compared once. With all lines and a menu there are 7 parts and so 21 pairs;
        // a row with only a name has 3 parts and 3 pairs. Rectangles that merely share an edge do
        // not intersect.
        for (qsizetype i = 0; i < parts.size(); ++i)
            for (qsizetype j = i + 1; j < parts.size(); ++j)
                QVERIFY2(!parts[i].intersects(parts[j]), qPrintable(QStringLiteral("parts %1 and %2").arg(i).arg(j)));
        QCOMPARE(layout.menu.isEmpty(), !manageable);
        if (!email.isEmpty())
            QVERIFY(layout.email.top() >= layout.title.bottom());
        // The status follows the e-mail when there is one and moves up to follow the title when
        // there is none, so the line to compare with is chosen here.
        if (!status.isEmpty())
            QVERIFY(layout.status.top() >= (email.isEmpty() ? layout.title : layout.email).bottom());
        if (manageable)
            QVERIFY(layout.chip.right() <= layout.menu.left());
        // With the check above this fixes the order from left to right as title, chip, menu. For a
        // QRectF the right edge is x plus width, so equal values mean touching, not overlapping.
        QVERIFY(layout.title.right() <= layout.chip.left());
    }

    // Follows one page through promotion, demotion and removal, with Bea as owner. The steps build
    // on each other: Ann must be an admin before she can be demoted, and Cy must survive the
    // cancelled removal for the confirmed one.
    void administratorsChangeRolesAndRemoveMembers()
    {
        test::SignedInFrame frame;
        test::AppUserElsewhere cy{frame.services.backend(), "cy@example.com"};
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.ann.joinOnInvitation(frame.clock, frame.bea, workspace);
        cy.joinOnInvitation(frame.clock, frame.bea, workspace);
        QVERIFY(frame.start(QSize(1000, 800)));
        WorkspaceSettingsScreen *screen = openSettings(frame);
        QTRY_COMPARE(memberCount(screen), 3);
        // Every change below reaches the list as row moves, insertions and removals.
        QAbstractItemModelTester tester(screen->memberModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The tester accepts a reset as a valid change, so resets are counted separately and must
        // still be 0 at the end.
        QSignalSpy resets(screen->memberModel(), &QAbstractItemModel::modelReset);
        QCOMPARE(menuTexts(frame, screen, frame.ann.uid()),
                 (QStringList{"Make admin", "Remove from workspace"}));
        // The keyboard opens the same menu on the current row.
        MemberListView *list = screen->memberList();
        list->setFocus();
        list->setCurrentIndex(screen->memberModel()->index(rowOf(screen, frame.ann.uid())));
        // Shift+F10 is the usual key for a context menu. It acts on the current row, which is why
        // Ann's index is made current first.
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(list->openMenu());
        QCOMPARE(list->openMenu()->actions().size(), 2);
        // The menu is closed and the frame settled so that the next helper call opens a fresh one
        // with its click.
        list->openMenu()->close();
        frame.settle(50ms);

        QVERIFY(chooseFromMenu(frame, screen, frame.ann.uid(), QStringLiteral("Make admin")));
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("ann@example.com is now Admin")));
        QCOMPARE(storedWorkspace(frame, workspace).members.find(frame.ann.uid())->role, WorkspaceRole::admin);
        // The stored role is right as soon as the call has finished, but the chip changes only
        // when the update comes back to the list, so this check waits where the one above does
        // not.
        QTRY_COMPARE(roleShown(screen, frame.ann.uid()), QStringLiteral("Admin"));
        QCOMPARE(menuTexts(frame, screen, frame.ann.uid()),
                 (QStringList{"Revoke admin", "Remove from workspace"}));

        QVERIFY(chooseFromMenu(frame, screen, frame.ann.uid(), QStringLiteral("Revoke admin")));
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("ann@example.com is now Member")));
        QTRY_COMPARE(roleShown(screen, frame.ann.uid()), QStringLiteral("Member"));

        // Removing asks first; cancelling keeps the member.
        QVERIFY(chooseFromMenu(frame, screen, cy.uid(), QStringLiteral("Remove from workspace")));
        QVERIFY(overlayTexts(frame).contains(QStringLiteral("Remove member?")));
        QVERIFY(overlayTexts(frame).contains(QStringLiteral("cy@example.com will lose access to this workspace.")));
        QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        frame.settle();
        // Checks the backend and not the list: a row still on screen could simply be late in
        // disappearing.
        QVERIFY(storedWorkspace(frame, workspace).members.contains(cy.uid()));
        QVERIFY(chooseFromMenu(frame, screen, cy.uid(), QStringLiteral("Remove from workspace")));
        confirmOverlay(frame);
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Member removed")));
        QVERIFY(!storedWorkspace(frame, workspace).members.contains(cy.uid()));
        QTRY_COMPARE(memberCount(screen), 2);
        QCOMPARE(rowOf(screen, cy.uid()), -1);
        QCOMPARE(resets.count(), 0);
    }

    void anAdminCannotDemoteAnotherAdmin()
    {
        // The menu is offered as for any member who is no owner; the backend allows role changes
        // only downwards in rank, so the change fails and says so.
        test::SignedInFrame frame;
        test::AppUserElsewhere cy{frame.services.backend(), "cy@example.com"};
        const Workspace workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        cy.joinOnInvitation(frame.clock, frame.ann, workspace);
        QVERIFY(frame.start(QSize(1000, 800)));
        // Ann, the owner, raises both, so Bea and Cy hold equal rank when Bea tries the change.
        setRole(frame, frame.ann, workspace, frame.bea, WorkspaceRole::admin);
        setRole(frame, frame.ann, workspace, cy, WorkspaceRole::admin);
        frame.settle();
        WorkspaceSettingsScreen *screen = openSettings(frame);
        QTRY_COMPARE(memberCount(screen), 3);
        // The menu on Cy's row shows that the page has caught up with Bea's new role. The test for
        // a row comes first because rowOf gives -1 for a missing member, which is no valid
        // argument for row().
        QTRY_VERIFY(rowOf(screen, cy.uid()) >= 0 && screen->memberModel()->row(rowOf(screen, cy.uid())).manageable);
        QVERIFY(chooseFromMenu(frame, screen, cy.uid(), QStringLiteral("Revoke admin")));
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Update failed")));
        QVERIFY(frame.sounds().contains(QStringLiteral("assets/audio/fail.wav")));
        // A refused change must leave the record as it was, so the message and the sound are not
        // enough by themselves.
        QCOMPARE(storedWorkspace(frame, workspace).members.find(cy.uid())->role, WorkspaceRole::admin);
    }

    // Goes through the three stages an address passes: the form's own check, the check against the
    // members and the pending invitations, and the write. Return in the field and the button take
    // the same path.
    void administratorsInviteByEmail()
    {
        test::SignedInFrame frame;
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.ann.joinOnInvitation(frame.clock, frame.bea, workspace);
        QVERIFY(frame.start(QSize(1000, 800)));
        WorkspaceSettingsScreen *screen = openSettings(frame);
        InvitesSection *invites = screen->invites();
        QVERIFY(invites);
        QTRY_VERIFY(invites->emptyText()->isVisible());
        QCOMPARE(invites->emptyText()->text(), QStringLiteral("No pending invites"));

        // These are stopped by the form and reported beside the field. Blanks count as no address;
        // the others lack a dot in the domain, hold a space, or hold two at signs.
        const QList<std::pair<QString, QString>> refusedInForm{
            {QStringLiteral("   "), QStringLiteral("Enter an email")},
            {QStringLiteral("cy@example"), QStringLiteral("Enter a valid email")},
            {QStringLiteral("c y@example.com"), QStringLiteral("Enter a valid email")},
            {QStringLiteral("cy@@example.com"), QStringLiteral("Enter a valid email")}};
        for (const auto &[typed, error] : refusedInForm) {
            invites->emailField()->setText(typed);
            QTest::mouseClick(invites->inviteButton(), Qt::LeftButton);
            frame.settle();
            QVERIFY2(invites->emailError()->isVisible(), qPrintable(typed));
            QCOMPARE(invites->emailError()->text(), error);
        }
        // These are well formed, so the error by the field has to disappear and the snack bar
        // answers instead. Both match a member only when blanks at the ends and the case of
        // letters are ignored.
        const QList<std::pair<QString, QString>> refused{
            {QStringLiteral("  BEA@Example.com "), QStringLiteral("You're already in this workspace")},
            {QStringLiteral("Ann@example.com"), QStringLiteral("That person is already a member")}};
        for (const auto &[typed, message] : refused) {
            invites->emailField()->setText(typed);
            QTest::mouseClick(invites->inviteButton(), Qt::LeftButton);
            frame.settle();
            QVERIFY(!invites->emailError()->isVisible());
            QCOMPARE(frame.snackBar(), std::optional<QString>(message));
        }

        // The message repeats the address as typed, less the outer blanks, while the record and
        // its id hold it in lower case.
        invites->emailField()->setText(QStringLiteral(" Cy@Example.com "));
        QTest::keyClick(invites->emailField(), Qt::Key_Return);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Invite sent to Cy@Example.com")));
        QCOMPARE(invites->emailField()->text(), QString());
        // The id is made of the workspace id, an underscore and the lower-case address, so one
        // workspace can hold only one invitation for an address.
        const auto stored =
            frame.services.backend().stored("workspaceInvites/" + workspace.id.toStdString() + "_cy@example.com");
        QVERIFY(stored);
        const WorkspaceInvite invite = records::fromJson<WorkspaceInvite>(*stored);
        QCOMPARE(invite.email, QStringLiteral("cy@example.com"));
        QCOMPARE(invite.invitedByUid, frame.bea.uid());
        QCOMPARE(invite.invitedByName, std::optional<QString>(frame.bea.email())); // no name card: the e-mail
        QCOMPARE(invite.workspaceName, QStringLiteral("Harbour"));
        QTRY_COMPARE(invites->pendingEmails(), QStringList{"cy@example.com"});
        QVERIFY(!invites->emptyText()->isVisible());

        // The spelling differs from the first invitation in case and blanks, so the refusal proves
        // that pending invitations are compared in the same reduced form.
        invites->emailField()->setText(QStringLiteral("  CY@example.COM"));
        QTest::mouseClick(invites->inviteButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("An invite is already pending for that email")));

        QTest::mouseClick(invites->revokeButton(QStringLiteral("cy@example.com")), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Invite revoked")));
        QTRY_VERIFY(invites->pendingEmails().isEmpty());
        QVERIFY(invites->emptyText()->isVisible());

        // Leaving the page stops listening.
        frame.router().pop();
        frame.settle();
        // The page may be deleted some time after it has left the router, so its disappearance
        // from the object tree is waited for.
        QTRY_VERIFY(!frame.app->findChild<WorkspaceSettingsScreen *>());
    }

    void aMemberLeaves()
    {
        test::SignedInFrame frame;
        // Bea needs a second workspace, so that one remains to become active after she has left
        // the other.
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Mine"));
        const Workspace harbour = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, harbour);
        QVERIFY(frame.start(QSize(1000, 800)));
        WorkspaceStore &store = frame.session().workspaceStore();
        QTRY_COMPARE(store.workspaces.peek().size(), std::size_t(2));
        // Picks Harbour by its id, because the settings page works on the active workspace and
        // nothing here relies on the order of the list.
        for (const Workspace &workspace : store.workspaces.peek())
            if (workspace.id == harbour.id)
                store.setActiveWorkspace(workspace);
        WorkspaceSettingsScreen *screen = openSettings(frame);
        QVERIFY(screen->leaveButton());
        QTest::mouseClick(screen->leaveButton(), Qt::LeftButton);
        frame.settle();
        QVERIFY(overlayTexts(frame).contains(QStringLiteral("Leave workspace?")));
        QVERIFY(overlayTexts(frame).contains(QStringLiteral("You will lose access to \"Harbour\".")));
        confirmOverlay(frame);
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("You left the workspace")));
        // The page belongs to a workspace she can no longer open, so leaving it also moves the
        // router to the messages.
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
        QVERIFY(!storedWorkspace(frame, harbour).members.contains(frame.bea.uid()));
        QTRY_COMPARE(store.workspaces.peek().size(), std::size_t(1));
        // Once Harbour is gone from the store's list, the active workspace must be the one that
        // remains.
        QCOMPARE(store.activeWorkspace.peek()->name, QStringLiteral("Mine"));
    }

    void theDetailsFormFollowsAWorkspaceSwitch()
    {
        test::SignedInFrame frame;
        const Workspace first = frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        const Workspace second = frame.bea.createWorkspace(frame.clock, QStringLiteral("Second"));
        QVERIFY(frame.start(QSize(1000, 800)));
        WorkspaceStore &store = frame.session().workspaceStore();
        QTRY_COMPARE(store.workspaces.peek().size(), std::size_t(2));
        // The test takes index 0 for the first workspace created and index 1 for the second; the
        // name check just after opening the page confirms the first of these.
        store.setActiveWorkspace(store.workspaces.peek()[0]);
        WorkspaceSettingsScreen *screen = openSettings(frame);
        QCOMPARE(screen->details()->nameField()->text(), QStringLiteral("First"));

        // A blank name is refused; a description of blanks clears it.
        screen->details()->nameField()->setText(QStringLiteral("   "));
        QTest::mouseClick(screen->details()->saveButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Workspace name cannot be empty")));
        screen->details()->nameField()->setText(QStringLiteral(" First Team "));
        screen->details()->descriptionField()->setPlainText(QStringLiteral("   "));
        QTest::mouseClick(screen->details()->saveButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Workspace updated")));
        QCOMPARE(storedWorkspace(frame, first).name, QStringLiteral("First Team"));
        // Blanks are stored as no description at all, not as an empty string. The name above is
        // trimmed in the same save, from " First Team " to "First Team".
        QCOMPARE(storedWorkspace(frame, first).description, std::nullopt);

        // Text typed for the first workspace stays with it when the second becomes active.
        screen->details()->nameField()->setText(QStringLiteral("Typed for the first"));
        screen->details()->descriptionField()->setPlainText(QStringLiteral("Also for the first"));
        store.setActiveWorkspace(store.workspaces.peek()[1]);
        frame.settle();
        QCOMPARE(screen->details()->workspaceId(), second.id);
        QCOMPARE(screen->details()->nameField()->text(), QStringLiteral("Second"));
        QCOMPARE(screen->details()->descriptionField()->toPlainText(), QString());
        // Saving right after the switch is the real proof: had the typed text or the old workspace
        // id been kept, one of the two stored names would now be wrong.
        QTest::mouseClick(screen->details()->saveButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(storedWorkspace(frame, second).name, QStringLiteral("Second"));
        QCOMPARE(storedWorkspace(frame, first).name, QStringLiteral("First Team"));

        // A newer copy of the same workspace leaves what is being typed alone.
        screen->details()->nameField()->setText(QStringLiteral("Half typed"));
        // The update comes from outside the page and concerns the workspace being edited. The id
        // is unchanged, so the form must not refill its fields as it does on a switch.
        test::drive(frame.clock, frame.bea.workspaces.updateDetails(second.id, QStringLiteral("Renamed elsewhere"),
                                                                    QStringLiteral("New words")));
        frame.settle();
        QCOMPARE(screen->details()->nameField()->text(), QStringLiteral("Half typed"));
    }

    // Adds a photo and takes it away again through the same badge. Without a photo the click leads
    // to the file picker, and with one it leads to an overlay that offers the removal.
    void administratorsChangeTheWorkspacePhoto()
    {
        test::SignedInFrame frame;
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        QVERIFY(frame.start(QSize(1000, 800)));
        WorkspaceSettingsScreen *screen = openSettings(frame);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = frame.services.dir.filePath(QStringLiteral("logo.png"));
        image.save(path);
        // The answer is queued before the click, because the scripted picker stands in for the
        // file dialog and has to have a path ready when it is asked.
        test::ScriptedMediaPicker::instance()->answers.push_back({path});
        QTest::mouseClick(screen->details()->photoEditor()->badge(), Qt::LeftButton);
        // The upload and the write go through the backend: on a busy machine they take a while.
        QTRY_COMPARE_WITH_TIMEOUT(frame.snackBar(), std::optional<QString>(QStringLiteral("Workspace photo updated")),
                                  20000);
        const std::optional<QString> url = storedWorkspace(frame, workspace).photoUrl;
        QVERIFY(url && !url->isEmpty());
        // The end of the upload state is waited for separately, as the message may show before the
        // editor has left that state.
        QTRY_VERIFY(!screen->details()->photoEditor()->isUploading());
        // The badge offers removal once the section has heard of the new photo (a live update
        // that can come late on a busy machine).
        QTRY_VERIFY_WITH_TIMEOUT(screen->details()->workspace().photoUrl == url, 20000);

        QTest::mouseClick(screen->details()->photoEditor()->badge(), Qt::LeftButton);
        // The overlay is tested before it is searched, since this expression is evaluated
        // repeatedly and may run before there is one.
        QTRY_VERIFY_WITH_TIMEOUT(
            frame.overlay() && frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("removePhoto")), 20000);
        QTest::mouseClick(frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("removePhoto")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(frame.snackBar(), std::optional<QString>(QStringLiteral("Workspace photo removed")),
                                  20000);
        // Removal clears the field entirely; an empty address would not pass here.
        QCOMPARE(storedWorkspace(frame, workspace).photoUrl, std::nullopt);
    }
};

// The class is declared in a .cpp file, so its meta-object code comes from the .moc file included
// at the very end and has to follow the class.
VELTRANA_WIDGET_TEST(WorkspaceSettingsTest);

} // namespace veltrana

#include "workspace_settings_test.moc"
