#pragma once

// The attachments section of the task details: the task's files as picture tiles (images,
// videos with a thumbnail) or chips, the three pickers (image, video, PDF), and files dropped
// onto the details from the desktop. One pick or one drop uploads at a time, showing the file
// being sent with its progress (and "2 of 5" for a drop of several); finished files are
// appended to the task, and one activity comment names them. Files are stored under
// workspaces/<ws>/projects/<home board>/tasks/<task>/.
//
// Removing asks first, saves the task without the file and then deletes the stored object
// (and its thumbnail) in the background; a failed save keeps the entry and says so.
//
// Every flow carries a generation number: callbacks of an earlier flow (late progress, a
// superseded upload) change nothing. Main thread only.

#ifndef Q_MOC_RUN
#include "app/screens/task_details/task_details_view.h"
#include "app/shell/files/file_staging.h"
#include "lib/async/clock.h"
#endif

#include <QWidget>

class QAbstractButton;
class QToolButton;

namespace veltrana {

class FileDropArea;
class LocalMediaUploadTile;
class TextLabel;
class WrapLayout;

class AttachmentsSection : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { image, video, pdf };

    static constexpr async::Duration kUploadTimeout{90'000};
    static constexpr async::Duration kThumbnailTimeout{15'000};

    explicit AttachmentsSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state);

    QToolButton *pickButton(Kind kind) const;
    TextLabel *counter() const { return _counter; }
    TextLabel *emptyText() const { return _empty; }
    // The tiles and chips of the stored files, in order.
    QList<QWidget *> tiles() const;
    LocalMediaUploadTile *uploadTile() const { return _uploadTile; }
    bool isUploading() const { return _uploading; }
    double progress() const { return _progress; }
    FileDropArea *dropArea() const { return _drop; }

    QCoro::Task<> pick(Kind kind);
    QCoro::Task<> dropFiles(std::vector<DroppedFile> files);
    QCoro::Task<> confirmRemove(MessageFile file);

    // The folder of a task's files.
    static QStringList storagePaths(const ProjectTask &task);

private:
    struct Author
    {
        QString id;
        QString name;
    };
    std::optional<Author> _author() const;
    void _start(int count);
    void _setProgress(std::uint64_t generation, double value);
    void _showUpload(std::uint64_t generation, const std::optional<LocalMedia> &media);
    void _reset(std::uint64_t generation);
    void _renderUploadState();
    QCoro::Task<bool> _append(MessageFile file, ProjectTask fallback);
    QCoro::Task<> _logAttached(std::optional<Author> author, QString taskId, QStringList names);
    bool _acceptsDrops() const;

    TaskDetailsView *_view;
    QToolButton *_image;
    QToolButton *_video;
    QToolButton *_pdf;
    TextLabel *_counter;
    TextLabel *_empty;
    QWidget *_tilesBox;
    WrapLayout *_tilesLayout;
    LocalMediaUploadTile *_uploadTile = nullptr;
    FileDropArea *_drop = nullptr;
    QString _shownKey;

    bool _uploading = false;
    double _progress = 0;
    std::optional<LocalMedia> _pending;
    std::uint64_t _generation = 0;
    int _index = 0;
    int _count = 0;
};

} // namespace veltrana
