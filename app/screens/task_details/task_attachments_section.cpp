/*
 * Shows a task's attachments as picture tiles or chips and takes new ones from the three pick
 * buttons or from files dropped anywhere on the details view. Both ways run as coroutines: check
 * the size, upload to storage, append a MessageFile to the task through the view, then log the
 * names as a comment. _uploading lets one run go at a time, and _generation marks the run that
 * progress reports and tile changes belong to. A coroutine can outlive the widget, so after a wait
 * it tests a QPointer before touching members again. Removal saves the task first and deletes the
 * stored objects afterwards.
 */
#include "app/screens/task_details/task_attachments_section.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/models/shared_records.h"
#include "app/core/storage/file_types.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "app/screens/shared/media_upload.h"
#include "app/screens/task_details/task_details_widgets.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/stores/board_store.h"
#include "app/stores/display_names.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/network_image_cache.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/media/media_service.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"
#include "lib/async/spawn.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// An attachment's picture tile, and the upload tile in its place while it uploads: this square,
// the task details' own size for them.
constexpr int kAttachmentTileSide = 96;

// The refusal text for pick() and dropFiles(). The test itself uses kAttachmentLimitBytes, so a
// changed limit needs this wording changed too.
QString attachmentsTooLarge()
{
    return QStringLiteral("Attachment is too large (max 25 MB)");
}

// Either sign is enough: a file with a generic content type still counts as a video when its name
// says so.
bool isVideoTaskFile(const MessageFile &file)
{
    return isVideoContentType(file.contentType) || isVideoFileName(file.name);
}

// The picture tile of an image, or of a video with a thumbnail: 96 x 96, radii 5, 16, 16, 5,
// the picture cropped to cover; a video gets a dark layer with "playCircle". Tapping opens it;
// the remove button sits in the top right corner.
class AttachmentPreviewTile final : public QAbstractButton
{
public:
    // For a video the address loaded is its thumbnail, so render() builds this tile for a video
    // only when thumbnailUrl is present and not empty.
    AttachmentPreviewTile(const MessageFile &file, QWidget *parent) : QAbstractButton(parent), _video(isVideoTaskFile(file))
    {
        setText(file.name);
        setAccessibleName(file.name);
        setToolTip(plainToolTip(file.name));
        setActingPointer(this);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(kAttachmentTileSide, kAttachmentTileSide);
        const QString url = _video ? file.thumbnailUrl.value_or(QString()) : file.url;
        // The picture is asked for in device pixels: at a ratio of 2 that is 192 x 192, so it
        // stays sharp on a dense screen.
        const QSize pixels = QSize(kAttachmentTileSide, kAttachmentTileSide) * devicePixelRatioF();
        // The image arrives later, perhaps after render() has dropped this tile, hence the guarded
        // pointer. Until then _picture is null and paintEvent() leaves the plain background.
        QPointer<AttachmentPreviewTile> self(this);
        NetworkImageCache::instance().loadScaled(QUrl(url), pixels, this, [self](const QImage &image) {
            if (!self)
                return;
            self->_picture = image;
            self->update();
        });
        // A child widget of the tile, so a click on it goes to the button and does not also open
        // the attachment.
        _remove = new IconButton(QStringLiteral("close"), QStringLiteral("Remove attachment"), IconButtonSize::tile,
                                 this);
        _remove->setVariant(IconButtonVariant::shade);
        _remove->setObjectName(QStringLiteral("removeAttachment"));
        // Keeps 2 free at the top and right: a button 28 wide would start at x = 96 - 2 - 28 = 66.
        _remove->move(kAttachmentTileSide - 2 - _remove->sizeHint().width(), 2);
    }
    IconButton *removeButton() const { return _remove; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &scheme = currentTheme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        // The outline runs clockwise from the top left, with corners of 5, 16, 5 and 16. It serves
        // both as the clip for the picture and as the path of the focus ring.
        QPainterPath shape;
        const double small = 5, large = 16;
        shape.moveTo(box.left() + small, box.top());
        shape.lineTo(box.right() - large, box.top());
        shape.quadTo(box.right(), box.top(), box.right(), box.top() + large);
        shape.lineTo(box.right(), box.bottom() - small);
        shape.quadTo(box.right(), box.bottom(), box.right() - small, box.bottom());
        shape.lineTo(box.left() + large, box.bottom());
        shape.quadTo(box.left(), box.bottom(), box.left(), box.bottom() - large);
        shape.lineTo(box.left(), box.top() + small);
        shape.quadTo(box.left(), box.top(), box.left() + small, box.top());
        painter.setClipPath(shape);
        painter.fillRect(box, scheme.surfaceContainerHighest);
        if (!_picture.isNull())
            painter.drawImage(box, _picture);
        if (_video) {
            // An alpha of int(0.25 * 255) = 63 darkens the picture so that the white glyph stands
            // out on it. It is painted after the picture, as it would otherwise be covered.
            painter.fillRect(box, QColor(0, 0, 0, int(0.25 * 255)));
            GlyphRenderer::instance().paint(painter, QRectF(box.center() - QPointF(16, 16), QSizeF(32, 32)),
                                            QStringLiteral("playCircle"), glyphColors(Qt::white, true));
        }
        // The clip has to go first, or the part of the ring outside the shape would be cut off.
        if (hasFocus()) {
            painter.setClipping(false);
            drawFocusRing(&painter, shape);
        }
    }

private:
    bool _video;
    QImage _picture;
    IconButton *_remove;
};

} // namespace

// Builds the caption with its counter and buttons, the empty line and the tile box.
// _renderUploadState() comes last because it reads the layout and sets the visibility of the
// widgets made before it.
AttachmentsSection::AttachmentsSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("attachmentsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::xs);
    auto *caption = new SectionCaption(QStringLiteral("ATTACHMENTS"), this);
    _counter = new TextLabel(TextRole::labelSmall, QString(), caption);
    _counter->setObjectName(QStringLiteral("uploadCounter"));
    _counter->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    caption->addAction(_counter);
    _image = new IconButton(QStringLiteral("photo"), QStringLiteral("Attach image"), IconButtonSize::medium, caption);
    _image->setObjectName(QStringLiteral("attachImage"));
    _video =
        new IconButton(QStringLiteral("playCircle"), QStringLiteral("Attach video"), IconButtonSize::medium, caption);
    _video->setObjectName(QStringLiteral("attachVideo"));
    _pdf = new IconButton(QStringLiteral("docText"), QStringLiteral("Attach PDF"), IconButtonSize::medium, caption);
    _pdf->setObjectName(QStringLiteral("attachPdf"));
    for (QToolButton *button : {_image, _video, _pdf})
        caption->addAction(button);
    // The click handlers only start the coroutine. pick() itself decides whether a run may begin,
    // so a click that arrives during an upload does nothing.
    connect(_image, &QToolButton::clicked, this, [this] { async::spawn(pick(Kind::image), "TaskDetails.pickImage"); });
    connect(_video, &QToolButton::clicked, this, [this] { async::spawn(pick(Kind::video), "TaskDetails.pickVideo"); });
    connect(_pdf, &QToolButton::clicked, this, [this] { async::spawn(pick(Kind::pdf), "TaskDetails.pickPdf"); });
    column->addWidget(caption);
    _empty = detailsEmptyLine(QStringLiteral("None yet"), this);
    column->addWidget(_empty);
    _tilesBox = new QWidget(this);
    _tilesLayout = new WrapLayout(_tilesBox, 8, 8);
    column->addWidget(_tilesBox);

    // The whole details view takes dropped files.
    _drop = new FileDropArea(view, QStringLiteral("Drop to attach to this task"), QString::fromLatin1(kAttachmentLimitText),
                             [this](std::vector<DroppedFile> files) {
                                 async::spawn(dropFiles(std::move(files)), "TaskDetails.drop");
                             });
    _drop->setAccepting([this] { return _acceptsDrops(); });
    _renderUploadState();
}

// Maps a kind to its button; the null at the end is reached only by a value outside the enum.
QToolButton *AttachmentsSection::pickButton(Kind kind) const
{
    switch (kind) {
    case Kind::image:
        return _image;
    case Kind::video:
        return _video;
    case Kind::pdf:
        return _pdf;
    }
    return nullptr;
}

// The folder of the task's files as path segments, a collection name followed by its id:
// workspaces, w1, projects, p1, tasks, t1. pick() and dropFiles() both upload here, thumbnails
// included.
QStringList AttachmentsSection::storagePaths(const ProjectTask &task)
{
    return {QStringLiteral("workspaces"), task.workspaceId, QStringLiteral("projects"), task.projectId,
            QStringLiteral("tasks"), task.id};
}

// The tiles of saved attachments in layout order. The upload tile is left out, so render() does
// not delete it and it does not count as a file in _renderUploadState(). The result is a separate
// list, which lets render() take widgets out of the layout while walking it.
QList<QWidget *> AttachmentsSection::tiles() const
{
    QList<QWidget *> result;
    for (int i = 0; i < _tilesLayout->count(); ++i)
        if (QWidget *tile = _tilesLayout->itemAt(i)->widget(); tile && tile != _uploadTile)
            result << tile;
    return result;
}

bool AttachmentsSection::_acceptsDrops() const
{
    if (!_view->currentTask())
        return false;
    // Only while the view's host is the frontmost page or sheet.
    const ModalOverlay *top = ModalOverlay::topmost(_view->window());
    // Two null results also compare equal, so a view outside any overlay takes drops as long as no
    // overlay is on top in its window.
    return top == ModalOverlay::of(_view);
}

// Rebuilds the tiles only when the url, name or thumbnail of a file, or the order of the files,
// has changed. Other changes to the task keep the widgets, and with them their loaded pictures and
// the focus. The upload state is refreshed either way.
void AttachmentsSection::render(const TaskDetailsState &state)
{
    const QList<MessageFile> &files = state.task.attachments;
    // One line per file with tabs between the fields, such as "u1, tab, a.png, tab, newline" for a
    // file without a thumbnail. A field that tiles come to depend on must be added here, or its
    // change will not be drawn.
    QString key;
    for (const MessageFile &file : files)
        key += file.url + QLatin1Char('\t') + file.name + QLatin1Char('\t') + file.thumbnailUrl.value_or(QString()) +
               QLatin1Char('\n');
    if (key != _shownKey) {
        _shownKey = key;
        for (QWidget *tile : tiles()) {
            _tilesLayout->removeWidget(tile);
            tile->hide();
            // Deletion waits for the event loop, since render() may be running as a result of a
            // signal from one of these tiles.
            tile->deleteLater();
        }
        int index = 0;
        for (const MessageFile &file : files) {
            QWidget *tile = nullptr;
            const bool video = isVideoTaskFile(file);
            // The file is captured by value and so outlives this loop. The list for the viewer is
            // read at the click, so it holds the attachments of that moment.
            const auto open = [this, file] {
                if (const std::optional<ProjectTask> task = _view->currentTask())
                    openMediaViewer(_view->lookupContext(),
                                    std::vector<MessageFile>(task->attachments.begin(), task->attachments.end()), file);
            };
            const auto remove = [this, file] { async::spawn(confirmRemove(file), "TaskDetails.removeAttachment"); };
            // A picture tile needs something to draw: an image, or a video with a thumbnail. A
            // video without one and any other file become a chip with the file name.
            if (file.isImage || (video && file.thumbnailUrl && !file.thumbnailUrl->isEmpty())) {
                auto *preview = new AttachmentPreviewTile(file, _tilesBox);
                connect(preview, &QAbstractButton::clicked, this, open);
                connect(preview->removeButton(), &QAbstractButton::clicked, this, remove);
                tile = preview;
            } else {
                auto *chip = new DetailsChip(file.name, _tilesBox);
                chip->setLeadingGlyph(video ? QStringLiteral("playCircle") : QStringLiteral("docText"));
                chip->setRemovable(QStringLiteral("Remove attachment"));
                connect(chip, &QAbstractButton::clicked, this, open);
                connect(chip, &Chip::removeRequested, this, remove);
                tile = chip;
            }
            // Numbered by position, from attachment:0, so the names shift when an earlier file is
            // removed.
            tile->setObjectName(QStringLiteral("attachment:%1").arg(index++));
            _tilesLayout->addWidget(tile);
        }
        // The file being uploaded stays last.
        if (_uploadTile) {
            _tilesLayout->removeWidget(_uploadTile);
            _tilesLayout->addWidget(_uploadTile);
        }
    }
    _renderUploadState();
}

// Derives visibility from the files, _pending and _uploading, and must run after a change to any
// of them. While a picker is open _uploading is set but _pending is empty: the buttons are hidden,
// yet "None yet" stays until there is a tile to show.
void AttachmentsSection::_renderUploadState()
{
    const bool hasFiles = !tiles().isEmpty();
    _empty->setVisible(!hasFiles && !_pending);
    _tilesBox->setVisible(hasFiles || _pending);
    for (QToolButton *button : {_image, _video, _pdf})
        button->setVisible(!_uploading);
    // A single file needs no count. For the second of three dropped files it reads "2 of 3".
    _counter->setVisible(_uploading && _count > 1);
    _counter->setText(QStringLiteral("%1 of %2").arg(_index).arg(_count));
}

// Who the log comment will be written as. Without a viewer id there is no author, and
// _logAttached() then writes nothing; the upload goes on regardless.
std::optional<AttachmentsSection::Author> AttachmentsSection::_author() const
{
    const QString uid = _view->screen().peekViewerId();
    if (uid.isEmpty())
        return std::nullopt;
    const std::optional<Workspace> workspace = _view->workspace();
    const AuthStore *auth = _view->screen().authStore().get();
    return Author{uid, resolveDisplayName(uid, workspace ? &*workspace : nullptr, auth)};
}

// Opens a run. Callers check _uploading first and copy _generation right after, to pass it to the
// calls below. The new number makes late progress from an earlier run count for nothing.
void AttachmentsSection::_start(int count)
{
    ++_generation;
    _uploading = true;
    _progress = 0;
    _index = 0;
    _count = count;
    _renderUploadState();
}

void AttachmentsSection::_setProgress(std::uint64_t generation, double value)
{
    if (generation != _generation || std::abs(value - _progress) < 0.01)
        return;
    _progress = std::clamp(value, 0.0, 1.0);
    if (_uploadTile)
        _uploadTile->setProgress(_progress);
}

// Replaces the upload tile with one for the given media, or just removes it for nullopt. The new
// tile starts at _progress, so a caller moving on to another file sets that to 0 beforehand.
void AttachmentsSection::_showUpload(std::uint64_t generation, const std::optional<LocalMedia> &media)
{
    if (generation != _generation)
        return;
    if (_uploadTile) {
        _tilesLayout->removeWidget(_uploadTile);
        _uploadTile->hide();
        _uploadTile->deleteLater();
        // Cleared at once because the old tile is deleted later; render() and _setProgress() would
        // otherwise still use it.
        _uploadTile = nullptr;
    }
    _pending = media;
    if (media) {
        _uploadTile = new LocalMediaUploadTile(*media, std::nullopt, _progress, {}, kAttachmentTileSide, _tilesBox);
        _uploadTile->setObjectName(QStringLiteral("uploadTile"));
        _tilesLayout->addWidget(_uploadTile);
    }
    _renderUploadState();
}

// Ends a run and brings the buttons back. The fields are cleared before _showUpload(), which
// refreshes the visibility as its last step. A run that is no longer the current one changes
// nothing here.
void AttachmentsSection::_reset(std::uint64_t generation)
{
    if (generation != _generation)
        return;
    _uploading = false;
    _index = 0;
    _count = 0;
    _showUpload(generation, std::nullopt);
}

// Adds the file to the task as it is now, not as it was when the upload began, so edits made
// during the upload are kept. The fallback serves when the view no longer has a task. Nothing of
// this object is used after the wait, so there is no QPointer.
QCoro::Task<bool> AttachmentsSection::_append(MessageFile file, ProjectTask fallback)
{
    const std::optional<ProjectTask> current = _view->currentTask();
    const ProjectTask base = current ? *current : fallback;
    ProjectTask changed = base;
    changed.attachments.append(std::move(file));
    QCoro::Task<bool> saving = _view->saveTask(std::move(changed), base);
    co_return co_await std::move(saving);
}

QCoro::Task<> AttachmentsSection::_logAttached(std::optional<Author> author, QString taskId, QStringList names)
{
    if (!author || names.isEmpty())
        co_return;
    // The store is held by this coroutine, so it lives through the wait even if the view goes
    // away.
    const std::shared_ptr<BoardStore> store = _view->store();
    QCoro::Task<bool> logging = store->addComment(author->id, author->name, taskId, attachedFilesLogText(names));
    const bool logged = co_await std::move(logging);
    if (!logged)
        sharedLogger()->error("Could not log attached files on task {}", taskId.toStdString());
}

// Runs one file from picker to saved attachment. Each way out that finds the section still alive
// after _start() calls _reset(); a new early return must do the same, or the buttons stay hidden
// and later picks and drops are refused.
QCoro::Task<> AttachmentsSection::pick(Kind kind)
{
    const std::optional<ProjectTask> task = _view->currentTask();
    if (_uploading || !task)
        co_return;
    const std::optional<Author> author = _author();
    // Called before the picker opens, so no second pick or drop can start while the user is
    // choosing.
    _start(1);
    const std::uint64_t generation = _generation;
    QPointer<AttachmentsSection> self(this);
    std::optional<LocalMedia> picked;
    try {
        if (kind == Kind::image) {
            QCoro::Task<std::optional<LocalImage>> picking = pickOrReport<std::optional<LocalImage>>(
                _view->lookupContext(), [] { return ScreenContext::service<MediaService>().pickImage(3200, 3200); },
                QStringLiteral("photos"));
            if (std::optional<LocalImage> image = co_await std::move(picking))
                picked = LocalMedia(*image);
        } else if (kind == Kind::video) {
            QCoro::Task<std::optional<LocalVideo>> picking = pickOrReport<std::optional<LocalVideo>>(
                _view->lookupContext(), [] { return ScreenContext::service<MediaService>().pickVideo(); }, QStringLiteral("videos"));
            if (std::optional<LocalVideo> video = co_await std::move(picking))
                picked = LocalMedia(*video);
        } else {
            QCoro::Task<std::optional<LocalPdf>> picking = pickOrReport<std::optional<LocalPdf>>(
                _view->lookupContext(), [] { return ScreenContext::service<MediaService>().pickPdf(); }, QStringLiteral("documents"));
            if (std::optional<LocalPdf> pdf = co_await std::move(picking))
                picked = LocalMedia(*pdf);
        }
    } catch (const PickFailed &) {
        // Treated like a cancelled picker: nothing was picked, so the run is reset below.
        picked.reset();
    }
    if (!self)
        co_return;
    if (!picked) {
        _reset(generation);
        co_return;
    }
    _showUpload(generation, picked);
    std::int64_t size = 0;
    try {
        QCoro::Task<std::int64_t> sizing = mediaSizeBytes(*picked);
        size = co_await std::move(sizing);
    } catch (...) {
        sharedLogger()->error("Could not read the picked file: {}", async::describeException(std::current_exception()));
        if (self) {
            showSnackBar(_view->lookupContext(), QStringLiteral("Could not read that file. If it is stored in iCloud, "
                                                                "open it once to download it, then try again."));
            _reset(generation);
        }
        co_return;
    }
    if (!self)
        co_return;
    // A file of exactly the limit is refused too.
    if (size >= kAttachmentLimitBytes) {
        showSnackBar(_view->lookupContext(), attachmentsTooLarge());
        _reset(generation);
        co_return;
    }
    // One time stamp names both objects of a video, for example 1700000000000.mp4 and
    // 1700000000000_thumb.jpg, so the pair can be told from other uploads in the folder.
    const qint64 millis = appNow().toMSecsSinceEpoch();
    QString extension;
    if (kind == Kind::video) {
        // A video keeps its own extension, with mp4 when the name has none. It goes into the
        // storage name, the shown name and, further down, the content type.
        extension = fileExtensionOf(picked->fileName());
        if (extension.isEmpty())
            extension = QStringLiteral("mp4");
    } else {
        extension = kind == Kind::image ? QStringLiteral("jpg") : QStringLiteral("pdf");
    }
    const QStringList paths = storagePaths(*task);
    // A video's own bytes fill the bar to 0.9 and the thumbnail the rest: with half of the video
    // sent the bar stands at 0.45, with half of the thumbnail at 0.95.
    const double videoShare = kind == Kind::video ? 0.9 : 1.0;
    QCoro::Task<PhotoUploadOutcome> uploading = uploadMediaWithin(
        QString::number(millis) + QLatin1Char('.') + extension, paths, *picked, kUploadTimeout,
        [self, generation, videoShare](double sent, double total) {
            // An unknown total of 0 would mean dividing by zero. The section may also be gone by
            // the time a report comes in.
            if (self && total > 0)
                self->_setProgress(generation, videoShare * sent / total);
        },
        QStringLiteral("Task attachment upload failed"), QStringLiteral("Task attachment upload timed out after 90s"));
    const PhotoUploadOutcome outcome = co_await std::move(uploading);
    if (!self)
        co_return;
    if (!outcome.file) {
        showSnackBar(_view->lookupContext(), outcome.timedOut ? uploadTimedOutMessage()
                                                              : QStringLiteral("Could not upload attachment"));
        _reset(generation);
        co_return;
    }
    std::optional<QString> thumbnailUrl;
    if (kind == Kind::video) {
        const LocalVideo *video = picked->as<LocalVideo>();
        // The thumbnail is optional. If its upload fails the video is still attached, without a
        // thumbnailUrl, and render() shows it as a chip.
        if (video && video->thumbnail) {
            QCoro::Task<PhotoUploadOutcome> thumbing = uploadMediaWithin(
                QString::number(millis) + QStringLiteral("_thumb.jpg"), paths, LocalMedia(*video->thumbnail),
                kThumbnailTimeout,
                [self, generation](double sent, double total) {
                    if (self && total > 0)
                        self->_setProgress(generation, 0.9 + 0.1 * sent / total);
                },
                QStringLiteral("Task attachment upload failed"),
                QStringLiteral("Task attachment upload timed out after 15s"));
            const PhotoUploadOutcome thumb = co_await std::move(thumbing);
            if (!self)
                co_return;
            if (thumb.file)
                thumbnailUrl = thumb.file->initialDownloadUrl;
        }
    }
    // Counts attachments of any kind as they were when the pick began: with two on the task, a new
    // image becomes "Image 3.jpg". Names need not be unique, since confirmRemove() matches by url.
    const int n = int(task->attachments.size()) + 1;
    MessageFile file;
    file.url = outcome.file->initialDownloadUrl;
    file.sizeBytes = size;
    file.isAudio = false;
    if (kind == Kind::video) {
        file.name = QStringLiteral("Video %1.%2").arg(n).arg(extension);
        file.contentType = contentTypeForFileName(QStringLiteral("video.") + extension);
        file.isImage = false;
        file.thumbnailUrl = thumbnailUrl;
    } else if (kind == Kind::image) {
        file.name = QStringLiteral("Image %1.jpg").arg(n);
        file.contentType = QStringLiteral("image/jpeg");
        file.isImage = true;
    } else {
        file.name = QStringLiteral("Document.pdf");
        file.contentType = QStringLiteral("application/pdf");
        file.isImage = false;
    }
    // Copied here because the file is moved away in the next statement and the log still needs its
    // name.
    const QString name = file.name;
    QCoro::Task<bool> appending = _append(std::move(file), *task);
    const bool saved = co_await std::move(appending);
    if (!self)
        co_return;
    // A file the task did not take is no activity: the line is written only after the save.
    if (saved) {
        const QStringList names{name};
        QCoro::Task<> logging = _logAttached(author, task->id, names);
        co_await std::move(logging);
    }
    if (self)
        _reset(generation);
}

// Uploads the files one after another. A file that is refused or fails sets a flag and the loop
// goes on; the flags become one message at the end. Each uploaded file is saved to the task by
// itself, so earlier ones stay attached when a later one fails.
QCoro::Task<> AttachmentsSection::dropFiles(std::vector<DroppedFile> files)
{
    if (files.empty())
        co_return;
    if (_uploading) {
        showSnackBar(_view->lookupContext(), QStringLiteral("Wait for the current upload to finish"));
        co_return;
    }
    const std::optional<ProjectTask> task = _view->currentTask();
    if (!task)
        co_return;
    const std::optional<Author> author = _author();
    _start(int(files.size()));
    const std::uint64_t generation = _generation;
    QPointer<AttachmentsSection> self(this);
    const QStringList paths = storagePaths(*task);
    bool tooLarge = false, unreadable = false, failed = false, timedOut = false;
    QStringList attached;
    for (const DroppedFile &dropped : files) {
        if (self && generation == _generation) {
            ++_index;
            _renderUploadState();
        }
        // The part after the last slash: "/tmp/a/b.png" gives "b.png".
        const QString name = dropped.path.section(QLatin1Char('/'), -1);
        std::int64_t size = dropped.sizeBytes;
        // A drop may come without a size, so the disk is asked. A file that does not exist gets 0
        // and, like an empty one, is counted as unreadable below.
        if (size <= 0) {
            const QFileInfo info(dropped.path);
            size = info.exists() ? info.size() : 0;
        }
        // Tested before staging, with a limit that depends on the file name, so an oversized file
        // is not read in vain.
        if (size >= attachmentLimitFor(name)) {
            tooLarge = true;
            continue;
        }
        if (size <= 0) {
            unreadable = true;
            continue;
        }
        std::optional<StagedFile> staged;
        try {
            QCoro::Task<StagedFile> staging = stageLocalFile(std::nullopt, name, dropped.path, size);
            staged = co_await std::move(staging);
        } catch (...) {
            sharedLogger()->error("Dropped file could not be read: {}", async::describeException(std::current_exception()));
            unreadable = true;
        }
        if (!self)
            co_return;
        if (!staged)
            continue;
        // The staged size is the one stored with the attachment, so it is tested again, this time
        // against the general limit.
        if (staged->sizeBytes >= kAttachmentLimitBytes) {
            tooLarge = true;
            continue;
        }
        const LocalVideo *video = staged->media.as<LocalVideo>();
        const bool withThumbnail = video && video->thumbnail;
        // Must precede _showUpload(), which gives _progress to the new tile; the second file would
        // otherwise start where the first one ended.
        _progress = 0;
        _showUpload(generation, staged->media);
        // The last tenth is held back only if a thumbnail will follow; other files fill the whole
        // bar by themselves.
        const double share = withThumbnail ? 0.9 : 1.0;
        QCoro::Task<PhotoUploadOutcome> uploading = uploadMediaWithin(
            staged->storageName, paths, staged->media, kUploadTimeout,
            [self, generation, share](double sent, double total) {
                if (self && total > 0)
                    self->_setProgress(generation, share * sent / total);
            },
            QStringLiteral("Task attachment upload failed"), QStringLiteral("Task attachment upload timed out after 90s"));
        const PhotoUploadOutcome outcome = co_await std::move(uploading);
        if (!self)
            co_return;
        // Stays set once any main upload has timed out and picks the wording at the end. A
        // thumbnail that times out does not count.
        timedOut = timedOut || outcome.timedOut;
        if (!outcome.file) {
            failed = true;
            continue;
        }
        std::optional<QString> thumbnailUrl;
        if (withThumbnail) {
            QCoro::Task<PhotoUploadOutcome> thumbing = uploadMediaWithin(
                staged->storageName + QStringLiteral("_thumb.jpg"), paths, LocalMedia(*video->thumbnail),
                kThumbnailTimeout,
                [self, generation](double sent, double total) {
                    if (self && total > 0)
                        self->_setProgress(generation, 0.9 + 0.1 * sent / total);
                },
                QStringLiteral("Task attachment upload failed"),
                QStringLiteral("Task attachment upload timed out after 15s"));
            const PhotoUploadOutcome thumb = co_await std::move(thumbing);
            if (!self)
                co_return;
            if (thumb.file)
                thumbnailUrl = thumb.file->initialDownloadUrl;
        }
        MessageFile file;
        file.url = outcome.file->initialDownloadUrl;
        file.name = staged->displayName;
        file.contentType = staged->contentType;
        file.isImage = staged->isImage;
        file.sizeBytes = staged->sizeBytes;
        file.thumbnailUrl = thumbnailUrl;
        file.isAudio = false;
        // The task from the start of the drop is only the fallback; _append() reads the view's
        // task afresh for each file.
        QCoro::Task<bool> appending = _append(file, *task);
        const bool saved = co_await std::move(appending);
        if (!self)
            co_return;
        if (saved)
            attached << staged->displayName;
    }
    if (!self)
        co_return;
    // The buttons return before the log comment is written, so a new run may start during that
    // wait. Nothing after this line touches the upload state.
    _reset(generation);
    // One comment names all files that were saved. If there were none, _logAttached() returns
    // without writing.
    QCoro::Task<> logging = _logAttached(author, task->id, attached);
    co_await std::move(logging);
    if (!self)
        co_return;
    QStringList problems;
    if (tooLarge)
        problems << attachmentsTooLarge();
    if (unreadable)
        problems << QStringLiteral("Some files could not be read");
    if (failed)
        problems << (timedOut ? uploadTimedOutMessage() : QStringLiteral("Some files could not upload"));
    if (!problems.isEmpty())
        showSnackBar(_view->lookupContext(), problems.join(QStringLiteral(" · ")));
}

// Asks, saves the task without the file, then deletes its objects from storage. That order
// matters: deleting first would leave the task pointing at a lost file if the save failed.
QCoro::Task<> AttachmentsSection::confirmRemove(MessageFile file)
{
    QPointer<AttachmentsSection> self(this);
    QCoro::Task<bool> asking = showConfirmDialog(
        _view->lookupContext(), {.title = QStringLiteral("Remove attachment?"),
                                 .message = QLatin1Char('"') + file.name + QStringLiteral("\" will be removed from this task."),
                                 .confirmLabel = QStringLiteral("Remove")});
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    // Read after the dialog closes, so changes made to the task while it was open are kept.
    const std::optional<ProjectTask> base = _view->currentTask();
    if (!base)
        co_return;
    ProjectTask changed = *base;
    changed.attachments.clear();
    for (const MessageFile &kept : base->attachments)
        if (kept.url != file.url)
            changed.attachments.append(kept);
    // Nothing was filtered out, so the file is already off the task and there is nothing to save
    // or delete.
    if (changed.attachments.size() == base->attachments.size())
        co_return;
    QCoro::Task<bool> saving = _view->saveTask(std::move(changed), *base);
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return;
    if (!saved) {
        showSnackBar(_view->lookupContext(), QStringLiteral("Could not remove attachment"));
        co_return;
    }
    showSnackBar(_view->lookupContext(), QStringLiteral("Attachment removed"), Sound::success);
    // A video with a thumbnail has two stored objects, and both have to go.
    QStringList urls{file.url};
    if (file.thumbnailUrl && !file.thumbnailUrl->isEmpty())
        urls << *file.thumbnailUrl;
    // Each deletion runs by itself, so one failure does not stop the other. The address is a
    // parameter rather than a capture: a coroutine keeps its own copy of parameters, while
    // captures would die with the temporary lambda. Nothing here refers to the section, which may
    // close meanwhile.
    for (const QString &url : urls)
        async::spawn(
            [](QString address) -> QCoro::Task<> {
                try {
                    QCoro::Task<> deleting = ScreenContext::service<RemoteFileStorageService>().deleteByDownloadUrl(address);
                    co_await std::move(deleting);
                } catch (...) {
                    // The address carries a download token: only where the object lived is logged.
                    const std::optional<QString> path = storagePathOfDownloadUrl(address);
                    sharedLogger()->warn("Task attachment removed from the task but its Storage object survived — "
                                         "orphaned blob at {}",
                                         path ? path->toStdString() : std::string("an unreadable address"));
                }
            }(url),
            "TaskDetails.deleteAttachmentObject");
}

} // namespace veltrana
