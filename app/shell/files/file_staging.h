#pragma once

// Picking and staging local files for upload.
//
// pickOrReport() runs a picker; when it fails it logs "Picker failed (label)", shows "Could
// not open " + label on the context's window (while it exists) and raises PickFailed, which
// callers catch and end silently (the user was told).
//
// stageLocalFile() turns one picked or dropped file into a StagedFile: a fresh version-4 UUID
// names the upload ("<uuid>.<extension>"); a video is prepared by the media service
// (compressed, with a thumbnail) and staged as that prepared video; anything else, or a
// video that could not be prepared, is staged as it is.
//
// droppedLocalFiles() reads the files of a drag from the desktop (local file URLs).
//
// Main thread only.

#include "app/core/models/media.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QMimeData;

namespace veltrana {

class MediaService;

struct StagedFile
{
    LocalMedia media;
    QString displayName;
    QString storageName;
    bool isImage = false;
    QString contentType;
    std::int64_t sizeBytes = 0;
};

// Raised by pickOrReport after the failure was reported.
class PickFailed : public std::exception
{
public:
    const char *what() const noexcept override { return "The picker failed"; }
};

// Shows "Could not open " + label in a snackbar of the context's window (fail sound).
void reportPickFailure(QWidget *context, const QString &label, std::exception_ptr error);

template<typename T>
QCoro::Task<T> pickOrReport(QWidget *context, std::function<QCoro::Task<T>()> pick, QString label)
{
    const QPointer<QWidget> guard(context);
    std::exception_ptr failure;
    try {
        co_return co_await pick();
    } catch (...) {
        failure = std::current_exception();
    }
    reportPickFailure(guard, label, failure);
    throw PickFailed();
}

// The length in bytes of the medium's file.
QCoro::Task<std::int64_t> mediaSizeBytes(LocalMedia media);

// Stages one local file (bytes: its content when it is only held in memory). The media
// service is the App's (ScreenContext::service) unless one is given.
QCoro::Task<StagedFile> stageLocalFile(std::optional<QByteArray> bytes, QString name, QString path,
                                       std::int64_t sizeBytes, MediaService *mediaService = nullptr);

// A file dragged in from the desktop.
struct DroppedFile
{
    QString name;
    QString path;
    std::int64_t sizeBytes = 0;
};

// The local regular files among the drag's URLs, in order (folders, missing files and
// remote URLs are left out).
std::vector<DroppedFile> droppedLocalFiles(const QMimeData *data);

} // namespace veltrana
