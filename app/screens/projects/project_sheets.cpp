/*
 * Builds one form that both creates and edits a project, and the two functions that open it as a
 * modal sheet. The constructor lays out the fields and connects them; the first show ties the
 * submit button to the store's busy flag; submit() validates, calls the store and closes the
 * modal. A creation reports its own failure and navigates to the new board. An edit hands its
 * result to closeModal(), and showEditProjectSheet(), waiting on the overlay, turns that into a
 * snack bar and its own return value.
 */
#include "app/screens/projects/project_sheets.h"

#include "app/core/models/shared_records.h"
#include "app/screens/board/board_hooks.h"
#include "app/screens/projects/projects_widgets.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/multi_line_field.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The caption is made without a parent; the layout the caller adds it to adopts it.
TextLabel *fieldCaption(const QString &text, QWidget *field)
{
    auto *caption = new TextLabel(TextRole::labelLarge, text);
    caption->setBuddy(field);
    return caption;
}

// Keeps blank input from being saved as an empty description: "  " gives none, " Q3 " gives "Q3".
std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

ProjectSheet::ProjectSheet(QWidget *context, std::optional<Project> editing, QWidget *parent)
    : QWidget(parent), _screen(ScreenContext::of(context)), _editing(std::move(editing))
{
    // The parameter has been moved from by now, so everything below must read _editing.
    const bool edit = _editing.has_value();
    setObjectName(edit ? QStringLiteral("EditProjectSheet") : QStringLiteral("CreateProjectSheet"));
    auto *column = new QVBoxLayout(this);
    // As far from the panel's rounded top as from its sides: the title clears the corners.
    column->setContentsMargins(insets::all(space::xl));
    column->setSpacing(space::none);

    _title = new TextLabel(TextRole::titleLarge, edit ? QStringLiteral("Edit project") : QStringLiteral("Create a project"));
    _title->setWeight(700);
    column->addWidget(_title);
    column->addSpacing(space::xs);
    auto *subtitle = new TextLabel(
        TextRole::bodySmall,
        edit ? QStringLiteral("Renaming keeps the same board — its columns, labels and every task stay exactly where "
                              "they are.")
             : QStringLiteral("Starts with To do / In progress / Done columns."));
    subtitle->setWordWrap(true);
    subtitle->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(subtitle);
    column->addSpacing(space::l);

    _name = new TextField(QStringLiteral("Project name"));
    _name->setObjectName(QStringLiteral("projectName"));
    if (!edit)
        _name->setPlaceholderText(QStringLiteral("e.g. Website revamp, Q3 launch"));
    else
        _name->setText(_editing->name);
    column->addWidget(fieldCaption(QStringLiteral("Project name"), _name));
    column->addSpacing(captionGap);
    column->addWidget(_name);
    _nameError = new TextLabel(TextRole::bodySmall, QStringLiteral("Project name is required"));
    _nameError->setObjectName(QStringLiteral("projectNameError"));
    _nameError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _nameError->setContentsMargins(space::m, space::xs, space::m, space::none);
    _nameError->hide();
    column->addWidget(_nameError);
    // Typing clears the error without checking the text again; the next submit() does that, so a
    // name of only spaces is still caught.
    connect(_name, &QLineEdit::textChanged, this, [this] {
        _nameError->hide();
        setFieldError(_name, false);
    });
    if (edit)
        connect(_name, &QLineEdit::returnPressed, this,
                [this] { async::spawn(submit(), "ProjectSheet.submit"); });
    column->addSpacing(space::m);

    _description = new MultiLineField(QStringLiteral("Description (optional)"));
    _description->setObjectName(QStringLiteral("projectDescription"));
    _description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (edit)
        _description->setPlainText(_editing->description.value_or(QString()));
    column->addWidget(fieldCaption(QStringLiteral("Description (optional)"), _description));
    column->addSpacing(captionGap);
    column->addWidget(_description);
    // Connected after the stored text is set, so that text does not come through here; the direct
    // call below sizes the field for it.
    connect(_description->document(), &QTextDocument::contentsChanged, this, [this] { _fitDescription(); });
    // A text set before the sheet has its width wraps only once the field is laid out.
    _description->installEventFilter(this);
    _fitDescription();
    column->addSpacing(space::l);

    _swatches = new ColorSwatchRow(std::vector<std::int64_t>(kProjectPalette.begin(), kProjectPalette.end()), 32, 8);
    _swatches->setChosen(edit ? _editing->colorValue : std::optional<std::int64_t>(kProjectPalette.front()));
    column->addWidget(_swatches);
    column->addSpacing(space::xl);

    const QString submitText = edit ? QStringLiteral("Save") : QStringLiteral("Create project");
    _submit = new TextButton(submitText, ButtonVariant::filled);
    _submit->setObjectName(QStringLiteral("submitProject"));
    // Set apart from the text because the busy state empties the text, and the button would
    // otherwise lose its name while saving.
    _submit->setAccessibleName(submitText);
    _submit->setMinimumHeight(mainButtonHeight);
    _loader = addButtonLoader(_submit, 20);
    column->addWidget(_submit);
    connect(_submit, &QPushButton::clicked, this, [this] { async::spawn(submit(), "ProjectSheet.submit"); });
}

std::optional<std::int64_t> ProjectSheet::chosenColor() const
{
    return _swatches->chosen();
}

// Sums the wrapped lines of all paragraphs and pins the field to that height. A paragraph not laid
// out yet reports no lines and counts as one. Paragraphs of 1 and 2 lines give 3; one of 5 lines
// is cut to 3; an empty document has one block and gives 1.
void ProjectSheet::_fitDescription()
{
    // One to three lines, then it scrolls.
    int lines = 0;
    for (QTextBlock block = _description->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, 3);
    _description->setLineRange(lines, lines);
}

// Refits on a change of width alone, since that is what alters the wrapping. _fitDescription()
// changes the height and so causes resizes itself; answering those too would make it call itself
// again. The event is passed on, not consumed.
bool ProjectSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _description && event->type() == QEvent::Resize
        && static_cast<QResizeEvent *>(event)->size().width() != static_cast<QResizeEvent *>(event)->oldSize().width())
        _fitDescription();
    return QWidget::eventFilter(watched, event);
}

void ProjectSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A sheet can be hidden and shown again; without this flag each show would add another binding
    // and pull the focus back to the name.
    if (_bound)
        return;
    _bound = true;
    _name->setFocus(Qt::OtherFocusReason);
    rx::bindRender(this, "ProjectSheet.busy", [this] {
        const auto projects = _screen.store<ProjectsStore>();
        const bool busy = projects && projects->busy.get();
        const QString text = isEditing() ? QStringLiteral("Save") : QStringLiteral("Create project");
        _submit->setEnabled(!busy);
        _loader->setVisible(busy);
        // The text makes way for the loader and comes back when the store is idle, which is why
        // the label is worked out again here.
        _submit->setText(busy ? QString() : text);
    });
}

// Returns whether the name has anything but spaces; if not, it shows the error and puts the cursor
// where the fix is needed.
bool ProjectSheet::_validate()
{
    if (!_name->text().trimmed().isEmpty())
        return true;
    _nameError->show();
    setFieldError(_name, true);
    _name->setFocus(Qt::OtherFocusReason);
    return false;
}

QCoro::Task<> ProjectSheet::submit()
{
    if (!_validate())
        co_return;
    // The sheet can be destroyed during an await. After one, only locals and this guarded pointer
    // may be used until the pointer is checked, so the context is copied out of the member too.
    const QPointer<ProjectSheet> self(this);
    const ScreenContext screen = _screen;
    const QString failure =
        _editing ? QStringLiteral("Could not update project") : QStringLiteral("Could not create project");
    const auto projects = screen.store<ProjectsStore>();
    if (!projects) {
        // The context may have no reason to give even though the store is missing; the plain
        // failure text then stands in, so the message is never blank.
        const QString why = screen.whyActionCannotRun(failure);
        showSnackBar(this, why.isEmpty() ? failure : why);
        co_return;
    }
    // Enter in the name field comes here without the button, so disabling the button alone would
    // not stop a second save.
    if (projects->busy.peek())
        co_return; // the button shows the loader of the save under way
    const QString name = _name->text().trimmed();
    const std::optional<QString> description = trimmedOrNone(_description->toPlainText());

    if (_editing) {
        QCoro::Task<bool> saving = projects->updateProjectDetails(*_editing, name, description, chosenColor());
        const bool saved = co_await std::move(saving);
        // A failed edit closes the sheet as well, with false; the waiting showEditProjectSheet()
        // then shows the message. A failed creation, below, leaves the sheet open instead.
        if (self)
            closeModal(self, saved);
        co_return;
    }

    // A new project needs the viewer and the active workspace (an edit only the store).
    if (const QString why = screen.whyActionCannotRun(failure); !why.isEmpty()) {
        showSnackBar(this, why);
        co_return;
    }
    const QString uid = screen.peekViewerId();
    const std::optional<Workspace> workspace = screen.peekActiveWorkspace();
    if (!workspace)
        co_return; // (whyActionCannotRun answered that there is one)
    // With no swatch chosen a new project takes the first palette colour, while an edit passes the
    // missing choice on as it is.
    const std::int64_t color = chosenColor().value_or(kProjectPalette.front());
    const QString workspaceId = workspace->id;
    QCoro::Task<std::optional<Project>> creating = projects->createProject(name, description, color, uid, workspaceId);
    const std::optional<Project> created = co_await std::move(creating);
    if (!self)
        co_return;
    if (!created) {
        showSnackBar(self, QStringLiteral("Could not create project"));
        co_return;
    }
    // What follows uses just the local project and the router, because the sheet may not outlive
    // its closing. Without a router the project still exists and the sheet simply closes.
    closeModal(self);
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(QStringLiteral("/project/") + created->id, *created);
}

ModalOverlay *showCreateProjectSheet(QWidget *context)
{
    if (!context)
        return nullptr;
    auto *sheet = new ProjectSheet(context, std::nullopt);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Create a project"),
                                           .initialFocus = sheet->nameField()});
}

// The project is taken by value: the coroutine goes on after its caller has returned, so a
// reference could dangle.
QCoro::Task<bool> showEditProjectSheet(QWidget *context, Project project)
{
    if (!context)
        co_return false;
    // The opening widget may be gone by the time the sheet closes; the answer is still returned
    // then, but there is nowhere to show a snack bar.
    const QPointer<QWidget> guard(context);
    auto *sheet = new ProjectSheet(context, std::move(project));
    ModalOverlay *overlay = ModalOverlay::show(context, sheet,
                                               ModalOptions{.kind = ModalKind::sheet,
                                                            .accessibleName = QStringLiteral("Edit project"),
                                                            .initialFocus = sheet->nameField()});
    if (!overlay)
        co_return false;
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null when the answer holds no bool, as when the sheet is
    // closed without a result. That is how a dismissal stays silent while a failed save, which
    // carries false, gets a message.
    const bool *saved = std::any_cast<bool>(&answer);
    if (!saved)
        co_return false;
    if (guard) {
        if (*saved)
            showSnackBar(guard, QStringLiteral("Project updated"), Sound::success);
        else
            showSnackBar(guard, QStringLiteral("Could not update project"));
    }
    co_return *saved;
}

// The board's project menu offers "Rename & edit" through this sheet.
static const bool projectSheetsEditHook = BoardHooks::setEditProject([](QWidget *context, const Project &project) {
    // The returned bool is dropped, as the sheet's function shows the outcome itself.
    async::spawn(showEditProjectSheet(context, project), "ProjectBoardScreen.editProject");
});

} // namespace veltrana
