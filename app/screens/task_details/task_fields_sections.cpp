/*
 * Shows and edits two parts of a task: the tasks that block it and the values of the project's
 * custom fields. In both sections render() writes what it is about to show into a text key and
 * rebuilds the rows only when that key differs from the last one. Clicks start coroutines that ask
 * the user, read the current task, change a copy and pass the copy and the task it came from to
 * TaskDetailsView::saveEdit; they do not touch the rows, which change with a later render(). Since
 * a section or view can be destroyed while a dialog is open, a QPointer is checked after each such
 * wait. Adding a field definition goes to the BoardStore instead, as definitions belong to the
 * project.
 */
#include "app/screens/task_details/task_fields_sections.h"

#include "app/screens/task_details/task_details_widgets.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/board_store.h"
#include "app/stores/task_dependencies.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/outlined_box.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace veltrana {

namespace {

// Adds the vertical padding of the compact boxes to the shared muted line, so the text keeps the
// same distance above and below as the contents of a box.
TextLabel *fieldsEmptyLine(const QString &text, QWidget *parent)
{
    TextLabel *label = detailsEmptyLine(text, parent);
    label->setContentsMargins(insets::symmetric(space::none, compactBoxVerticalPadding));
    return label;
}

// A painted box: a fill and a 1 px border (the warning, a blocker row, a value box).
class DependencyFrame : public QWidget
{
public:
    using Colors = std::function<std::pair<QColor, QColor>(const ColorScheme &)>; // fill, border
    // Keeps a function instead of two colours and calls it on each paint with the current scheme,
    // so a repaint after a theme change picks up the new colours.
    DependencyFrame(double radius, Colors colors, QWidget *parent) : QWidget(parent), _radius(radius), _colors(std::move(colors))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto [fill, border] = _colors(currentTheme().colorScheme);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        // The half pixel inset keeps the 1 px border inside the widget: at a width of 100 the path
        // runs from 0.5 to 99.5 and the stroke covers 0 to 100.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    }

private:
    double _radius;
    Colors _colors;
};

// The tappable value box of a text or number field: compact padding in the kit's outlined box.
OutlinedBox *customValueBox(const QString &shown, bool placeholder, QWidget *parent)
{
    auto *box = new OutlinedBox(corner::s, parent);
    box->setText(shown);
    // For a field without a value this is the placeholder text, so the box still has a name for
    // assistive tools.
    box->setAccessibleName(shown);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(compactBoxPadding);
    auto *label = new TextLabel(TextRole::bodyMedium, shown, box);
    label->setObjectName(QStringLiteral("valueText"));
    label->setElideMode(Qt::ElideRight);
    // The label covers the box's inside, so mouse events have to pass through it for the box to be
    // clicked.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (placeholder)
        label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    row->addWidget(label, 1);
    return box;
}

// These texts are used twice: as the choices in the dialog that adds a field and as the type's
// part of the render key. Two types with the same text would make a change between them invisible
// to render().
QString customFieldTypeCaption(CustomFieldType type)
{
    switch (type) {
    case CustomFieldType::text:
        return QStringLiteral("TEXT");
    case CustomFieldType::number:
        return QStringLiteral("NUMBER");
    case CustomFieldType::dropdown:
        return QStringLiteral("DROPDOWN");
    case CustomFieldType::date:
        return QStringLiteral("DATE");
    }
    return {};
}

// The order is a contract with addField: the type combo box is filled from this array, its index
// is turned back into a type through it, the options show at index 2, and the clamp there ends at
// 3. Inserting or moving an entry means changing those numbers too.
constexpr CustomFieldType kCustomFieldTypes[] = {CustomFieldType::text, CustomFieldType::number,
                                                 CustomFieldType::dropdown, CustomFieldType::date};

// Reads a date value leniently: a moment with or without milliseconds, or a plain ISO day. A null
// pointer, a value that is not a string and text that does not parse all give nullopt, which the
// section treats as no date.
std::optional<QDate> storedDate(const backend::Value *value)
{
    if (!value || !value->isString())
        return std::nullopt;
    const QString text = QString::fromStdString(value->asString());
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(text, Qt::ISODate);
    // The day is taken in the moment's own zone, without conversion to local time: 23:30Z on the
    // 5th stays the 5th wherever it is shown.
    if (moment.isValid())
        return moment.date();
    const QDate day = QDate::fromString(text, Qt::ISODate);
    return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
}

} // namespace

// --- Dependencies ------------------------------------------------------------------------

DependenciesSection::DependenciesSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("dependenciesSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::xs);
    auto *caption = new SectionCaption(QStringLiteral("DEPENDENCIES (BLOCKED BY)"), this);
    _add = sectionTextButton(QStringLiteral("add"), 14, QStringLiteral("Add blocker"), caption);
    _add->setObjectName(QStringLiteral("addBlockerButton"));
    caption->addAction(_add);
    // A slot cannot await, so the coroutine is handed to async::spawn together with a label that
    // names the operation.
    connect(_add, &QAbstractButton::clicked, this, [this] { async::spawn(addBlocker(), "TaskDetails.addBlocker"); });
    column->addWidget(caption);

    auto *warning = new DependencyFrame(6, [](const ColorScheme &scheme) {
        return std::make_pair(withOpacity(scheme.errorContainer, 0.25), withOpacity(scheme.error, 0.4));
    }, this);
    warning->setObjectName(QStringLiteral("blockedWarning"));
    auto *warningRow = new QHBoxLayout(warning);
    warningRow->setContentsMargins(insets::symmetric(space::m, space::s));
    warningRow->setSpacing(space::s);
    auto *lock = new VGlyph(QStringLiteral("lock"), 16, std::nullopt, false, warning);
    lock->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    warningRow->addWidget(lock, 0, Qt::AlignVCenter);
    auto *warningText =
        new TextLabel(TextRole::bodyMedium, QStringLiteral("This task is waiting on unfinished dependencies."), warning);
    warningText->setWeight(600);
    warningText->setWordWrap(true);
    warningText->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    warningRow->addWidget(warningText, 1);
    _warning = warning;
    column->addWidget(warning);

    _empty = fieldsEmptyLine(QStringLiteral("No dependencies. This task can be worked on immediately."), this);
    column->addWidget(_empty);
    // The rows have a box and layout of their own, so render() can clear them without touching the
    // caption, the warning or the empty line.
    _rowsBox = new QWidget(this);
    auto *rows = new QVBoxLayout(_rowsBox);
    rows->setContentsMargins(insets::none);
    rows->setSpacing(space::xs);
    column->addWidget(_rowsBox);
}

// Follows the order of the task's blockedByIds, as render() adds the rows in that order.
QList<QWidget *> DependenciesSection::rows() const
{
    return widgetsOfLayout(_rowsBox->layout());
}

// Works in two passes: the first looks up each blocker, collects the key and finds out whether the
// task is waiting; the second builds rows, and only if the key has changed.
void DependenciesSection::render(const TaskDetailsState &state)
{
    const ProjectTask &task = state.task;
    const BoardStore &store = *_view->store();
    bool waiting = false;
    QString key;
    struct Shown
    {
        QString id;
        std::optional<ProjectTask> blocker;
    };
    std::vector<Shown> shown;
    for (const QString &id : task.blockedByIds) {
        std::optional<ProjectTask> blocker = store.taskById(id);
        // A blocker that the store does not know does not count as waiting, though it still gets a
        // row with a lock.
        if (blocker && !blocker->completedAt)
            waiting = true;
        // The key must hold everything a row displays, or a change would not reach the screen. A
        // finished blocker 7 titled Draft adds 7, Draft and 1, separated by tabs; an unknown one
        // has an empty title and 0.
        key += id + QLatin1Char('\t') + (blocker ? blocker->title : QString()) +
               (blocker && blocker->completedAt ? QStringLiteral("\t1\n") : QStringLiteral("\t0\n"));
        // Moves the blocker out, so the waiting test and the key, which both read it, have to come
        // first.
        shown.push_back({id, std::move(blocker)});
    }
    // Visibility is set before the key check, so it is brought up to date on each call, even when
    // the rows are kept.
    _warning->setVisible(waiting);
    _empty->setVisible(task.blockedByIds.isEmpty());
    _rowsBox->setVisible(!task.blockedByIds.isEmpty());
    // Leaving equal rows in place avoids destroying buttons and their focus each time another part
    // of the task changes.
    if (key == _shownKey)
        return;
    _shownKey = key;
    QLayout *layout = _rowsBox->layout();
    clearLayoutWidgets(layout);
    for (const Shown &entry : shown) {
        const bool finished = entry.blocker && entry.blocker->completedAt;
        auto *row = new DependencyFrame(6, [](const ColorScheme &scheme) {
            return std::make_pair(withOpacity(scheme.surfaceContainerHighest, 0.35), withOpacity(scheme.outlineVariant, 0.5));
        }, _rowsBox);
        row->setObjectName(QStringLiteral("blocker:") + entry.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(space::m, compactBoxVerticalPadding, space::xs, compactBoxVerticalPadding);
        line->setSpacing(space::s);
        auto *glyph = new VGlyph(finished ? QStringLiteral("checkCircleFill") : QStringLiteral("lock"), 14, std::nullopt,
                                 false, row);
        glyph->setObjectName(QStringLiteral("blockerGlyph"));
        // finished is captured by value because the colour role outlives this loop, and entry with
        // it.
        glyph->setColorRole([finished](const AppTheme &theme) {
            return finished ? theme.colorScheme.primary : theme.colorScheme.error;
        });
        line->addWidget(glyph, 0, Qt::AlignVCenter);
        // A blocker without a known task is named by its id, so the user can still see it and
        // remove it.
        auto *title = new TextLabel(TextRole::bodyMedium,
                                    entry.blocker ? entry.blocker->title : QStringLiteral("Task #") + entry.id, row);
        title->setObjectName(QStringLiteral("blockerTitle"));
        title->setWordWrap(true);
        title->setStrikeOut(finished);
        title->setColorRole([finished](const AppTheme &theme) {
            return finished ? theme.colorScheme.onSurfaceVariant : theme.colorScheme.onSurface;
        });
        line->addWidget(title, 1);
        QToolButton *remove =
            new IconButton(QStringLiteral("close"), QStringLiteral("Remove dependency"), IconButtonSize::small, row);
        remove->setObjectName(QStringLiteral("removeBlocker"));
        // The id is copied into the handler, as the list it comes from is local to this call.
        connect(remove, &QToolButton::clicked, this,
                [this, id = entry.id] { async::spawn(removeBlocker(id), "TaskDetails.removeBlocker"); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        layout->addWidget(row);
    }
}

// Offers the store's tasks in their order, leaving out the task itself, those already blocking it
// and those that would close a circle. Without a current task the list is empty.
std::vector<ProjectTask> DependenciesSection::candidates() const
{
    const std::shared_ptr<BoardStore> store = _view->store();
    const std::optional<ProjectTask> task = _view->currentTask();
    std::vector<ProjectTask> result;
    if (!task)
        return result;
    // Capturing the shared pointer keeps the store alive for as long as the lookup is.
    const TaskLookup lookup = [store](const QString &id) { return store->taskById(id); };
    for (const ProjectTask &other : store->tasks.peek()) {
        if (other.id == task->id || task->blockedByIds.contains(other.id))
            continue;
        // If B is already blocked by A, then B cannot be offered as a blocker of A: each would
        // wait for the other.
        if (!wouldCreateBlockerCycle(other.id, lookup, task->id))
            result.push_back(other);
    }
    return result;
}

// Asks for a blocker and saves it with the task. The list of choices is taken before the dialog
// opens, so the task and the circle test are evaluated again after it closes.
QCoro::Task<> DependenciesSection::addBlocker()
{
    const std::vector<ProjectTask> choices = candidates();
    // Taken before the wait. After it the coroutine uses this pointer and its own locals, never
    // _view or another member, because the section may have gone in the meantime; code added below
    // has to do the same.
    QPointer<TaskDetailsView> view(_view);
    if (choices.empty()) {
        showSnackBar(_view->lookupContext(), QStringLiteral("No other task can block this one"));
        co_return;
    }
    // An open task's status is its column on this board.
    const std::optional<Project> project = _view->store()->project.peek();
    // A completed task says so whatever column it is in. Otherwise the trimmed title of its column
    // is used, and "In progress" stands in when there is no project, no column on it, no column
    // with that id or only a blank title.
    const auto statusOf = [&project](const ProjectTask &task) {
        if (task.completedAt)
            return QStringLiteral("Completed");
        const std::optional<QString> columnId = project ? task.columnIdOn(project->id) : std::nullopt;
        if (columnId)
            for (const KanbanColumn &column : project->columns)
                if (column.id == *columnId && !column.title.trimmed().isEmpty())
                    return column.title.trimmed();
        return QStringLiteral("In progress");
    };
    QList<ListRow *> tiles;
    // The tiles are made in the order of choices, so the index that comes back can be used on
    // choices directly; skipping or sorting here would pick the wrong task.
    for (const ProjectTask &task : choices) {
        ListRow *tile = detailsListTile(QStringLiteral("lock"), task.title, QStringLiteral("Status: ") + statusOf(task));
        tile->setObjectName(QStringLiteral("blockerChoice:") + task.id);
        tiles << tile;
    }
    QCoro::Task<std::optional<int>> asking =
        chooseFromTiles(_view->lookupContext(), QStringLiteral("Add blocking task"), tiles, true);
    const std::optional<int> chosen = co_await std::move(asking);
    if (!view || !chosen)
        co_return;
    const QString id = choices[std::size_t(*chosen)].id;
    const std::shared_ptr<BoardStore> store = view->store();
    // Read anew after the wait, so changes made to the task while the dialog was open are part of
    // the copy that is saved.
    const std::optional<ProjectTask> base = view->currentTask();
    if (!base)
        co_return;
    // The board may have changed while the choice was open.
    const TaskLookup lookup = [store](const QString &taskId) { return store->taskById(taskId); };
    if (wouldCreateBlockerCycle(id, lookup, base->id)) {
        showSnackBar(view->lookupContext(), QStringLiteral("That would make the two tasks wait on each other"));
        co_return;
    }
    // The same blocker may have been added in the meantime; stopping here avoids a duplicate id
    // and a save without a change.
    if (base->blockedByIds.contains(id))
        co_return;
    ProjectTask changed = *base;
    changed.blockedByIds.append(id);
    QCoro::Task<> saving = view->saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

// The id is taken by value so that it lives in the coroutine's frame; a reference could point into
// a button handler destroyed while the save is still running.
QCoro::Task<> DependenciesSection::removeBlocker(QString blockerId)
{
    const std::optional<ProjectTask> base = _view->currentTask();
    // Nothing is saved when the id is no longer listed, for instance on a second click after the
    // first removal has taken effect.
    if (!base || !base->blockedByIds.contains(blockerId))
        co_return;
    ProjectTask changed = *base;
    // removeAll also clears repeated entries of the same id, so one click is enough for a list
    // that holds duplicates.
    changed.blockedByIds.removeAll(blockerId);
    QCoro::Task<> saving = _view->saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

// --- Custom fields -----------------------------------------------------------------------

CustomFieldsSection::CustomFieldsSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("customFieldsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::xs);
    auto *caption = new SectionCaption(QStringLiteral("CUSTOM FIELDS"), this);
    _add = sectionTextButton(QStringLiteral("add"), 14, QStringLiteral("Add field"), caption);
    _add->setObjectName(QStringLiteral("addFieldButton"));
    caption->addAction(_add);
    connect(_add, &QAbstractButton::clicked, this, [this] { async::spawn(addField(), "TaskDetails.addField"); });
    column->addWidget(caption);
    _empty = fieldsEmptyLine(QStringLiteral("No custom fields configured on this project yet."), this);
    column->addWidget(_empty);
    // As with the blockers, only what is inside this box is replaced by render().
    _rowsBox = new QWidget(this);
    auto *rows = new QVBoxLayout(_rowsBox);
    rows->setContentsMargins(insets::none);
    rows->setSpacing(space::none);
    column->addWidget(_rowsBox);
}

// Finds the control by the object name that render() gives it, and returns null when no row for
// that definition is shown. The pointer lasts only until the next rebuild of the rows, so callers
// should ask again and not keep it.
QWidget *CustomFieldsSection::editor(const QString &definitionId) const
{
    return _rowsBox->findChild<QWidget *>(QStringLiteral("field:") + definitionId);
}

// Turns a stored value into display text, with nullopt meaning unset, which makes the callers show
// a placeholder. render() also puts the result into its key, so two values with the same text
// count as the same row.
std::optional<QString> CustomFieldsSection::shownValue(const CustomFieldDefinition &definition,
                                                       const backend::Value *value)
{
    if (!value || value->isNull())
        return std::nullopt;
    // Dates are handled ahead of the general string case, which would otherwise show the stored
    // ISO text as it is. Text that is not a date counts as unset.
    if (definition.type == CustomFieldType::date) {
        const std::optional<QDate> day = storedDate(value);
        return day ? std::optional<QString>(mediumDay(*day)) : std::nullopt;
    }
    // The field's type is not checked here, so a number field that holds text, as numberEntry can
    // store, shows that text.
    if (value->isString())
        return QString::fromStdString(value->asString());
    if (value->isInteger())
        return QString::number(value->asInteger());
    // Fifteen significant digits hide binary rounding: the sum of 0.1 and 0.2 shows as 0.3, not as
    // 0.30000000000000004.
    if (value->isDouble())
        return QString::number(value->asDouble(), 'g', 15);
    if (value->isBool())
        return value->asBool() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

// Stores the entry in the narrowest form that fits: " 12 " becomes the integer 12, "2.5" and "1e3"
// become the doubles 2.5 and 1000, and "abc" stays text, so that what was typed is not lost.
backend::Value CustomFieldsSection::numberEntry(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool whole = false;
    const qlonglong integer = trimmed.toLongLong(&whole);
    if (whole)
        return backend::Value(static_cast<long long>(integer));
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    if (ok && std::isfinite(number))
        return backend::Value(number);
    return backend::Value(trimmed.toStdString());
}

// Builds one row per definition of the project, whether or not the task has a value for it, with a
// control that depends on the definition's type.
void CustomFieldsSection::render(const TaskDetailsState &state)
{
    const QList<CustomFieldDefinition> &definitions = state.project.customFields;
    _empty->setVisible(definitions.isEmpty());
    _rowsBox->setVisible(!definitions.isEmpty());
    QString key;
    for (const CustomFieldDefinition &definition : definitions) {
        const backend::Value *value = state.task.customFieldValues.find(definition.id.toStdString());
        // Name, type and options are in the key along with the value, so that editing a definition
        // also rebuilds its row. The \x01 marks an unset value and keeps it apart from one whose
        // text is empty.
        key += definition.id + QLatin1Char('\t') + definition.name + QLatin1Char('\t') +
               customFieldTypeCaption(definition.type) + QLatin1Char('\t') + definition.options.join(QLatin1Char(',')) +
               QLatin1Char('\t') + shownValue(definition, value).value_or(QStringLiteral("\x01")) + QLatin1Char('\n');
    }
    if (key == _shownKey)
        return;
    _shownKey = key;
    QLayout *layout = _rowsBox->layout();
    clearLayoutWidgets(layout);
    for (const CustomFieldDefinition &definition : definitions) {
        const backend::Value *value = state.task.customFieldValues.find(definition.id.toStdString());
        const std::optional<QString> shown = shownValue(definition, value);
        auto *row = new QWidget(_rowsBox);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(insets::symmetric(space::none, space::xs));
        line->setSpacing(space::s);
        auto *name = new TextLabel(TextRole::bodyMedium, definition.name, row);
        name->setWeight(600);
        name->setFixedWidth(120); // one column of names, so that the values line up
        name->setElideMode(Qt::ElideRight);
        line->addWidget(name, 0, Qt::AlignVCenter);
        QWidget *editor = nullptr;
        switch (definition.type) {
        case CustomFieldType::text:
        case CustomFieldType::number: {
            const bool number = definition.type == CustomFieldType::number;
            auto *box = customValueBox(shown.value_or(number ? QStringLiteral("Set number…") : QStringLiteral("Enter text…")),
                                       !shown, row);
            // The handler holds a copy of the definition, because the one in the loop belongs to
            // the state passed to this call and may be gone when the click comes.
            connect(box, &QAbstractButton::clicked, this,
                    [this, definition] { async::spawn(editText(definition), "TaskDetails.customText"); });
            editor = box;
            break;
        }
        case CustomFieldType::dropdown: {
            auto *combo = new QComboBox(row);
            combo->setPlaceholderText(QStringLiteral("Select ") + definition.name + QStringLiteral("…"));
            combo->addItems(definition.options);
            combo->setFrame(false);
            combo->setAccessibleName(definition.name);
            // A stored text that is no longer among the options gives -1 from indexOf, just like
            // no value, and the placeholder is shown.
            combo->setCurrentIndex(shown ? int(definition.options.indexOf(*shown)) : -1);
            // Reacts to the user's choice only, so filling the box does not start a save. The
            // index refers to the captured options, which are the ones the box was filled with.
            connect(combo, &QComboBox::activated, this, [this, definition](int index) {
                if (index >= 0 && index < definition.options.size())
                    async::spawn(setValue(definition.id, backend::Value(definition.options[index].toStdString())),
                                 "TaskDetails.customDropdown");
            });
            editor = combo;
            break;
        }
        case CustomFieldType::date: {
            auto *chip = new DetailsChip(shown.value_or(QStringLiteral("Pick date")), row);
            chip->setVariant(ChipVariant::tonal);
            chip->setLeadingGlyph(QStringLiteral("calendar"));
            connect(chip, &QAbstractButton::clicked, this,
                    [this, definition] { async::spawn(pickDate(definition), "TaskDetails.customDate"); });
            editor = chip;
            break;
        }
        }
        // The prefix and id are what editor() searches for, so both places have to change
        // together.
        editor->setObjectName(QStringLiteral("field:") + definition.id);
        // The left alignment keeps the date chip at its own width; without a horizontal alignment
        // the other controls fill the rest of the row.
        line->addWidget(editor, 1, definition.type == CustomFieldType::date ? Qt::AlignLeft | Qt::AlignVCenter
                                                                            : Qt::AlignVCenter);
        layout->addWidget(row);
    }
}

// The one path by which the editors here save a value: nullopt removes the entry from the task,
// anything else replaces it. The task is read at the time of the call, so callers that waited for
// a dialog do not bring back an older version of it. The parameters are by value because the
// coroutine can outlast its caller.
QCoro::Task<> CustomFieldsSection::setValue(QString definitionId, std::optional<backend::Value> value)
{
    const std::optional<ProjectTask> base = _view->currentTask();
    if (!base)
        co_return;
    ProjectTask changed = *base;
    if (value)
        changed.customFieldValues.set(definitionId.toStdString(), std::move(*value));
    else
        changed.customFieldValues.erase(definitionId.toStdString());
    QCoro::Task<> saving = _view->saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

// Serves text and number fields with the same dialog, started from the text shown in the row. The
// definition is a copy, so it remains valid however long the dialog stays open.
QCoro::Task<> CustomFieldsSection::editText(CustomFieldDefinition definition)
{
    const std::optional<ProjectTask> task = _view->currentTask();
    if (!task)
        co_return;
    const bool number = definition.type == CustomFieldType::number;
    const std::optional<QString> current =
        shownValue(definition, task->customFieldValues.find(definition.id.toStdString()));
    // setValue is a member and reads _view, so the section itself must still exist after the wait,
    // and that is what is guarded here.
    QPointer<CustomFieldsSection> self(this);
    QCoro::Task<std::optional<QString>> asking =
        askForText(_view->lookupContext(), {.title = QStringLiteral("Edit ") + definition.name,
                                            .initial = current.value_or(QString()),
                                            .confirmLabel = QStringLiteral("Save"),
                                            .numeric = number});
    const std::optional<QString> entered = co_await std::move(asking);
    // nullopt from the dialog means there is nothing to store, which is different from an entered
    // text that is empty.
    if (!self || !entered)
        co_return;
    if (number) {
        QCoro::Task<> storing = setValue(definition.id, numberEntry(*entered));
        co_await std::move(storing);
        co_return;
    }
    // Text that is empty after trimming removes the value, so the row returns to its placeholder
    // and the task does not hold a blank string.
    const QString text = entered->trimmed();
    QCoro::Task<> storing = setValue(definition.id, text.isEmpty() ? std::nullopt
                                                                   : std::optional<backend::Value>(
                                                                         backend::Value(text.toStdString())));
    co_await std::move(storing);
}

// Starts the calendar on the stored day, or on the app's today when there is none that can be
// read, and limits it to the days the view allows.
QCoro::Task<> CustomFieldsSection::pickDate(CustomFieldDefinition definition)
{
    const std::optional<ProjectTask> task = _view->currentTask();
    if (!task)
        co_return;
    const std::optional<QDate> stored = storedDate(task->customFieldValues.find(definition.id.toStdString()));
    QPointer<CustomFieldsSection> self(this);
    QCoro::Task<std::optional<QDate>> picking =
        pickTaskDate(_view->lookupContext(), stored.value_or(appToday()),
                     TaskDetailsView::firstPickableDay(), TaskDetailsView::lastPickableDay());
    const std::optional<QDate> day = co_await std::move(picking);
    if (!self || !day)
        co_return;
    // Written as midnight without a zone suffix, ending in T00:00:00.000. storedDate reads the
    // same day back, since there is no offset that could move it.
    const QString iso = QDateTime(*day, QTime(0, 0)).toString(Qt::ISODateWithMs);
    QCoro::Task<> storing = setValue(definition.id, backend::Value(iso.toStdString()));
    co_await std::move(storing);
}

// Runs the dialog that defines a new field for the project. The form is checked in the Create
// handler, so the overlay closes with a definition only once there is a name.
QCoro::Task<> CustomFieldsSection::addField()
{
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::m);
    auto *name = new TextField(QStringLiteral("Field name"), form);
    name->setObjectName(QStringLiteral("fieldName"));
    name->setPlaceholderText(QStringLiteral("e.g. Estimate, Sprint, Stage"));
    name->setMinimumWidth(fieldMinimumWidth);
    auto *nameCaption = new TextLabel(TextRole::labelMedium, QStringLiteral("Field name"), form);
    auto *type = new QComboBox(form);
    type->setObjectName(QStringLiteral("fieldType"));
    type->setAccessibleName(QStringLiteral("Field type"));
    for (CustomFieldType value : kCustomFieldTypes)
        type->addItem(customFieldTypeCaption(value));
    auto *typeCaption = new TextLabel(TextRole::labelMedium, QStringLiteral("Field type"), form);
    auto *options = new TextField(QStringLiteral("Options (comma-separated)"), form);
    options->setObjectName(QStringLiteral("fieldOptions"));
    options->setPlaceholderText(QStringLiteral("Option 1, Option 2, Option 3"));
    auto *optionsCaption = new TextLabel(TextRole::labelMedium, QStringLiteral("Options (comma-separated)"), form);
    for (TextLabel *caption : {nameCaption, typeCaption, optionsCaption})
        caption->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(nameCaption);
    column->addWidget(name);
    column->addWidget(typeCaption);
    column->addWidget(type);
    column->addWidget(optionsCaption);
    column->addWidget(options);
    // Index 2 is the drop-down entry of kCustomFieldTypes; the options have a meaning for that
    // type alone.
    const auto showOptions = [optionsCaption, options, type] {
        const bool dropdown = type->currentIndex() == 2;
        optionsCaption->setVisible(dropdown);
        options->setVisible(dropdown);
    };
    // Called once by hand because the signal fires only on a change: the box starts on its first
    // entry, text, and the options must be hidden from the start.
    showOptions();
    connect(type, &QComboBox::currentIndexChanged, form, showOptions);

    auto *title = new TextLabel(TextRole::headlineSmall, QStringLiteral("Add custom field"));
    auto *content = new DialogContent(title, form);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *create = content->addAction(QStringLiteral("Create"), ButtonVariant::filled);
    create->setObjectName(QStringLiteral("confirmButton"));
    ModalOverlay *overlay = ModalOverlay::show(_view->lookupContext(), content,
                                               {.kind = ModalKind::dialog, .maxWidth = 440, .dismissible = true,
                                                .accessibleName = QStringLiteral("Add custom field"),
                                                .initialFocus = name});
    // If the overlay could not be shown, the content is still owned here and has to be deleted.
    if (!overlay) {
        delete content;
        co_return;
    }
    overlay->setDefaultButton(create);
    QPointer<CustomFieldsSection> self(this);
    connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    connect(create, &QPushButton::clicked, overlay, [overlay, name, type, options] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty())
            return; // the dialog stays
        // The clamp keeps the array access in range: an index of -1, which a combo box has when
        // nothing is selected, becomes 0 and so a text field.
        const CustomFieldType chosen = kCustomFieldTypes[std::clamp(type->currentIndex(), 0, 3)];
        QStringList choices;
        // Options typed before switching to another type are ignored. Parts are trimmed and blank
        // ones dropped, so "Low, , High" gives Low and High; repeated names are kept as they are.
        if (chosen == CustomFieldType::dropdown)
            for (const QString &part : options->text().split(QLatin1Char(',')))
                if (!part.trimmed().isEmpty())
                    choices << part.trimmed();
        overlay->close(CustomFieldDefinition::create(trimmed, choices, chosen));
    });
    const std::any answer = co_await overlay->result();
    // Points into answer, so answer has to stay in scope until the definition has been used. After
    // Cancel the pointer is null.
    const auto *definition = std::any_cast<CustomFieldDefinition>(&answer);
    // The section is checked before _view is read below, since that member goes with it.
    if (!self || !definition)
        co_return;
    const std::shared_ptr<BoardStore> store = _view->store();
    QCoro::Task<bool> adding = store->addCustomField(*definition);
    // Wraps the running store call, so that a failure can be reported to the user with this
    // message; the task itself is not edited, and the new field has no value until one is entered.
    QCoro::Task<bool> reporting =
        reportFailure(_view->lookupContext(), std::move(adding), QStringLiteral("Could not add field"));
    co_await std::move(reporting);
}

} // namespace veltrana
