#pragma once

// The one way screens pick local media (one image or several, a PDF, a video) and prepare
// a dropped or picked video for upload. Every picked item becomes a local media record
// with a fresh id, its file and, where it has one, its aspect ratio; videos are
// compressed when VideoCompressionPolicy asks for it and get a thumbnail (MediaProcessor).
//
// Files are chosen in a file dialog (QFileDialog, behind MediaPicker so tests can stand in);
// file contents are read and images scaled off the user-interface thread. An image scaled
// down to a size limit is written to the App's private temporary folder.
//
// cancelProcessing() ends the processing of every video under way: its pick or
// preparation answers nothing, and the files it had made are deleted.
//
// Registered in sl() as an eager singleton. Main thread only.

#include "app/core/models/media.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace veltrana {

// Asks the user for files.
class MediaPicker
{
public:
    enum class Kind { image, images, pdf, video, audio, files };

    virtual ~MediaPicker() = default;
    // The chosen paths, none when the user cancelled. Throws when the dialog cannot open.
    virtual QCoro::Task<QStringList> pick(Kind kind) = 0;
};

// A QFileDialog on the active window with the kind's name filters.
class FileDialogMediaPicker final : public MediaPicker
{
public:
    QCoro::Task<QStringList> pick(Kind kind) override;
    // The dialog's name filters for a kind.
    static QStringList nameFilters(Kind kind);
};

class MediaService
{
public:
    static constexpr int kMaxPickedImages = 8;

    MediaService();
    explicit MediaService(std::shared_ptr<MediaPicker> picker);

    // One image, scaled down to fit the limits when given. A failure is logged ("Failed to
    // pick image") and raised.
    QCoro::Task<std::optional<LocalImage>> pickImage(std::optional<int> maxWidth = std::nullopt,
                                                     std::optional<int> maxHeight = std::nullopt);
    // Up to 8 images in the order picked; more show "You can only select up to 8 files"
    // on context's window. Failures are logged and answer nothing.
    QCoro::Task<std::optional<std::vector<LocalImage>>> pickMultipleImage(QWidget *context);
    // A PDF; picker failures reach the caller.
    QCoro::Task<std::optional<LocalPdf>> pickPdf();
    // Files of any type, in the order chosen; empty when cancelled. Picker failures reach
    // the caller.
    QCoro::Task<QStringList> pickAnyFiles();
    // One audio file; none when cancelled. Picker failures reach the caller.
    QCoro::Task<std::optional<QString>> pickAudioFile();
    // A video, compressed and with a thumbnail; failures are logged and answer nothing.
    QCoro::Task<std::optional<LocalVideo>> pickVideo();
    QCoro::Task<std::optional<LocalImage>> pickAndCropImage();
    // The video at path made ready for upload (bytes: its content when only held in
    // memory; the name plays no part). Failures are logged and answer nothing.
    QCoro::Task<std::optional<LocalVideo>> prepareLocalVideo(std::optional<QByteArray> bytes, QString name,
                                                             QString path);

    // Ends the processing of every video under way.
    void cancelProcessing();

private:
    std::shared_ptr<MediaPicker> _picker;
    // Moves on with every cancelProcessing(); a processing that sees it move was cancelled.
    int _cancellations = 0;
};

} // namespace veltrana
