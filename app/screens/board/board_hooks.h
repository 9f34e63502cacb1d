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
#include "app/screens/shared/screen_hook.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QWidget;

namespace veltrana {

class BoardStore;

class BoardHooks
{
    struct TaskDetailsTag;
    struct EditProjectTag;

public:
    using TaskDetails =
        std::function<void(QWidget *context, const std::shared_ptr<BoardStore> &store, const QString &taskId)>;
    using EditProject = std::function<void(QWidget *context, const Project &project)>;

    static bool setTaskDetails(TaskDetails open)
    {
        return ScreenHook<TaskDetailsTag, TaskDetails>::set(std::move(open));
    }
    static bool setEditProject(EditProject open)
    {
        return ScreenHook<EditProjectTag, EditProject>::set(std::move(open));
    }

    // Empty when nothing is registered.
    static const TaskDetails &taskDetails() { return ScreenHook<TaskDetailsTag, TaskDetails>::get(); }
    static const EditProject &editProject() { return ScreenHook<EditProjectTag, EditProject>::get(); }
};

} // namespace veltrana
