// The task details: a fully filled task and an empty one in the sheet over the board, the
// same task in the page host, and the editing states of the sections (the description
// being edited, the assignee and label pickers, the blocker chooser, the new custom field,
// a comment offering a mention, an upload under way, the drop overlay).

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/references/typed_reference.h"
#include "app/data/typed_documents.h"
#include "app/data/repositories/project_repository.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/shared/composer_input.h"
#include "app/screens/task_details/task_attachments_section.h"
#include "app/screens/task_details/task_comments_section.h"
#include "app/screens/task_details/task_details_sections.h"
#include "app/screens/task_details/task_fields_sections.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/screens/task_details/task_details_view.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/stores/board_store.h"
#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace veltrana::screenshots {

namespace {

// The widest and the narrowest of kWideAndNarrow, without its 1000 by 700 middle size; the
// registrations below all use this pair, so a size added here multiplies every task details
// screenshot.
const QList<QSize> kDetailsSizes{QSize(1440, 900), QSize(600, 800)};

// Runs queued events in short rounds so that stores, layouts and repaints catch up. It does not
// sleep: a round with nothing pending returns at once, so a timer that is not yet due may stay
// unfired.
void settleDetails()
{
    // At most 12 rounds of 20 ms, so about 240 ms, unless a single handler runs longer than its
    // round.
    for (int i = 0; i < 12; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Ana's "Spring launch" (id "launch") in Harbour Studio with Marco: the task "full" with every
// field set, the task "empty" with nothing but its title, and the board "Website".
void detailsBoard(SignedInBackend &backend)
{
    // The workspace comes first because the member, the active workspace, the projects and the
    // tasks are all tied to its id.
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    backend.addMarco(harbour);
    backend.makeActive(harbour);
    // Works over Ana's database, and its coroutines are waited for below, so the local repository
    // outlives every write it starts.
    ProjectRepository projects(*backend.database, sharedLogger());
    Project launch = Project::initial(harbour.id, QStringLiteral("Spring launch"), std::nullopt, 0xFF5C6BC0,
                                      QString::fromLatin1(kSignedInUid));
    // A fixed id in place of the one from initial(): the routes to "/project/launch" and the
    // document paths below spell it out. It has to be set before createProject and before the
    // tasks copy launch.id.
    launch.id = QStringLiteral("launch");
    // Tasks pick their column by index: 0 Backlog, 1 To do, 2 In progress, 3 Done. Reordering this
    // list moves the tasks to other columns without any error.
    launch.columns = {KanbanColumn::create(QStringLiteral("Backlog")), KanbanColumn::create(QStringLiteral("To do")),
                      KanbanColumn::create(QStringLiteral("In progress")), KanbanColumn::create(QStringLiteral("Done"))};
    // One definition of each kind, also addressed by index below. Index 2, "Owner note", gets no
    // value in the task "full", so its section also shows a field without one.
    launch.customFields = {CustomFieldDefinition::create(QStringLiteral("Estimate"), {}, CustomFieldType::number),
                           CustomFieldDefinition::create(QStringLiteral("Stage"),
                                                         {QStringLiteral("Draft"), QStringLiteral("Review"),
                                                          QStringLiteral("Final")},
                                                         CustomFieldType::dropdown),
                           CustomFieldDefinition::create(QStringLiteral("Owner note"), {}, CustomFieldType::text),
                           CustomFieldDefinition::create(QStringLiteral("Freeze day"), {}, CustomFieldType::date)};
    // The task "full" carries indexes 1 and 3, Design and Copy; the other four are left for the
    // label picker to offer.
    launch.labels = {TaskLabel::create(QStringLiteral("Bug"), 0xFFE53935),
                     TaskLabel::create(QStringLiteral("Design"), 0xFF8E24AA),
                     TaskLabel::create(QStringLiteral("Marketing"), 0xFF00897B),
                     TaskLabel::create(QStringLiteral("Copy"), 0xFFFB8C00),
                     TaskLabel::create(QStringLiteral("Mobile"), 0xFF1E88E5),
                     TaskLabel::create(QStringLiteral("Research"), 0xFF6D4C41)};
    // waitFor blocks until the coroutine ends, so the project is stored before anything below it
    // in the path is written.
    QCoro::waitFor(projects.createProject(launch));
    Project website = Project::initial(harbour.id, QStringLiteral("Website"), std::nullopt, 0xFF00897B,
                                       QString::fromLatin1(kSignedInUid));
    // The id the task "full" refers to when it is shared with this second board.
    website.id = QStringLiteral("website");
    QCoro::waitFor(projects.createProject(website));

    // Tasks are written straight to their collection instead of through a repository, so the path
    // must be the one the application reads. The literal "launch" has to stay equal to launch.id.
    TypedCollectionReference<ProjectTask> tasks{*backend.database,
                                                backend.database->collection("workspaces")
                                                    .doc(harbour.id.toStdString())
                                                    .collection("projects")
                                                    .doc("launch")
                                                    .collection("tasks"),
                                                documentConverter<ProjectTask>()};
    // Read once, so all dates below share one base. They move with the day of the run: the task
    // "full" is always two days past its start and four days before its due date.
    const QDateTime now = QDateTime::currentDateTime();
    ProjectTask full = ProjectTask::initial(harbour.id, launch.id, launch.columns[2].id, 1024.0,
                                            QStringLiteral("Write the release notes for the spring update"),
                                            QString::fromLatin1(kMarcoUid));
    full.id = QStringLiteral("full");
    full.createdAt = now.addDays(-6);
    full.description = QStringLiteral("Cover the new board views, the calendar and the timeline. Keep it short: "
                                      "three paragraphs and a list of fixes, reviewed by design before Friday.");
    full.priority = TaskPriority::high;
    full.score = 5;
    // Midnight local time, as for the due date: the day counts here, not the hour at which the
    // screenshots are made.
    full.startDate = QDateTime(now.date().addDays(-2), QTime(0, 0));
    full.dueDate = QDateTime(now.date().addDays(4), QTime(0, 0));
    // References go by id, not by name. The ids come from create(), so they are read back from the
    // project rather than written as literals.
    full.labelIds = {launch.labels[1].id, launch.labels[3].id};
    full.assignees.set(QString::fromLatin1(kSignedInUid), QStringLiteral("Ana Reyes"));
    full.assignees.set(QString::fromLatin1(kMarcoUid), QStringLiteral("Marco Villanueva"));
    full.subtasks = {Subtask::create(QStringLiteral("Collect the merged changes"), 1024),
                     Subtask::create(QStringLiteral("First draft"), 2048),
                     Subtask::create(QStringLiteral("Review with design"), 3072)};
    // Leaves one of three subtasks done, so the section shows both states and partial progress.
    full.subtasks[0].isDone = true;
    // Values are keyed by the id of the field's definition, and their form follows its type: a
    // number for Estimate, the option's text for Stage. "Review" must match one of the options
    // listed above.
    full.customFieldValues.set(launch.customFields[0].id.toStdString(), backend::Value(8));
    full.customFieldValues.set(launch.customFields[1].id.toStdString(), backend::Value("Review"));
    // A date is stored as text. For a local time this format writes no offset, for example
    // 2030-05-10T00:00:00.000.
    full.customFieldValues.set(launch.customFields[3].id.toStdString(),
                               backend::Value(QDateTime(now.date().addDays(9), QTime(0, 0))
                                                  .toString(Qt::ISODateWithMs)
                                                  .toStdString()));
    // Ids of two tasks created further down, one open and one completed, so the dependencies show
    // a blocker in each state. They must match the ids set there.
    full.blockedByIds = {QStringLiteral("blocker"), QStringLiteral("finished")};
    MessageFile plan;
    // The .invalid domain is reserved and never resolves, so neither attachment can be downloaded
    // and the picture does not depend on a network.
    plan.url = QStringLiteral("https://files.invalid/plan.pdf");
    plan.name = QStringLiteral("Launch plan.pdf");
    plan.contentType = QStringLiteral("application/pdf");
    MessageFile clip;
    clip.url = QStringLiteral("https://files.invalid/demo.mp4");
    clip.name = QStringLiteral("Video 2.mp4");
    clip.contentType = QStringLiteral("video/mp4");
    full.attachments = {plan, clip};
    full.sharedProjectIds = {website.id};
    // The placement is keyed by the other project and names a column of that board, not of
    // "launch". The columns of "Website" are not set here, so first() relies on initial()
    // supplying at least one.
    full.placements.set(website.id, TaskPlacement{website.columns.first().id, 1024.0});
    ProjectTask empty = ProjectTask::initial(harbour.id, launch.id, launch.columns[0].id, 2048.0,
                                             QStringLiteral("Plan the customer interviews"),
                                             QString::fromLatin1(kSignedInUid));
    // Apart from the id and the creation date, this task keeps what initial() gives it.
    empty.id = QStringLiteral("empty");
    empty.createdAt = now.addDays(-1);
    ProjectTask blocker = ProjectTask::initial(harbour.id, launch.id, launch.columns[1].id, 1024.0,
                                               QStringLiteral("Collect the release changelog"),
                                               QString::fromLatin1(kSignedInUid));
    blocker.id = QStringLiteral("blocker");
    ProjectTask finished = ProjectTask::initial(harbour.id, launch.id, launch.columns[3].id, 1024.0,
                                                QStringLiteral("Agree on the launch date"),
                                                QString::fromLatin1(kSignedInUid));
    finished.id = QStringLiteral("finished");
    // Completion is set by hand next to the Done column; the other three tasks keep no completion
    // date.
    finished.completedAt = now.addDays(-2);
    // The braces copy the tasks, so a change made to one after this point would not reach the
    // store. Each write is finished before the next begins.
    for (const ProjectTask &task : {full, empty, blocker, finished})
        QCoro::waitFor(tasks.doc(task.id.toStdString()).set(task));
    // Comments live below their task's document, so this path ends in "full", the same id the
    // comments carry.
    TypedCollectionReference<TaskComment> comments{*backend.database,
                                                   backend.database->collection("workspaces")
                                                       .doc(harbour.id.toStdString())
                                                       .collection("projects")
                                                       .doc("launch")
                                                       .collection("tasks")
                                                       .doc("full")
                                                       .collection("comments"),
                                                   documentConverter<TaskComment>()};
    // The text holds the mention as a token with the uid, and the list pairs that uid with the
    // name; both must name the same person. The bold word and the link exercise the text
    // formatting.
    TaskComment first = TaskComment::create(QString::fromLatin1(kMarcoUid), QStringLiteral("Marco Villanueva"),
                                            {MessageMention{QString::fromLatin1(kSignedInUid), QStringLiteral("Ana Reyes")}},
                                            QStringLiteral("full"),
                                            QStringLiteral("@[ana] the **calendar** part needs a screenshot, see "
                                                           "https://example.com/board"),
                                            harbour.id);
    // A day old against one hour for the next comment (3600 seconds), which gives the two a clear
    // order.
    first.createdAt = now.addDays(-1);
    // Plain text that names the attachment; nothing ties it to the file itself, so renaming the
    // file above calls for the same change here.
    TaskComment second = TaskComment::create(QString::fromLatin1(kSignedInUid), QStringLiteral("Ana Reyes"), {},
                                             QStringLiteral("full"), QStringLiteral("📎 Attached Launch plan.pdf"),
                                             harbour.id);
    second.createdAt = now.addSecs(-3600);
    for (const TaskComment &comment : {first, second})
        QCoro::waitFor(comments.doc(comment.id.toStdString()).set(comment));
}

// The application with its default options, seeded by detailsBoard; each screenshot then drives it
// through its own step.
QWidget *detailsApp(const Context &context)
{
    return signedInApp(context.themeName, detailsBoard);
}

// Opens the task the way a link does, through the route, and returns the view inside the sheet.
// The result is null when no overlay is up or it holds no such view, so callers must check it.
TaskDetailsView *openDetails(QWidget *widget, const QString &taskId)
{
    untilTheAppShows(widget);
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(QStringLiteral("/project/launch?openTaskId=") + taskId);
    // Twice, so up to about 480 ms, for the board to load and the sheet to open over it.
    settleDetails();
    settleDetails();
    // Looked up from the window, since the sheet lies in an overlay rather than in the board's own
    // content.
    ModalOverlay *overlay = ModalOverlay::topmost(widget->window());
    return overlay ? overlay->findChild<TaskDetailsView *>() : nullptr;
}

// Builds the step for a sheet screenshot: open the task, apply `then` to its view, settle again so
// the change is painted.
std::function<void(QWidget *, const Context &)> sheetOf(const QString &taskId,
                                                         std::function<void(TaskDetailsView *)> then = {})
{
    // Captured by value, because the registered screen keeps the closure long after this call has
    // returned.
    return [taskId, then](QWidget *widget, const Context &) {
        TaskDetailsView *view = openDetails(widget, taskId);
        // An empty `then` is skipped, as calling it would throw. Without a view the step is
        // skipped too, and the screenshot shows whatever is on screen.
        if (view && then)
            then(view);
        settleDetails();
    };
}

// The view in the page host: embedded in the page below the app bar, no sheet.
void pageHost(QWidget *widget, const Context &)
{
    untilTheAppShows(widget);
    // No openTaskId in this route, so the board opens without the sheet.
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(QStringLiteral("/project/launch"));
    settleDetails();
    // The window can hold board screens that are not on display; the view goes over the visible
    // one.
    for (ProjectBoardScreen *screen : widget->findChildren<ProjectBoardScreen *>()) {
        if (!screen->isVisible())
            continue;
        // The route did not open a task, so the comments of "full" are requested here, from the
        // same store the view is given.
        screen->store()->listenToComments(QStringLiteral("full"));
        auto *view = new TaskDetailsView(screen->store(), QStringLiteral("full"), nullptr, screen);
        // A child widget is see-through by default; without a filled background the board would
        // show behind the details.
        view->setAutoFillBackground(true);
        view->setBackgroundRole(QPalette::Window);
        // bottom() is the last row inside the bar, hence the + 1. A bar at 0 that is 56 high has
        // its bottom at 55, so the view starts at 56 and, in a screen 800 high, is 744 high.
        const int top = screen->appBar()->geometry().bottom() + 1;
        view->setGeometry(0, top, screen->width(), screen->height() - top);
        // A child added to a parent already on screen stays hidden until it is shown.
        view->show();
    }
    settleDetails();
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-full"), detailsApp, sheetOf(QStringLiteral("full")),
                           kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-empty"), detailsApp, sheetOf(QStringLiteral("empty")),
                           kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-page"), detailsApp, pageHost, kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-description-editing"), detailsApp,
                           sheetOf(QStringLiteral("full"),
                                   [](TaskDetailsView *view) {
                                       view->description()->startEditing();
                                       // Fills the field without pressing Return, so the text
                                       // stays a draft and no subtask is added.
                                       view->subtasksSection()->field()->setText(QStringLiteral("Send to translators"));
                                   }),
                           kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-assignee-picker"), detailsApp,
                           sheetOf(QStringLiteral("full"),
                                   [](TaskDetailsView *view) {
                                       // Spawned rather than waited for: the step returns while
                                       // the picker is open, and the settling in sheetOf then
                                       // paints it.
                                       async::spawn(view->assigneesSection()->openPicker(), "screenshot");
                                   }),
                           kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-label-picker"), detailsApp,
                           sheetOf(QStringLiteral("full"),
                                   [](TaskDetailsView *view) {
                                       // Offers all six labels of the project, two of which the
                                       // task already has.
                                       async::spawn(view->labelsSection()->openPicker(), "screenshot");
                                   }),
                           kDetailsSizes});

VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-blocker-dialog"), detailsApp,
                           sheetOf(QStringLiteral("full"),
                                   [](TaskDetailsView *view) {
                                       // Of the three other tasks in the project, two already
                                       // block this one, which leaves "empty" as the new
                                       // candidate.
                                       async::spawn(view->dependenciesSection()->addBlocker(), "screenshot");
                                   }),
                           kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-new-field"), detailsApp,
                           sheetOf(QStringLiteral("full"),
                                   [](TaskDetailsView *view) {
                                       async::spawn(view->customFieldsSection()->addField(), "screenshot");
                                   }),
                           kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-mention"), detailsApp,
                           sheetOf(QStringLiteral("full"),
                                   [](TaskDetailsView *view) {
                                       CommentsSection *comments = view->commentsSection();
                                       comments->field()->setPlainText(QStringLiteral("Thanks @ma"));
                                       // setPlainText puts the cursor back at the start; the
                                       // mention is being typed only when the cursor stands after
                                       // "@ma", the beginning of Marco's name.
                                       comments->field()->moveCursor(QTextCursor::End);
                                       // Lets the text and the suggestions take their place first,
                                       // so the scrolling below works with final positions.
                                       settleDetails();
                                       view->scrollArea()->ensureWidgetVisible(comments->field());
                                   }),
                           kDetailsSizes});
// A long comment being written: the sheet scrolled to its end, the field with the keyboard,
// four lines and an "@" that opens the suggestions above it; the field stays in view.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-comment-growing"), detailsApp,
                           sheetOf(QStringLiteral("full"),
                                   [](TaskDetailsView *view) {
                                       QScrollBar *bar = view->scrollArea()->verticalScrollBar();
                                       bar->setValue(bar->maximum());
                                       // Lets the scrolling finish before the field takes the
                                       // keyboard and grows.
                                       settleDetails();
                                       CommentsSection *comments = view->commentsSection();
                                       comments->field()->setFocus();
                                       comments->field()->setPlainText(
                                           QStringLiteral("First point\nSecond point\nThird point\ncc @ma"));
                                       // Moves behind "@ma" on the last line. No scrolling to the
                                       // field follows, unlike in the mention screenshot: the view
                                       // has to keep it visible by itself.
                                       comments->field()->moveCursor(QTextCursor::End);
                                       settleDetails();
                                   }),
                           kDetailsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-details-drop"), detailsApp,
                           sheetOf(QStringLiteral("empty"),
                                   [](TaskDetailsView *view) {
                                       // No drag takes place, so the overlay is sized to the whole
                                       // view, shown and raised above its siblings by hand.
                                       view->attachmentsSection()->dropArea()->overlay()->setGeometry(view->rect());
                                       view->attachmentsSection()->dropArea()->overlay()->show();
                                       view->attachmentsSection()->dropArea()->overlay()->raise();
                                   }),
                           kDetailsSizes});

} // namespace veltrana::screenshots
