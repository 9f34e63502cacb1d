#pragma once

// Navigation that depends on the layout (LayoutBreakpoints::isWideLayout of the context's
// window): on a wide window a detail opens in the detail pane, on a narrow one it is pushed
// over the list.

#include <QString>

#include <any>

class QWidget;

namespace veltrana {

// "/project/" + projectId + "/task/" + taskId: the task inside the projects shell. Ids are
// percent-encoded, so each stays one segment.
QString taskLocation(const QString &projectId, const QString &taskId);
// "/task/" + projectId + "/" + taskId: the task over the whole window.
QString standaloneTaskLocation(const QString &projectId, const QString &taskId);

// Wide: replaces the current location by location (with the extra object), or, when it is the
// current location already, gives the keyboard to where typing goes on it; narrow: pushes it.
void openDetailForLayout(QWidget *context, const QString &location, std::any extra = {});
// Pushes taskLocation on a wide window and standaloneTaskLocation on a narrow one.
void openTaskForLayout(QWidget *context, const QString &projectId, const QString &taskId, std::any extra = {});

} // namespace veltrana
