// The profile page with the status dialog, editing the profile (names, bio, photo) and the
// theme page, signed in over an in-process backend with the access rules on.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/core/models/name_card.h"
#include "app/core/models/profile_card.h"
#include "app/screens/settings/edit_profile_screen.h"
#include "app/screens/settings/profile_screen.h"
#include "app/screens/settings/settings_widgets.h"
#include "app/screens/settings/theme_screen.h"
#include "app/shell/root/app_store.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/session_preferences.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/theme.h"
#include "backend/common/object_path.h"
#endif

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Goes to the page through the router, lets pending work finish, then looks the page up in the
// app's widget tree. Null comes back when no such page was built, so tests that use the result
// check it. The page belongs to the app, and the pointer dies with it.
ProfileScreen *openProfile(test::SignedInFrame &frame)
{
    frame.router().go(QStringLiteral("/profile"));
    frame.settle();
    return frame.app->findChild<ProfileScreen *>();
}

// Null both when no overlay is open and when the open one holds something else. Tests ask again
// after each reopening instead of keeping the pointer, which belongs to a dialog already closed.
StatusDialog *statusDialog(test::SignedInFrame &frame)
{
    return frame.overlay() ? qobject_cast<StatusDialog *>(frame.overlay()->content()) : nullptr;
}

// Bea's own entry in the workspace as stored.
WorkspaceMember storedEntry(test::SignedInFrame &frame, const Workspace &workspace)
{
    // Reads the document held by the backend, not the client's store, so a test sees what was
    // really written. The workspace must exist and Bea must be a member, since both results are
    // dereferenced unchecked.
    const auto stored = frame.services.backend().stored("workspaces/" + workspace.id.toStdString());
    const Workspace read = records::fromJson<Workspace>(*stored);
    return *read.members.find(frame.bea.uid());
}

std::optional<ProfileCard> storedCard(test::SignedInFrame &frame)
{
    // Empty in two cases: no account document yet, or a document without a card. A test that
    // dereferences the result needs a card stored beforehand.
    const auto stored = frame.services.backend().stored("users/" + frame.bea.client.uid);
    return stored ? records::fromJson<UserAccount>(*stored).profileCard : std::nullopt;
}

// A picture file in the test's folder, for the scripted picker.
QString pictureFile(test::SignedInFrame &frame, const QString &name, QColor color)
{
    // Square on purpose: 64 by 64 gives the aspect ratio 1.0 that the photo test expects. QImage
    // leaves new pixels uninitialised, so the fill comes before the save, and save takes the file
    // format from the suffix of the name.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = frame.services.dir.filePath(name);
    image.save(path);
    return path;
}

bool objectExists(test::SignedInFrame &frame, const QString &path)
{
    // Asks the object store itself, which tells a deleted file apart from one that has merely lost
    // its reference in the profile card.
    return frame.services.backend().objects().find(backend::ObjectPath::parse(path.toStdString())).has_value();
}

} // namespace

// Tests that need the running program each build their own SignedInFrame, create workspaces as Bea
// before frame.start, and then click through the pages. Results are read in two places, on the
// page and in the backend's stored documents. settle() follows an action before its result is
// read, and the QTRY_ macros wait for what may arrive later still.
class ProfileScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void expiryFollowsTheClearAfterChoice_data()
    {
        // The choice travels as a plain int and is cast back to ClearAfter in the test. An invalid
        // QDateTime in the expiry column stands for "no expiry".
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expiry");
        const QDateTime noon(QDate(2026, 3, 4), QTime(12, 0), Qt::LocalTime);
        // Half a minute past 23:59:00, the moment at which "Today" ends, so the expected expiry is
        // this time minus 30 seconds.
        const QDateTime lateNight(QDate(2026, 3, 4), QTime(23, 59, 30), Qt::LocalTime);
        QTest::newRow("never") << int(ClearAfter::dontClear) << "Don't clear" << noon << QDateTime();
        // Counted from the given time, not rounded to the clock: 12:00 plus 1800 seconds is 12:30.
        QTest::newRow("30 minutes") << int(ClearAfter::thirtyMinutes) << "30 minutes" << noon << noon.addSecs(1800);
        QTest::newRow("1 hour") << int(ClearAfter::oneHour) << "1 hour" << noon << noon.addSecs(3600);
        QTest::newRow("4 hours") << int(ClearAfter::fourHours) << "4 hours" << noon << noon.addSecs(14400);
        // "Today" ends at 23:59:00 local time on the date of the given time, however many hours
        // that leaves; from noon it is 11 hours and 59 minutes.
        QTest::newRow("today") << int(ClearAfter::today) << "Today" << noon
                               << QDateTime(QDate(2026, 3, 4), QTime(23, 59), Qt::LocalTime);
        // Late in the day "Today" lies in the past already: the status shows nowhere.
        QTest::newRow("today, past") << int(ClearAfter::today) << "Today" << lateNight << lateNight.addSecs(-30);
        // Seven days from now, not the end of the calendar week: 4 March at noon gives 11 March at
        // noon. addDays keeps the local time of day, so where the clocks change in between the
        // span is not exactly 168 hours.
        QTest::newRow("this week") << int(ClearAfter::thisWeek) << "This week" << noon << noon.addDays(7);
    }
    void expiryFollowsTheClearAfterChoice()
    {
        // QFETCH finds its column by the variable's name and type, so these four must stay in step
        // with the addColumn calls.
        QFETCH(int, choice);
        QFETCH(QString, label);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expiry);
        QCOMPARE(clearAfterLabel(ClearAfter(choice)), label);
        const std::optional<QDateTime> got = expiryFrom(ClearAfter(choice), now);
        // An empty optional has to pair with the invalid date of the "never" row; only when there
        // is a value are the instants compared, in milliseconds.
        QCOMPARE(got.has_value(), expiry.isValid());
        if (got)
            QCOMPARE(got->toMSecsSinceEpoch(), expiry.toMSecsSinceEpoch());
    }

    // Keeps one page open while the account gains a card, so the labels have to follow the change
    // without the page being opened again.
    void theProfileShowsTheCardAndFollowsTheAccount()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        QVERIFY(frame.start(QSize(1000, 800)));
        ProfileScreen *screen = openProfile(frame);
        // Setup check for everything below: the lookup gives null if the route did not build the
        // page.
        QVERIFY(screen);
        // Without a name card: the invitation to set one up, no "@" line, no "About".
        QCOMPARE(screen->nameLabel()->text(), QStringLiteral("Set up your profile"));
        // isVisible() is also false when a parent is hidden, so these negative checks mean
        // something only because the window is shown; the same labels are checked as visible
        // further down.
        QVERIFY(!screen->nicknameLabel()->isVisible());
        QVERIFY(!screen->aboutCard()->isVisible());
        QCOMPARE(screen->emailLabel()->text(), frame.bea.email());
        QCOMPARE(screen->statusLabel()->text(), QStringLiteral("No status set"));
        QVERIFY(!screen->clearStatusButton()->isVisible());
        QVERIFY(qobject_cast<IconButton *>(screen->clearStatusButton())); // the kit's icon button
        QCOMPARE(screen->editStatusButton()->text(), QStringLiteral("Set"));

        // Works on a copy of the signed-in user: the card is put into the copy and the copy is
        // handed to the store, with profileCard named as the changed field. The page learns of it
        // through the store.
        UserAccount account = *frame.app->authStore()->session.peek()->user;
        ProfileCard card;
        // The heading joins first name and surname to "Bea Lund", while the preferred display name
        // goes to the separate "@" line as "@bee".
        card.nameCard = NameCard(PersonNameCard{.firstName = QStringLiteral("Bea"), .surName = QStringLiteral("Lund"),
                                                .preferredDisplayName = QStringLiteral("bee")});
        // The ampersand and the tags are there to show whether the page would treat a bio as
        // markup.
        card.bio = QStringLiteral("Harbour pilot & <b>sailor</b>");
        account.profileCard = card;
        test::drive(frame.clock, frame.app->authStore()->attemptUpdateUser(account, {backend::FieldPath("profileCard")}));
        QTRY_COMPARE(screen->nameLabel()->text(), QStringLiteral("Bea Lund"));
        QVERIFY(screen->nicknameLabel()->isVisible());
        QCOMPARE(screen->nicknameLabel()->text(), QStringLiteral("@bee"));
        QVERIFY(screen->aboutCard()->isVisible());
        QCOMPARE(screen->bioLabel()->text(), QStringLiteral("Harbour pilot & <b>sailor</b>"));
        // text() returns the raw string whichever format the label uses, so the comparison above
        // cannot show whether the tags are rendered. Under Qt's automatic format "<b>sailor</b>"
        // would appear in bold; plain text shows it as typed.
        QCOMPARE(screen->bioLabel()->textFormat(), Qt::PlainText);

        // The actions open their pages.
        const QList<std::pair<QPushButton *, QString>> actions{
            {screen->editProfileButton(), QStringLiteral("/profile/edit")},
            {screen->themeButton(), QStringLiteral("/profile/theme")},
            {screen->notificationsButton(), QStringLiteral("/profile/notifications")},
            {screen->connectedAppsButton(), QStringLiteral("/profile/connections")}};
        // The buttons were collected once, before the loop, so the profile page has to outlive
        // each page it opens. Every round returns to /profile first, so that the click lands on
        // the page in view.
        for (const auto &[button, location] : actions) {
            frame.router().go(QStringLiteral("/profile"));
            frame.settle();
            QTest::mouseClick(button, Qt::LeftButton);
            frame.settle();
            QCOMPARE(frame.router().location(), location);
        }
    }

    // Walks one status through its whole life: preset with an expiry, expiry by the clock, emoji
    // alone, cancel, saving empty, and the clear button. Each step starts from the state the one
    // before it left, so their order matters.
    void aStatusGoesToEveryWorkspaceAndClearsOnTime()
    {
        test::SignedInFrame frame;
        const Workspace first = frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        const Workspace second = frame.bea.createWorkspace(frame.clock, QStringLiteral("Second"));
        QVERIFY(frame.start(QSize(1000, 800)));
        ProfileScreen *screen = openProfile(frame);

        QTest::mouseClick(screen->editStatusButton(), Qt::LeftButton);
        frame.settle();
        StatusDialog *dialog = statusDialog(frame);
        QVERIFY(dialog);
        QCOMPARE(dialog->presetChips().size(), 6);
        QCOMPARE(dialog->clearAfterBox()->currentText(), QStringLiteral("Don't clear"));
        // A preset fills both fields in one click but stores nothing yet; the write comes with the
        // save button below.
        QTest::mouseClick(dialog->presetChips()[0], Qt::LeftButton);
        QCOMPARE(dialog->emojiField()->text(), QStringLiteral("📅"));
        QCOMPARE(dialog->textField()->text(), QStringLiteral("In a meeting"));
        dialog->clearAfterBox()->setCurrentIndex(1); // 30 minutes
        // Taken right before the click, because the stored expiry is compared to the millisecond
        // with this time plus 1800 seconds. Moving the clock between this line and the save would
        // break the match.
        const QDateTime setAt = nowForRecord();
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Status updated")));
        QVERIFY(frame.sounds().contains(QStringLiteral("assets/audio/success.wav")));
        // A status is kept in the member entry of each workspace, not once in the account, so one
        // save has to reach both documents.
        for (const Workspace &workspace : {first, second}) {
            const WorkspaceMember entry = storedEntry(frame, workspace);
            QVERIFY(entry.status);
            QCOMPARE(entry.status->text, std::optional<QString>(QStringLiteral("In a meeting")));
            QCOMPARE(entry.status->expiresAt->toMSecsSinceEpoch(), setAt.addSecs(1800).toMSecsSinceEpoch());
        }
        // The line on the page is the emoji, a space and the text. It follows the stored entry and
        // may arrive after the snack bar, hence the waiting comparison.
        QTRY_COMPARE(screen->statusLabel()->text(), QStringLiteral("📅 In a meeting"));
        QVERIFY(screen->clearStatusButton()->isVisible());
        QCOMPARE(screen->editStatusButton()->text(), QStringLiteral("Edit"));

        // Half an hour later the status has gone from the page, with nothing else happening.
        test::advance(frame.clock, 29min);
        // 29 of the 30 minutes have passed, so the status must still stand.
        QCOMPARE(screen->statusLabel()->text(), QStringLiteral("📅 In a meeting"));
        // Brings the total to 30 minutes and 1 second, just beyond the expiry. The comparison
        // after it does not wait, so the page must have dropped the status by the time the clock
        // has been advanced.
        test::advance(frame.clock, 1min + 1s);
        QCOMPARE(screen->statusLabel()->text(), QStringLiteral("No status set"));
        QVERIFY(!screen->clearStatusButton()->isVisible());

        // An emoji alone is a status; reopening starts at "Don't clear" and saving drops the expiry.
        QTest::mouseClick(screen->editStatusButton(), Qt::LeftButton);
        frame.settle();
        // The dialog was opened anew, so the earlier pointer no longer serves.
        dialog = statusDialog(frame);
        // Both fields are trimmed on saving: " 🎯 " is kept as "🎯", and the three spaces in the
        // text count as no text, which is checked below as an empty optional and not an empty
        // string.
        dialog->emojiField()->setText(QStringLiteral(" 🎯 "));
        dialog->textField()->setText(QStringLiteral("   "));
        // Gives this status an expiry, so that the next save has one to drop.
        dialog->clearAfterBox()->setCurrentIndex(5);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        frame.settle();
        QTRY_COMPARE(screen->statusLabel()->text(), QStringLiteral("🎯"));
        QTest::mouseClick(screen->editStatusButton(), Qt::LeftButton);
        frame.settle();
        dialog = statusDialog(frame);
        // Reopening brings back the emoji but not the chosen duration. Saving an untouched dialog
        // therefore turns a status that would expire into one that stays.
        QCOMPARE(dialog->emojiField()->text(), QStringLiteral("🎯"));
        QCOMPARE(dialog->clearAfterBox()->currentText(), QStringLiteral("Don't clear"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        frame.settle();
        // The wait is for the expiry alone to go. The status itself has to remain throughout,
        // since it is dereferenced on each try.
        QTRY_VERIFY(!storedEntry(frame, first).status->expiresAt.has_value());
        QCOMPARE(storedEntry(frame, first).status->text, std::nullopt);

        // Cancel changes nothing; saving both fields empty clears, as the clear button does.
        QTest::mouseClick(screen->editStatusButton(), Qt::LeftButton);
        frame.settle();
        QTest::mouseClick(statusDialog(frame)->cancelButton(), Qt::LeftButton);
        frame.settle();
        // Read from the second workspace, so the cancelled dialog is seen to have left the stored
        // status alone there.
        QVERIFY(storedEntry(frame, second).status.has_value());
        QTest::mouseClick(screen->editStatusButton(), Qt::LeftButton);
        frame.settle();
        dialog = statusDialog(frame);
        // The text field is already blank after the emoji-only save, so emptying the emoji leaves
        // nothing in either field. That is treated as clearing: the member entries end up with no
        // status at all, not with an empty one.
        dialog->emojiField()->clear();
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Status cleared")));
        QCOMPARE(storedEntry(frame, first).status, std::nullopt);
        QCOMPARE(storedEntry(frame, second).status, std::nullopt);
        QTRY_COMPARE(screen->statusLabel()->text(), QStringLiteral("No status set"));

        // Sets a status through the store, past the dialog, to give the clear button something to
        // remove. This one has text without an emoji, the reverse of the case above.
        test::drive(frame.clock, frame.session().workspaceStore().updateMyMemberStatus(
                                     frame.bea.uid(), MemberStatus{.text = QStringLiteral("Away")}));
        QTRY_VERIFY(screen->clearStatusButton()->isVisible());
        // The clear button acts at once, with no dialog in between, and ends in the same message
        // and the same stored state as saving empty fields.
        QTest::mouseClick(screen->clearStatusButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Status cleared")));
        QCOMPARE(storedEntry(frame, second).status, std::nullopt);
    }

    // The dialog passes the overlong text on, so the refusal comes from the write. The page has to
    // turn that into a message and the failure sound instead of reporting success.
    void aFailedStatusWriteSaysSo()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        QVERIFY(frame.start(QSize(1000, 800)));
        ProfileScreen *screen = openProfile(frame);
        QTest::mouseClick(screen->editStatusButton(), Qt::LeftButton);
        frame.settle();
        // (a status text over the backend's bound)
        statusDialog(frame)->textField()->setText(QString(5000, QLatin1Char('x')));
        QTest::mouseClick(statusDialog(frame)->saveButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Could not update status")));
        QVERIFY(frame.sounds().contains(QStringLiteral("assets/audio/fail.wav")));
    }

    // Asks twice: the first question is cancelled and must leave the session as it was, the second
    // is confirmed and must end it.
    void signingOutAsksFirst()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        QVERIFY(frame.start(QSize(1000, 800)));
        ProfileScreen *screen = openProfile(frame);
        QTest::mouseClick(screen->signOutButton(), Qt::LeftButton);
        frame.settle();
        QVERIFY(frame.overlay());
        QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        // A full second passes before the check, so a sign-out begun in spite of the cancel would
        // have had time to show.
        frame.settle(1s);
        QCOMPARE(frame.app->root()->outcome(), RootGateOutcome::app);

        QTest::mouseClick(screen->signOutButton(), Qt::LeftButton);
        frame.settle();
        // Gathers the text of every label in the overlay, so title and message are found whatever
        // their order or object names.
        const QList<QLabel *> texts = frame.overlay()->findChildren<QLabel *>();
        QStringList shown;
        for (const QLabel *label : texts)
            shown << label->text();
        QVERIFY(shown.contains(QStringLiteral("Sign out?")));
        QVERIFY(shown.contains(QStringLiteral("You can sign back in any time.")));
        QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        // Waits for the root to reach the sign-in page. The profile page belonged to the signed-in
        // part of the app, so its pointer is not used after this.
        QVERIFY(test::reachOutcome(*frame.app, frame.clock, RootGateOutcome::signIn));
        QVERIFY(!frame.snackBar());
    }

    // Sign-out clears the preferences, unsent drafts with them: the question says so first.
    void signingOutTellsOfUnsentDrafts_data()
    {
        // A row gives the drafts to store and the exact sentence the question must then show.
        QTest::addColumn<QStringList>("drafts");
        QTest::addColumn<QString>("message");
        QTest::newRow("one") << QStringList{"half a thought"}
                             << "You can sign back in any time. Your unsent draft will be discarded.";
        // Three drafts are stored but the message says 2, because a draft of blanks is not
        // counted. The row above covers the singular wording, which leaves the number out.
        QTest::newRow("two and a blank one") << QStringList{"first", "second", "   "}
                                             << "You can sign back in any time. Your 2 unsent drafts will be discarded.";
    }
    void signingOutTellsOfUnsentDrafts()
    {
        QFETCH(QStringList, drafts);
        QFETCH(QString, message);
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        QVERIFY(frame.start(QSize(1000, 800)));
        ProfileScreen *screen = openProfile(frame);
        // May be null, hence the check that follows. Holding the shared pointer keeps the settings
        // alive for the count at the end.
        const std::shared_ptr<QSettings> preferences = maybeSharedPreferences();
        QVERIFY(preferences);
        // Stores the drafts as c0, c1 and so on under the conversationDraft: prefix. This must
        // happen before the click, as the question is worded from the drafts present when it
        // opens.
        for (int i = 0; i < drafts.size(); ++i)
            preferences->setValue(QStringLiteral("conversationDraft:c%1").arg(i), drafts[i]);
        QTest::mouseClick(screen->signOutButton(), Qt::LeftButton);
        frame.settle();
        QVERIFY(frame.overlay());
        QStringList shown;
        for (const QLabel *label : frame.overlay()->findChildren<QLabel *>())
            shown << label->text();
        QVERIFY2(shown.contains(message), qPrintable(shown.join(QStringLiteral(" | "))));
        QTest::mouseClick(frame.overlay()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        frame.settle(1s);
        QCOMPARE(frame.app->root()->outcome(), RootGateOutcome::app);
        // Cancelling must discard nothing, so the count still equals the drafts with something in
        // them: 1 for the first row, 2 for the second, where "   " trims to empty.
        QCOMPARE(countConversationDrafts(*preferences), int(std::count_if(drafts.begin(), drafts.end(), [](const QString &d) {
                     return !d.trimmed().isEmpty();
                 })));
    }

    void editingTheProfileRefusesBlankNamesAndReachesEveryWorkspace()
    {
        test::SignedInFrame frame;
        const Workspace first = frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        const Workspace second = frame.bea.createWorkspace(frame.clock, QStringLiteral("Second"));
        // A card with name parts the form does not edit.
        UserAccount account;
        {
            QVERIFY(frame.start(QSize(1000, 800)));
            // Read after frame.start, since the session has its user only once the program is
            // signed in.
            account = *frame.app->authStore()->session.peek()->user;
            ProfileCard card;
            // Middle name, prefix and suffix have no field in the form. They are stored here so
            // that the checks after the save can show what becomes of them.
            card.nameCard = NameCard(PersonNameCard{.firstName = QStringLiteral("Bea"), .surName = QStringLiteral("Lund"),
                                                    .preferredDisplayName = QStringLiteral("bee"),
                                                    .middleName = QStringLiteral("Maria"),
                                                    .prefix = QStringLiteral("Dr."), .suffix = QStringLiteral("PhD")});
            card.bio = QStringLiteral("Old bio");
            account.profileCard = card;
            test::drive(frame.clock,
                        frame.app->authStore()->attemptUpdateUser(account, {backend::FieldPath("profileCard")}));
        }
        // The edit page is pushed on top of the profile page, which gives the later save a page to
        // return to.
        openProfile(frame);
        frame.router().push(QStringLiteral("/profile/edit"));
        frame.settle();
        // The cast gives null if another page ended up on top, and the check after it stops the
        // test there.
        auto *screen = qobject_cast<EditProfileScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        QCOMPARE(screen->firstNameField()->text(), QStringLiteral("Bea"));
        QCOMPARE(screen->lastNameField()->text(), QStringLiteral("Lund"));
        QCOMPARE(screen->nicknameField()->text(), QStringLiteral("bee"));
        QCOMPARE(screen->bioField()->toPlainText(), QStringLiteral("Old bio"));

        // One name is made of blanks and the other is empty; both count as missing. Both errors
        // must show after a single click, not one after the other.
        screen->firstNameField()->setText(QStringLiteral("   "));
        screen->lastNameField()->setText(QString());
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        frame.settle();
        QVERIFY(screen->firstNameError()->isVisible());
        QCOMPARE(screen->firstNameError()->text(), QStringLiteral("First name is required"));
        QVERIFY(screen->lastNameError()->isVisible());
        QCOMPARE(screen->lastNameError()->text(), QStringLiteral("Last name is required"));
        // The refused save must not have written anything, so the stored card still has the old
        // first name.
        QCOMPARE(storedCard(frame)->nameCard->as<PersonNameCard>()->firstName, QStringLiteral("Bea"));

        // Cleared first because keyClicks inserts into the text already there, which is still the
        // three blanks. The name is typed key by key, as a user would enter it.
        screen->firstNameField()->clear();
        QTest::keyClicks(screen->firstNameField(), QStringLiteral("beatrice ann"));
        QCOMPARE(screen->firstNameField()->text(), QStringLiteral("Beatrice Ann")); // words capitalised
        // Names are trimmed before they are stored, so this becomes "Lund-Okafor". A nickname or
        // bio of blanks is stored as absent, not as an empty string.
        screen->lastNameField()->setText(QStringLiteral(" Lund-Okafor "));
        screen->nicknameField()->setText(QStringLiteral("   "));
        screen->bioField()->setPlainText(QStringLiteral("  "));
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Profile updated")));
        QCOMPARE(frame.router().location(), QStringLiteral("/profile"));
        const ProfileCard saved = *storedCard(frame);
        const PersonNameCard *person = saved.nameCard->as<PersonNameCard>();
        QVERIFY(person);
        QCOMPARE(person->firstName, QStringLiteral("Beatrice Ann"));
        QCOMPARE(person->surName, QStringLiteral("Lund-Okafor"));
        QCOMPARE(person->preferredDisplayName, std::nullopt);
        // Saving replaces the whole name card with one made from the form, so the parts without a
        // field are dropped rather than carried over.
        QCOMPARE(person->middleName, std::nullopt);
        QCOMPARE(person->prefix, std::nullopt);
        QCOMPARE(person->suffix, std::nullopt);
        QCOMPARE(saved.bio, std::nullopt);
        frame.settle();
        // Each workspace holds its own copy of the display name, joined from the trimmed first and
        // last names, and one save has to update all of them.
        for (const Workspace &workspace : {first, second})
            QCOMPARE(storedEntry(frame, workspace).displayName,
                     std::optional<QString>(QStringLiteral("Beatrice Ann Lund-Okafor")));
        // The profile page must pick up the new name by itself. Its "@" line goes away because the
        // nickname was emptied.
        ProfileScreen *profile = frame.app->findChild<ProfileScreen *>();
        QTRY_COMPARE(profile->nameLabel()->text(), QStringLiteral("Beatrice Ann Lund-Okafor"));
        QVERIFY(!profile->nicknameLabel()->isVisible());
    }

    // Follows one photo from upload through replacement to removal. At each stage three things
    // must agree: the stored card, the file in the object store and the photo address copied into
    // each workspace.
    void theProfilePhotoUploadsReplacesAndGoes()
    {
        test::SignedInFrame frame;
        const Workspace first = frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        const Workspace second = frame.bea.createWorkspace(frame.clock, QStringLiteral("Second"));
        QVERIFY(frame.start(QSize(1000, 800)));
        openProfile(frame);
        frame.router().push(QStringLiteral("/profile/edit"));
        frame.settle();
        auto *screen = qobject_cast<EditProfileScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        QVERIFY(screen->photoEditor()->badge());

        // A cancelled pick changes nothing.
        QTest::mouseClick(screen->photoEditor()->badge(), Qt::LeftButton);
        // No answer has been queued in ScriptedMediaPicker at this point, and the pick counts as
        // cancelled.
        frame.settle();
        QVERIFY(!screen->isPhotoBusy());
        // Bea has no card so far, so a missing card and a card without a photo are both accepted.
        QVERIFY(!storedCard(frame) || !storedCard(frame)->photo);

        // Without a photo the badge picks at once.
        test::ScriptedMediaPicker::instance()->answers.push_back({pictureFile(frame, "first.PNG", Qt::red)});
        QTest::mouseClick(screen->photoEditor()->badge(), Qt::LeftButton);
        // Either state will do: a quick upload may already be stored before the wait looks for the
        // first time.
        QTRY_VERIFY(screen->photoEditor()->isUploading() || storedCard(frame)->photo);
        // The save button is locked while the photo is busy. This is checked only if the upload is
        // still running, as it may be over by now.
        if (screen->isPhotoBusy())
            QVERIFY(!screen->saveButton()->isEnabled());
        QTRY_COMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Profile picture updated")));
        QVERIFY(!screen->isPhotoBusy());
        QVERIFY(screen->saveButton()->isEnabled());
        // Copied out now, because the card will soon point at the next photo while the old path
        // and address are still needed for comparison.
        const VeltranaImage firstPhoto = *storedCard(frame)->photo;
        QVERIFY(firstPhoto.storageFile);
        QVERIFY(firstPhoto.storageFile->path.startsWith(QStringLiteral("users/") + frame.bea.uid()
                                                        + QStringLiteral("/profilePictures/") + frame.bea.uid()
                                                        + QLatin1Char('_')));
        // The picked file was "first.PNG"; the stored name has its extension in lower case.
        QVERIFY(firstPhoto.storageFile->path.endsWith(QStringLiteral(".png")));
        QCOMPARE(firstPhoto.aspectRatio, std::optional<double>(1.0));
        QVERIFY(objectExists(frame, firstPhoto.storageFile->path));
        frame.settle();
        for (const Workspace &workspace : {first, second})
            QCOMPARE(storedEntry(frame, workspace).photoUrl, std::optional<QString>(firstPhoto.resourceUrl));

        // With a photo the badge offers the sheet; a new photo deletes the old file.
        test::advance(frame.clock, 1s);
        // The answer has to be queued before the sheet's entry is clicked, since the picker takes
        // it from there.
        test::ScriptedMediaPicker::instance()->answers.push_back({pictureFile(frame, "second.jpg", Qt::blue)});
        QTest::mouseClick(screen->photoEditor()->badge(), Qt::LeftButton);
        frame.settle();
        QVERIFY(frame.overlay());
        QTest::mouseClick(frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("changePhoto")), Qt::LeftButton);
        // A changed address in the stored card shows that the replacement has been saved; the
        // snack bar would not do, as its message is the same for both uploads.
        QTRY_VERIFY(storedCard(frame)->photo->resourceUrl != firstPhoto.resourceUrl);
        const VeltranaImage secondPhoto = *storedCard(frame)->photo;
        // Waited for separately, because the old file may go only after the card points at the new
        // one.
        QTRY_VERIFY(!objectExists(frame, firstPhoto.storageFile->path));
        QVERIFY(objectExists(frame, secondPhoto.storageFile->path));

        // Removing clears the photo everywhere and deletes the file.
        QTest::mouseClick(screen->photoEditor()->badge(), Qt::LeftButton);
        frame.settle();
        // Removal goes straight from the sheet to the stored card, with no picker involved.
        QTest::mouseClick(frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("removePhoto")), Qt::LeftButton);
        QTRY_COMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("Profile picture removed")));
        QCOMPARE(storedCard(frame)->photo, std::nullopt);
        // The success message may come before the file is deleted, so this check waits while the
        // one on the card does not.
        QTRY_VERIFY(!objectExists(frame, secondPhoto.storageFile->path));
        frame.settle();
        for (const Workspace &workspace : {first, second})
            QCOMPARE(storedEntry(frame, workspace).photoUrl, std::nullopt);
    }

    // The camera badge reads on an avatar in the primary colour, its own fill: a ring in the
    // surface colour parts the two, in both themes and at both pixel ratios.
    void thePhotoBadgeReadsOnAnAvatarInThePrimaryColour_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("ratio");
        // Two themes by two pixel ratios give four rows, named like "dark 2x"; %g prints 1.0 as 1.
        for (const bool dark : {false, true})
            for (const qreal ratio : {1.0, 2.0})
                QTest::addRow("%s %gx", dark ? "dark" : "light", ratio) << dark << ratio;
    }

    void thePhotoBadgeReadsOnAnAvatarInThePrimaryColour()
    {
        QFETCH(bool, dark);
        QFETCH(qreal, ratio);
        const AppTheme &theme = dark ? AppThemes::midnight() : AppThemes::veltrana();
        Theme::instance().apply(theme);
        // The theme is shared by the whole process. QVERIFY and QCOMPARE return from the function
        // on failure, so the guard is what puts the light theme back on every way out.
        const auto lightAgain = qScopeGuard([] { Theme::instance().apply(AppThemes::veltrana()); });
        const ColorScheme &scheme = theme.colorScheme;
        auto *avatar = new QWidget;
        avatar->setAutoFillBackground(true);
        QPalette primary = avatar->palette();
        primary.setColor(QPalette::Window, scheme.primary);
        avatar->setPalette(primary);
        PhotoEditor editor(avatar, PhotoEditor::Look{}, true);
        IconButton *badge = editor.badge();
        QVERIFY(badge);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        badge->clearFocus(); // no focus ring over the ring

        // The image has the editor's size in device pixels, and the ratio set on it lets render()
        // go on drawing in logical units. It is filled first because its pixels start
        // uninitialised.
        QImage image(editor.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(theme.scaffoldBackground);
        editor.render(&image);
        // Takes a point in the badge's own coordinates, maps it into the editor and multiplies by
        // the ratio, since pixelColor counts device pixels: at ratio 2, the point (20, 1) in the
        // editor is read at (40, 2).
        const auto shown = [&](const QPoint &inBadge) {
            return image.pixelColor(badge->mapTo(&editor, inBadge) * ratio);
        };
        // Just inside the badge's top edge, over the avatar: the ring; further in: the badge's fill.
        const QColor ring = shown(QPoint(badge->width() / 2, 1));
        // A tolerance of 3 is left for small differences from edge smoothing and rounding.
        QVERIFY2(test::near(ring, scheme.surface, 3),
                 qPrintable(ring.name() + QStringLiteral(" is not ") + scheme.surface.name()));
        // The same middle column, but space::xs down from the top edge, which is past the ring.
        const QColor fill = shown(QPoint(badge->width() / 2, space::xs));
        QVERIFY2(test::near(fill, scheme.primary, 3),
                 qPrintable(fill.name() + QStringLiteral(" is not ") + scheme.primary.name()));
    }

    void photoProgressRedrawsOnlyOnVisibleSteps()
    {
        // The arguments are the progress shown now, the amount sent and the total. With a total of
        // zero or less there is no fraction to work out, so nothing is redrawn.
        QCOMPARE(nextPhotoProgress(0, 5, 0), std::nullopt);
        QCOMPARE(nextPhotoProgress(0, 5, -1), std::nullopt);
        // Half a percent is below the smallest visible step of 0.01; the next line, at exactly one
        // percent, does redraw.
        QCOMPARE(nextPhotoProgress(0, 0.5, 100), std::nullopt);
        QCOMPARE(nextPhotoProgress(0, 1, 100), std::optional<double>(0.01));
        // 50.9 of 100 is less than a whole percent beyond the 0.5 already shown, so there is no
        // redraw.
        QCOMPARE(nextPhotoProgress(0.5, 50.9, 100), std::nullopt);
        // More sent than the total is capped: 300 of 100 gives 1.0, not 3.0.
        QCOMPARE(nextPhotoProgress(0.5, 300, 100), std::optional<double>(1.0));
    }

    // On a wide window the choices keep to a readable width in the middle of the page, like
    // the other settings pages.
    void theThemePageKeepsToAReadableWidth()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        QVERIFY(frame.start(QSize(1440, 900)));
        openProfile(frame);
        frame.router().push(QStringLiteral("/profile/theme"));
        frame.settle();
        auto *screen = qobject_cast<ThemeScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        // The page itself must be wider than the limit, or the width check on the tiles would
        // prove nothing.
        QVERIFY(screen->width() > 1000);
        for (ThemeOptionTile *tile : screen->tiles()) {
            // The tile's own position is relative to its parent, so its corner is mapped into the
            // page before the two centres are compared.
            const QRect shown(tile->mapTo(screen, QPoint()), tile->size());
            QVERIFY2(shown.width() <= 720, qPrintable(QString::number(shown.width())));
            // One pixel of slack for whole-number centres: a tile 720 wide at x 360 has its QRect
            // centre at 719, while half of a 1440 page is 720.
            QVERIFY(std::abs(shown.center().x() - screen->width() / 2) <= 1);
        }
    }

    void theThemeChoiceAppliesAtOnceEverywhereAndStays()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("First"));
        QVERIFY(frame.start(QSize(1000, 800)));
        openProfile(frame);
        frame.router().push(QStringLiteral("/profile/theme"));
        frame.settle();
        auto *screen = qobject_cast<ThemeScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        QStringList titles;
        for (ThemeOptionTile *tile : screen->tiles())
            titles << tile->text();
        QCOMPARE(titles, (QStringList{"System", "Light", "Dark", "Neon Noir"}));
        // A filled radio glyph marks the chosen tile and a plain circle the others. With nothing
        // chosen yet, the system theme is the one in force.
        QCOMPARE(screen->tile(AppThemeOption::system)->trailingGlyph(), QStringLiteral("radioFilled"));
        QCOMPARE(screen->tile(AppThemeOption::dark)->trailingGlyph(), QStringLiteral("circle"));
        QCOMPARE(screen->tile(AppThemeOption::neonNoir)->findChild<SwatchPreview *>()->sizeHint(), QSize(56, 24));

        // Another window of the program, open beside the main one.
        QWidget other;
        // This window is made by the test and is not part of VeltranaApp, so it can change colour
        // only through the palette of the whole application.
        other.resize(200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        const QColor before = other.palette().color(QPalette::Window);

        QTest::mouseClick(screen->tile(AppThemeOption::dark), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.app->appStore()->preferredTheme.peek(), AppThemeOption::dark);
        QCOMPARE(Theme::instance().current().brightness, Brightness::dark);
        // Two checks are needed: the window's colour has changed, and it matches what the
        // application palette now holds.
        QVERIFY(other.palette().color(QPalette::Window) != before);
        QCOMPARE(other.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        QCOMPARE(screen->tile(AppThemeOption::dark)->trailingGlyph(), QStringLiteral("radioFilled"));
        QCOMPARE(screen->tile(AppThemeOption::system)->trailingGlyph(), QStringLiteral("circle"));
        // The choice is written to the settings as a word, under the key the store reads it back
        // from.
        QCOMPARE(sl().get<QSettings>().value(VeltranaAppStore::kThemeKey).toString(), QStringLiteral("dark"));

        // The keyboard chooses too; the choice outlives the App.
        screen->tile(AppThemeOption::neonNoir)->setFocus();
        QTest::keyClick(screen->tile(AppThemeOption::neonNoir), Qt::Key_Space);
        frame.settle();
        QCOMPARE(frame.app->appStore()->preferredTheme.peek(), AppThemeOption::neonNoir);
        // Destroys the first app before a second is made, as on a restart; the screen and its
        // tiles go with it and must not be used below. The settings and the signed-in session
        // remain.
        frame.app.reset();
        frame.settle();
        frame.app = std::make_unique<VeltranaApp>();
        frame.app->show();
        // The new app has to come up signed in before its theme is read, which shows that the
        // choice came from the settings and not from the old object.
        QVERIFY(test::reachOutcome(*frame.app, frame.clock, RootGateOutcome::app));
        QCOMPARE(frame.app->appStore()->preferredTheme.peek(), AppThemeOption::neonNoir);
        // Leaves a light theme behind, because the theme and the application palette are shared by
        // the process and Neon Noir would otherwise stay in force after this test.
        test::drive(frame.clock, frame.app->appStore()->setTheme(AppThemeOption::light));
    }
};

VELTRANA_WIDGET_TEST(ProfileScreensTest);

} // namespace veltrana

#include "profile_screens_test.moc"
