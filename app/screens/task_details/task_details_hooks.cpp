/*
 * Gives each hook one function-local static slot that both its setter and getter go through. The
 * slot is constructed on first use, so registering from another file's static initialiser works in
 * any order; a later registration replaces the earlier one.
 */
#include "app/screens/task_details/task_details_hooks.h"

namespace veltrana {

namespace {

TaskDetailsHooks::LabelEditor &labelEditorSlot()
{
    static TaskDetailsHooks::LabelEditor open;
    return open;
}

TaskDetailsHooks::ShareTask &shareTaskSlot()
{
    static TaskDetailsHooks::ShareTask open;
    return open;
}

} // namespace

bool TaskDetailsHooks::setLabelEditor(LabelEditor open)
{
    labelEditorSlot() = std::move(open);
    return true;
}

bool TaskDetailsHooks::setShareTask(ShareTask open)
{
    shareTaskSlot() = std::move(open);
    return true;
}

const TaskDetailsHooks::LabelEditor &TaskDetailsHooks::labelEditor()
{
    return labelEditorSlot();
}

const TaskDetailsHooks::ShareTask &TaskDetailsHooks::shareTask()
{
    return shareTaskSlot();
}

} // namespace veltrana
