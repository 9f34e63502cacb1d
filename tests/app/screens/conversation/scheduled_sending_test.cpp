// Scheduled sending in the composer, as Bea uses it in the signed-in App over an in-process
// backend: the schedule sheet's choices, the chip above the field (set, changed, cleared), a
// custom moment that is not in the future, sending with a time (text, and staged files that
// are uploaded first), the strips of pending and failed scheduled messages with their
// "Cancel" and "Dismiss".

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/conversation/conversation_frame.h"

#include "app/screens/conversation/composer_attachments.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/schedule_date_dialog.h"
#include "app/screens/conversation/schedule_sheet.h"
#include "app/screens/conversation/schedule_time_dialog.h"
#include "app/screens/conversation/scheduled_sending.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/core/models/date_only.h"
#include "app/ui/kit/list_row.h"
#include "lib/async/clock.h"
#include "lib/async/spawn.h"
#endif

#include <QCalendarWidget>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Bea's App on a channel of Ann's workspace that Bea belongs to.
struct SchedulingFixture
{
    SchedulingFixture()
    {
        workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        general = frame.ann.createChannel(frame.clock, workspace, QStringLiteral("general"), {frame.bea.uid()});
    }

    ConversationComposer *open()
    {
        screen = test::openConversation(frame, general.id);
        return screen ? screen->composer() : nullptr;
    }
    // The App's "now", local.
    QDateTime now() const
    {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                async::clock().now().time_since_epoch())
                                .count();
        return QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
    }
    template<typename W>
    W *top()
    {
        ModalOverlay *overlay = frame.overlay();
        return overlay ? qobject_cast<W *>(overlay->content()) : nullptr;
    }
    // Opens the schedule sheet from the composer (left waiting for a choice).
    ScheduleSheet *openSheet()
    {
        async::spawn(screen->composer()->openScheduleSheet(), "test.schedule");
        frame.settle();
        return top<ScheduleSheet>();
    }
    void choose(ScheduleSheet *sheet, const QString &title)
    {
        for (ListRow *row : sheet->rows())
            if (row->objectName() == title)
                row->click();
        frame.settle();
    }
    // The custom choice with a date and a time; false when a picker did not show.
    bool chooseCustom(const QDate &date, const QTime &time)
    {
        ScheduleSheet *sheet = openSheet();
        if (!sheet)
            return false;
        choose(sheet, QStringLiteral("Custom date and time..."));
        auto *dateDialog = top<ScheduleDateDialog>();
        if (!dateDialog)
            return false;
        dateDialog->calendar()->setSelectedDate(date);
        dateDialog->okButton()->click();
        frame.settle();
        auto *timeDialog = top<ScheduleTimeDialog>();
        if (!timeDialog)
            return false;
        timeDialog->timeEdit()->setTime(time);
        timeDialog->okButton()->click();
        frame.settle();
        return true;
    }
    void send(const QString &text)
    {
        screen->composer()->setText(text);
        test::drive(frame.clock, screen->composer()->send());
        frame.settle();
    }
    QStringList stripTexts() const
    {
        QStringList texts;
        for (ScheduledStrip *strip : screen->composer()->scheduledStrips()->strips())
            texts << strip->text();
        return texts;
    }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : screen->store()->messages.peek())
            texts << m.preview().value_or(QString());
        return texts;
    }
    std::string scheduledPath(const ScheduledMessage &s) const
    {
        return "workspaces/" + s.workspaceId.toStdString() + "/conversations/" + s.conversationId.toStdString()
               + "/scheduledMessages/" + s.id.toStdString();
    }
    void markFailed(const ScheduledMessage &s)
    {
        frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::update(backend::DocumentPath::parse(scheduledPath(s)),
                                    {backend::FieldChange::set("status", backend::Value("failed")),
                                     backend::FieldChange::set("error", backend::Value("No longer a member."))})});
        frame.settle();
    }

    test::SignedInFrame frame;
    Workspace workspace;
    Conversation general;
    ConversationScreen *screen = nullptr;
    QTemporaryDir files;
};

} // namespace

class ScheduledSendingTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { test::flushEvents(); }

    // The sheet's quick choices set the chip; a second choice changes it; its close control
    // clears it, and the next message then posts at once.
    void theChipFollowsTheChosenTime()
    {
        SchedulingFixture f;
        ConversationComposer *composer = f.open();
        QVERIFY(composer);
        QVERIFY(!composer->scheduledChip()->isVisible());
        QVERIFY(!composer->scheduledStrips()->isVisible());
        QCOMPARE(composer->scheduleEntrySubtitle(), QStringLiteral("Deliver message at a specified time"));

        ScheduleSheet *sheet = f.openSheet();
        QVERIFY(sheet);
        const QDateTime opened = f.now();
        QStringList titles;
        for (ListRow *row : sheet->rows())
            titles << row->objectName();
        QCOMPARE(titles, (QStringList{"In 30 minutes", "Tomorrow morning (9:00 AM)", "Custom date and time..."}));
        f.choose(sheet, QStringLiteral("In 30 minutes"));
        QVERIFY(!f.frame.overlay());
        QVERIFY(composer->scheduledAt());
        QVERIFY(qAbs(opened.secsTo(*composer->scheduledAt()) - 30 * 60) <= 1);
        QVERIFY(composer->scheduledChip()->isVisible());
        QCOMPARE(composer->scheduledChip()->text(), QStringLiteral("Will send ") + scheduleMomentText(*composer->scheduledAt()));
        QCOMPARE(composer->scheduleEntrySubtitle(),
                 QStringLiteral("Scheduled: ") + formatTimeWithSkeleton(composer->scheduledAt()->toLocalTime(), "jm"));
        // The chip sits above the field.
        QVERIFY(composer->scheduledChip()->geometry().bottom() < composer->field()->mapTo(composer, QPoint(0, 0)).y());

        sheet = f.openSheet();
        QVERIFY(sheet);
        f.choose(sheet, QStringLiteral("Tomorrow morning (9:00 AM)"));
        const QDateTime tomorrowMorning(f.now().date().addDays(1), QTime(9, 0));
        QCOMPARE(composer->scheduledAt(), std::optional<QDateTime>(tomorrowMorning));
        QCOMPARE(composer->scheduledChip()->text(), QStringLiteral("Will send ") + scheduleMomentText(tomorrowMorning));

        // Dismissing the sheet keeps the time.
        QVERIFY(f.openSheet());
        QTest::keyClick(f.frame.overlay(), Qt::Key_Escape);
        f.frame.settle();
        QCOMPARE(composer->scheduledAt(), std::optional<QDateTime>(tomorrowMorning));

        QTest::mouseClick(composer->scheduledChip()->clearButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(!composer->scheduledAt());
        QVERIFY(!composer->scheduledChip()->isVisible());
        QCOMPARE(composer->scheduleEntrySubtitle(), QStringLiteral("Deliver message at a specified time"));

        f.send(QStringLiteral("Right away"));
        QTRY_VERIFY(f.messageTexts().contains(QStringLiteral("Right away")));
        QVERIFY(f.screen->store()->myScheduled.peek().empty());
        QVERIFY(!f.frame.snackBar());
    }

    // A custom moment is a picked date at a picked time; one that is not after now is refused
    // and the earlier choice stays; a dismissed picker changes nothing.
    void aCustomMomentMustBeInTheFuture()
    {
        SchedulingFixture f;
        ConversationComposer *composer = f.open();
        QVERIFY(composer);
        const QDateTime earlier(f.now().date().addDays(1), QTime(9, 0));
        composer->setScheduledAt(earlier);

        ScheduleSheet *sheet = f.openSheet();
        QVERIFY(sheet);
        f.choose(sheet, QStringLiteral("Custom date and time..."));
        auto *dateDialog = f.top<ScheduleDateDialog>();
        QVERIFY(dateDialog);
        const QDate today = f.now().date();
        QCOMPARE(dateDialog->calendar()->minimumDate(), today);
        QCOMPARE(dateDialog->calendar()->maximumDate(), today.addDays(365));
        QCOMPARE(dateDialog->calendar()->selectedDate(), f.now().addSecs(3600).date());
        QTest::keyClick(f.frame.overlay(), Qt::Key_Escape);
        f.frame.settle();
        QVERIFY(!f.frame.overlay());
        QCOMPARE(composer->scheduledAt(), std::optional<QDateTime>(earlier));

        // Midnight today has always passed.
        QVERIFY(f.chooseCustom(today, QTime(0, 0)));
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Pick a time in the future."));
        QCOMPARE(composer->scheduledAt(), std::optional<QDateTime>(earlier));

        const QDateTime later(today.addDays(2), QTime(14, 30));
        QVERIFY(f.chooseCustom(later.date(), later.time()));
        QCOMPARE(composer->scheduledAt(), std::optional<QDateTime>(later));
        QCOMPARE(composer->scheduledChip()->text(), QStringLiteral("Will send ") + scheduleMomentText(later));
    }

    // Sending with a time stores a scheduled message instead of posting: the composer clears
    // and says so, and the message shows as a pending strip; staged files are uploaded first
    // and scheduled with the text as their caption. A failed one turns into the red strip with
    // "Dismiss"; dismissing and cancelling both remove the scheduled message.
    void scheduledMessagesShowAsStripsUntilCancelled()
    {
        SchedulingFixture f;
        ConversationComposer *composer = f.open();
        QVERIFY(composer);
        const QDateTime at(f.now().date().addDays(1), QTime(9, 0));
        composer->setScheduledAt(at);
        f.send(QStringLiteral("Standup notes are up"));
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Scheduled. It will send at the time you chose."));
        QVERIFY(composer->text().isEmpty());
        QVERIFY(!composer->scheduledAt());
        QVERIFY(!composer->scheduledChip()->isVisible());
        QTRY_COMPARE(f.stripTexts(),
                     QStringList{QStringLiteral("Sending ") + scheduleMomentText(at) + QStringLiteral(": Standup notes are up")});
        QVERIFY(composer->scheduledStrips()->isVisible());
        QVERIFY(!f.messageTexts().contains(QStringLiteral("Standup notes are up")));
        ScheduledStrip *pending = composer->scheduledStrips()->strips().front();
        QVERIFY(!pending->failed());
        QCOMPARE(pending->closeButton()->toolTip(), QStringLiteral("Cancel"));
        QVERIFY(composer->scheduledStrips()->geometry().bottom() < composer->field()->mapTo(composer, QPoint(0, 0)).y());

        // Staged files with a time: uploaded, then scheduled with the caption.
        const QString path = f.files.filePath(QStringLiteral("agenda.txt"));
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("1. launch");
        }
        composer->addDroppedFiles({DroppedFile{QStringLiteral("agenda.txt"), path, QFileInfo(path).size()}});
        f.frame.settle();
        const QDateTime later = at.addSecs(3600);
        composer->setScheduledAt(later);
        f.send(QStringLiteral("for Friday"));
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Scheduled. It will send at the time you chose."));
        QVERIFY(composer->attachments()->isEmpty());
        QTRY_COMPARE(f.screen->store()->myScheduled.peek().size(), std::size_t(2));
        const ScheduledMessage withFiles = f.screen->store()->myScheduled.peek().back();
        const auto *content = withFiles.message.content.as<FilesMessageContent>();
        QVERIFY(content);
        QCOMPARE(content->files.size(), 1);
        QCOMPARE(content->files.front().name, QStringLiteral("agenda.txt"));
        QVERIFY(!content->files.front().url.isEmpty());
        QCOMPARE(content->caption, std::optional<QString>(QStringLiteral("for Friday")));
        QCOMPARE(withFiles.scheduledAt, later);
        QVERIFY(f.screen->store()->messages.peek().empty());

        // The first one failed at the backend.
        f.markFailed(f.screen->store()->myScheduled.peek().front());
        QTRY_VERIFY(!composer->scheduledStrips()->strips().empty()
                    && composer->scheduledStrips()->strips().front()->failed());
        ScheduledStrip *failed = composer->scheduledStrips()->strips().front();
        QCOMPARE(failed->text(), QStringLiteral("Did not send: Standup notes are up"));
        QCOMPARE(failed->closeButton()->toolTip(), QStringLiteral("Dismiss"));
        QCOMPARE(composer->scheduledStrips()->strips().back()->text(),
                 QStringLiteral("Sending ") + scheduleMomentText(later) + QStringLiteral(": for Friday"));

        const ScheduledMessage dismissed = f.screen->store()->myScheduled.peek().front();
        QTest::mouseClick(failed->closeButton(), Qt::LeftButton);
        f.frame.settle();
        QTRY_COMPARE(composer->scheduledStrips()->strips().size(), std::size_t(1));
        QVERIFY(!f.frame.services.backend().stored(f.scheduledPath(dismissed)));

        QTest::mouseClick(composer->scheduledStrips()->strips().front()->closeButton(), Qt::LeftButton);
        f.frame.settle();
        QTRY_VERIFY(composer->scheduledStrips()->strips().empty());
        QVERIFY(!composer->scheduledStrips()->isVisible());
        QVERIFY(f.screen->store()->myScheduled.peek().empty());
        QVERIFY(f.frame.services.uncaught.empty());
    }
};

VELTRANA_WIDGET_TEST(ScheduledSendingTest);

} // namespace veltrana

#include "scheduled_sending_test.moc"
