/*
 * Keeps the two registered openers in function-local statics, built at first use, so that
 * registering from another file's static initializer finds its slot ready. Setting again replaces
 * the opener, and the getters read the same slot.
 */
#include "app/screens/board/board_hooks.h"

namespace veltrana {

namespace {

BoardHooks::TaskDetails &taskDetailsSlot()
{
    static BoardHooks::TaskDetails open;
    return open;
}

BoardHooks::EditProject &editProjectSlot()
{
    static BoardHooks::EditProject open;
    return open;
}

} // namespace

bool BoardHooks::setTaskDetails(TaskDetails open)
{
    taskDetailsSlot() = std::move(open);
    return true;
}

bool BoardHooks::setEditProject(EditProject open)
{
    editProjectSlot() = std::move(open);
    return true;
}

const BoardHooks::TaskDetails &BoardHooks::taskDetails()
{
    return taskDetailsSlot();
}

const BoardHooks::EditProject &BoardHooks::editProject()
{
    return editProjectSlot();
}

} // namespace veltrana
