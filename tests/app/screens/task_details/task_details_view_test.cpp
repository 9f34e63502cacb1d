// The task details signed in over an in-process backend with the access rules on, opened from
// the board (the sheet) and embedded in a page: the header, the field edits reaching the
// store and showing when the live task arrives, another member's edit surviving ours, the
// boards, assignees, labels and sub-tasks sections.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/sheet_fixture.h"

#include "app/screens/board/project_board_screen.h"
#include "app/screens/task_details/task_details_sections.h"
#include "app/screens/task_details/task_details_view.h"
#include "app/screens/task_details/task_details_widgets.h"
#include "app/stores/board_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "lib/async/spawn.h"
#endif

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

namespace veltrana {

namespace {

using OpenDetails = test::TaskDetailsFixture;

// Whether the label lays its text out as plain text would be: a text read as markup lays
// out otherwise ("<br>" breaks the line, "<title>" swallows what follows, "<b>" vanishes).
bool laidOutAsWritten(const TextLabel *label)
{
    // The copy takes over the role, text, font, wrapping, margins, indent, alignment and
    // interaction flags, and only the text format is forced. A differing size hint then points to
    // how the text was read. A property that affects the size and is not copied here would show up
    // as a false mismatch.
    TextLabel reference(label->role(), label->text());
    reference.setTextFormat(Qt::PlainText);
    reference.setFont(label->font());
    reference.setWordWrap(label->wordWrap());
    reference.setContentsMargins(label->contentsMargins());
    reference.setMargin(label->margin());
    reference.setIndent(label->indent());
    reference.setAlignment(label->alignment());
    reference.setTextInteractionFlags(label->textInteractionFlags());
    // Both conditions are needed. A text without any markup measures the same in either format, so
    // the size alone would not show that the label is set to plain text.
    return label->textFormat() == Qt::PlainText && reference.sizeHint() == label->sizeHint();
}

// The labels keep the order of the chips, so comparing the result with a list checks the order as
// well as the set.
QStringList detailsChipLabels(const QList<DetailsChip *> &chips)
{
    QStringList labels;
    for (DetailsChip *chip : chips)
        labels << chip->label();
    return labels;
}

} // namespace

// The tests that open the details follow one pattern: build a fixture of their own, act on the
// view, settle, then compare both the stored task and what the view shows. With a fixture for each
// test, no task or project carries over from one to the next.
class TaskDetailsViewTest : public QObject
{
    Q_OBJECT

private slots:
    void theBoardOpensTheSheetWithTheHeaderAndFields()
    {
        OpenDetails d;
        // The lambda's d hides the outer one. The update is given both the changed copy and the
        // task it was made from, so d.task has to stay untouched while the copy is shaped.
        QVERIFY(d.open([](OpenDetails &d) {
            ProjectTask shaped = d.task;
            shaped.priority = TaskPriority::high;
            shaped.score = 5;
            shaped.description = QStringLiteral("  Three lines of launch copy.  ");
            shaped.dueDate = QDateTime(QDate(2026, 12, 24), QTime(0, 0));
            test::drive(d.frame.clock, d.frame.bea.tasks.updateTask(shaped, d.task));
        }));
        TaskDetailsView *view = d.view();
        QCOMPARE(d.frame.overlay()->options().accessibleName, QStringLiteral("Task details"));
        QCOMPARE(view->titleText()->text(), QStringLiteral("Write copy"));
        QCOMPARE(view->completeButton()->text(), QStringLiteral("Mark complete"));
        QVERIFY(view->createdByText()->text().startsWith(QStringLiteral("Created by ")));
        // Only the opening words and the dot are fixed here; the text between them and after the
        // dot is left open, so the test does not depend on a name or a time format.
        QVERIFY(view->createdByText()->text().contains(QStringLiteral(" · ")));
        QCOMPARE(view->description()->shownText()->text(), QStringLiteral("Three lines of launch copy."));
        QCOMPARE(view->columnChip()->comboBox()->currentText(), d.project.columns[0].title);
        QCOMPARE(view->priorityChip()->comboBox()->currentText(), QStringLiteral("High"));
        QCOMPARE(view->startDateChip()->label(), QStringLiteral("Start date"));
        // The expected text comes from the view's own shortDate, so this checks which date the
        // chip shows and not how dates are formatted.
        QCOMPARE(view->dueDateChip()->label(), TaskDetailsView::shortDate(QDateTime(QDate(2026, 12, 24), QTime(0, 0))));
        QCOMPARE(view->scoreChip()->label(), QStringLiteral("5 pts"));
        // The only board and no other project: no boards section.
        QVERIFY(!view->boardsSection()->isVisibleTo(view));

        // Completion goes to the store and shows when the task comes back.
        QTest::mouseClick(view->completeButton(), Qt::LeftButton);
        // The button shows the new state only when the saved task has come back, so the frame has
        // to settle between the click and the checks. A second click on the same button takes the
        // completion back.
        d.frame.settle();
        QVERIFY(d.stored().completedAt.has_value());
        QCOMPARE(view->completeButton()->text(), QStringLiteral("Completed"));
        QTest::mouseClick(view->completeButton(), Qt::LeftButton);
        d.frame.settle();
        QVERIFY(!d.stored().completedAt.has_value());

        // The menu offers deleting (sharing only once a share sheet is there).
        QTest::mouseClick(view->menuButton(), Qt::LeftButton);
        // The menu is a child of the button and found by its object name. Only the last action is
        // compared, because the entries before it can vary.
        auto *menu = view->menuButton()->findChild<QMenu *>(QStringLiteral("taskMenu"));
        QVERIFY(menu);
        QCOMPARE(menu->actions().last()->text(), QStringLiteral("Delete task"));
        menu->close();

        // Escape closes the sheet; the board stays.
        QTest::keyClick(d.frame.overlay(), Qt::Key_Escape);
        d.frame.settle();
        // The view is looked up again instead of using the pointer from above, which belonged to
        // the sheet that has just closed.
        QVERIFY(!d.view());
        QVERIFY(qobject_cast<ProjectBoardScreen *>(d.frame.view()->leafPage()));
    }

    // The sheet is one surface, in light and dark: the details scroll over the sheet's own
    // fill (as its drag handle shows it), not over a fill in the window's colour.
    void theSheetIsOneSurface_data()
    {
        // Qt Test runs the test of the same name once for each row, so the comparison is made with
        // a fresh fixture in each theme.
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }

    void theSheetIsOneSurface()
    {
        QFETCH(bool, dark);
        OpenDetails d;
        QVERIFY(d.open());
        Theme::instance().apply(dark ? AppThemes::midnight() : AppThemes::veltrana());
        // A failed check returns from the function at once, and the theme is one shared instance,
        // so without the guard a failure in the dark row would leave later tests dark. The guard
        // is declared after the fixture and therefore runs before it is destroyed.
        const auto lightAgain = qScopeGuard([] { Theme::instance().apply(AppThemes::veltrana()); });
        d.frame.settle();
        ModalOverlay *overlay = d.frame.overlay();
        auto *handle = overlay->findChild<QWidget *>(QStringLiteral("sheetHandle"));
        QVERIFY(handle);
        QWidget *viewport = d.view()->scrollArea()->viewport();
        // Both colours are read from this one picture, so they show the same moment. The mapped
        // widget positions are used directly as pixel positions, which holds at a device pixel
        // ratio of 1.
        const QImage shown = overlay->grab().toImage();
        // Beside the handle's pill; in the details' bottom-left margin, where nothing is drawn.
        const QColor sheet = shown.pixelColor(handle->mapTo(overlay, QPoint(handle->width() / 4, handle->height() / 2)));
        const QColor details =
            shown.pixelColor(viewport->mapTo(overlay, QPoint(space::xl / 2, viewport->height() - space::xl / 2)));
        // The comparison is a plain bool and would not show the values, so the message carries the
        // names of both colours.
        QVERIFY2(details == sheet, qPrintable(details.name() + QStringLiteral(" is not ") + sheet.name()));
    }

    // Each edit is checked twice, in the stored task and in the view after settling. The steps
    // build on each other: the description saved here is the one that Cancel later restores, and
    // the timestamp taken after saving it serves the column check too.
    void fieldEditsReachTheStoreAndShowWhenTheTaskArrives()
    {
        OpenDetails d;
        QVERIFY(d.open());
        TaskDetailsView *view = d.view();

        // Rename: blanks keep the old title, surrounding spaces are trimmed.
        QTest::mouseClick(view->renameButton(), Qt::LeftButton);
        // While the dialog is open the frame's overlay is the dialog and no longer the sheet, so
        // the lookups that follow search the dialog.
        QCOMPARE(d.frame.overlay()->options().accessibleName, QStringLiteral("Rename task"));
        QCOMPARE(d.frame.overlay()->findChild<QLineEdit *>(QStringLiteral("dialogField"))->text(),
                 QStringLiteral("Write copy"));
        d.answer(QStringLiteral("   "), "confirmButton");
        QCOMPARE(d.stored().title, QStringLiteral("Write copy"));
        QTest::mouseClick(view->renameButton(), Qt::LeftButton);
        d.answer(QStringLiteral("  Write launch copy "), "confirmButton");
        QCOMPARE(d.stored().title, QStringLiteral("Write launch copy"));
        QCOMPARE(view->titleText()->text(), QStringLiteral("Write launch copy"));

        // Description: saved trimmed; the same text up to spaces writes nothing.
        QTest::mouseClick(view->description()->box(), Qt::LeftButton);
        QVERIFY(view->description()->isEditing());
        // The field starts out empty, so the typed keys are the whole text, and the two spaces at
        // each end are what saving has to trim.
        QTest::keyClicks(view->description()->field(), QStringLiteral("  Short and warm.  "));
        QTest::mouseClick(view->description()->saveButton(), Qt::LeftButton);
        d.frame.settle();
        QCOMPARE(d.stored().description, std::optional<QString>(QStringLiteral("Short and warm.")));
        QVERIFY(!view->description()->isEditing());
        QCOMPARE(view->description()->shownText()->text(), QStringLiteral("Short and warm."));
        // An unchanged updatedAt is taken as the sign that nothing was written. It has to be read
        // after the real save above and before the two edits that must not write: the same
        // description and the same column.
        const auto written = d.stored().updatedAt;
        // The save is called directly and driven to its end, without opening the editor. Trimmed,
        // the text equals the stored one, so the leading space and the line break must not count
        // as a change.
        test::drive(d.frame.clock, view->saveDescription(QStringLiteral(" Short and warm.\n")));
        QCOMPARE(d.stored().updatedAt, written);
        // Cancel puts the stored text back.
        QTest::mouseClick(view->description()->box(), Qt::LeftButton);
        view->description()->field()->setPlainText(QStringLiteral("never saved"));
        QTest::mouseClick(view->description()->cancelButton(), Qt::LeftButton);
        QCOMPARE(view->description()->field()->toPlainText(), QStringLiteral("Short and warm."));

        // Column: the current one writes nothing; another moves the task to its end.
        QComboBox *columns = view->columnChip()->comboBox();
        // Emitting activated by hand stands for a user's choice but does not move the combo box
        // itself. Index 0 is the column the task is already in.
        emit columns->activated(0);
        d.frame.settle();
        QCOMPARE(d.stored().updatedAt, written);
        emit columns->activated(2);
        d.frame.settle();
        QCOMPARE(d.stored().columnIdOn(d.project.id), std::optional<QString>(d.project.columns[2].id));
        // Since the emitted signal leaves the index alone, finding 2 here means the box was set
        // from the task that came back.
        QCOMPARE(columns->currentIndex(), 2);

        // Priority.
        emit view->priorityChip()->comboBox()->activated(3);
        // Index 3 in the priority list has to arrive in the store as urgent.
        d.frame.settle();
        QCOMPARE(d.stored().priority, TaskPriority::urgent);

        // Score: 5 stores 5; letters cannot be typed, empty clears.
        struct ScoreCase
        {
            QString typed;
            std::optional<std::int64_t> stored;
            QString chip;
        };
        // The order matters, because each case starts from the score the one before it stored.
        // "abc" runs with 5 stored and must end with no score, and the empty text has to clear 13.
        // Without a score the chip falls back to its caption.
        const ScoreCase scores[] = {{QStringLiteral("5"), 5, QStringLiteral("5 pts")},
                                    {QStringLiteral("abc"), std::nullopt, QStringLiteral("Score")},
                                    {QStringLiteral("13"), 13, QStringLiteral("13 pts")},
                                    {QString(), std::nullopt, QStringLiteral("Score")}};
        for (const ScoreCase &c : scores) {
            QTest::mouseClick(view->scoreChip(), Qt::LeftButton);
            QCOMPARE(d.frame.overlay()->options().accessibleName, QStringLiteral("Task score"));
            d.answer(c.typed, "confirmButton");
            QCOMPARE(d.stored().score, c.stored);
            QCOMPARE(view->scoreChip()->label(), c.chip);
        }

        // Due date: the picker opens on today; the chosen day is stored at local midnight.
        QTest::mouseClick(view->dueDateChip(), Qt::LeftButton);
        auto *calendar = d.frame.overlay()->findChild<QCalendarWidget *>(QStringLiteral("datePicker"));
        QVERIFY(calendar);
        // The expected dates come from the app's own clock and not from QDate::currentDate, so the
        // test and the picker agree on what today is.
        QCOMPARE(calendar->selectedDate(), appToday());
        QCOMPARE(calendar->minimumDate(), appToday().addDays(-365));
        // The range runs from 365 days back to 1095 days ahead, which is three times 365. The day
        // picked below, ten days ahead, lies well inside it; QCalendarWidget would not keep a
        // selected date outside its range.
        QCOMPARE(calendar->maximumDate(), appToday().addDays(1095));
        const QDate day = appToday().addDays(10);
        calendar->setSelectedDate(day);
        d.answer(QString(), "confirmButton");
        QCOMPARE(d.stored().dueDate->toLocalTime(), QDateTime(day, QTime(0, 0)));
        QCOMPARE(view->dueDateChip()->label(), TaskDetailsView::shortDate(QDateTime(day, QTime(0, 0))));
        // Dismissing changes nothing.
        QTest::mouseClick(view->startDateChip(), Qt::LeftButton);
        d.answer(QString(), "cancelButton");
        // The start date was unset before the picker opened, so a picker that stored its
        // preselected day on dismissal would be caught here.
        QVERIFY(!d.stored().startDate.has_value());
    }

    // The order in each part is what makes the test: the dialog opens on the old task, Ann's
    // change is stored, and only then does Bea confirm. An edit that wrote back the whole task as
    // it was when the dialog opened would undo Ann's change.
    void anotherMembersEditToAnotherFieldSurvivesOurs()
    {
        OpenDetails d;
        QVERIFY(d.open());
        TaskDetailsView *view = d.view();
        // Bea opens the rename dialog; meanwhile Ann sets the priority and a description.
        QTest::mouseClick(view->renameButton(), Qt::LeftButton);
        d.annEdits([](ProjectTask &t) {
            t.priority = TaskPriority::urgent;
            t.description = QStringLiteral("From Ann");
        });
        d.answer(QStringLiteral("Renamed by Bea"), "confirmButton");
        ProjectTask now = d.stored();
        QCOMPARE(now.title, QStringLiteral("Renamed by Bea"));
        QCOMPARE(now.priority, TaskPriority::urgent);
        QCOMPARE(now.description, std::optional<QString>(QStringLiteral("From Ann")));
        // The view has to show Ann's priority too, although Bea's dialog only touched the title.
        QCOMPARE(view->priorityChip()->comboBox()->currentText(), QStringLiteral("Urgent"));

        // Bea edits the score while Ann's title change lands: both stay.
        QTest::mouseClick(view->scoreChip(), Qt::LeftButton);
        // Now the field that Bea renamed before is the one Ann changes. The score save must not
        // bring back "Renamed by Bea".
        d.annEdits([](ProjectTask &t) { t.title = QStringLiteral("Renamed by Ann"); });
        d.answer(QStringLiteral("8"), "confirmButton");
        now = d.stored();
        QCOMPARE(now.title, QStringLiteral("Renamed by Ann"));
        QCOMPARE(now.score, std::optional<std::int64_t>(8));

        // An assignee added by Bea keeps Ann's sub-task edit and the reverse.
        d.annEdits([](ProjectTask &t) { t.subtasks.append(Subtask::create(QStringLiteral("Ann's step"), 1024)); });
        // Ann is not assigned yet, so toggling her adds her. The sub-task count checked below
        // shows that saving the assignees left the sub-task list as Ann stored it.
        test::drive(d.frame.clock, view->assigneesSection()->toggle(d.member(d.frame.ann.uid())));
        d.frame.settle();
        now = d.stored();
        QVERIFY(now.assignees.contains(d.frame.ann.uid()));
        QCOMPARE(now.subtasks.size(), 1);
    }

    void aTaskDeletedElsewhereShowsThatItIsGoneAndTheSheetStays()
    {
        OpenDetails d;
        QVERIFY(d.open());
        // The delete goes straight to the task store and not through the view's confirmDelete, so
        // the code that closes the host after a delete does not run and the sheet has to stay
        // open.
        test::drive(d.frame.clock, d.frame.bea.tasks.deleteTask(d.stored()));
        d.frame.settle();
        QVERIFY(d.view());
        QVERIFY(!d.view()->showsTask());
        QVERIFY(d.view()->notFoundText()->isVisibleTo(d.view()));
        QCOMPARE(d.view()->notFoundText()->text(), QStringLiteral("Task no longer exists"));
    }

    // What members wrote shows as written, never as markup: the title, the description, a
    // sub-task's and a blocker's title, and the delete dialog that quotes the title.
    void whatMembersWroteIsShownAsWritten()
    {
        const QString title = QStringLiteral("Support <title> tag in export");
        const QString bold = QStringLiteral("<b>x</b>");
        OpenDetails d;
        QVERIFY(d.open([&](OpenDetails &d) {
            // The blocker has to be stored first, because its id goes into blockedByIds of the
            // task under test.
            const ProjectTask blocker = d.frame.bea.createTask(d.frame.clock, d.project, 0, 2048, bold);
            ProjectTask shaped = d.task;
            shaped.title = title;
            shaped.description = QStringLiteral("<br>");
            shaped.subtasks = {Subtask::create(bold, 1)};
            shaped.blockedByIds = {blocker.id};
            test::drive(d.frame.clock, d.frame.bea.tasks.updateTask(shaped, d.task));
        }));
        TaskDetailsView *view = d.view();
        QCOMPARE(view->titleText()->text(), title);
        QVERIFY(laidOutAsWritten(view->titleText()));
        QCOMPARE(view->description()->shownText()->text(), QStringLiteral("<br>"));
        QVERIFY(laidOutAsWritten(view->description()->shownText()));
        QList<TextLabel *> bolds;
        // The labels are found by their text and not by object name, so the check covers wherever
        // in the details this text is shown.
        for (TextLabel *label : view->findChildren<TextLabel *>())
            if (label->text() == bold)
                bolds << label;
        // The exact count matters: with an empty list the loop below would check nothing and still
        // pass.
        QCOMPARE(bolds.size(), 2); // the sub-task and the blocker
        for (TextLabel *label : bolds)
            QVERIFY(laidOutAsWritten(label));

        // The coroutine is started and not driven to its end, because it goes on only once the
        // dialog is answered, and that happens further down. Processing events lets the dialog
        // appear first.
        async::spawn(view->confirmDelete(), "test");
        QCoreApplication::processEvents();
        // The first label in the overlay leads to its parent, and the labels under that parent are
        // taken as the dialog's texts. Reading the message as the last one relies on it being
        // created after the others.
        const QList<TextLabel *> dialog = d.frame.overlay()->findChild<TextLabel *>()->parentWidget()->findChildren<TextLabel *>();
        QCOMPARE(dialog.last()->text(), QStringLiteral("\"") + title + QStringLiteral("\" will be permanently removed."));
        for (TextLabel *label : dialog)
            QVERIFY2(laidOutAsWritten(label), qPrintable(label->text()));
        // Cancelling gives the waiting delete its answer, so it can finish before the fixture goes
        // away.
        d.answer(QString(), "cancelButton");

        // A tooltip quoting such a name shows it as written too.
        QTextDocument tip;
        // The document reads the tooltip text as HTML. Getting the same characters back as plain
        // text shows that the markup was escaped, while a name without markup, as in the last
        // check, must come through unchanged.
        tip.setHtml(plainToolTip(bold));
        QCOMPARE(tip.toPlainText(), bold);
        QCOMPARE(plainToolTip(QStringLiteral("Launch")), QStringLiteral("Launch"));
    }

    // Each outcome has a block and a fixture of its own, since a delete leaves a closed sheet, a
    // popped page or an unchanged task behind.
    void deletingClosesTheHostOrReportsTheFailure()
    {
        // From the sheet: the sheet closes.
        {
            OpenDetails d;
            QVERIFY(d.open());
            async::spawn(d.view()->confirmDelete(), "test");
            QCoreApplication::processEvents();
            QCOMPARE(d.frame.overlay()->options().accessibleName, QStringLiteral("Delete task?"));
            QCOMPARE(d.frame.overlay()->findChild<TextLabel *>()->parentWidget()->findChildren<TextLabel *>().last()->text(),
                     QStringLiteral("\"Write copy\" will be permanently removed."));
            d.answer(QString(), "cancelButton");
            QVERIFY(d.store().taskById(d.task.id));
            // The first run ended with the cancelled dialog, so the delete has to be started anew
            // for the confirmed case.
            async::spawn(d.view()->confirmDelete(), "test");
            QCoreApplication::processEvents();
            d.answer(QString(), "confirmButton");
            QVERIFY(!d.store().taskById(d.task.id));
            QVERIFY(!d.view());
        }
        // From a page: the page is popped.
        {
            OpenDetails d;
            QVERIFY(d.open());
            // The sheet is closed first, so that the embedded view below is the one that handles
            // the delete.
            QTest::keyClick(d.frame.overlay(), Qt::Key_Escape);
            d.frame.settle();
            // go makes the project list the base and push puts the board on top of it. Popping the
            // board's page therefore has to land on "/projects", which the last check of this
            // block compares.
            d.frame.router().go(QStringLiteral("/projects"));
            d.frame.router().push(QStringLiteral("/project/") + d.project.id);
            d.frame.settle();
            auto *page = qobject_cast<ProjectBoardScreen *>(d.frame.view()->leafPage());
            QVERIFY(page);
            // The view works on the page's store and has the page as its parent, so it is
            // destroyed along with the page. After the confirmed delete only the router is asked,
            // and the view pointer is not used again.
            auto *view = new TaskDetailsView(page->store(), d.task.id, nullptr, page);
            view->resize(600, 800);
            view->show();
            d.frame.settle();
            QVERIFY(view->showsTask());
            QCOMPARE(view->titleText()->text(), QStringLiteral("Write copy"));
            async::spawn(view->confirmDelete(), "test");
            QCoreApplication::processEvents();
            d.answer(QString(), "confirmButton");
            QCOMPARE(d.frame.router().location(), QStringLiteral("/projects"));
        }
        // A refused delete keeps the details open and says so.
        {
            OpenDetails d;
            QVERIFY(d.open());
            // Access is taken away after the details have opened and before the delete starts, so
            // the task is still shown but the access rules refuse the write.
            d.beaLosesAccess();
            async::spawn(d.view()->confirmDelete(), "test");
            QCoreApplication::processEvents();
            d.answer(QString(), "confirmButton");
            QCOMPARE(d.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not delete task")));
            QCOMPARE(d.frame.sounds().last(), QStringLiteral("assets/audio/fail.wav"));
        }
    }

    void assigneesAreAddedFromThePickerAndRemovedFromTheirChips()
    {
        OpenDetails d;
        QVERIFY(d.open());
        TaskDetailsView *view = d.view();
        AssigneesSection *section = view->assigneesSection();
        QCOMPARE(section->pickButton()->text(), QStringLiteral("Assign"));
        // isVisibleTo asks whether the text would show if the view itself were shown, so the
        // answer does not depend on the state of the window around it.
        QVERIFY(section->emptyText()->isVisibleTo(view));
        QCOMPARE(section->emptyText()->text(), QStringLiteral("No one assigned — tap Assign to pick someone"));

        QTest::mouseClick(section->pickButton(), Qt::LeftButton);
        d.frame.settle();
        auto *picker = d.frame.overlay()->findChild<TaskPickerSheet *>();
        QVERIFY(picker);
        QCOMPARE(picker->rows().size(), 2);
        // The rows are found by the member's id in the object name, so the test does not depend on
        // the order in which the members are listed.
        PickerCheckRow *annRow = picker->findChild<PickerCheckRow *>(QStringLiteral("pick:") + d.frame.ann.uid());
        PickerCheckRow *beaRow = picker->findChild<PickerCheckRow *>(QStringLiteral("pick:") + d.frame.bea.uid());
        QVERIFY(annRow && beaRow && !annRow->isMarked());
        // Two toggles in a row; the sheet stays and the checks follow the saved task.
        QTest::mouseClick(annRow, Qt::LeftButton);
        d.frame.settle();
        QTest::mouseClick(beaRow, Qt::LeftButton);
        d.frame.settle();
        // These are the row pointers from before both saves, so the picker has to update its rows
        // in place; rebuilding them would leave the test with pointers to old rows.
        QVERIFY(annRow->isMarked() && beaRow->isMarked());
        QCOMPARE(d.stored().assignees.size(), std::size_t(2));
        QCOMPARE(*d.stored().assignees.find(d.frame.ann.uid()), annRow->title());
        // The ids are kept in a list next to the map from id to label, and the two have to grow
        // together. The label stored in the map is the title the picker row showed.
        QCOMPARE(d.stored().assigneeIds.size(), 2);
        QTest::keyClick(d.frame.overlay(), Qt::Key_Escape);
        d.frame.settle();

        QCOMPARE(section->pickButton()->text(), QStringLiteral("Edit"));
        QVERIFY(!section->emptyText()->isVisibleTo(view));
        QCOMPARE(section->chips().size(), 2);
        // The chip keeps the label stored at assignment when it is not the member's label now.
        d.annEdits([&](ProjectTask &t) { t.assignees.set(d.frame.ann.uid(), QStringLiteral("Ann (design)")); });
        // The chip is looked up after Ann's edit has arrived, so the test does not hold on to a
        // chip from before the change.
        DetailsChip *annChip = view->findChild<DetailsChip *>(QStringLiteral("assignee:") + d.frame.ann.uid());
        QVERIFY(annChip);
        QCOMPARE(annChip->label(), QStringLiteral("Ann (design)"));
        // Removing from the chip at once.
        QTest::mouseClick(annChip->removeButton(), Qt::LeftButton);
        d.frame.settle();
        QVERIFY(!d.stored().assignees.contains(d.frame.ann.uid()));
        QCOMPARE(section->chips().size(), 1);
    }

    void labelsShowTheTasksOwnAndFillUpToThree_data()
    {
        // The columns are the size of the catalogue, the ids attached to the task and the ids
        // expected in order. Three is a number to fill up to and not a limit, so five attached
        // labels all show.
        QTest::addColumn<int>("catalogue");
        QTest::addColumn<QStringList>("attached");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("five attached") << 6 << QStringList{"l1", "l2", "l3", "l4", "l5"}
                                       << QStringList{"l1", "l2", "l3", "l4", "l5"};
        // The attached l4 comes first, then l1 and l2 fill up from the start of the catalogue to
        // make three.
        QTest::newRow("one attached of six") << 6 << QStringList{"l4"} << QStringList{"l4", "l1", "l2"};
        QTest::newRow("three, none attached") << 3 << QStringList{} << QStringList{"l1", "l2", "l3"};
        // The attached l2 leads and l1 follows; with the catalogue used up the result stays at
        // two.
        QTest::newRow("two in the catalogue") << 2 << QStringList{"l2"} << QStringList{"l2", "l1"};
        QTest::newRow("empty catalogue") << 0 << QStringList{} << QStringList{};
    }
    void labelsShowTheTasksOwnAndFillUpToThree()
    {
        QFETCH(int, catalogue);
        QFETCH(QStringList, attached);
        QFETCH(QStringList, shown);
        QList<TaskLabel> labels;
        for (int i = 1; i <= catalogue; ++i)
            labels << TaskLabel{QStringLiteral("l%1").arg(i), QStringLiteral("Label %1").arg(i), 0xFF336699};
        QStringList ids;
        // visibleLabels is static and needs only the catalogue and the attached ids, so the rule
        // is tested without opening the details. For a catalogue of 0 the loop above adds nothing.
        for (const TaskLabel &label : LabelsSection::visibleLabels(labels, attached))
            ids << label.id;
        QCOMPARE(ids, shown);
    }

    void labelChipsAndThePickerToggleLabelsThroughTheStore()
    {
        OpenDetails d;
        QVERIFY(d.open([](OpenDetails &d) {
            Project shaped = d.project;
            for (int i = 1; i <= 6; ++i)
                shaped.labels << TaskLabel{QStringLiteral("l%1").arg(i), QStringLiteral("Label %1").arg(i),
                                           0xFF336699 + i};
            test::drive(d.frame.clock, d.frame.bea.projects.updateProject(shaped));
            // The fixture's copy is brought in line with the stored project, so later reads of
            // d.project see the labels too.
            d.project = shaped;
        }));
        TaskDetailsView *view = d.view();
        LabelsSection *section = view->labelsSection();
        QCOMPARE(detailsChipLabels(section->chips()), (QStringList{"Label 1", "Label 2", "Label 3"}));
        QVERIFY(section->showMoreChip());
        // Six labels in the catalogue less the three shown leave three for the chip to announce.
        QCOMPARE(section->showMoreChip()->label(), QStringLiteral("Show more (3)"));
        // Selecting a chip adds the label; the chip shows it once the task comes back.
        DetailsChip *second = view->findChild<DetailsChip *>(QStringLiteral("label:l2"));
        QTest::mouseClick(second, Qt::LeftButton);
        // This has to be checked before settling: the click must not tick the chip by itself,
        // since it shows the stored state and the save has not come back yet.
        QVERIFY(!second->isChecked());
        d.frame.settle();
        QCOMPARE(d.stored().labelIds, QStringList{"l2"});
        // The chip is looked up again by name, because the pointer from before the save may no
        // longer be the one on show.
        QVERIFY(view->findChild<DetailsChip *>(QStringLiteral("label:l2"))->isChecked());
        // The picker lists the whole catalogue and toggles there too.
        QTest::mouseClick(section->showMoreChip(), Qt::LeftButton);
        d.frame.settle();
        auto *picker = d.frame.overlay()->findChild<TaskPickerSheet *>();
        QVERIFY(picker);
        QCOMPARE(picker->rows().size(), 6);
        // The rows follow the catalogue, so index 1 is l2, ticked through the chip above, and
        // index 5 is l6. The two clicks below add l6 and take l2 away, which leaves l6 alone.
        QVERIFY(picker->rows()[1]->isMarked());
        QTest::mouseClick(picker->rows()[5], Qt::LeftButton);
        d.frame.settle();
        QTest::mouseClick(picker->rows()[1], Qt::LeftButton);
        d.frame.settle();
        QCOMPARE(d.stored().labelIds, QStringList{"l6"});
        QVERIFY(picker->rows()[5]->isMarked() && !picker->rows()[1]->isMarked());
        QTest::keyClick(d.frame.overlay(), Qt::Key_Escape);
        d.frame.settle();
        // The one attached label leads, and Label 1 and Label 2 fill up to three again.
        QCOMPARE(detailsChipLabels(section->chips()), (QStringList{"Label 6", "Label 1", "Label 2"}));
    }

    void subtasksAreAddedToggledAndRemoved()
    {
        OpenDetails d;
        QVERIFY(d.open());
        SubtasksSection *section = d.view()->subtasksSection();
        // Without sub-tasks the caption has no count; "0/3" and the like appear only once there
        // are some.
        QCOMPARE(section->caption()->label()->text(), QStringLiteral("SUBTASKS"));
        // Only spaces: nothing, and the field keeps them.
        QTest::keyClicks(section->field(), QStringLiteral("   "));
        QTest::keyClick(section->field(), Qt::Key_Return);
        d.frame.settle();
        QVERIFY(d.stored().subtasks.isEmpty());
        QCOMPARE(section->field()->text(), QStringLiteral("   "));
        for (const QString &title : {QStringLiteral("Outline"), QStringLiteral("Draft"), QStringLiteral("Edit")}) {
            // setText replaces what the field holds, including the spaces left from the refused
            // blank entry. The field being empty after settling is the sign that the add went
            // through.
            section->field()->setText(title);
            QTest::keyClick(section->field(), Qt::Key_Return);
            d.frame.settle();
            QVERIFY(section->field()->text().isEmpty());
        }
        QCOMPARE(section->rows().size(), 3);
        QCOMPARE(section->caption()->label()->text(), QStringLiteral("SUBTASKS  0/3"));
        // Toggle the second, remove the first.
        QTest::mouseClick(section->rows()[1]->findChild<QCheckBox *>(), Qt::LeftButton);
        d.frame.settle();
        QCOMPARE(section->caption()->label()->text(), QStringLiteral("SUBTASKS  1/3"));
        QVERIFY(d.stored().subtasks[1].isDone);
        // The rows are asked for afresh after settling instead of being kept from before the save.
        QVERIFY(section->rows()[1]->findChild<QCheckBox *>()->isChecked());
        QVERIFY(section->rows()[1]->findChild<TextLabel *>(QStringLiteral("subtaskTitle"))->font().strikeOut());
        QTest::mouseClick(section->rows()[0]->findChild<QToolButton *>(QStringLiteral("removeSubtask")), Qt::LeftButton);
        d.frame.settle();
        QCOMPARE(d.stored().subtasks.size(), 2);
        QCOMPARE(d.stored().subtasks[0].title, QStringLiteral("Draft"));
        // Removing "Outline" moves the ticked "Draft" to the front, so one of the two remaining is
        // done.
        QCOMPARE(section->caption()->label()->text(), QStringLiteral("SUBTASKS  1/2"));

        // A refused add keeps the text and says so.
        d.beaLosesAccess();
        section->field()->setText(QStringLiteral("Publish"));
        // This add goes through the button, where the earlier ones used Return, so both ways in
        // are covered.
        QTest::mouseClick(section->addButton(), Qt::LeftButton);
        d.frame.settle();
        QCOMPARE(d.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not add subtask")));
        QCOMPARE(section->field()->text(), QStringLiteral("Publish"));
    }

    void theBoardsSectionAddsAndRemovesOtherBoards()
    {
        OpenDetails d;
        // Both projects are declared outside the lambda and captured by reference, because the
        // checks after opening need their ids and columns.
        Project other;
        Project empty;
        QVERIFY(d.open([&](OpenDetails &d) {
            other = d.frame.bea.createProject(d.frame.clock, d.workspace, QStringLiteral("Website"));
            // Not offered: a board without columns.
            empty = d.frame.bea.createProject(d.frame.clock, d.workspace, QStringLiteral("No columns"), false);
        }));
        TaskDetailsView *view = d.view();
        BoardsSection *section = view->boardsSection();
        QVERIFY(section->isVisibleTo(view));
        QVERIFY(section->addButton()->isVisibleTo(view));
        QCOMPARE(detailsChipLabels(section->chips()), QStringList{"Launch"});
        // The board the task was opened from comes first and has no remove button; only the boards
        // added to it can be taken off here.
        QVERIFY(!section->chips().first()->removeButton());

        QTest::mouseClick(section->addButton(), Qt::LeftButton);
        d.frame.settle();
        QCOMPARE(d.frame.overlay()->options().accessibleName, QStringLiteral("Also add to board…"));
        // Only the board with columns is offered.
        const QList<ListRow *> tiles = d.frame.overlay()->findChildren<ListRow *>();
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles.first()->text(), QStringLiteral("Website"));
        // The tile announces the first column of the other board as the place where the task will
        // land.
        QCOMPARE(tiles.first()->subtitleLabel()->text(), QStringLiteral("Lands in ") + other.columns.first().title);
        QTest::mouseClick(tiles.first(), Qt::LeftButton);
        d.frame.settle();
        QCOMPARE(d.frame.snackBar(), std::optional<QString>(QStringLiteral("Added to Website")));
        QCOMPARE(d.frame.sounds().last(), QStringLiteral("assets/audio/success.wav"));
        // The list holds only the additional board. The task's own board is not in it, although
        // both have a chip.
        QCOMPARE(d.stored().sharedProjectIds, QStringList{other.id});
        QCOMPARE(detailsChipLabels(section->chips()), (QStringList{"Launch", "Website"}));
        // No candidate left: the chips stay, "Add" goes.
        QVERIFY(!section->addButton()->isVisibleTo(view));
        // With no other board to take it the add says so.
        test::drive(d.frame.clock, section->addToBoard());
        // With its button hidden the add was called directly. It could be driven to its end
        // because without a candidate it reports at once and has no choice to wait for.
        QCOMPARE(d.frame.snackBar(), std::optional<QString>(QStringLiteral("No other boards to add this to")));

        // Removing at once, without asking.
        QTest::mouseClick(section->chips()[1]->removeButton(), Qt::LeftButton);
        d.frame.settle();
        // Taking off the only additional board leaves an empty list, and the chip of the task's
        // own board stays.
        QVERIFY(d.stored().sharedProjectIds.isEmpty());
        QCOMPARE(detailsChipLabels(section->chips()), QStringList{"Launch"});
    }
};

VELTRANA_WIDGET_TEST(TaskDetailsViewTest);

} // namespace veltrana

#include "task_details_view_test.moc"
