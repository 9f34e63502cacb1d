#pragma once

// Quick task capture (Control+N or Meta+N in the main shell): a dialog titled by the
// "addCircle" glyph (20) and "Quick Task Capture", with the field "Task title" (hint "What
// needs to be done?"), the "Project" drop-down (every project of the workspace, the first one
// chosen) and, when the chosen project has columns, the "Column" drop-down (named "col_" and
// the project's id; the first column chosen; choosing another project chooses its first
// column, or none). "Cancel" and a filled "Create Task" close it; Enter in the title field
// creates.
//
// runQuickCapture: without projects, the snackbar "No projects found in this workspace" and
// no dialog; else the dialog; then, when it closed with "Create Task" and a title that is not
// empty once trimmed, the task is created in the chosen project and column by the signed-in
// user (ProjectsStore::createTaskFromMessage, without a source message): 'Task "<title>"
// created' with the success sound, or "Could not create the task". Nothing happens after the
// context is gone.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"

#include <QCoro/QCoroTask>
#endif

#include "app/shell/overlay/dialogs.h"

#include <vector>

class QComboBox;
class QLineEdit;

namespace veltrana {

class QuickCaptureContent : public DialogContent
{
    Q_OBJECT

public:
    explicit QuickCaptureContent(std::vector<Project> projects, QWidget *parent = nullptr);

    QLineEdit *titleField() const { return _title; }
    QComboBox *projectBox() const { return _project; }
    // Null while the chosen project has no columns.
    QComboBox *columnBox() const { return _column; }
    QPushButton *createButton() const { return _create; }
    QPushButton *cancelButton() const { return _cancel; }

    const Project &chosenProject() const { return _projects.at(std::size_t(_projectIndex)); }
    QString chosenColumnId() const { return _columnId; }

private:
    void _chooseProject(int index);

    std::vector<Project> _projects;
    int _projectIndex = 0;
    QString _columnId;
    QLineEdit *_title;
    QComboBox *_project;
    QWidget *_columnArea;
    QComboBox *_column = nullptr;
    QPushButton *_create;
    QPushButton *_cancel;
};

QCoro::Task<> runQuickCapture(QWidget *context);

} // namespace veltrana
