#pragma once

// The screen helpers that navigate: opening attachments in the media viewer (or outside the
// App), and going to what an in-app notification is about.
//
// Main thread only; they use the router registered in sl() (nothing happens before it is
// ready).

#include "app/data/models/app_notification.h"
#include "app/data/models/message_file.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

class QWidget;

namespace veltrana {

// "/conversation/" + the id (percent-encoded, so it stays one segment).
QString conversationLocation(const QString &conversationId);

// Pushes "/mediaViewer" with every file as viewer media, starting at initial (the first when
// initial is not among them); nothing for no files.
void openMediaViewer(QWidget *context, const std::vector<MessageFile> &files, const MessageFile &initial);

// A file the viewer can show opens there among files; any other opens outside the App
// (a web address only, storedContentAddress; anything else does nothing).
QCoro::Task<> openMessageFile(QWidget *context, MessageFile file, std::vector<MessageFile> files);

// Makes the notification's workspace active (waiting as the workspace store waits), then
// opens its conversation, task or project; nothing when the workspace does not become
// active, the context is gone, or the ids it needs are missing.
QCoro::Task<> openNotificationTarget(QWidget *context, AppNotification notification);

} // namespace veltrana
