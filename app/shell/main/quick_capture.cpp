/*
 * Builds the form for a new task and runs it as one coroutine, from opening the dialog to the
 * closing snackbar. runQuickCapture takes its own copy of the store's projects and hands it to the
 * form, which works from that copy while the dialog is open. The form keeps the picked project
 * index and column id in step through _chooseProject. The create handler reads both before it
 * closes the overlay, and the coroutine goes on from the overlay's result. After each wait it
 * checks the context again, since the widget can be destroyed meanwhile.
 */
#include "app/shell/main/quick_capture.h"

#include "app/core/models/shared_records.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/projects_store.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/widgets/snack_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

QWidget *captureTitle()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(insets::none);
    layout->setSpacing(space::s);
    layout->addWidget(new VGlyph(QStringLiteral("addCircle"), 20));
    auto *title = new TextLabel(TextRole::headlineSmall, QStringLiteral("Quick Task Capture"));
    title->setWordWrap(true);
    layout->addWidget(title, 1);
    return row;
}

TextLabel *fieldLabel(const QString &text)
{
    auto *label = new TextLabel(TextRole::labelMedium, text);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    return label;
}

} // namespace

// Needs at least one project: on an empty list _chooseProject(0) returns early and chosenProject()
// would throw from at(0). runQuickCapture rules that out before it builds the form.
QuickCaptureContent::QuickCaptureContent(std::vector<Project> projects, QWidget *parent)
    : DialogContent(captureTitle(), new QWidget, parent), _projects(std::move(projects))
{
    setObjectName(QStringLiteral("QuickCaptureContent"));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    column->addWidget(fieldLabel(QStringLiteral("Task title")));
    column->addSpacing(space::xs);
    _title = new TextField(QStringLiteral("Task title"));
    _title->setObjectName(QStringLiteral("taskTitle"));
    _title->setPlaceholderText(QStringLiteral("What needs to be done?"));
    column->addWidget(_title);
    column->addSpacing(space::m);
    column->addWidget(fieldLabel(QStringLiteral("Project")));
    column->addSpacing(space::xs);
    _project = new QComboBox;
    _project->setObjectName(QStringLiteral("project"));
    _project->setAccessibleName(QStringLiteral("Project"));
    // Added in the order of _projects, so an index in the drop-down is also the index
    // _chooseProject uses in the vector.
    for (const Project &project : _projects)
        _project->addItem(project.name, project.id);
    column->addWidget(_project);
    _columnArea = new QWidget;
    auto *columnLayout = new QVBoxLayout(_columnArea);
    columnLayout->setContentsMargins(space::none, space::m, space::none, space::none);
    columnLayout->setSpacing(space::xs);
    columnLayout->addWidget(fieldLabel(QStringLiteral("Column")));
    column->addWidget(_columnArea);

    _cancel = addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _create = addAction(QStringLiteral("Create Task"), ButtonVariant::filled);
    connect(_project, &QComboBox::activated, this, [this](int index) { _chooseProject(index); });
    // QComboBox::activated fires on the user's choice only, so the first project is chosen by
    // hand. This has to follow the building of _columnArea, which the call shows or hides and
    // fills.
    _chooseProject(0);
    _title->setFocus();
}

void QuickCaptureContent::_chooseProject(int index)
{
    if (index < 0 || index >= int(_projects.size()))
        return;
    _projectIndex = index;
    const Project &project = _projects[std::size_t(index)];
    // Set here because the new drop-down shows its first entry without sending activated. With
    // columns A and B the id is A's until the user picks index 1; without columns it is a null
    // string.
    _columnId = project.columns.isEmpty() ? QString() : project.columns.first().id;
    // Deleting the box also takes it out of the layout, leaving the "Column" label in place. The
    // pointer is cleared at once because the return for a project without columns would otherwise
    // leave columnBox() dangling.
    delete _column;
    _column = nullptr;
    _columnArea->setVisible(!project.columns.isEmpty());
    if (project.columns.isEmpty())
        return;
    // A new drop-down for each project, named after it.
    _column = new QComboBox(_columnArea);
    _column->setObjectName(QStringLiteral("col_") + project.id);
    _column->setAccessibleName(QStringLiteral("Column"));
    for (const KanbanColumn &column : project.columns)
        _column->addItem(column.title, column.id);
    _columnArea->layout()->addWidget(_column);
    connect(_column, &QComboBox::activated, this,
            [this](int columnIndex) { _columnId = _column->itemData(columnIndex).toString(); });
}

QCoro::Task<> runQuickCapture(QWidget *context)
{
    // The raw pointer is used only up to the first wait; after it the context is reached through
    // this guard, which turns null when the widget is destroyed.
    QPointer<QWidget> guard(context);
    const auto projectsStore = ScreenContext::of(context).store<ProjectsStore>();
    if (!projectsStore)
        co_return;
    std::vector<Project> projects = projectsStore->projects.peek();
    if (projects.empty()) {
        showSnackBar(context, QStringLiteral("No projects found in this workspace"));
        co_return;
    }
    auto *content = new QuickCaptureContent(std::move(projects));
    ModalOverlay *overlay = ModalOverlay::show(
        context, content,
        {.kind = ModalKind::dialog, .maxWidth = 440, .dismissible = true,
         .accessibleName = QStringLiteral("Quick Task Capture")});
    if (!overlay) {
        // Without an overlay nothing has taken over the form, so it is deleted here.
        delete content;
        co_return;
    }
    overlay->setDefaultButton(content->createButton());
    // What was chosen is read as the dialog closes with "Create Task" (the form goes with it).
    QString title;
    QString columnId;
    Project project;
    // Writes into variables of the coroutine before close(true), so they are filled when the wait
    // below resumes. A title of "  Buy milk " becomes "Buy milk"; one of spaces alone becomes
    // empty and ends the run further down without a message.
    const auto create = [&, overlay, form = QPointer<QuickCaptureContent>(content)] {
        if (form) {
            title = form->titleField()->text().trimmed();
            columnId = form->chosenColumnId();
            project = form->chosenProject();
        }
        overlay->close(true);
    };
    QObject::connect(content->cancelButton(), &QPushButton::clicked, overlay, [overlay] { overlay->close(false); });
    QObject::connect(content->createButton(), &QPushButton::clicked, overlay, create);
    QObject::connect(content->titleField(), &QLineEdit::returnPressed, overlay, create);
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null for an empty result or another type instead of
    // throwing, so a dialog that closes without a bool counts as not created, just as Cancel's
    // false does.
    const bool *created = std::any_cast<bool>(&answer);
    if (!guard || !created || !*created || title.isEmpty() || projectsStore->isDisposed())
        co_return;

    const QString uid = ScreenContext::of(guard).peekViewerId();
    auto creating = projectsStore->createTaskFromMessage(columnId, project, title, uid);
    const std::optional<ProjectTask> task = co_await std::move(creating);
    if (!guard)
        co_return;
    if (!task)
        showSnackBar(guard, QStringLiteral("Could not create the task"));
    else
        showSnackBar(guard, QStringLiteral("Task \"") + title + QStringLiteral("\" created"), Sound::success);
}

} // namespace veltrana
