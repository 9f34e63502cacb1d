#pragma once

// The one-line text of a message as a person reads it (messageLine, app/ui/format/
// formatting.h) with the names and task titles of the session a widget belongs to: the
// active workspace's members by their current names, and the titles the session's task
// mention store knows (or fetches). A widget inside a sheet reaches the session through
// what opened the sheet (VeltranaApp::of). Read inside a reaction, the workspace is observed,
// so a rename shows. Outside a session, mentions read "@someone" and tasks "task".
//
// Main thread only.

#include "app/ui/markup/message_markup.h"

#include <QString>

#include <memory>

class QWidget;

namespace veltrana {

class TaskMentionStore;

// The title the store knows (or fetches) for a linked task; none without a store.
TaskTitleResolver taskTitlesOf(std::shared_ptr<TaskMentionStore> tasks);

QString readableMessageLine(const QString &text, const QWidget *context);

} // namespace veltrana
