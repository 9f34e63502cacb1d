// The notification settings page signed in over an in-process backend with the access rules
// on: every control saves the user's settings document through the store, the locks of the
// master switch and the level, the keyword refusals, and the quiet-hour dialog with its time
// picker, periods over midnight included.

#include "tests/app/ui/widget_test_support.h"
#include "tests/support/scoped_environment.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"
#include "tests/support/scoped_environment.h"

#include "app/screens/settings/notification_settings_screen.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/stores/notification_settings_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/kit/toggle_switch.h"
#include "backend/common/write.h"
#endif

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

namespace veltrana {

namespace {

using Level = ConversationNotificationLevel;

// The settings page for one signed-in user. open() comes first in each test: it prepares the
// backend, signs in and sets `screen`, which is null before that. Afterwards click() changes
// something and settings() reads what the store holds.
struct SettingsPage
{
    test::SignedInFrame frame;
    NotificationSettingsScreen *screen = nullptr;

    // Bea, in a workspace, with this settings document (none: no document), on the page.
    bool open(std::optional<backend::Map> document = std::nullopt, QSize size = QSize(1000, 760))
    {
        // The workspace and the document are written before the frame starts, so the app finds
        // both when it first loads. The document is set by the system caller, directly in the
        // server's store, without passing through the page or its settings store.
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Studio"));
        if (document)
            frame.services.backend().serverStore().commit(
                backend::CallerContext::system(),
                {backend::Write::set(backend::DocumentPath::parse(path()), std::move(*document))});
        if (!frame.start(size))
            return false;
        frame.router().push(QStringLiteral("/profile/notifications"));
        // Null when the route led to some other page; open() then returns false and the test stops
        // at its QVERIFY.
        screen = qobject_cast<NotificationSettingsScreen *>(frame.view()->leafPage());
        frame.settle();
        return screen != nullptr;
    }
    // Used both to write the document before the start and to read it back after a save, so the
    // two cannot drift apart.
    std::string path() const { return "users/" + frame.bea.uid().toStdString() + "/preferences/notificationSettings"; }
    // What the app's store holds at the moment, which is not proof of a saved document. Tests that
    // care about the document read it from the backend separately.
    NotificationSettings settings() const { return frame.store<NotificationSettingsStore>()->settings.peek(); }
    // Clicks and lets the save come back.
    void click(QAbstractButton *button)
    {
        // The click is a real mouse event and has no effect on a disabled button. Settling
        // afterwards lets the save finish, so the tests can compare settings() on the next line.
        QTest::mouseClick(button, Qt::LeftButton);
        frame.settle();
    }
};

// Start and end as minutes since midnight, 22:00 being 22 * 60 = 1320. It leaves out the weekdays
// and the enabled flag, for checks that are about the times alone.
QList<int> minutesOf(const DoNotDisturbSchedule &schedule) { return {schedule.startMinute, schedule.endMinute}; }

} // namespace

class NotificationSettingsScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // A single page goes through all the controls, and later steps build on earlier ones: the
    // tasks switch stays off and the level stays at none until the end, where the stored document
    // is compared with both.
    void everyControlSavesItsRuleThroughTheStore()
    {
        SettingsPage page;
        QVERIFY(page.open());
        NotificationSettingsScreen *screen = page.screen;
        QCOMPARE(screen->findChild<PageAppBar *>()->title()->text(), QStringLiteral("Notifications"));
        // The defaults: everything on, all messages; replies and direct messages locked.
        QVERIFY(screen->allowTile()->toggle()->isChecked());
        QVERIFY(screen->levelButton(Level::all)->isChecked());
        QVERIFY(!screen->repliesTile()->toggle()->isEnabled());
        QVERIFY(!screen->directMessagesTile()->toggle()->isEnabled());
        QVERIFY(screen->noSchedulesText()->isVisible());

        page.click(screen->tasksTile()->toggle());
        QCOMPARE(page.settings().projectNotifications, false);
        QVERIFY(!screen->tasksTile()->toggle()->isChecked());

        // Replies and direct messages can be changed at the mentions level only, so this step has
        // to come before the two clicks on their tiles.
        page.click(screen->levelButton(Level::mentions));
        QCOMPARE(page.settings().messageLevel, std::optional(Level::mentions));
        QVERIFY(screen->repliesTile()->toggle()->isEnabled());
        QVERIFY(screen->directMessagesTile()->toggle()->isEnabled());

        page.click(screen->repliesTile()->toggle());
        QCOMPARE(page.settings().threadReplyNotifications, false);
        // A click on the tile beside its switch toggles it as well.
        QTest::mouseClick(screen->directMessagesTile(), Qt::LeftButton, {}, QPoint(20, 10));
        page.frame.settle();
        QCOMPARE(page.settings().directMessagesAlwaysNotify, false);

        page.click(screen->levelButton(Level::none));
        QCOMPARE(page.settings().messageLevel, std::optional(Level::none));
        // Choosing none switches messageNotifications off as well. That is the field the level is
        // taken from when a document has no messageLevel.
        QCOMPARE(page.settings().messageNotifications, false);

        // The spaces around the word are dropped before it is saved, while the capital letter of
        // "Release" below is kept. Return and the button both add a keyword.
        QTest::keyClicks(screen->keywordField(), QStringLiteral(" launch "));
        QTest::keyClick(screen->keywordField(), Qt::Key_Return);
        page.frame.settle();
        page.click(screen->addKeywordButton()); // an empty field adds nothing
        QTest::keyClicks(screen->keywordField(), QStringLiteral("Release"));
        page.click(screen->addKeywordButton());
        QCOMPARE(page.settings().keywords, (QList<QString>{QStringLiteral("launch"), QStringLiteral("Release")}));
        QCOMPARE(screen->keywordChips(), (QStringList{QStringLiteral("launch"), QStringLiteral("Release")}));
        QVERIFY(screen->keywordField()->text().isEmpty());
        page.click(screen->keywordDeleteButtons().at(0));
        QCOMPARE(page.settings().keywords, QList<QString>{QStringLiteral("Release")});

        // The master switch off locks everything but the quiet hours.
        page.click(screen->allowTile()->toggle());
        QCOMPARE(page.settings().allowNotifications, false);
        // The locks also cover the level buttons, which none of the earlier steps had disabled.
        for (Level level : {Level::all, Level::mentions, Level::none})
            QVERIFY(!screen->levelButton(level)->isEnabled());
        QVERIFY(!screen->repliesTile()->toggle()->isEnabled());
        QVERIFY(!screen->directMessagesTile()->toggle()->isEnabled());
        QVERIFY(!screen->tasksTile()->toggle()->isEnabled());
        QVERIFY(!screen->keywordField()->isEnabled());
        // The chips stay visible but lose their delete buttons, so the keywords can still be read
        // and not removed.
        QVERIFY(screen->keywordDeleteButtons().isEmpty());
        QCOMPARE(screen->keywordChips(), QStringList{QStringLiteral("Release")});
        QVERIFY(screen->addScheduleButton()->isEnabled());
        // A click on a locked tile changes nothing.
        QTest::mouseClick(screen->tasksTile(), Qt::LeftButton, {}, QPoint(20, 10));
        page.frame.settle();
        // The tasks switch was turned off at the beginning. A click that got through the lock
        // would have turned it on, so false shows that nothing happened.
        QCOMPARE(page.settings().projectNotifications, false);

        page.click(screen->allowTile()->toggle());
        QCOMPARE(page.settings().allowNotifications, true);
        // The level chosen before the master switch went off is still in force, so that switch
        // does not overwrite the settings it locks.
        QVERIFY(screen->levelButton(Level::none)->isChecked());
        // Every save went to the document.
        const std::optional<backend::Map> stored = page.frame.services.backend().stored(page.path());
        QVERIFY(stored);
        QCOMPARE(QString::fromStdString(stored->find("messageLevel")->asString()), QStringLiteral("none"));
        QCOMPARE(stored->find("projectNotifications")->asBool(), false);
    }

    void theLevelInForceIsShownFromOlderDocuments_data()
    {
        // An empty level means that the document gets no messageLevel field. The row with "loud"
        // has messages off and still shows all: a level that is present but unknown outweighs the
        // older field, which decides only when the level is missing.
        QTest::addColumn<bool>("messageNotifications");
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("shown");
        QTest::newRow("no level, messages off") << false << QString() << int(Level::none);
        QTest::newRow("no level, messages on") << true << QString() << int(Level::all);
        QTest::newRow("a level it does not know") << false << QStringLiteral("loud") << int(Level::all);
        QTest::newRow("mentions") << true << QStringLiteral("mentions") << int(Level::mentions);
    }

    void theLevelInForceIsShownFromOlderDocuments()
    {
        QFETCH(bool, messageNotifications);
        QFETCH(QString, level);
        QFETCH(int, shown);
        backend::Map document{{"messageNotifications", backend::Value(messageNotifications)}};
        if (!level.isEmpty())
            document.set("messageLevel", backend::Value(level.toStdString()));
        SettingsPage page;
        QVERIFY(page.open(document));
        // Waits, because the document may reach the page after it was opened. Until then the page
        // could still show its defaults.
        QTRY_VERIFY(page.screen->levelButton(Level(shown))->isChecked());
        // Replies can be switched at the mentions level alone; at all and none the tile is locked.
        QCOMPARE(page.screen->repliesTile()->toggle()->isEnabled(), Level(shown) == Level::mentions);
    }

    void keywordsAreOneWhateverTheirCaseAndAtMostTwenty()
    {
        backend::Array words;
        // Fills the list to its limit with word0, word1 and so on, so the next different keyword
        // is one too many.
        for (int i = 0; i < NotificationSettingsStore::kMaxKeywords; ++i)
            words.push_back(backend::Value("word" + std::to_string(i)));
        SettingsPage page;
        QVERIFY(page.open(backend::Map{{"keywords", backend::Value(words)}}));
        QTRY_COMPARE(page.screen->keywordChips().size(), NotificationSettingsStore::kMaxKeywords);

        // The same keyword in other letters and with spaces: nothing added, the field cleared.
        QTest::keyClicks(page.screen->keywordField(), QStringLiteral("  WORD3 "));
        // "  WORD3 " becomes WORD3 and matches word3 regardless of case. The list is already full,
        // yet no message appears, so a duplicate is recognised before the limit is applied.
        page.click(page.screen->addKeywordButton());
        QVERIFY(page.screen->keywordField()->text().isEmpty());
        QCOMPARE(page.settings().keywords.size(), NotificationSettingsStore::kMaxKeywords);
        QCOMPARE(page.frame.snackBar(), std::nullopt);

        // A 21st: refused, the text kept.
        QTest::keyClicks(page.screen->keywordField(), QStringLiteral("deadline"));
        QTest::keyClick(page.screen->keywordField(), Qt::Key_Return);
        page.frame.settle();
        QCOMPARE(page.frame.snackBar(), std::optional<QString>(QStringLiteral("You can keep up to 20 keywords")));
        // The refused text stays in the field, unlike a duplicate, so the user can remove another
        // keyword and try again without retyping it.
        QCOMPARE(page.screen->keywordField()->text(), QStringLiteral("deadline"));
        QCOMPARE(page.settings().keywords.size(), NotificationSettingsStore::kMaxKeywords);
        QVERIFY(page.frame.sounds().contains(QStringLiteral("assets/audio/fail.wav")));
    }

    void quietHoursAreAddedEditedAcrossMidnightToggledAndRemoved()
    {
        SettingsPage page;
        QVERIFY(page.open());
        NotificationSettingsScreen *screen = page.screen;

        // A new schedule starts at 22:00 - 07:00, every day.
        page.click(screen->addScheduleButton());
        // The dialog lives in the frame's current overlay. It is looked up again after each
        // opening, since the pointer belongs to the dialog that was open at the time.
        auto *dialog = page.frame.overlay()->content()->findChild<DndScheduleDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->fromButton()->text(), QStringLiteral("From ") + timeOfDay(QTime(22, 0)));
        QCOMPARE(dialog->toButton()->text(), QStringLiteral("To ") + timeOfDay(QTime(7, 0)));
        page.click(dialog->saveButton());
        QCOMPARE(page.settings().dndSchedules.size(), 1);
        // 22:00 is 22 * 60 = 1320 and 07:00 is 7 * 60 = 420. An end smaller than the start is how
        // a period over midnight is stored, and an empty list of weekdays stands for every day, as
        // the subtitle below confirms.
        QCOMPARE(page.settings().dndSchedules[0],
                 (DoNotDisturbSchedule{.enabled = true, .startMinute = 1320, .endMinute = 420, .weekdays = {}}));
        QTRY_COMPARE(screen->scheduleTiles().size(), 1);
        QCOMPARE(screen->scheduleTiles()[0]->title(), QStringLiteral("22:00 – 07:00"));
        QCOMPARE(screen->scheduleTiles()[0]->subtitle(), QStringLiteral("Every day"));
        QVERIFY(!screen->noSchedulesText()->isVisible());

        // Editing: the times through the picker (cancelling one keeps it), the days in any order.
        QTest::mouseClick(screen->scheduleTiles()[0], Qt::LeftButton, {}, QPoint(20, 10));
        page.frame.settle();
        dialog = page.frame.overlay()->content()->findChild<DndScheduleDialog *>();
        QVERIFY(dialog);
        // Opens the time picker from a button of the dialog, sets the time and closes it with OK
        // or Cancel. The overlay must be fetched after the click, because it is then the picker's
        // and no longer the dialog's. A failing QVERIFY in here leaves only the lambda, not the
        // test.
        const auto pick = [&](QPushButton *button, QTime time, bool ok) {
            page.click(button);
            ModalOverlay *picker = page.frame.overlay();
            auto *field = picker->content()->findChild<QTimeEdit *>(QStringLiteral("timeOfDayField"));
            QVERIFY(field);
            field->setTime(time);
            page.click(picker->content()->findChild<QPushButton *>(ok ? QStringLiteral("okButton")
                                                                       : QStringLiteral("cancelButton")));
        };
        pick(dialog->fromButton(), QTime(23, 45), true);
        pick(dialog->toButton(), QTime(12, 0), false);
        // The cancelled picker held 12:00, and the end is still the 07:00 from before.
        QCOMPARE(dialog->end(), QTime(7, 0));
        pick(dialog->toButton(), QTime(1, 30), true);
        // Clicked as 5, 1, 3 and saved as 1, 3, 5, so the order of the clicks is not kept. Day 1
        // is Monday, as the subtitle "Mon, Wed, Fri" shows. The two further clicks on day 3 cancel
        // each other out.
        for (int day : {5, 1, 3})
            page.click(dialog->dayChip(day));
        page.click(dialog->dayChip(3)); // and off again
        page.click(dialog->dayChip(3));
        page.click(dialog->saveButton());
        // 23:45 is 1425 minutes and 01:30 is 90, again an end before the start.
        QCOMPARE(page.settings().dndSchedules[0],
                 (DoNotDisturbSchedule{.enabled = true, .startMinute = 23 * 60 + 45, .endMinute = 90,
                                       .weekdays = {1, 3, 5}}));
        QTRY_COMPARE(screen->scheduleTiles()[0]->title(), QStringLiteral("23:45 – 01:30"));
        QCOMPARE(screen->scheduleTiles()[0]->subtitle(), QStringLiteral("Mon, Wed, Fri"));

        // Equal times are accepted as they are; a cancelled edit changes nothing.
        QTest::mouseClick(screen->scheduleTiles()[0], Qt::LeftButton, {}, QPoint(20, 10));
        page.frame.settle();
        dialog = page.frame.overlay()->content()->findChild<DndScheduleDialog *>();
        pick(dialog->toButton(), QTime(23, 45), true);
        page.click(dialog->cancelButton());
        // The picker was confirmed but the dialog was cancelled, so the end is still 90: a picked
        // time reaches the settings only through the dialog's save button.
        QCOMPARE(minutesOf(page.settings().dndSchedules[0]), (QList<int>{23 * 60 + 45, 90}));
        QTest::mouseClick(screen->scheduleTiles()[0], Qt::LeftButton, {}, QPoint(20, 10));
        page.frame.settle();
        dialog = page.frame.overlay()->content()->findChild<DndScheduleDialog *>();
        pick(dialog->toButton(), QTime(23, 45), true);
        page.click(dialog->saveButton());
        // Start and end are both 1425 now. Equal times are saved without being refused or
        // adjusted.
        QCOMPARE(minutesOf(page.settings().dndSchedules[0]), (QList<int>{23 * 60 + 45, 23 * 60 + 45}));

        // A second one, then the first switched off and removed: the second stays, as it was.
        page.click(screen->addScheduleButton());
        // Saved without any change, so the second schedule has the default times 1320 and 420,
        // which tell it apart from the first one below.
        page.click(page.frame.overlay()->content()->findChild<DndScheduleDialog *>()->saveButton());
        QTRY_COMPARE(screen->scheduleTiles().size(), 2);
        page.click(screen->scheduleTiles()[0]->toggle());
        QCOMPARE(page.settings().dndSchedules[0].enabled, false);
        // Switching a schedule off keeps its days and the entry itself; only the enabled flag
        // changes.
        QCOMPARE(page.settings().dndSchedules[0].weekdays, (QList<int>{1, 3, 5}));
        QTRY_VERIFY(!screen->scheduleTiles()[0]->toggle()->isChecked());
        page.click(screen->scheduleTiles()[0]->removeButton());
        QCOMPARE(page.settings().dndSchedules.size(), 1);
        // After the removal the second schedule has moved to index 0. Its times show that the
        // right one was taken out.
        QCOMPARE(minutesOf(page.settings().dndSchedules[0]), (QList<int>{1320, 420}));
        QTRY_COMPARE(screen->scheduleTiles().size(), 1);
        QCOMPARE(screen->scheduleTiles()[0]->title(), QStringLiteral("22:00 – 07:00"));

        // The quiet hours stay editable with notifications off.
        page.click(screen->allowTile()->toggle());
        page.click(screen->scheduleTiles()[0]->removeButton());
        QCOMPARE(page.settings().dndSchedules.size(), 0);
        QTRY_VERIFY(screen->noSchedulesText()->isVisible());
    }

    void theSavedRecordCarriesTheDevicesTimeZone()
    {
        // Declared before the page, so the time zone is in place while the page is built and used,
        // and is released only after the page is gone.
        test::ScopedEnvironment tz{"TZ", std::string("Europe/Berlin")};
        SettingsPage page;
        QVERIFY(page.open());
        // Any save will do: the tasks switch has nothing to do with time zones, and no document
        // existed before, so the zone found below must have been written along with this change.
        page.click(page.screen->tasksTile()->toggle());
        const std::optional<backend::Map> stored = page.frame.services.backend().stored(page.path());
        // The document and the field are both checked before the value is read through their
        // pointers.
        QVERIFY(stored && stored->find("timeZone"));
        QCOMPARE(QString::fromStdString(stored->find("timeZone")->asString()), QStringLiteral("Europe/Berlin"));
    }
};

VELTRANA_WIDGET_TEST(NotificationSettingsScreenTest);

} // namespace veltrana

#include "notification_settings_screen_test.moc"
