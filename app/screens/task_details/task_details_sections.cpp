/*
 * Shows and edits a task's boards, assignees, labels and subtasks, and provides the sheet for
 * ticking assignees or labels. Each section's render() builds a key of what it displays and
 * rebuilds its chips or rows only when that key changes. Edits start from the view's current task
 * and go to the store or through the view's saveEdit(), and the sections wait for the next
 * render() to show the result. TaskPickerSheet watches the store itself and sends its clicks to
 * toggle() of the matching section, so both ways of editing share one path.
 */
#include "app/screens/task_details/task_details_sections.h"

#include "app/core/models/shared_records.h"
#include "app/screens/task_details/task_details_hooks.h"
#include "app/screens/task_details/task_details_widgets.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/board_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"
#include "lib/async/spawn.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

QVBoxLayout *sectionColumn(QWidget *section)
{
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::xs);
    return column;
}

// Empty in three cases that callers need not tell apart: no workspace, a member who is not in it,
// and a member without a photo.
std::optional<QString> memberPhoto(const Workspace *workspace, const QString &uid)
{
    if (!workspace)
        return std::nullopt;
    const WorkspaceMember *member = workspace->members.find(uid);
    return member ? member->photoUrl : std::nullopt;
}

// The list of known projects is asked first, then the board the details were opened with. A shared
// board that is in neither still gets a chip, under the general name, so the task's other
// placements stay visible and removable.
QString projectNameOr(const std::vector<Project> &projects, const Project &board, const QString &id)
{
    for (const Project &project : projects)
        if (project.id == id)
            return project.name;
    if (board.id == id)
        return board.name;
    return QStringLiteral("Another board");
}

} // namespace

// --- Boards ------------------------------------------------------------------------------

BoardsSection::BoardsSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("boardsSection"));
    QVBoxLayout *column = sectionColumn(this);
    _caption = new SectionCaption(QStringLiteral("BOARDS"), this);
    _add = sectionTextButton(QStringLiteral("add"), 16, QStringLiteral("Add"), _caption);
    _add->setObjectName(QStringLiteral("addBoardButton"));
    _caption->addAction(_add);
    connect(_add, &QAbstractButton::clicked, this, [this] { async::spawn(addToBoard(), "TaskDetails.addToBoard"); });
    column->addWidget(_caption);
    _chipsBox = new QWidget(this);
    _chipsLayout = new WrapLayout(_chipsBox, 8, 8);
    column->addWidget(_chipsBox);
}

// Boards without columns are left out because a task is added to a board's first column.
// addToBoard() calls columns.first() on these results without a check and relies on this filter.
std::vector<Project> BoardsSection::candidates(const ProjectTask &task, const std::vector<Project> &projects)
{
    std::vector<Project> result;
    for (const Project &project : projects)
        if (!task.appearsOn(project.id) && !project.columns.isEmpty())
            result.push_back(project);
    return result;
}

QList<DetailsChip *> BoardsSection::chips() const
{
    QList<DetailsChip *> result;
    for (int i = 0; i < _chipsLayout->count(); ++i)
        if (auto *chip = qobject_cast<DetailsChip *>(_chipsLayout->itemAt(i)->widget()))
            result << chip;
    return result;
}

void BoardsSection::render(const TaskDetailsState &state)
{
    const ProjectTask &task = state.task;
    const bool canAdd = !candidates(task, state.projects).empty();
    // A task that lives only on its home board, with no other board to go to, has nothing to show
    // here, so the whole section disappears.
    setVisible(!task.sharedProjectIds.isEmpty() || canAdd);
    _add->setVisible(canAdd);
    // The home board goes first, and the loop below depends on it: index 0 is the chip that cannot
    // be removed.
    QStringList ids{task.projectId};
    ids << task.sharedProjectIds;
    QStringList names;
    for (const QString &id : ids)
        names << projectNameOr(state.projects, state.project, id);
    // Names are part of the key beside the ids, so renaming a board redraws its chip. Ids a and b
    // named Home and Ops give "a\nb", a tab, then "Home\nOps".
    const QString key = ids.join(QLatin1Char('\n')) + QLatin1Char('\t') + names.join(QLatin1Char('\n'));
    if (key == _shownKey)
        return;
    _shownKey = key;
    clearLayoutWidgets(_chipsLayout);
    for (int i = 0; i < ids.size(); ++i) {
        auto *chip = new DetailsChip(names[i], _chipsBox);
        chip->setObjectName(QStringLiteral("board:") + ids[i]);
        chip->setLeadingGlyph(QStringLiteral("board"));
        // Only the shared boards after index 0 can be removed; the home board has no remove
        // button.
        if (i > 0) {
            chip->setRemovable(QStringLiteral("Remove from ") + names[i]);
            // The id is copied into the handler, since ids is local and the chip lives on after
            // this call.
            connect(chip, &Chip::removeRequested, this,
                    [this, id = ids[i]] { async::spawn(removeFromBoard(id), "TaskDetails.removeFromBoard"); });
        }
        _chipsLayout->addWidget(chip);
    }
}

// Asks for a board and then adds the task to that board's first column. There are two suspensions,
// the open sheet and the store call, and the view may be gone after either, so it is held by
// QPointer and tested each time.
QCoro::Task<> BoardsSection::addToBoard()
{
    const std::optional<ProjectTask> task = _view->currentTask();
    if (!task)
        co_return;
    QPointer<BoardsSection> self(this);
    QPointer<TaskDetailsView> view(_view);
    // Kept as a local for the whole coroutine: the sheet answers with an index into this list, and
    // the project reference taken below must stay valid across the store call. Tiles therefore
    // have to be made in the same order.
    const std::vector<Project> choices = candidates(*task, _view->knownProjects());
    if (choices.empty()) {
        showSnackBar(_view->lookupContext(), QStringLiteral("No other boards to add this to"));
        co_return;
    }
    QList<ListRow *> tiles;
    for (const Project &project : choices) {
        ListRow *tile = detailsListTile(QStringLiteral("board"), project.name,
                                        QStringLiteral("Lands in ") + project.columns.first().title);
        tile->setObjectName(QStringLiteral("boardChoice:") + project.id);
        tiles << tile;
    }
    QCoro::Task<std::optional<int>> asking = chooseFromTiles(_view->lookupContext(), QStringLiteral("Also add to board…"), tiles);
    const std::optional<int> chosen = co_await std::move(asking);
    // Nothing chosen ends the flow quietly, just as a closed view does.
    if (!self || !view || !chosen)
        co_return;
    const Project &project = choices[std::size_t(*chosen)];
    // Read again because the task may have been edited or deleted while the sheet was open; the
    // copy from before the question is used only to work out the choices.
    const std::optional<ProjectTask> latest = view->currentTask();
    if (!latest)
        co_return;
    const std::shared_ptr<BoardStore> store = view->store();
    // The same first column that the tile announced with "Lands in".
    QCoro::Task<bool> adding = store->addTaskToProject(*latest, project.columns.first().id, project.id);
    const bool added = co_await std::move(adding);
    if (!view)
        co_return;
    if (added)
        showSnackBar(view->lookupContext(), QStringLiteral("Added to ") + project.name, Sound::success);
    else
        showSnackBar(view->lookupContext(), QStringLiteral("Could not add to that board"));
}

// Takes the id by value because the coroutine can outlast the chip whose handler started it.
// Success is not announced, as the chip goes away with the next render(); only a failure shows a
// message, provided the view still exists.
QCoro::Task<> BoardsSection::removeFromBoard(QString projectId)
{
    const std::optional<ProjectTask> task = _view->currentTask();
    if (!task)
        co_return;
    QPointer<TaskDetailsView> view(_view);
    const std::shared_ptr<BoardStore> store = _view->store();
    QCoro::Task<bool> removing = store->removeTaskFromProject(*task, projectId);
    const bool removed = co_await std::move(removing);
    if (view && !removed)
        showSnackBar(view->lookupContext(), QStringLiteral("Could not remove it from that board"));
}

// --- Assignees ---------------------------------------------------------------------------

AssigneesSection::AssigneesSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("assigneesSection"));
    QVBoxLayout *column = sectionColumn(this);
    auto *caption = new SectionCaption(QStringLiteral("ASSIGNEES"), this);
    _pick = sectionTextButton(QStringLiteral("personAdd"), 16, QStringLiteral("Assign"), caption);
    _pick->setObjectName(QStringLiteral("assignButton"));
    caption->addAction(_pick);
    connect(_pick, &QAbstractButton::clicked, this, [this] { async::spawn(openPicker(), "TaskDetails.assignees"); });
    column->addWidget(caption);
    _empty = detailsEmptyLine(QStringLiteral("No one assigned — tap Assign to pick someone"), this);
    column->addWidget(_empty);
    _chipsBox = new QWidget(this);
    _chipsLayout = new WrapLayout(_chipsBox, 6, 4);
    column->addWidget(_chipsBox);
}

QList<DetailsChip *> AssigneesSection::chips() const
{
    QList<DetailsChip *> result;
    for (int i = 0; i < _chipsLayout->count(); ++i)
        if (auto *chip = qobject_cast<DetailsChip *>(_chipsLayout->itemAt(i)->widget()))
            result << chip;
    return result;
}

void AssigneesSection::render(const TaskDetailsState &state)
{
    const ProjectTask &task = state.task;
    _pick->setText(task.assignees.empty() ? QStringLiteral("Assign") : QStringLiteral("Edit"));
    _empty->setVisible(task.assignees.empty());
    _chipsBox->setVisible(!task.assignees.empty());
    // The photo is part of the key along with id and label, so a member's new picture redraws the
    // chip although the task itself has not changed.
    QString key;
    for (const auto &[uid, label] : task.assignees)
        key += uid + QLatin1Char('\t') + label + QLatin1Char('\t') + memberPhoto(state.workspace, uid).value_or(QString()) +
               QLatin1Char('\n');
    if (key == _shownKey)
        return;
    _shownKey = key;
    clearLayoutWidgets(_chipsLayout);
    for (const auto &[uid, label] : task.assignees) {
        auto *chip = new DetailsChip(label, _chipsBox);
        chip->setObjectName(QStringLiteral("assignee:") + uid);
        // Label and initial come from the name saved with the task, while the photo is looked up
        // in the workspace. Someone who has left the workspace keeps a named chip, without a
        // photo.
        chip->setLeadingAvatar(initialOf(label), memberPhoto(state.workspace, uid));
        chip->setRemovable(QStringLiteral("Unassign ") + label);
        connect(chip, &Chip::removeRequested, this,
                [this, id = uid] { async::spawn(unassign(id), "TaskDetails.unassign"); });
        _chipsLayout->addWidget(chip);
    }
}

// Does nothing when the member is no longer assigned, which can happen if the task changed after
// the chip was drawn.
QCoro::Task<> AssigneesSection::unassign(QString memberId)
{
    const std::optional<ProjectTask> base = _view->currentTask();
    if (!base || !base->assignees.contains(memberId))
        co_return;
    ProjectTask changed = *base;
    // The map is filled again without the member, which keeps the others in their order: removing
    // b from a, b, c leaves a, c. The unchanged base goes to saveEdit() along with the edited
    // copy.
    changed.assignees = {};
    for (const auto &[uid, label] : base->assignees)
        if (uid != memberId)
            changed.assignees.set(uid, label);
    QCoro::Task<> saving = _view->saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

QCoro::Task<> AssigneesSection::toggle(WorkspaceMember member)
{
    const std::optional<ProjectTask> base = _view->currentTask();
    if (!base)
        co_return;
    ProjectTask changed = *base;
    // Decided from the current task and not from the mark in the picker, so a click acts on the
    // latest state the view has.
    if (base->assignees.contains(member.uid)) {
        changed.assignees = {};
        for (const auto &[uid, label] : base->assignees)
            if (uid != member.uid)
                changed.assignees.set(uid, label);
    } else {
        // The label is stored with the assignment, which is why render() can name the member
        // without asking the workspace.
        changed.assignees.set(member.uid, member.displayLabel());
    }
    QCoro::Task<> saving = _view->saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

// Opens the picker, or a short notice when there is no workspace or it has no members. Each click
// in the picker saves at once through toggle(), so the overlay's result carries nothing to apply
// and is awaited only to know when the sheet has closed.
QCoro::Task<> AssigneesSection::openPicker()
{
    const std::optional<Workspace> workspace = _view->workspace();
    if (!workspace || workspace->sortedMembers().empty()) {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("noMembers"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(insets::all(space::xxl));
        column->addWidget(new TextLabel(TextRole::bodyMedium, QStringLiteral("No one else is in this workspace yet."),
                                        content));
        ModalOverlay *overlay = ModalOverlay::show(_view->lookupContext(), content,
                                                   {.kind = ModalKind::sheet, .accessibleName = QStringLiteral("Assignees")});
        // Without an overlay nobody has taken over the parentless content, so it is deleted here.
        if (!overlay) {
            delete content;
            co_return;
        }
        co_await overlay->result();
        co_return;
    }
    auto *sheet = new TaskPickerSheet(TaskPickerSheet::Kind::assignees, _view);
    ModalOverlay *overlay = ModalOverlay::show(_view->lookupContext(), sheet,
                                               {.kind = ModalKind::sheet, .accessibleName = QStringLiteral("Assignees")});
    if (!overlay) {
        delete sheet;
        co_return;
    }
    co_await overlay->result();
}

// --- Labels ------------------------------------------------------------------------------

LabelsSection::LabelsSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("labelsSection"));
    QVBoxLayout *column = sectionColumn(this);
    auto *caption = new SectionCaption(QStringLiteral("LABELS"), this);
    _manage = sectionTextButton(QStringLiteral("gear"), 16, QStringLiteral("Manage"), caption);
    _manage->setObjectName(QStringLiteral("manageLabelsButton"));
    caption->addAction(_manage);
    connect(_manage, &QAbstractButton::clicked, this, [this] {
        // The hook is looked up at the click and tested before the call, since calling an empty
        // std::function would throw.
        if (const TaskDetailsHooks::LabelEditor &open = TaskDetailsHooks::labelEditor())
            open(_view->lookupContext(), _view->store());
    });
    column->addWidget(caption);
    _empty = detailsEmptyLine(QStringLiteral("No labels yet — tap Manage to create one"), this);
    column->addWidget(_empty);
    _chipsBox = new QWidget(this);
    _chipsLayout = new WrapLayout(_chipsBox, 8, 4);
    column->addWidget(_chipsBox);
}

// Picks the labels shown as chips: all attached ones in catalogue order, then unattached ones
// until there are three. With catalogue A to E and D attached the result is D, A, B; with A to D
// attached all four are shown and none are added. Attached ids that the catalogue no longer has
// are dropped.
QList<TaskLabel> LabelsSection::visibleLabels(const QList<TaskLabel> &catalogue, const QStringList &attached)
{
    QList<TaskLabel> shown;
    for (const TaskLabel &label : catalogue)
        if (attached.contains(label.id))
            shown << label;
    for (const TaskLabel &label : catalogue) {
        // Tested before adding, so three or more attached labels end the loop at once.
        if (shown.size() >= 3)
            break;
        if (!attached.contains(label.id))
            shown << label;
    }
    return shown;
}

// The "Show more" chip sits in the same layout but stands for no label, so it is skipped.
QList<DetailsChip *> LabelsSection::chips() const
{
    QList<DetailsChip *> result;
    for (int i = 0; i < _chipsLayout->count(); ++i)
        if (auto *chip = qobject_cast<DetailsChip *>(_chipsLayout->itemAt(i)->widget()); chip && chip != _more)
            result << chip;
    return result;
}

void LabelsSection::render(const TaskDetailsState &state)
{
    // Asked on each render, before the key check, so the button follows the registered hook even
    // when the chips stay as they are.
    _manage->setVisible(bool(TaskDetailsHooks::labelEditor()));
    const QList<TaskLabel> &catalogue = state.project.labels;
    _empty->setVisible(catalogue.isEmpty());
    _chipsBox->setVisible(!catalogue.isEmpty());
    const QList<TaskLabel> shown = visibleLabels(catalogue, state.task.labelIds);
    QString key;
    for (const TaskLabel &label : shown)
        key += label.id + QLatin1Char('\t') + label.name + QLatin1Char('\t') + QString::number(label.colorValue) +
               (state.task.labelIds.contains(label.id) ? QStringLiteral("\t1\n") : QStringLiteral("\t0\n"));
    // The catalogue size decides the number in "Show more". A label added beyond those shown
    // changes nothing else in the key, and without this the count would go stale.
    key += QString::number(catalogue.size());
    if (key == _shownKey)
        return;
    _shownKey = key;
    clearLayoutWidgets(_chipsLayout);
    // The old chip has just been cleared with the layout. Resetting the pointer keeps chips() from
    // comparing against a widget that is gone when this render makes no new one.
    _more = nullptr;
    for (const TaskLabel &label : shown) {
        auto *chip = new DetailsChip(label.name, _chipsBox);
        chip->setObjectName(QStringLiteral("label:") + label.id);
        chip->setCheckable(true);
        chip->setChecked(state.task.labelIds.contains(label.id));
        // The stored colour value is narrowed to 32 bits and read as alpha, red, green and blue,
        // so its alpha takes effect as well.
        chip->setLeadingDot(QColor::fromRgba(QRgb(quint32(label.colorValue))));
        // clicked comes from the user's action and not from setChecked(), so turning the chip back
        // inside the handler does not call it again.
        connect(chip, &QAbstractButton::clicked, this, [this, chip, id = label.id] {
            // The chip shows the saved state; the change shows when the store delivers it.
            chip->setChecked(!chip->isChecked());
            async::spawn(toggle(id), "TaskDetails.label");
        });
        _chipsLayout->addWidget(chip);
    }
    if (catalogue.size() > shown.size()) {
        // Counts what is hidden: five labels in the catalogue with three shown reads "Show more
        // (2)".
        _more = new DetailsChip(QStringLiteral("Show more (%1)").arg(catalogue.size() - shown.size()), _chipsBox);
        _more->setObjectName(QStringLiteral("showMoreLabels"));
        _more->setLeadingGlyph(QStringLiteral("more"));
        connect(_more, &QAbstractButton::clicked, this, [this] { async::spawn(openPicker(), "TaskDetails.labels"); });
        _chipsLayout->addWidget(_more);
    }
}

// Adds or removes depending on the current task, so the chips here and the rows of the picker can
// both call it without passing the wanted state.
QCoro::Task<> LabelsSection::toggle(QString labelId)
{
    const std::optional<ProjectTask> task = _view->currentTask();
    if (!task)
        co_return;
    const std::shared_ptr<BoardStore> store = _view->store();
    QCoro::Task<bool> change = task->labelIds.contains(labelId) ? store->removeLabelFromTask(*task, labelId)
                                                                : store->addLabelToTask(*task, labelId);
    // The change is handed over unawaited, and reportFailure() is what runs it and shows the
    // message when it does not succeed.
    QCoro::Task<bool> reporting =
        reportFailure(_view->lookupContext(), std::move(change), QStringLiteral("Could not update task"));
    co_await std::move(reporting);
}

QCoro::Task<> LabelsSection::openPicker()
{
    auto *sheet = new TaskPickerSheet(TaskPickerSheet::Kind::labels, _view);
    ModalOverlay *overlay = ModalOverlay::show(_view->lookupContext(), sheet,
                                               {.kind = ModalKind::sheet, .accessibleName = QStringLiteral("Labels")});
    if (!overlay) {
        delete sheet;
        co_return;
    }
    co_await overlay->result();
}

// --- Sub-tasks ---------------------------------------------------------------------------

SubtasksSection::SubtasksSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("subtasksSection"));
    QVBoxLayout *column = sectionColumn(this);
    _caption = new SectionCaption(QStringLiteral("SUBTASKS"), this);
    column->addWidget(_caption);
    _rowsBox = new QWidget(this);
    auto *rows = new QVBoxLayout(_rowsBox);
    rows->setContentsMargins(insets::none);
    rows->setSpacing(space::none);
    column->addWidget(_rowsBox);
    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(space::s);
    _field = new TextField(QStringLiteral("Add a subtask"), this);
    _field->setObjectName(QStringLiteral("subtaskField"));
    _field->setPlaceholderText(QStringLiteral("Add a subtask…"));
    addRow->addWidget(_field, 1, Qt::AlignBottom);
    auto *add = new IconButton(QStringLiteral("add"), QStringLiteral("Add subtask"), IconButtonSize::large, this);
    add->setVariant(IconButtonVariant::filled);
    add->setObjectName(QStringLiteral("addSubtaskButton"));
    _add = add;
    addRow->addWidget(add, 0, Qt::AlignBottom);
    column->addLayout(addRow);
    connect(_field, &QLineEdit::returnPressed, this, [this] { async::spawn(addSubtask(), "TaskDetails.addSubtask"); });
    connect(add, &QAbstractButton::clicked, this, [this] { async::spawn(addSubtask(), "TaskDetails.addSubtask"); });
}

QList<QWidget *> SubtasksSection::rows() const
{
    return widgetsOfLayout(_rowsBox->layout());
}

void SubtasksSection::render(const TaskDetailsState &state)
{
    const ProjectTask &task = state.task;
    // Set ahead of the key check below. Two of five done reads "SUBTASKS  2/5", and a task without
    // subtasks shows no count.
    _caption->setText(task.subtasks.isEmpty() ? QStringLiteral("SUBTASKS")
                                              : QStringLiteral("SUBTASKS  %1/%2")
                                                    .arg(task.subtaskDoneCount())
                                                    .arg(task.subtaskTotal()));
    // Id, title and done state are all that a row displays; the order of the entries matters too,
    // so moving a subtask also rebuilds the rows.
    QString key;
    for (const Subtask &subtask : task.subtasks)
        key += subtask.id + QLatin1Char('\t') + subtask.title + (subtask.isDone ? QStringLiteral("\t1\n") : QStringLiteral("\t0\n"));
    if (key == _shownKey)
        return;
    _shownKey = key;
    QLayout *layout = _rowsBox->layout();
    clearLayoutWidgets(layout);
    for (const Subtask &subtask : task.subtasks) {
        auto *row = new QWidget(_rowsBox);
        row->setObjectName(QStringLiteral("subtask:") + subtask.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(insets::none);
        line->setSpacing(space::xs);
        auto *check = new QCheckBox(row);
        check->setFixedWidth(space::xxl);
        check->setChecked(subtask.isDone);
        check->setAccessibleName(subtask.title);
        line->addWidget(check);
        auto *title = new TextLabel(TextRole::bodyMedium, subtask.title, row);
        title->setObjectName(QStringLiteral("subtaskTitle"));
        title->setWordWrap(true);
        if (subtask.isDone) {
            title->setStrikeOut(true);
            title->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        }
        line->addWidget(title, 1);
        QToolButton *remove =
            new IconButton(QStringLiteral("close"), QStringLiteral("Remove subtask"), IconButtonSize::small, row);
        remove->setObjectName(QStringLiteral("removeSubtask"));
        line->addWidget(remove);
        // QCheckBox emits clicked for the user's action only, so the setChecked() call that turns
        // the box back does not start a second toggle.
        connect(check, &QCheckBox::clicked, this, [this, check, id = subtask.id] {
            // The box shows the saved state; the change shows when the store delivers it.
            check->setChecked(!check->isChecked());
            // Taken at the click and not captured when the row was built, because rows survive
            // renders in which other parts of the task changed. The handler keeps just the
            // subtask's id.
            const std::optional<ProjectTask> current = _view->currentTask();
            if (current)
                spawnReportingFailure(_view->lookupContext(), _view->store()->toggleSubtask(*current, id),
                                      QStringLiteral("Could not update subtask"), "TaskDetails.toggleSubtask");
        });
        connect(remove, &QToolButton::clicked, this, [this, id = subtask.id] {
            const std::optional<ProjectTask> current = _view->currentTask();
            if (current)
                spawnReportingFailure(_view->lookupContext(), _view->store()->deleteSubtask(*current, id),
                                      QStringLiteral("Could not delete subtask"), "TaskDetails.deleteSubtask");
        });
        layout->addWidget(row);
    }
}

// Runs for both Enter and the button. A title of nothing but spaces is ignored, and the field is
// emptied only after the store reports success, so a failed title can be sent again.
QCoro::Task<> SubtasksSection::addSubtask()
{
    const QString title = _field->text().trimmed();
    const std::optional<ProjectTask> task = _view->currentTask();
    if (title.isEmpty() || !task)
        co_return;
    QPointer<SubtasksSection> self(this);
    const std::shared_ptr<BoardStore> store = _view->store();
    QCoro::Task<bool> adding = store->addSubtask(*task, title);
    const bool added = co_await std::move(adding);
    // The section can be gone by the time the store answers; the field and the view are used only
    // after this check.
    if (!self)
        co_return;
    if (added)
        _field->clear();
    else
        showSnackBar(_view->lookupContext(), QStringLiteral("Could not add subtask"));
}

// --- Pickers -----------------------------------------------------------------------------

TaskPickerSheet::TaskPickerSheet(Kind kind, TaskDetailsView *view, QWidget *parent)
    : QWidget(parent), _kind(kind), _view(view), _store(view->store()), _taskId(view->taskId())
{
    setObjectName(kind == Kind::assignees ? QStringLiteral("assigneePicker") : QStringLiteral("labelPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::symmetric(space::s, space::l));
    column->setSpacing(space::none);
    auto *heading = new TextLabel(TextRole::titleMedium,
                                  kind == Kind::assignees ? QStringLiteral("Assignees") : QStringLiteral("Labels"), this);
    heading->setWeight(700);
    heading->setContentsMargins(space::l, space::none, space::l, space::s);
    column->addWidget(heading);
    _list = new QWidget(this);
    auto *rows = new QVBoxLayout(_list);
    rows->setContentsMargins(insets::none);
    rows->setSpacing(space::none);
    column->addWidget(_list);

    // Rows are created once, from the members or labels known when the sheet opens; later changes
    // to the store only move the marks. _rows and _ids are filled side by side, and _render()
    // relies on the same index meaning the same entry in both.
    if (kind == Kind::assignees) {
        const std::optional<Workspace> workspace = view->workspace();
        for (const WorkspaceMember &member : workspace ? workspace->sortedMembers() : std::vector<WorkspaceMember>{}) {
            auto *avatar = new MemberAvatar(initialsOf(member.displayLabel()), 18);
            avatar->setPhotoUrl(member.photoUrl);
            auto *row = new PickerCheckRow(avatar, member.displayLabel(), _list);
            row->setObjectName(QStringLiteral("pick:") + member.uid);
            connect(row, &QAbstractButton::clicked, this, [this, member] {
                // The click does not mark the row. The change goes through the section's toggle(),
                // and the mark follows when the store holds the new state. _view is tested first
                // because the sheet may still be open when the details are gone.
                if (_view)
                    async::spawn(_view->assigneesSection()->toggle(member), "TaskDetails.toggleAssignee");
            });
            rows->addWidget(row);
            _rows << row;
            _ids << member.uid;
        }
    } else {
        // Lists the board's whole catalogue, unlike the chips in the labels section, which stop at
        // three unless more are attached.
        const std::optional<Project> &project = _store->project.peek();
        for (const TaskLabel &label : project ? project->labels : QList<TaskLabel>{}) {
            auto *row = new PickerCheckRow(new ColourDot(QColor::fromRgba(QRgb(quint32(label.colorValue))), 20),
                                           label.name, _list);
            row->setObjectName(QStringLiteral("pick:") + label.id);
            connect(row, &QAbstractButton::clicked, this, [this, id = label.id] {
                if (_view)
                    async::spawn(_view->labelsSection()->toggle(id), "TaskDetails.toggleLabel");
            });
            rows->addWidget(row);
            _rows << row;
            _ids << label.id;
        }
    }
    // Started last, because _render() uses _list, _rows and _ids, which have to be complete by
    // then.
    _watch = rx::autorun("TaskPickerSheet.render", [this] { _render(); });
}

TaskPickerSheet::~TaskPickerSheet()
{
    // Stops the watch before the members that _render() reads are destroyed, so a store change
    // cannot call into a half-destroyed sheet.
    _watch.dispose();
}

// Marks the rows from the store's copy of the task. The read of the task list whose result is
// discarded ties the autorun to that list, so edits made here or elsewhere both move the marks.
void TaskPickerSheet::_render()
{
    (void)_store->tasks.items();
    const std::optional<ProjectTask> task = _store->taskById(_taskId);
    // When the task is deleted while the sheet is open the rows are hidden, leaving only the
    // heading, and they return if the task does.
    _list->setVisible(task.has_value());
    if (!task)
        return;
    for (int i = 0; i < _rows.size(); ++i)
        _rows[i]->setMarked(_kind == Kind::assignees ? task->assignees.contains(_ids[i]) : task->labelIds.contains(_ids[i]));
}

} // namespace veltrana
