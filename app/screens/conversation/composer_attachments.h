#pragma once

// The files the composer attaches to the next message: photos, a PDF, an audio file, files
// of any type from the system file picker, and files dropped on the conversation. They are
// staged here first and shown as tiles (one row that wraps, above the field); when the
// message is sent they are uploaded one after another into the conversation's folder of the
// file store, and the composer sends one files message with those that arrived.
//
// Every way in keeps the same limits: at most kMaxFiles staged, and no file of 25 MiB or
// more (a video may come in at up to 200 MiB, but must be under 25 MiB once prepared for
// upload). What is refused is told in one snackbar ("Attachment is too large (max 25 MB)",
// "Some files could not be read", "Only 10 files can be attached at once", joined with
// " · ").
//
// An upload that has not ended within its time-out (90 s; 15 s for a video's thumbnail) is
// cancelled: its transfer stops, whatever the store still completes is removed, and it
// counts as failed. Leaving the conversation cancels the upload under way.
//
// Events: "Conversation Attachments Uploaded" {attempted, succeeded, hasCaption} once per
// send with attachments, "Conversation Attachment Upload Failed" {reason, isImage,
// contentType} once per failed upload (not for a thumbnail, nor for a time-out).
//
// While files are staged or uploaded (isUploading) nothing else is staged, no tile can be
// removed and the composer sends nothing. Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/media.h"
#include "app/data/models/message_file.h"
#include "app/shell/files/file_staging.h"
#include "lib/async/alive_token.h"
#include "lib/async/clock.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana {

class LocalMediaUploadTile;

// One staged file.
struct PendingAttachment
{
    LocalMedia media;
    QString displayName;   // on the tile, and the message file's name
    QString storageName;   // the object name of the upload; unique among the staged files
    bool isImage = false;
    bool isAudio = false;
    QString contentType;
    std::optional<std::int64_t> sizeBytes;
    std::optional<double> progress; // 0..1 while its upload runs
};

class ComposerAttachments : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxFiles = 10;
    // A staged file's tile: a picture large enough to tell files apart, small enough that a
    // row of them stays a strip over the composer.
    static constexpr int kTileSize = 88;
    static constexpr async::Duration kUploadTimeout{90'000};
    static constexpr async::Duration kThumbnailTimeout{15'000};

    explicit ComposerAttachments(QWidget *parent = nullptr);
    ~ComposerAttachments() override;

    const std::vector<PendingAttachment> &pending() const { return _pending; }
    bool isEmpty() const { return _pending.empty(); }
    bool isUploading() const { return _uploading; }
    // Drops every staged file (not while uploading).
    void clear();
    // Drops one staged file, as its tile's remove button does (not while uploading).
    void remove(const QString &storageName);
    // The tile of a staged file, null when it has none.
    LocalMediaUploadTile *tileOf(const QString &storageName) const;

    // What the attach menu offers besides files, run by the composer: the send time
    // ("Schedule send", with the composer's subtitle), "Link" and "GIF".
    struct ComposerEntries
    {
        std::function<QString()> scheduleSubtitle;
        std::function<QCoro::Task<>()> schedule;
        std::function<QCoro::Task<>()> link;
        std::function<QCoro::Task<>()> gif;
    };
    void setComposerEntries(ComposerEntries entries) { _composerEntries = std::move(entries); }

    // The attach menu: Photos, PDF document, Audio, Schedule send, File, Link, GIF (the
    // composer's entries when set); the chosen one runs once the sheet has closed.
    QCoro::Task<> showAttachMenu();
    // The attach menu's pickers.
    QCoro::Task<> pickImages();
    QCoro::Task<> pickPdf();
    QCoro::Task<> pickAudioFile();
    QCoro::Task<> pickAnyFiles();
    // Files dropped on the conversation ("Wait for the current upload to finish" while
    // uploading).
    QCoro::Task<> addDroppedFiles(std::vector<DroppedFile> files);

    // Uploads every staged file, in order, into workspaces/<workspace>/conversations/
    // <conversation>, and records the send's event. The files that arrived (the others are
    // left out); none when none did, after a snackbar with the last failure's text (the
    // staged files stay for another try).
    QCoro::Task<std::optional<QList<MessageFile>>> uploadAll(QString workspaceId, QString conversationId,
                                                             bool hasCaption);

signals:
    void pendingChanged();
    void uploadingChanged(bool uploading);

private:
    struct StagingProblems
    {
        bool tooMany = false;
        bool tooLarge = false;
        bool unreadable = false;
    };
    struct UploadWait;

    // Where files to stage come from: the way in decides how a failure is told.
    enum class StagedFrom { drop, filePicker, audioPicker };

    int _room() const { return std::max(0, kMaxFiles - int(_pending.size())); }
    // True, after telling "Only 10 files can be attached at once", when nothing more fits.
    bool _refusedForWantOfRoom();
    void _setUploading(bool uploading);
    void _append(std::vector<PendingAttachment> attachments);
    // The size of a picked medium; none (after logging failureLog) when it cannot be read.
    QCoro::Task<std::optional<std::int64_t>> _measurePicked(LocalMedia media, const char *failureLog);
    // Stages the files while isUploading, then appends what was staged and tells what was
    // refused in one snackbar.
    QCoro::Task<> _stageAndAppend(std::vector<DroppedFile> files, StagedFrom from);
    // Stages files one by one while there is room (dropped: a size of 0 is unreadable).
    QCoro::Task<std::vector<PendingAttachment>> _stageFiles(std::vector<DroppedFile> files, bool dropped,
                                                            StagingProblems &problems);
    QCoro::Task<PendingAttachment> _stageFile(QString name, QString path, std::int64_t sizeBytes, bool audio);
    void _reportStagingProblems(const StagingProblems &problems);
    QCoro::Task<std::optional<MessageFile>> _upload(PendingAttachment attachment, QString workspaceId,
                                                    QString conversationId);
    // The download address of the uploaded medium; none when it failed or timed out.
    QCoro::Task<std::optional<QString>> _uploadRaw(QString contentType, QString conversationId, bool isImage,
                                                   bool quiet, LocalMedia media, QString storageName,
                                                   QString workspaceId, std::function<void(double)> onProgress,
                                                   async::Duration timeout);
    void _setAttachmentProgress(const QString &storageName, double value, bool force = false);
    void _renderTiles();

    std::vector<PendingAttachment> _pending;
    bool _uploading = false;
    std::optional<QString> _uploadError;
    std::shared_ptr<UploadWait> _current; // the upload under way
    std::vector<QPointer<LocalMediaUploadTile>> _tiles;
    ComposerEntries _composerEntries;
    async::AliveToken _alive;
};

} // namespace veltrana
