#pragma once

// What the project board opens that lives in screens of its own: the task details sheet (a
// tap on a task in any view, and the task named by the route) and the sheet that renames and
// edits the project (the project menu's "Rename & edit"). Those screens register here,
// statically, in their own .cpp:
//
//     static const bool registered = BoardHooks::setTaskDetails(
//         [](QWidget *context, const std::shared_ptr<BoardStore> &store, const QString &taskId) { ... });
//
// Until one is registered a tap on a task opens nothing and the project menu has no
// "Rename & edit" item. Main thread only; registration happens while the library loads.

#include "app/data/models/project.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace veltrana {

class BoardStore;

class BoardHooks
{
public:
    using TaskDetails =
        std::function<void(QWidget *context, const std::shared_ptr<BoardStore> &store, const QString &taskId)>;
    using EditProject = std::function<void(QWidget *context, const Project &project)>;

    static bool setTaskDetails(TaskDetails open);
    static bool setEditProject(EditProject open);

    // Empty when nothing is registered.
    static const TaskDetails &taskDetails();
    static const EditProject &editProject();
};

} // namespace veltrana
