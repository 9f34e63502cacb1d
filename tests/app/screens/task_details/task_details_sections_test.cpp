// The lower sections of the task details over an in-process backend with the access rules on:
// comments with member mentions, dependencies with cycles refused, custom fields of every
// type, and attachments picked, dropped and removed.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/sheet_fixture.h"

#include "app/core/models/date_only.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/shared/composer_input.h"
#include "app/screens/task_details/task_attachments_section.h"
#include "app/screens/task_details/task_comments_section.h"
#include "app/screens/task_details/task_details_sections.h"
#include "app/screens/task_details/task_details_view.h"
#include "app/screens/task_details/task_details_widgets.h"
#include "app/screens/task_details/task_fields_sections.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/stores/board_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/kit/text_label.h"
#include "backend/common/object_path.h"
#include "backend/engine/objects/object_store.h"
#include "lib/async/spawn.h"
#endif

#include <QCalendarWidget>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

// Bea's board "Launch" in Ann's workspace "Studio" (Ann's name there: "Design Lead"), the task
// "Write copy" open in its details sheet.
struct OpenSections : test::TaskDetailsFixture
{
    QTemporaryDir files;

    bool open(const std::function<void(TaskDetailsFixture &)> &fill = {}, QSize size = QSize(1200, 900),
              test::SignedInFrame::Host host = test::SignedInFrame::Host::appAlone)
    {
        // Ann's calls of the backend's functions name the App's signed-in user as their caller,
        // so they wait until Bea is in.
        return TaskDetailsFixture::open(
            fill, size,
            [this] {
                test::drive(frame.clock,
                            frame.ann.workspaces.updateMemberDisplayName(workspace.id, QStringLiteral("Design Lead")));
            },
            host);
    }

    // A file of `size` bytes in the temporary folder (sparse: nothing is written but its end).
    QString file(const QString &name, qint64 size)
    {
        const QString path = files.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.resize(size);
        return path;
    }
    // A small picture.
    QString picture(const QString &name)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = files.filePath(name);
        image.save(path);
        return path;
    }
};

std::vector<ProjectTask> tasksNamed(OpenSections &s, const QStringList &titles)
{
    std::vector<ProjectTask> found;
    for (const QString &title : titles)
        for (const ProjectTask &task : s.store().tasks.peek())
            if (task.title == title)
                found.push_back(task);
    return found;
}

} // namespace

class TaskDetailsSectionsTest : public QObject
{
    Q_OBJECT

private slots:
    void commentsOfferMembersAndWriteTheirMentions()
    {
        OpenSections s;
        QVERIFY(s.open());
        CommentsSection *comments = s.view()->findChild<CommentsSection *>();
        QVERIFY(comments);
        QCOMPARE(comments->emptyText()->text(), QStringLiteral("No comments yet"));
        QVERIFY(comments->emptyText()->isVisibleTo(s.view()));

        // "Hi @" and letters: members whose label holds them, never Bea herself.
        struct Typed
        {
            QString text;
            QStringList offered;
        };
        const Typed cases[] = {
            {QStringLiteral("Hi @"), {QStringLiteral("Design Lead")}},
            {QStringLiteral("Hi @de"), {QStringLiteral("Design Lead")}},
            {QStringLiteral("Hi @be"), {}},
            {QStringLiteral("Hi@de"), {}},
            {QStringLiteral("Hi @") + QString(31, QLatin1Char('d')), {}},
        };
        for (const Typed &c : cases) {
            comments->field()->setPlainText(c.text);
            comments->field()->moveCursor(QTextCursor::End);
            QStringList offered;
            for (const WorkspaceMember &member : comments->candidates())
                offered << member.displayLabel();
            QCOMPARE(offered, c.offered);
            QCOMPARE(comments->candidatesBox()->isVisibleTo(s.view()), !c.offered.isEmpty());
        }

        // Choosing puts the label in, then sending writes the markup and the mention.
        comments->field()->setPlainText(QStringLiteral("Hi @de"));
        comments->field()->moveCursor(QTextCursor::End);
        QTest::mouseClick(comments->candidatesBox()->findChild<QAbstractButton *>(QStringLiteral("candidate:") +
                                                                                  s.frame.ann.uid()),
                          Qt::LeftButton);
        QCOMPARE(comments->field()->toPlainText(), QStringLiteral("Hi @Design Lead "));
        QCOMPARE(comments->field()->textCursor().position(), 16);
        QVERIFY(!comments->isQueryOpen());
        QTest::keyClicks(comments->field(), QStringLiteral("thanks"));
        QTest::keyClick(comments->field(), Qt::Key_Return);
        s.frame.settle();
        QCOMPARE(s.store().activeTaskComments.peek().size(), std::size_t(1));
        const TaskComment sent = s.store().activeTaskComments.peek().front();
        QCOMPARE(sent.text, QStringLiteral("Hi @[") + s.frame.ann.uid() + QStringLiteral("] thanks"));
        QCOMPARE(sent.mentions.size(), 1);
        QCOMPARE(sent.mentions.front().displayName, std::optional<QString>(QStringLiteral("Design Lead")));
        QVERIFY(comments->field()->toPlainText().isEmpty());
        QVERIFY(comments->pendingMentions().empty());
        QCOMPARE(comments->rows().size(), 1);
        auto *text = comments->rows().front()->findChild<MessageRichText *>(QStringLiteral("commentText"));
        QCOMPARE(MessageRichText::plainText(text->text(), [&](const QString &) { return QStringLiteral("Design Lead"); }),
                 QStringLiteral("Hi @Design Lead thanks"));

        // Only spaces: nothing, no message.
        comments->field()->setPlainText(QStringLiteral("   "));
        test::drive(s.frame.clock, comments->send());
        QCOMPARE(s.store().activeTaskComments.peek().size(), std::size_t(1));
        QCOMPARE(s.frame.snackBar(), std::nullopt);

        // A comment whose author has no name, from elsewhere, shows up live.
        test::drive(s.frame.clock,
                    s.frame.ann.tasks.addComment(s.project.id, TaskComment::create(s.frame.ann.uid(), std::nullopt, {},
                                                                                   s.task.id, QStringLiteral("Looks good"),
                                                                                   s.workspace.id)));
        s.frame.settle();
        QCOMPARE(comments->rows().size(), 2);
        QCOMPARE(comments->rows()[1]->findChild<TextLabel *>(QStringLiteral("commentAuthor"))->text(),
                 QStringLiteral("Someone"));

        // A refused send keeps the text and the remembered mention.
        comments->field()->setPlainText(QStringLiteral("Ping @de"));
        comments->field()->moveCursor(QTextCursor::End);
        comments->chooseCandidate(*s.frame.store<WorkspaceStore>()->activeWorkspaceLive.get()->members.find(
            s.frame.ann.uid()));
        s.beaLosesAccess();
        test::drive(s.frame.clock, comments->send());
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not add comment")));
        QCOMPARE(comments->field()->toPlainText(), QStringLiteral("Ping @Design Lead "));
        QCOMPARE(comments->pendingMentions().size(), std::size_t(1));
    }

    // In the program's window (the App below the main window, the sheet on that window), at
    // several window sizes: the person scrolls to the end of the sheet and clicks into the
    // comment field, then writes several lines and an "@" that opens the suggestions above
    // it. The field and its send button stay inside the part of the sheet that is shown, also
    // when the window is then made lower.
    void theCommentFieldStaysInViewWhileItsCommentGrows_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1200, 800);
        QTest::newRow("small") << QSize(800, 600);
        QTest::newRow("narrow") << QSize(600, 800);
    }
    void theCommentFieldStaysInViewWhileItsCommentGrows()
    {
        QFETCH(QSize, size);
        OpenSections s;
        QVERIFY(s.open({}, size, test::SignedInFrame::Host::mainWindow));
        QVERIFY(!s.frame.app->isAncestorOf(s.view()));
        CommentsSection *comments = s.view()->findChild<CommentsSection *>();
        QVERIFY(comments);
        QScrollArea *scroll = s.view()->scrollArea();
        QWidget *window = s.frame.window();
        // The part of the window the sheet's scroll area shows.
        const auto shown = [&] {
            return QRect(scroll->viewport()->mapTo(window, QPoint()), scroll->viewport()->size())
                .intersected(window->rect());
        };
        const auto inView = [&](const QWidget *widget) {
            return shown().contains(QRect(widget->mapTo(window, QPoint()), widget->size()));
        };
        const auto where = [&] {
            const QRect field(comments->field()->mapTo(window, QPoint()), comments->field()->size());
            return QStringLiteral("field (%1,%2 %3x%4) shown (%5,%6 %7x%8)")
                .arg(field.x())
                .arg(field.y())
                .arg(field.width())
                .arg(field.height())
                .arg(shown().x())
                .arg(shown().y())
                .arg(shown().width())
                .arg(shown().height())
                .toUtf8();
        };

        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        s.frame.settle();
        QVERIFY2(inView(comments->field()), where().constData());
        QTest::mouseClick(comments->field()->viewport(), Qt::LeftButton);
        QTRY_VERIFY(comments->field()->hasFocus());
        for (const QString &line : {QStringLiteral("First point"), QStringLiteral("Second point"),
                                    QStringLiteral("Third point")}) {
            QTest::keyClicks(comments->field(), line);
            QTest::keyClick(comments->field(), Qt::Key_Return, Qt::ShiftModifier);
        }
        QTest::keyClicks(comments->field(), QStringLiteral("cc @"));
        s.frame.settle();
        QVERIFY(comments->candidatesBox()->isVisible());
        QTRY_VERIFY2(inView(comments->field()) && inView(comments->sendButton()), where().constData());

        window->resize(size.width(), size.height() - 120);
        s.frame.settle();
        QTRY_VERIFY2(inView(comments->field()) && inView(comments->sendButton()), where().constData());
    }

    void dependenciesRefuseCyclesAndShowWhatIsUnfinished()
    {
        OpenSections s;
        QVERIFY(s.open([](test::TaskDetailsFixture &s) {
            const ProjectTask a = s.frame.bea.createTask(s.frame.clock, s.project, 0, 1024, QStringLiteral("A"));
            const ProjectTask b = s.frame.bea.createTask(s.frame.clock, s.project, 1, 2048, QStringLiteral("B"),
                                                         [&](ProjectTask &t) { t.blockedByIds = {s.task.id}; });
            s.frame.bea.createTask(s.frame.clock, s.project, 1, 3072, QStringLiteral("C"),
                                   [&](ProjectTask &t) { t.blockedByIds = {b.id}; });
            // Its own order, after A: tasks of equal order come back in no fixed order.
            s.frame.bea.createTask(s.frame.clock, s.project, 2, 4096, QStringLiteral("Done"),
                                   [](ProjectTask &t) { t.completedAt = QDateTime::currentDateTimeUtc(); });
            (void)a;
        }));
        DependenciesSection *section = s.view()->findChild<DependenciesSection *>();
        QVERIFY(section);
        QVERIFY(section->emptyText()->isVisibleTo(s.view()));
        QVERIFY(!section->warning()->isVisibleTo(s.view()));
        // Offered: neither the task, nor B or C (they wait on it, directly or through B).
        QStringList offered;
        for (const ProjectTask &task : section->candidates())
            offered << task.title;
        QCOMPARE(offered, (QStringList{"A", "Done"}));

        QTest::mouseClick(section->addButton(), Qt::LeftButton);
        s.frame.settle();
        QCOMPARE(s.frame.overlay()->options().accessibleName, QStringLiteral("Add blocking task"));
        const QList<ListRow *> tiles = s.frame.overlay()->findChildren<ListRow *>();
        QCOMPARE(tiles.size(), 2);
        QCOMPARE(tiles[1]->subtitleLabel()->text(), QStringLiteral("Status: Completed"));
        QCOMPARE(tiles[0]->subtitleLabel()->text(), QStringLiteral("Status: To do")); // its own column
        QTest::mouseClick(tiles[0], Qt::LeftButton);
        s.frame.settle();
        const ProjectTask a = tasksNamed(s, {"A"}).front();
        QCOMPARE(s.stored().blockedByIds, QStringList{a.id});
        QVERIFY(section->warning()->isVisibleTo(s.view()));
        QCOMPARE(section->rows().size(), 1);

        // A board that changed while the choice was open: the cycle is refused, nothing saved.
        async::spawn(section->addBlocker(), "test");
        QCoreApplication::processEvents();
        const ProjectTask done = tasksNamed(s, {"Done"}).front();
        {
            ProjectTask changed = done;
            changed.blockedByIds = {s.task.id};
            test::drive(s.frame.clock, s.frame.ann.tasks.updateTask(changed, done));
            s.frame.settle();
        }
        QTest::mouseClick(s.frame.overlay()->findChild<ListRow *>(QStringLiteral("blockerChoice:") + done.id),
                          Qt::LeftButton);
        s.frame.settle();
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("That would make the two tasks wait on each other")));
        QCOMPARE(s.stored().blockedByIds, QStringList{a.id});
        // Nothing left to offer.
        test::drive(s.frame.clock, section->addBlocker());
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("No other task can block this one")));

        // A finished blocker: no warning, struck through. A deleted one: "Task #" and its id.
        {
            ProjectTask finished = a;
            finished.completedAt = QDateTime::currentDateTimeUtc();
            test::drive(s.frame.clock, s.frame.ann.tasks.updateTask(finished, a));
        }
        ProjectTask before = s.stored();
        ProjectTask withGone = before;
        withGone.blockedByIds.append(QStringLiteral("gone"));
        test::drive(s.frame.clock, s.frame.ann.tasks.updateTask(withGone, before));
        s.frame.settle();
        QCOMPARE(section->rows().size(), 2);
        QVERIFY(!section->warning()->isVisibleTo(s.view()));
        QVERIFY(section->rows()[0]->findChild<TextLabel *>(QStringLiteral("blockerTitle"))->font().strikeOut());
        QCOMPARE(section->rows()[1]->findChild<TextLabel *>(QStringLiteral("blockerTitle"))->text(),
                 QStringLiteral("Task #gone"));
        // Removing at once.
        QTest::mouseClick(section->rows()[1]->findChild<QToolButton *>(QStringLiteral("removeBlocker")), Qt::LeftButton);
        s.frame.settle();
        QCOMPARE(s.stored().blockedByIds, QStringList{a.id});
    }

    void numberEntriesAreNumbersWhenTheyReadAsOne_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // the value's type and text
        QTest::newRow("decimal") << "12.5" << "double 12.5";
        QTest::newRow("whole") << " 8 " << "integer 8";
        QTest::newRow("letters") << "soon" << "string soon";
        QTest::newRow("empty") << "" << "string ";
    }
    void numberEntriesAreNumbersWhenTheyReadAsOne()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const backend::Value value = CustomFieldsSection::numberEntry(typed);
        const QString shown = value.isDouble()    ? QStringLiteral("double ") + QString::number(value.asDouble())
                              : value.isInteger() ? QStringLiteral("integer ") + QString::number(value.asInteger())
                                                  : QStringLiteral("string ") + QString::fromStdString(value.asString());
        QCOMPARE(shown, stored);
    }

    void customFieldsOfEveryTypeAreCreatedAndEdited()
    {
        OpenSections s;
        QVERIFY(s.open());
        CustomFieldsSection *section = s.view()->findChild<CustomFieldsSection *>();
        QVERIFY(section);
        QCOMPARE(section->emptyText()->text(), QStringLiteral("No custom fields configured on this project yet."));

        // New fields: a blank name keeps the dialog; a drop-down's options are split and trimmed.
        const auto create = [&](const QString &name, int type, const QString &options) {
            QTest::mouseClick(section->addButton(), Qt::LeftButton);
            s.frame.settle();
            ModalOverlay *overlay = s.frame.overlay();
            QCOMPARE(overlay->options().accessibleName, QStringLiteral("Add custom field"));
            overlay->findChild<QLineEdit *>(QStringLiteral("fieldName"))->setText(name);
            overlay->findChild<QComboBox *>(QStringLiteral("fieldType"))->setCurrentIndex(type);
            overlay->findChild<QLineEdit *>(QStringLiteral("fieldOptions"))->setText(options);
            QTest::mouseClick(overlay->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
            s.frame.settle();
        };
        create(QStringLiteral("   "), 0, QString());
        QCOMPARE(s.frame.overlay()->options().accessibleName, QStringLiteral("Add custom field"));
        QTest::mouseClick(s.frame.overlay()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        s.frame.settle();
        create(QStringLiteral("Notes"), 0, QString());
        create(QStringLiteral("Estimate"), 1, QString());
        create(QStringLiteral("Stage"), 2, QStringLiteral(" , ,  Alpha"));
        create(QStringLiteral("Launch day"), 3, QString());
        const QList<CustomFieldDefinition> fields = s.store().project.peek()->customFields;
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[2].type, CustomFieldType::dropdown);
        QCOMPARE(fields[2].options, QStringList{"Alpha"});
        QVERIFY(fields[0].options.isEmpty());

        // Text: trimmed, empty removes.
        QTest::mouseClick(static_cast<QAbstractButton *>(section->editor(fields[0].id)), Qt::LeftButton);
        s.answer(QStringLiteral("  Keep it short "), "confirmButton");
        QCOMPARE(QString::fromStdString(s.stored().customFieldValues.find(fields[0].id.toStdString())->asString()),
                 QStringLiteral("Keep it short"));
        QTest::mouseClick(static_cast<QAbstractButton *>(section->editor(fields[0].id)), Qt::LeftButton);
        s.answer(QStringLiteral("  "), "confirmButton");
        QVERIFY(!s.stored().customFieldValues.contains(fields[0].id.toStdString()));
        // Number: 12.5 is a number, letters are kept as text and shown.
        QTest::mouseClick(static_cast<QAbstractButton *>(section->editor(fields[1].id)), Qt::LeftButton);
        s.answer(QStringLiteral("12.5"), "confirmButton");
        QCOMPARE(s.stored().customFieldValues.find(fields[1].id.toStdString())->asDouble(), 12.5);
        QTest::mouseClick(static_cast<QAbstractButton *>(section->editor(fields[1].id)), Qt::LeftButton);
        s.answer(QStringLiteral("about a week"), "confirmButton");
        QCOMPARE(static_cast<QAbstractButton *>(section->editor(fields[1].id))->text(), QStringLiteral("about a week"));
        // Drop-down: choosing stores the option; a value no longer among them shows the hint.
        auto *stage = qobject_cast<QComboBox *>(section->editor(fields[2].id));
        QVERIFY(stage);
        QCOMPARE(stage->placeholderText(), QStringLiteral("Select Stage…"));
        emit stage->activated(0);
        s.frame.settle();
        QCOMPARE(QString::fromStdString(s.stored().customFieldValues.find(fields[2].id.toStdString())->asString()),
                 QStringLiteral("Alpha"));
        {
            const ProjectTask before = s.stored();
            ProjectTask retired = before;
            retired.customFieldValues.set(fields[2].id.toStdString(), backend::Value("Beta"));
            test::drive(s.frame.clock, s.frame.ann.tasks.updateTask(retired, before));
            s.frame.settle();
        }
        stage = qobject_cast<QComboBox *>(section->editor(fields[2].id));
        QCOMPARE(stage->currentIndex(), -1);
        QCOMPARE(QString::fromStdString(s.stored().customFieldValues.find(fields[2].id.toStdString())->asString()),
                 QStringLiteral("Beta"));
        // Date: "Pick date", then the chosen day as ISO text shown in the medium format.
        auto *day = qobject_cast<DetailsChip *>(section->editor(fields[3].id));
        QCOMPARE(day->label(), QStringLiteral("Pick date"));
        QTest::mouseClick(day, Qt::LeftButton);
        auto *calendar = s.frame.overlay()->findChild<QCalendarWidget *>(QStringLiteral("datePicker"));
        const QDate chosen = appToday().addDays(3);
        calendar->setSelectedDate(chosen);
        s.answer(QString(), "confirmButton");
        const QString iso = QString::fromStdString(s.stored().customFieldValues.find(fields[3].id.toStdString())->asString());
        QCOMPARE(QDateTime::fromString(iso, Qt::ISODateWithMs).date(), chosen);
        QCOMPARE(qobject_cast<DetailsChip *>(section->editor(fields[3].id))->label(),
                 formatDateWithSkeleton(chosen, "yMMMd"));
        // A value that is no date shows "Pick date".
        QCOMPARE(CustomFieldsSection::shownValue(fields[3], nullptr), std::nullopt);
        const backend::Value notADate("someday");
        QCOMPARE(CustomFieldsSection::shownValue(fields[3], &notADate), std::nullopt);
    }

    void attachmentsArePickedWithProgressAndRemovedWithTheirFiles()
    {
        OpenSections s;
        QVERIFY(s.open());
        AttachmentsSection *section = s.view()->findChild<AttachmentsSection *>();
        QVERIFY(section);
        QCOMPARE(section->emptyText()->text(), QStringLiteral("None yet"));

        // A picked image: the upload tile while it goes, then "Image 1.jpg" and the activity line.
        test::ScriptedMediaPicker::instance()->answers.push_back({s.picture(QStringLiteral("shot.png"))});
        async::spawn(section->pick(AttachmentsSection::Kind::image), "test");
        QCoreApplication::processEvents();
        QVERIFY(section->isUploading());
        QVERIFY(!section->pickButton(AttachmentsSection::Kind::image)->isVisibleTo(s.view()));
        QVERIFY(test::advanceUntil(s.frame.clock, [&] { return !section->isUploading(); }, std::chrono::seconds(2)));
        QVERIFY(!section->uploadTile());
        QCOMPARE(s.stored().attachments.size(), 1);
        const MessageFile image = s.stored().attachments.front();
        QCOMPARE(image.name, QStringLiteral("Image 1.jpg"));
        QCOMPARE(image.contentType, std::optional<QString>(QStringLiteral("image/jpeg")));
        QVERIFY(image.isImage);
        QCOMPARE(section->tiles().size(), 1);
        QCOMPARE(s.store().activeTaskComments.peek().back().text, QStringLiteral("📎 Attached Image 1.jpg"));

        // A picked file of exactly 25 MB is refused; one byte less goes up.
        test::ScriptedMediaPicker::instance()->answers.push_back({s.file(QStringLiteral("big.pdf"), 26'214'400)});
        test::drive(s.frame.clock, section->pick(AttachmentsSection::Kind::pdf));
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("Attachment is too large (max 25 MB)")));
        QCOMPARE(s.stored().attachments.size(), 1);
        test::ScriptedMediaPicker::instance()->answers.push_back({s.file(QStringLiteral("fits.pdf"), 26'214'399)});
        test::drive(s.frame.clock, section->pick(AttachmentsSection::Kind::pdf));
        QVERIFY(test::advanceUntil(s.frame.clock, [&] { return s.stored().attachments.size() == 2; },
                                   std::chrono::seconds(2)));
        QCOMPARE(s.stored().attachments[1].name, QStringLiteral("Document.pdf"));

        // Removing asks, saves without it and deletes the stored object.
        const MessageFile pdf = s.stored().attachments[1];
        const std::optional<QString> path = storagePathOfDownloadUrl(pdf.url);
        QVERIFY(path);
        const backend::ObjectPath objectPath = backend::ObjectPath::parse(path->toStdString());
        QVERIFY(s.frame.services.backend().objects().find(objectPath));
        async::spawn(section->confirmRemove(pdf), "test");
        QCoreApplication::processEvents();
        QCOMPARE(s.frame.overlay()->options().accessibleName, QStringLiteral("Remove attachment?"));
        s.answer(QString(), "confirmButton");
        s.frame.settle();
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("Attachment removed")));
        QCOMPARE(s.stored().attachments.size(), 1);
        QVERIFY(!s.frame.services.backend().objects().find(objectPath));
        // A refused removal keeps the entry and says so.
        s.beaLosesAccess();
        async::spawn(section->confirmRemove(image), "test");
        QCoreApplication::processEvents();
        s.answer(QString(), "confirmButton");
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not remove attachment")));
        QCOMPARE(s.stored().attachments.size(), 1);
        QCOMPARE(section->tiles().size(), 1);
        // An upload the storage refuses: said so, nothing attached, the pickers back.
        test::ScriptedMediaPicker::instance()->answers.push_back({s.picture(QStringLiteral("late.png"))});
        test::drive(s.frame.clock, section->pick(AttachmentsSection::Kind::image));
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not upload attachment")));
        QVERIFY(!section->isUploading());
        QVERIFY(!section->uploadTile());
        QVERIFY(section->pickButton(AttachmentsSection::Kind::image)->isVisibleTo(s.view()));
        QCOMPARE(s.stored().attachments.size(), 1);
    }

    void aPickedFileTheTaskDidNotTakeWritesNoActivityLine()
    {
        OpenSections s;
        QVERIFY(s.open());
        AttachmentsSection *section = s.view()->findChild<AttachmentsSection *>();
        QVERIFY(section);
        QVERIFY(s.store().activeTaskComments.peek().empty());
        // A file large enough to go up in many steps: once it is on its way (the storage let
        // it in), Ann deletes the task, so the upload ends well but the save is refused.
        test::ScriptedMediaPicker::instance()->answers.push_back({s.file(QStringLiteral("plan.pdf"), 24'000'000)});
        async::spawn(section->pick(AttachmentsSection::Kind::pdf), "test");
        // Event by event, so that the first step of the upload is seen before the last one.
        for (QDeadlineTimer deadline(10'000); section->progress() == 0 && !deadline.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QVERIFY(section->progress() > 0);
        QVERIFY(section->progress() < 1);
        test::drive(s.frame.clock, s.frame.ann.tasks.deleteTask(s.task));
        QVERIFY(test::advanceUntil(s.frame.clock, [&] { return !section->isUploading(); }, std::chrono::seconds(3)));
        QVERIFY(!s.store().taskById(s.task.id));
        // The file went up (the save, not the upload, was refused)...
        const backend::ObjectPath folder = backend::ObjectPath::fromSegments(
            {"workspaces", s.workspace.id.toStdString(), "projects", s.project.id.toStdString(), "tasks",
             s.task.id.toStdString()});
        QCOMPARE(s.frame.services.backend().objects().pathsUnder(folder, 10).size(), std::size_t(1));
        // ...and a comment on the task would still be let in (its board exists): none was written.
        const backend::QueryResult comments = s.frame.services.backend().serverStore().run(
            backend::CallerContext::system(),
            backend::Query::collection(backend::CollectionPath::parse(
                QStringLiteral("workspaces/%1/projects/%2/tasks/%3/comments")
                    .arg(s.workspace.id, s.project.id, s.task.id)
                    .toStdString())));
        QCOMPARE(comments.documents.size(), std::size_t(0));
    }

    void droppedFilesUploadOneAfterTheOtherAndReportWhatFailed()
    {
        OpenSections s;
        QVERIFY(s.open());
        AttachmentsSection *section = s.view()->findChild<AttachmentsSection *>();
        // Three files: one too large, one gone before it could be sent, one that goes up.
        const QString large = s.file(QStringLiteral("archive.bin"), 30'000'000);
        const QString gone = s.file(QStringLiteral("gone.txt"), 1000);
        const QString notes = s.file(QStringLiteral("notes.txt"), 2000);
        QFile::remove(gone);
        std::vector<DroppedFile> files{{QStringLiteral("archive.bin"), large, 30'000'000},
                                       {QStringLiteral("gone.txt"), gone, 1000},
                                       {QStringLiteral("notes.txt"), notes, 2000}};
        async::spawn(section->dropFiles(files), "test");
        QCoreApplication::processEvents();
        QVERIFY(section->isUploading());
        // A second drop while the first runs is refused (looked at before the first one goes on
        // and its own summary takes the snackbar's place).
        async::spawn(section->dropFiles({{QStringLiteral("notes.txt"), notes, 2000}}), "test");
        QCOMPARE(s.frame.snackBar(), std::optional<QString>(QStringLiteral("Wait for the current upload to finish")));
        QVERIFY(test::advanceUntil(s.frame.clock, [&] { return !section->isUploading(); }, std::chrono::seconds(3)));
        QCOMPARE(s.frame.snackBar(),
                 std::optional<QString>(QStringLiteral("Attachment is too large (max 25 MB) · Some files could not upload")));
        QCOMPARE(s.stored().attachments.size(), 1);
        QCOMPARE(s.store().activeTaskComments.peek().back().text,
                 QStringLiteral("📎 Attached ") + s.stored().attachments.front().name);
        QCOMPARE(section->tiles().size(), 1);
    }
};

VELTRANA_WIDGET_TEST(TaskDetailsSectionsTest);

} // namespace veltrana

#include "task_details_sections_test.moc"
