#pragma once

// Uploading a picked medium with a time limit, which the settings screens (a profile's or a
// workspace's photo) and a task's attachments share, and the message shown when it ran out.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/media.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "lib/async/clock.h"

#include <QCoro/QCoroTask>
#endif

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrana {

struct PhotoUploadOutcome
{
    std::optional<FirebaseStorageFile> file;
    bool timedOut = false;
};

// Uploads the medium under paths/fileName with the App's file storage service: the stored
// file once it is stored; no file when the upload failed (logged as failedLog with the
// error) or took longer than `limit` (logged as timedOutLog, and timedOut set; the upload is
// not cancelled). Progress goes to onProgress as (sent, total) while the upload runs.
QCoro::Task<PhotoUploadOutcome> uploadMediaWithin(QString fileName, QStringList paths, LocalMedia media,
                                                  async::Duration limit,
                                                  std::function<void(double sent, double total)> onProgress,
                                                  QString failedLog, QString timedOutLog);

// "Upload timed out. Check your connection and try again."
QString uploadTimedOutMessage();

} // namespace veltrana
