#pragma once

// Two sections of the task details view: the tasks this task waits for (its blockers) and
// the board's custom fields with this task's values. Both save by rebuilding the task
// through the view (only what changed is written); a new field definition goes to
// BoardStore::addCustomField. A blocker that would make two tasks wait on each other is never
// offered, and is refused when the board changed while the choice was open. Saves show
// nothing on failure (the store keeps and logs it). Main thread only.

#ifndef Q_MOC_RUN
#include "app/screens/task_details/task_details_view.h"
#include "app/core/records/json_values.h"
#endif

#include <QWidget>

class QAbstractButton;
class QComboBox;
class QVBoxLayout;

namespace veltrana {

class SectionCaption;
class TextLabel;

// "DEPENDENCIES (BLOCKED BY)": the warning while a blocker is unfinished, one row per
// blocker, "Add blocker".
class DependenciesSection : public QWidget
{
    Q_OBJECT

public:
    explicit DependenciesSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state);

    QAbstractButton *addButton() const { return _add; }
    QWidget *warning() const { return _warning; }
    TextLabel *emptyText() const { return _empty; }
    // The rows, in order (each holds the title label "blockerTitle" and a remove button).
    QList<QWidget *> rows() const;

    // The tasks of the board that may block the task now.
    std::vector<ProjectTask> candidates() const;
    QCoro::Task<> addBlocker();
    QCoro::Task<> removeBlocker(QString blockerId);

private:
    TaskDetailsView *_view;
    QAbstractButton *_add;
    QWidget *_warning;
    TextLabel *_empty;
    QWidget *_rowsBox;
    QString _shownKey;
};

// "CUSTOM FIELDS": one row per definition of the project with an editor by type, "Add field".
class CustomFieldsSection : public QWidget
{
    Q_OBJECT

public:
    explicit CustomFieldsSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state);

    QAbstractButton *addButton() const { return _add; }
    TextLabel *emptyText() const { return _empty; }
    // The editor of a definition (a tappable box, a drop-down or a date chip), or null.
    QWidget *editor(const QString &definitionId) const;

    // What an editor shows for a stored value: text and number values as written (a number
    // without a needless ".0"), a date in the medium date format; none for no value (or a
    // date that does not read as one).
    static std::optional<QString> shownValue(const CustomFieldDefinition &definition, const backend::Value *value);
    // A number field's entry: the trimmed text as a number when it reads as one, else the text.
    static backend::Value numberEntry(const QString &text);

    // Stores (or, with none, removes) the value of a definition.
    QCoro::Task<> setValue(QString definitionId, std::optional<backend::Value> value);
    QCoro::Task<> editText(CustomFieldDefinition definition);
    QCoro::Task<> pickDate(CustomFieldDefinition definition);
    QCoro::Task<> addField();

private:
    TaskDetailsView *_view;
    QAbstractButton *_add;
    TextLabel *_empty;
    QWidget *_rowsBox;
    QString _shownKey;
};

} // namespace veltrana
