#pragma once

// What the task details open that lives in screens of their own: the board's label
// catalogue editor ("Manage" in the labels section) and the sheet that picks a conversation
// to share the task into ("Share to channel" in the header menu). Those screens register
// here, statically, in their own .cpp:
//
//     static const bool registered = TaskDetailsHooks::setShareTask(
//         [](QWidget *context, QString taskTitle, QString userId, Members members)
//             -> QCoro::Task<std::optional<ShareTaskTarget>> { ... });
//
// Until one is registered the details leave out the control that would open it. Main thread
// only; registration happens while the library loads.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#include "app/data/models/workspace.h"
#include "app/screens/shared/screen_hook.h"

#include <QCoro/QCoroTask>
#endif

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace veltrana {

class BoardStore;

// The conversation chosen to share a task into, with the note (none when blank).
struct ShareTaskTarget
{
    Conversation conversation;
    std::optional<QString> note;
};

class TaskDetailsHooks
{
    struct LabelEditorTag;
    struct ShareTaskTag;

public:
    using Members = records::OrderedMap<QString, WorkspaceMember>;
    using LabelEditor = std::function<void(QWidget *context, const std::shared_ptr<BoardStore> &store)>;
    using ShareTask = std::function<QCoro::Task<std::optional<ShareTaskTarget>>(
        QWidget *context, QString taskTitle, QString userId, Members members)>;

    static bool setLabelEditor(LabelEditor open)
    {
        return ScreenHook<LabelEditorTag, LabelEditor>::set(std::move(open));
    }
    static bool setShareTask(ShareTask open) { return ScreenHook<ShareTaskTag, ShareTask>::set(std::move(open)); }

    // Empty when nothing is registered.
    static const LabelEditor &labelEditor() { return ScreenHook<LabelEditorTag, LabelEditor>::get(); }
    static const ShareTask &shareTask() { return ScreenHook<ShareTaskTag, ShareTask>::get(); }
};

} // namespace veltrana
