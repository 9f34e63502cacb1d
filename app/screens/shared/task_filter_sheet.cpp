/*
 * Builds a column of filter controls once, in the constructor, from the lists it is handed, and
 * binds them to a store's filter state. A click goes straight to that state; a reaction then runs
 * _render(), which reads the state back and sets every control from it, so the widgets follow the
 * store and not the other way round. The list of entries is what ties the two directions together:
 * each chip is kept with its section and a function that tells whether it is selected. The entries
 * and the buttons must exist before the reaction starts. showTaskFilterSheet() puts the sheet in a
 * modal overlay and waits there until it closes.
 */
#include "app/screens/shared/task_filter_sheet.h"

#include "app/screens/shared/task_card.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/board_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/kit/toggle_switch.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// "Sort by" reads SORT BY: label small, on-surface-variant, weight 600, spacing 0.6, padding
// 14 above and 6 below.
QWidget *sectionLabel(const QString &text, QWidget *parent)
{
    // The object name keeps the text as it was passed, so the label shown as SORT BY is named
    // "section:Sort by".
    auto *label = new TextLabel(TextRole::labelSmall, text.toUpper(), parent);
    label->setObjectName(QStringLiteral("section:") + text);
    label->setWeight(600);
    QFont font = label->font();
    // The spacing is added to the font read back from the label, after setWeight(), so that the
    // weight is kept when the font is set again.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(font);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    label->setContentsMargins(space::none, space::l, space::none, captionGap);
    return label;
}

// The switch has no default case; a value outside the enumerators gets an empty text from the
// return at the end.
QString dueBucketLabel(DueBucket bucket)
{
    switch (bucket) {
    case DueBucket::overdue:
        return QStringLiteral("Overdue");
    case DueBucket::today:
        return QStringLiteral("Due today");
    case DueBucket::thisWeek:
        return QStringLiteral("Due this week");
    case DueBucket::noDate:
        return QStringLiteral("No due date");
    }
    return {};
}

// The text is also the key by which TaskFilterSheet::chip() finds the chip, so rewording it
// changes what callers have to ask for.
QString sortLabel(TaskSort sort)
{
    switch (sort) {
    case TaskSort::manualOrder:
        return QStringLiteral("Manual order");
    case TaskSort::dueDate:
        return QStringLiteral("Due date");
    case TaskSort::priority:
        return QStringLiteral("Priority");
    case TaskSort::title:
        return QStringLiteral("Title");
    }
    return {};
}

// The content of the sheet, capped at 0.8 of the window's height (it scrolls past that).
class CappedScroll final : public QScrollArea
{
public:
    explicit CappedScroll(QWidget *parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // The content takes the viewport's width, and with the sideways bar off its chips have to
        // wrap, so whatever does not fit goes downwards.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // The smaller of what the content needs and the cap, where the cap is never below 120. In a
    // window 900 high the cap is 720: content of 500 gets 500, content of 1000 gets 720 and
    // scrolls. In a window 100 high the 80 is raised to 120.
    int heightForWidth(int width) const override
    {
        // The content's layout is asked directly because the height of wrapped chips depends on
        // the width; the scroll area's own hint only stands in while there is no content or
        // layout.
        const int wanted = widget() && widget()->layout() ? widget()->layout()->totalHeightForWidth(width)
                                                          : QScrollArea::sizeHint().height();
        const int cap = window() ? int(window()->height() * 0.8) : wanted;
        return std::min(wanted, std::max(120, cap));
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
};

} // namespace

// The two raw pointers point into the store and stay valid because the third member shares its
// ownership. The store must not be null, since the address of its member is taken here.
TaskFilterTarget TaskFilterTarget::of(const std::shared_ptr<BoardStore> &store)
{
    return {store.get(), &store->hasActiveFilters, store};
}

TaskFilterTarget TaskFilterTarget::of(const std::shared_ptr<MyTasksStore> &store)
{
    return {store.get(), &store->hasActiveFilters, store};
}

// ---------------------------------------------------------------------------------------

TaskFilterSheet::TaskFilterSheet(TaskFilterTarget target, std::vector<WorkspaceMember> members,
                                 QList<TaskLabel> labels, QList<KanbanColumn> columns, bool showAssigneeFilter,
                                 QWidget *parent)
    : QWidget(parent), _target(std::move(target))
{
    setObjectName(QStringLiteral("TaskFilterSheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(insets::none);
    auto *scroll = new CappedScroll(this);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(insets::all(space::l));
    column->setSpacing(space::none);

    // The order of these calls is the order on the screen, from top to bottom.
    column->addLayout(_buildHeader(content));
    _buildSections(column, content, members, labels, columns, showAssigneeFilter);
    column->addSpacing(space::xs);
    column->addLayout(_buildShowCompletedRow(content));
    column->addSpacing(space::s);
    column->addWidget(_buildDoneButton(content));
    // The content has no parent until here, where the scroll area takes ownership of it with its
    // layout already filled.
    scroll->setWidget(content);

    // Started last: _render() uses the buttons and the chip entries without checking them, so all
    // the builders must have run.
    _watch = rx::autorun("TaskFilterSheet", [this] { _render(); });
}

// The title "Filter & sort" with "Clear all".
QHBoxLayout *TaskFilterSheet::_buildHeader(QWidget *content)
{
    // The click handler captures the state's pointer, which _target keeps alive for as long as the
    // sheet, the context of the connection, exists.
    TaskFilterState *filters = _target.filters;
    auto *header = new QHBoxLayout;
    auto *title = new TextLabel(TextRole::titleMedium, QStringLiteral("Filter & sort"), content);
    header->addWidget(title, 1);
    _clearAll = new TextButton(QStringLiteral("Clear all"), ButtonVariant::text, content);
    _clearAll->setObjectName(QStringLiteral("clearAllButton"));
    connect(_clearAll, &QPushButton::clicked, this, [filters] { filters->clearFilters(); });
    header->addWidget(_clearAll);
    return header;
}

// A section's label and the wrapping box its chips go in.
WrapLayout *TaskFilterSheet::_addSection(QVBoxLayout *column, QWidget *content, const QString &name, int runSpacing)
{
    // Recorded in the order of the calls, which is what sections() returns; a section that is
    // skipped never gets here and is absent from that list.
    _sections << name;
    column->addWidget(sectionLabel(name, content));
    auto *box = new QWidget(content);
    auto *wrap = new WrapLayout(box, 8, runSpacing);
    wrap->setContentsMargins(insets::none);
    column->addWidget(box);
    return wrap;
}

// A chip of a section: choosing it changes the filter state, and the state decides whether it
// shows selected.
Chip *TaskFilterSheet::_addChip(WrapLayout *wrap, const QString &name, const QString &text,
                                std::function<bool()> selected, std::function<void()> choose)
{
    // The chip's parent is the box that the wrap layout was installed on in _addSection().
    auto *chip = new Chip(text, ChipVariant::outlined, ChipSize::large, wrap->parentWidget());
    chip->setCheckable(true);
    // Gives names such as "chip:Due:Overdue". Both values go in by a single arg() call, so a label
    // or column title that itself contains %1 is not expanded again.
    chip->setObjectName(QStringLiteral("chip:%1:%2").arg(name, text));
    // A checkable button has already flipped itself when clicked arrives. Reading the state back
    // overrides that flip: clicking the sort chip already in use leaves the sort order as it was,
    // and the chip returns to checked.
    connect(chip, &Chip::clicked, this, [chip, choose, selected] {
        choose();
        chip->setChecked(selected()); // the store decides
    });
    wrap->addWidget(chip);
    // The reader is moved only now, after the click handler took its copy; moved earlier, the
    // handler would hold an empty function.
    _entries.push_back({name, chip, std::move(selected)});
    return chip;
}

// The chip sections: "Sort by", "Assignee", "Priority", "Label", "Due" and "Column".
void TaskFilterSheet::_buildSections(QVBoxLayout *column, QWidget *content, const std::vector<WorkspaceMember> &members,
                                     const QList<TaskLabel> &labels, const QList<KanbanColumn> &columns,
                                     bool showAssigneeFilter)
{
    TaskFilterState *filters = _target.filters;
    // No button group ties these chips together. Each compares sortBy with its own value, so at
    // most one is selected, and the one chosen before goes off when _render() runs.
    WrapLayout *sorts = _addSection(column, content, QStringLiteral("Sort by"), 0);
    for (const TaskSort sort : {TaskSort::manualOrder, TaskSort::dueDate, TaskSort::priority, TaskSort::title})
        _addChip(sorts, QStringLiteral("Sort by"), sortLabel(sort), [filters, sort] { return filters->sortBy.get() == sort; },
                 [filters, sort] { filters->setSortBy(sort); });
    if (showAssigneeFilter && !members.empty()) {
        WrapLayout *assignees = _addSection(column, content, QStringLiteral("Assignee"), 4);
        for (const WorkspaceMember &member : members) {
            // The handlers copy the uid, because the member list is only a constructor parameter
            // and is gone by the time a chip is clicked.
            Chip *chip = _addChip(
                assignees, QStringLiteral("Assignee"), member.displayLabel(),
                [filters, uid = member.uid] { return filters->filterAssigneeIds.contains(uid); },
                [filters, uid = member.uid] { filters->toggleAssigneeFilter(uid); });
            chip->setLeadingWidget(new MemberAvatar(initialsOf(member.displayLabel()), chipMetrics(ChipSize::large).avatar / 2.0));
        }
    }
    // Priorities, like assignees and labels, are tested by membership, so several can be on at
    // once; the due bucket and the column are single optional values.
    WrapLayout *priorities = _addSection(column, content, QStringLiteral("Priority"), 0);
    for (const TaskPriority priority :
         {TaskPriority::low, TaskPriority::medium, TaskPriority::high, TaskPriority::urgent})
        _addChip(priorities, QStringLiteral("Priority"), taskPriorityLabel(priority),
                 [filters, priority] { return filters->filterPriorities.contains(priority); },
                 [filters, priority] { filters->togglePriorityFilter(priority); });
    if (!labels.isEmpty()) {
        WrapLayout *labelChips = _addSection(column, content, QStringLiteral("Label"), 4);
        for (const TaskLabel &label : labels) {
            // Matched by id, so two labels with the same name still filter separately.
            Chip *chip = _addChip(
                labelChips, QStringLiteral("Label"), label.name,
                [filters, id = label.id] { return filters->filterLabelIds.contains(id); },
                [filters, id = label.id] { filters->toggleLabelFilter(id); });
            chip->setLeadingDot(argb(quint32(label.colorValue)));
        }
    }
    WrapLayout *due = _addSection(column, content, QStringLiteral("Due"), 0);
    for (const DueBucket bucket : {DueBucket::overdue, DueBucket::today, DueBucket::thisWeek, DueBucket::noDate})
        _addChip(due, QStringLiteral("Due"), dueBucketLabel(bucket),
                 [filters, bucket] { return filters->filterDueBucket.get() == bucket; },
                 [filters, bucket] {
                     // With today selected, choosing today again passes nullopt, while choosing
                     // overdue passes overdue in its place.
                     filters->setDueBucketFilter(filters->filterDueBucket.peek() == bucket ? std::nullopt
                                                                                           : std::optional(bucket));
                 });
    if (!columns.isEmpty()) {
        WrapLayout *columnChips = _addSection(column, content, QStringLiteral("Column"), 0);
        for (const KanbanColumn &kanban : columns)
            _addChip(columnChips, QStringLiteral("Column"), kanban.title,
                     [filters, id = kanban.id] { return filters->filterColumnId.get() == id; },
                     [filters, id = kanban.id] {
                         filters->setColumnFilter(filters->filterColumnId.peek() == id ? std::nullopt
                                                                                       : std::optional(id));
                     });
    }
}

// "Show completed" with its switch.
QHBoxLayout *TaskFilterSheet::_buildShowCompletedRow(QWidget *content)
{
    TaskFilterState *filters = _target.filters;
    auto *completed = new QHBoxLayout;
    auto *completedLabel = new TextLabel(TextRole::bodyLarge, QStringLiteral("Show completed"), content);
    completed->addWidget(completedLabel, 1);
    _showCompleted = new ToggleSwitch(content);
    _showCompleted->setObjectName(QStringLiteral("showCompletedSwitch"));
    // The text beside the switch is a separate widget, so the switch needs an accessible name of
    // its own.
    _showCompleted->setAccessibleName(QStringLiteral("Show completed"));
    // As with the chips, the switch is set from the state after the change, so it shows what the
    // state holds and not merely where it was clicked to.
    connect(_showCompleted, &ToggleSwitch::clicked, this, [this, filters](bool on) {
        filters->setShowCompleted(on);
        _showCompleted->setChecked(filters->showCompleted.peek());
    });
    completed->addWidget(_showCompleted);
    return completed;
}

// "Done", which closes the sheet.
QPushButton *TaskFilterSheet::_buildDoneButton(QWidget *content)
{
    _done = new TextButton(QStringLiteral("Done"), ButtonVariant::filled, content);
    _done->setObjectName(QStringLiteral("doneButton"));
    // Nothing has to be applied on closing, since each choice reached the store when it was made.
    connect(_done, &QPushButton::clicked, this, [this] { closeModal(this); });
    return _done;
}

// The reaction's callback holds this and walks the entries, so it is stopped before any member is
// destroyed.
TaskFilterSheet::~TaskFilterSheet()
{
    _watch.dispose();
}

// Calls every reader on every run, whether or not its chip changes, so the reaction reads the
// state behind all the chips each time.
void TaskFilterSheet::_render()
{
    _clearAll->setEnabled(_target.hasActiveFilters->get());
    _showCompleted->setChecked(_target.filters->showCompleted.get());
    for (const Entry &entry : _entries) {
        const bool selected = entry.selected();
        // Chips that already match are left alone, which spares the wrap layouts a new pass.
        // Setting a chip here cannot loop back into its click handler: setChecked() emits toggled,
        // not clicked.
        if (entry.chip->isChecked() != selected) {
            entry.chip->setChecked(selected);
            entry.chip->updateGeometry();
        }
    }
}

// Both strings must match exactly, case included. When two chips of a section have the same text,
// such as two members with one display label, the first one added is returned.
Chip *TaskFilterSheet::chip(const QString &section, const QString &text) const
{
    for (const Entry &entry : _entries)
        if (entry.section == section && entry.chip->text() == text)
            return entry.chip;
    return nullptr;
}

// A section that is not shown, or a name that does not exist, gives an empty list.
QList<Chip *> TaskFilterSheet::chips(const QString &section) const
{
    QList<Chip *> found;
    for (const Entry &entry : _entries)
        if (entry.section == section)
            found << entry.chip;
    return found;
}

QStringList TaskFilterSheet::sections() const
{
    return _sections;
}

// The lists and the target are taken by value because a coroutine outlives the call: references to
// the caller's data could dangle once it suspends.
QCoro::Task<> showTaskFilterSheet(QWidget *context, QList<KanbanColumn> columns, TaskFilterTarget target,
                                  QList<TaskLabel> labels, std::vector<WorkspaceMember> members, bool showAssigneeFilter)
{
    auto *sheet = new TaskFilterSheet(std::move(target), std::move(members), std::move(labels), std::move(columns),
                                      showAssigneeFilter);
    ModalOverlay *overlay =
        ModalOverlay::show(context, sheet, {.kind = ModalKind::sheet, .maxWidth = 560, .dismissible = true,
                                            .accessibleName = QStringLiteral("Filter & sort")});
    // Without an overlay nothing has taken the parentless sheet, so it is deleted here and the
    // task completes at once.
    if (!overlay) {
        delete sheet;
        co_return;
    }
    // The result is not looked at, as the filter state already holds the choices.
    co_await overlay->result();
}

IconButton *taskFilterButton(QWidget *parent)
{
    auto *button = new IconButton(QStringLiteral("filter"), QStringLiteral("Filter & sort"), IconButtonSize::large, parent);
    button->setObjectName(QStringLiteral("filterButton"));
    return button;
}

void setTaskFilterDot(IconButton *button, bool on)
{
    // A value turns the badge on and nullopt takes it off. taskFilterDotShown() only tests that
    // there is a badge, so one with a text would count too.
    button->setBadge(on ? std::optional<QString>(QString()) : std::nullopt);
}

bool taskFilterDotShown(const IconButton *button)
{
    return button->badge().has_value();
}

} // namespace veltrana
