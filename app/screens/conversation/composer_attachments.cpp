/*
 * Collects the files a user attaches to a message, shows them as tiles and uploads them one after
 * another. The pickers and the drop entry check size, readability and room, then hand their
 * results to _append, which extends _pending, redraws the tiles and emits pendingChanged.
 * uploadAll walks a copy of _pending through _upload and _uploadRaw and returns message files for
 * the uploads that worked, leaving the staged list in place. The _uploading flag blocks removal
 * and new picks while files are read or sent. The coroutines can outlive the widget, so they take
 * a guard from _alive before waiting and test it before touching members again.
 */
#include "app/screens/conversation/composer_attachments.h"

#include "app/core/analytics/analytics_service.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/storage/file_types.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/media/media_service.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"
#include "lib/async/spawn.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QVBoxLayout>

#include <spdlog/logger.h>

#include <any>
#include <cmath>
#include <coroutine>

namespace veltrana {

namespace {

const QString &unreadableFileText()
{
    static const QString text = QStringLiteral(
        "Could not read that file. If it is stored in iCloud, open it once to download it, then try again.");
    return text;
}

// The 25 in this text is written out, not derived from kAttachmentLimitBytes, so the two have to
// be changed together. The checks use >=, so a file of exactly the limit is refused as well.
const QString &tooLargeText()
{
    static const QString text = QStringLiteral("Attachment is too large (max 25 MB)");
    return text;
}

// A medium that is a video (prepared or not).
bool isVideoAttachment(const LocalMedia &media, const QString &name)
{
    return media.as<LocalVideo>() != nullptr || isVideoFileName(name);
}

// The object name of a video's thumbnail: the storage name up to its first "." + "_thumb.jpg".
QString thumbnailNameOf(const QString &storageName)
{
    // "170_0.tar.gz" gives "170_0_thumb.jpg"; a name without a dot is kept whole before the
    // suffix.
    return storageName.section(QLatin1Char('.'), 0, 0) + QStringLiteral("_thumb.jpg");
}

// A size of zero or below means unknown, and the attachment then carries no size instead of a
// misleading 0.
std::optional<std::int64_t> positiveSize(std::int64_t size)
{
    return size > 0 ? std::optional<std::int64_t>(size) : std::nullopt;
}

// A file the system picker chose, with its length on disk (0 when it is not there).
DroppedFile pickedFileAt(const QString &path)
{
    const QFileInfo info(path);
    return DroppedFile{info.fileName(), path, info.exists() ? info.size() : 0};
}

// A row of the attach menu: the kit's row with a glyph of 24 in on-surface-variant, 56 high
// (64 with a subtitle, which is in body small), the texts together in its middle.
ListRow *attachMenuRow(const QString &glyph, const QString &title, const QString &subtitle)
{
    auto *icon = new VGlyph(glyph, 24);
    icon->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    ListRow::Options options;
    options.horizontalPadding = space::xl;
    options.minimumHeight = subtitle.isEmpty() ? 56 : 64;
    options.textsCentered = true;
    auto *row = new ListRow(icon, title, subtitle, nullptr, options);
    if (TextLabel *under = row->subtitleLabel())
        under->setRole(TextRole::bodySmall);
    return row;
}

} // namespace

// One upload's outcome, settled once by the first of success, failure and time-out. The
// waiting coroutine is resumed from the event loop: the storage service may still be inside
// the callback that settled it.
struct ComposerAttachments::UploadWait
{
    // Null until a coroutine waits. If the outcome comes first it stays null, and the awaiter sees
    // settled and does not suspend.
    std::coroutine_handle<> waiter;
    bool settled = false;
    std::optional<QString> url;
    // Kept with the outcome so that both the time-out and the destructor can cancel the transfer.
    UploadHandle handle;

    void settle(std::optional<QString> value)
    {
        // The first outcome wins. A late success, or the error a cancelled transfer reports,
        // changes nothing.
        if (settled)
            return;
        settled = true;
        url = std::move(value);
        // The exchange empties waiter, so the coroutine is resumed at most once. The queued call
        // needs just the handle: the suspended coroutine's frame holds its own reference to this
        // state.
        if (auto w = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(qApp, [w] { w.resume(); }, Qt::QueuedConnection);
    }
};

namespace {

// Holds a plain pointer: the coroutine keeps the state alive, and a temporary with a
// destructor inside a co_await expression is what GCC 12 may destroy twice.
template<typename Wait>
struct AttachmentUploadAwaiter
{
    Wait *state;
    // An upload may be settled before anyone waits, for instance when starting it throws.
    // Suspending then would hang for good, because settle has already run and resumes nobody a
    // second time.
    bool await_ready() const noexcept { return state->settled; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { state->waiter = waiting; }
    void await_resume() const noexcept {}
};

} // namespace

// Starts hidden because nothing is staged; _renderTiles shows the widget as soon as there is a
// tile.
ComposerAttachments::ComposerAttachments(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stagedAttachments"));
    auto *wrap = new WrapLayout(this, 8, 8);
    wrap->setContentsMargins(space::none, space::none, space::none, space::s);
    hide();
}

ComposerAttachments::~ComposerAttachments()
{
    // Ends the guards first: the coroutine that settle wakes below runs from the event loop after
    // this object is gone, and must find its guard false before it would use a member.
    _alive.end();
    // Leaving the conversation ends the upload under way.
    if (_current && !_current->settled) {
        // Settled before it is cancelled, so an error reported by the cancelling finds the wait
        // settled and is neither logged nor tracked as a failed upload.
        const std::shared_ptr<UploadWait> current = _current;
        current->settle(std::nullopt);
        current->handle.cancel();
    }
}

// Switches the lock on the staged list. The tiles are rebuilt before the signal goes out, so a
// listener finds them already in the new state; setting the same value again does nothing.
void ComposerAttachments::_setUploading(bool uploading)
{
    if (_uploading == uploading)
        return;
    _uploading = uploading;
    _renderTiles(); // the remove buttons come and go
    emit uploadingChanged(uploading);
}

// Ignored during an upload. uploadAll does not empty the list itself, so after a send this is the
// call that does, once uploadAll has returned.
void ComposerAttachments::clear()
{
    if (_uploading || _pending.empty())
        return;
    _pending.clear();
    _renderTiles();
    emit pendingChanged();
}

// The storage name is the key of a staged attachment. Removal is refused during an upload, and an
// unknown name neither redraws nor emits.
void ComposerAttachments::remove(const QString &storageName)
{
    if (_uploading)
        return;
    const auto erased = std::erase_if(_pending, [&](const PendingAttachment &a) { return a.storageName == storageName; });
    if (erased == 0)
        return;
    _renderTiles();
    emit pendingChanged();
}

// Does not check the room; callers have to limit the list beforehand. An empty list causes no
// redraw and no signal, so pendingChanged stands for a real change.
void ComposerAttachments::_append(std::vector<PendingAttachment> attachments)
{
    if (attachments.empty())
        return;
    for (PendingAttachment &attachment : attachments)
        _pending.push_back(std::move(attachment));
    _renderTiles();
    emit pendingChanged();
}

// Finds a tile by the storageName property that _renderTiles sets on it. Returns null when no tile
// carries the name, which callers must expect.
LocalMediaUploadTile *ComposerAttachments::tileOf(const QString &storageName) const
{
    for (const QPointer<LocalMediaUploadTile> &tile : _tiles)
        if (tile && tile->property("storageName").toString() == storageName)
            return tile;
    return nullptr;
}

// Rebuilds the tiles from _pending instead of patching them, so whatever a tile should show after
// a rebuild, its progress included, has to be stored in the attachment.
void ComposerAttachments::_renderTiles()
{
    QLayout *wrap = layout();
    while (QLayoutItem *item = wrap->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // A tile's own remove callback leads here through remove(), so the tile is deleted
            // later from the event loop; deleting it at once would destroy it in the middle of its
            // click.
            widget->deleteLater();
        }
        // takeAt hands over the layout item, and deleting that item does not delete its widget;
        // the two are disposed of separately.
        delete item;
    }
    // The old tiles still exist until the event loop deletes them, so their pointers are dropped
    // here; otherwise tileOf could return a hidden tile with the same name.
    _tiles.clear();
    for (const PendingAttachment &attachment : _pending) {
        std::function<void()> onRemove;
        // During an upload the callback stays empty, which gives a tile without a remove button;
        // hence the null check on removeButton() below. The name is captured by value, since
        // _pending may change before the click.
        if (!_uploading)
            onRemove = [this, name = attachment.storageName] { remove(name); };
        auto *tile = new LocalMediaUploadTile(attachment.media, attachment.displayName, attachment.progress,
                                              std::move(onRemove), kTileSize, this);
        tile->setObjectName(QStringLiteral("attachmentTile"));
        tile->setProperty("storageName", attachment.storageName);
        tile->setAccessibleName(attachment.displayName);
        if (IconButton *button = tile->removeButton())
            button->setAccessibleName(QStringLiteral("Remove ") + attachment.displayName);
        wrap->addWidget(tile);
        _tiles.emplace_back(tile);
    }
    setVisible(!_pending.empty());
    updateGeometry();
}

// ---- attach menu ------------------------------------------------------------------------------

QCoro::Task<> ComposerAttachments::showAttachMenu()
{
    if (_uploading)
        co_return;
    enum class Choice { photos, pdf, audio, schedule, file, link, gif };
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(insets::symmetric(space::none, space::s));
    column->setSpacing(space::none);
    struct Row
    {
        QString glyph;
        QString title;
        QString subtitle;
        Choice choice;
        QString objectName;
        bool shown;
    };
    // Copied because the menu waits for the user and _composerEntries could be replaced meanwhile.
    // The copy lives in this coroutine's frame, so the function called after the choice is the one
    // the menu was built from.
    const ComposerEntries entries = _composerEntries;
    const QString scheduleSubtitle = entries.scheduleSubtitle ? entries.scheduleSubtitle() : QString();
    // The schedule, link and GIF rows appear only when their function is set. That is also what
    // keeps the switch at the end from calling an empty function.
    const Row rows[] = {
        {QStringLiteral("photo"), QStringLiteral("Photos"), QString(), Choice::photos, QStringLiteral("attachPhotos"), true},
        {QStringLiteral("docText"), QStringLiteral("PDF document"), QString(), Choice::pdf, QStringLiteral("attachPdf"), true},
        {QStringLiteral("music"), QStringLiteral("Audio"), QStringLiteral("Attach an audio file"), Choice::audio,
         QStringLiteral("attachAudio"), true},
        {QStringLiteral("calendar"), QStringLiteral("Schedule send"), scheduleSubtitle, Choice::schedule,
         QStringLiteral("attachSchedule"), bool(entries.schedule)},
        {QStringLiteral("attach"), QStringLiteral("File"), QStringLiteral("Any type — video, audio, archive, code…"),
         Choice::file, QStringLiteral("attachFile"), true},
        {QStringLiteral("link"), QStringLiteral("Link"), QString(), Choice::link, QStringLiteral("attachLink"),
         bool(entries.link)},
        {QStringLiteral("play"), QStringLiteral("GIF"), QString(), Choice::gif, QStringLiteral("attachGif"),
         bool(entries.gif)},
    };
    std::vector<std::pair<ListRow *, Choice>> buttons;
    for (const Row &row : rows) {
        if (!row.shown)
            continue;
        ListRow *button = attachMenuRow(row.glyph, row.title, row.subtitle);
        button->setObjectName(row.objectName);
        column->addWidget(button);
        buttons.emplace_back(button, row.choice);
    }
    ModalOverlay *overlay = ModalOverlay::show(
        this, content, {.kind = ModalKind::sheet, .maxWidth = 420, .accessibleName = QStringLiteral("Attach")});
    // Without an overlay nobody has taken the content, so it is deleted here.
    if (!overlay) {
        delete content;
        co_return;
    }
    // The overlay is the connection's context, so the connection ends with it. The choice travels
    // as the overlay's result in a std::any.
    for (const auto &[button, choice] : buttons)
        connect(button, &QAbstractButton::clicked, overlay, [overlay, choice = choice] { overlay->close(choice); });
    // The conversation can be closed while the menu is open, so the guard is taken before the
    // wait.
    const auto alive = _alive.guard();
    const std::any answer = co_await overlay->result();
    if (!alive)
        co_return;
    // The pointer form of any_cast gives null, without throwing, when the result holds no Choice,
    // as when the menu is closed without picking a row.
    const Choice *chosen = std::any_cast<Choice>(&answer);
    if (!chosen)
        co_return;
    // The pickers test _uploading again themselves, because an upload may have begun while the
    // menu was open.
    switch (*chosen) {
    case Choice::photos:
        co_await pickImages();
        break;
    case Choice::pdf:
        co_await pickPdf();
        break;
    case Choice::audio:
        co_await pickAudioFile();
        break;
    case Choice::schedule:
        co_await entries.schedule();
        break;
    case Choice::file:
        co_await pickAnyFiles();
        break;
    case Choice::link:
        co_await entries.link();
        break;
    case Choice::gif:
        co_await entries.gif();
        break;
    }
}

// ---- pickers ----------------------------------------------------------------------------------

QCoro::Task<> ComposerAttachments::pickImages()
{
    if (_uploading)
        co_return;
    const auto alive = _alive.guard();
    std::optional<std::vector<LocalImage>> picked;
    try {
        // The task is named and then moved into co_await, so it is no temporary of that
        // expression; see AttachmentUploadAwaiter for the reason. The same pattern recurs
        // throughout the pickers and uploads.
        auto picking = pickOrReport<std::optional<std::vector<LocalImage>>>(
            this, [this] { return ScreenContext::service<MediaService>().pickMultipleImage(this); }, QStringLiteral("photos"));
        picked = co_await std::move(picking);
    } catch (const PickFailed &) {
        co_return;
    }
    if (!alive || !picked || picked->empty())
        co_return;
    // Problems are gathered over the whole selection and told once after the loop. With room for
    // three and five good photos picked, three are accepted and the fourth sets tooMany and ends
    // the loop.
    StagingProblems problems;
    std::vector<LocalImage> accepted;
    for (const LocalImage &image : *picked) {
        // Like every other way in, photos keep to the number of files a message takes.
        if (int(accepted.size()) >= _room()) {
            problems.tooMany = true;
            break;
        }
        const LocalMedia media(image);
        auto measuring = _measurePicked(media, "Could not read a picked image");
        const std::optional<std::int64_t> size = co_await std::move(measuring);
        if (!alive)
            co_return;
        // No size means the image could not be read, which is told apart from one that is too
        // large. Neither kind uses up room, so a later photo can take the place.
        if (!size) {
            problems.unreadable = true;
        } else if (*size >= kAttachmentLimitBytes) {
            problems.tooLarge = true;
        } else {
            accepted.push_back(image);
        }
    }
    if (problems.unreadable)
        showSnackBar(this, unreadableFileText());
    if (problems.tooLarge || problems.tooMany)
        _reportStagingProblems({.tooMany = problems.tooMany, .tooLarge = problems.tooLarge});
    // The room is asked for again because each measurement suspended this coroutine, and other
    // files may have been staged since.
    accepted.resize(std::min<std::size_t>(accepted.size(), std::size_t(_room())));
    if (accepted.empty())
        co_return;
    const qint64 millis = appNow().toMSecsSinceEpoch();
    std::vector<PendingAttachment> staged;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        // The batch shares one timestamp, and the index keeps its storage names apart:
        // 1700000000000_0.jpg, then 1700000000000_1.jpg. The display number counts on from
        // everything staged, not just images, so after one PDF the first photo is "Image 2.jpg".
        staged.push_back(PendingAttachment{
            .media = LocalMedia(accepted[i]),
            .displayName = QStringLiteral("Image %1.jpg").arg(_pending.size() + i + 1),
            .storageName = QStringLiteral("%1_%2.jpg").arg(millis).arg(i),
            .isImage = true,
            .isAudio = false,
            .contentType = QStringLiteral("image/jpeg"),
            .sizeBytes = std::nullopt,
            .progress = std::nullopt,
        });
    }
    _append(std::move(staged));
}

QCoro::Task<> ComposerAttachments::pickPdf()
{
    // The room is checked before the picker opens, so nobody chooses a file that cannot be taken.
    // During an upload the first test ends the call without a notice.
    if (_uploading || _refusedForWantOfRoom())
        co_return;
    const auto alive = _alive.guard();
    std::optional<LocalPdf> pdf;
    try {
        auto picking = pickOrReport<std::optional<LocalPdf>>(
            this, [this] { return ScreenContext::service<MediaService>().pickPdf(); }, QStringLiteral("documents"));
        pdf = co_await std::move(picking);
    } catch (const PickFailed &) {
        co_return;
    }
    if (!alive || !pdf)
        co_return;
    const LocalMedia media(*pdf);
    auto measuring = _measurePicked(media, "Could not read the picked PDF");
    const std::optional<std::int64_t> size = co_await std::move(measuring);
    if (!alive)
        co_return;
    if (!size) {
        showSnackBar(this, unreadableFileText());
        co_return;
    }
    if (*size >= kAttachmentLimitBytes) {
        showSnackBar(this, tooLargeText());
        co_return;
    }
    // Room may have gone while the file was read.
    if (_refusedForWantOfRoom() || _uploading)
        co_return;
    std::vector<PendingAttachment> staged;
    // The tile and the message show the fixed name "Document.pdf" whatever the file was called;
    // the storage name is the time in milliseconds plus ".pdf".
    staged.push_back(PendingAttachment{
        .media = LocalMedia(*pdf),
        .displayName = QStringLiteral("Document.pdf"),
        .storageName = QString::number(appNow().toMSecsSinceEpoch()) + QStringLiteral(".pdf"),
        .isImage = false,
        .isAudio = false,
        .contentType = QStringLiteral("application/pdf"),
        .sizeBytes = std::nullopt,
        .progress = std::nullopt,
    });
    _append(std::move(staged));
}

QCoro::Task<> ComposerAttachments::pickAudioFile()
{
    if (_uploading || _refusedForWantOfRoom())
        co_return;
    const auto alive = _alive.guard();
    std::optional<QString> path;
    // The failure is kept until the guard has been tested, because telling the user needs this
    // widget, which may have gone while the picker was open.
    std::exception_ptr failure;
    try {
        auto picking = ScreenContext::service<MediaService>().pickAudioFile();
        path = co_await std::move(picking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        sharedLogger()->error("Audio picker failed: {}", async::describeException(failure));
        showSnackBar(this, QStringLiteral("Could not open audio picker"));
        co_return;
    }
    // An empty answer means nothing was picked. _uploading is tested again since _stageAndAppend
    // sets and clears that flag itself and must not run in the middle of an upload.
    if (!path || path->isEmpty() || _uploading)
        co_return;
    // The same checks as for any other file: room, size and readability.
    std::vector<DroppedFile> files{pickedFileAt(*path)};
    auto staging = _stageAndAppend(std::move(files), StagedFrom::audioPicker);
    co_await std::move(staging);
}

// Unlike the PDF and audio pickers this opens even when the list is full; _stageFiles then reports
// that there are too many files.
QCoro::Task<> ComposerAttachments::pickAnyFiles()
{
    if (_uploading)
        co_return;
    const auto alive = _alive.guard();
    QStringList paths;
    std::exception_ptr failure;
    try {
        auto picking = ScreenContext::service<MediaService>().pickAnyFiles();
        paths = co_await std::move(picking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        sharedLogger()->error("File picker failed: {}", async::describeException(failure));
        showSnackBar(this, QStringLiteral("Could not open the file picker"));
        co_return;
    }
    if (paths.isEmpty() || _uploading)
        co_return;
    std::vector<DroppedFile> files;
    for (const QString &path : paths)
        files.push_back(pickedFileAt(path));
    auto staging = _stageAndAppend(std::move(files), StagedFrom::filePicker);
    co_await std::move(staging);
}

// A drop can arrive at any moment, so one during an upload is answered with a notice, whereas the
// pickers return silently.
QCoro::Task<> ComposerAttachments::addDroppedFiles(std::vector<DroppedFile> files)
{
    if (files.empty())
        co_return;
    if (_uploading) {
        showSnackBar(this, QStringLiteral("Wait for the current upload to finish"));
        co_return;
    }
    auto staging = _stageAndAppend(std::move(files), StagedFrom::drop);
    co_await std::move(staging);
}

// Shows the notice itself when it returns true, so callers just stop and must not report again.
bool ComposerAttachments::_refusedForWantOfRoom()
{
    if (_room() > 0)
        return false;
    _reportStagingProblems({.tooMany = true});
    return true;
}

// Returns no value when reading fails, after logging it; a size of 0 is a valid answer. failureLog
// is a bare pointer used after the wait, so it has to outlive the coroutine, as a string literal
// does. No member is used after the wait, which leaves testing the guard to the caller.
QCoro::Task<std::optional<std::int64_t>> ComposerAttachments::_measurePicked(LocalMedia media,
                                                                            const char *failureLog)
{
    std::exception_ptr failure;
    std::int64_t size = 0;
    try {
        auto measuring = mediaSizeBytes(media);
        size = co_await std::move(measuring);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sharedLogger()->error("{}: {}", failureLog, async::describeException(failure));
        co_return std::nullopt;
    }
    co_return size;
}

// Reads the files with the list locked, then appends the good ones and tells the problems in one
// notice. Call it only while _uploading is false: it clears the flag at the end and would
// otherwise unlock an upload still running.
QCoro::Task<> ComposerAttachments::_stageAndAppend(std::vector<DroppedFile> files, StagedFrom from)
{
    const auto alive = _alive.guard();
    StagingProblems problems;
    _setUploading(true);
    std::vector<PendingAttachment> staged;
    std::exception_ptr failure;
    try {
        // problems is filled by reference. It lives in this frame, which stays suspended until
        // _stageFiles has finished.
        auto staging = _stageFiles(std::move(files), from == StagedFrom::drop, problems);
        staged = co_await std::move(staging);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is handled, so an error is dropped when the widget has gone.
    if (!alive)
        co_return;
    // Unlocked before _append, so the new tiles are built with their remove buttons.
    _setUploading(false);
    if (failure) {
        // The audio picker's one file is told as unreadable; elsewhere the failure goes on.
        if (from != StagedFrom::audioPicker)
            std::rethrow_exception(failure);
        sharedLogger()->error("Audio picker failed: {}", async::describeException(failure));
        problems.unreadable = true;
    }
    // A file from the audio picker counts as audio even if its name and content type do not say
    // so.
    if (from == StagedFrom::audioPicker)
        for (PendingAttachment &attachment : staged)
            attachment.isAudio = true;
    _append(std::move(staged));
    _reportStagingProblems(problems);
}

QCoro::Task<std::vector<PendingAttachment>> ComposerAttachments::_stageFiles(std::vector<DroppedFile> files,
                                                                             bool dropped, StagingProblems &problems)
{
    const auto alive = _alive.guard();
    // Counted locally because the collected files are not in _pending yet, so _room() would not
    // shrink during the loop. With room for two and three good files, the third sets tooMany.
    int room = _room();
    std::vector<PendingAttachment> collected;
    for (const DroppedFile &file : files) {
        if (!alive)
            break;
        if (room <= 0) {
            problems.tooMany = true;
            break;
        }
        if (file.path.isEmpty()) {
            problems.unreadable = true;
            continue;
        }
        std::int64_t size = file.sizeBytes;
        // The caller's size is trusted when positive; otherwise the disk is asked. A folder or a
        // missing file stays at 0.
        if (size <= 0) {
            const QFileInfo info(file.path);
            size = info.exists() && info.isFile() ? info.size() : 0;
        }
        // Without a name the last part of the path is used: "/tmp/a/clip.mov" gives "clip.mov".
        const QString name = file.name.isEmpty() ? file.path.section(QLatin1Char('/'), -1) : file.name;
        // The first limit depends on the file's name and is applied to the size before staging,
        // which spares reading a file that will be refused anyway. Videos are checked once more
        // afterwards.
        if (size >= attachmentLimitFor(name)) {
            problems.tooLarge = true;
            continue;
        }
        // A dropped file of size 0 is refused here, while a picked one goes on, and _stageFile
        // decides whether it can be read.
        if (dropped && size <= 0) {
            problems.unreadable = true;
            continue;
        }
        // Caught per file, so one that cannot be read does not cost the user the others.
        std::exception_ptr failure;
        std::optional<PendingAttachment> attachment;
        try {
            auto staging = _stageFile(name, file.path, size, false);
            attachment = co_await std::move(staging);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            sharedLogger()->error("{}: {}", dropped ? "Dropped file could not be read" : "Picked file could not be read",
                                  async::describeException(failure));
            problems.unreadable = true;
            continue;
        }
        if (isVideoAttachment(attachment->media, name)) {
            // The size after staging counts, then the size before it. If neither is known the
            // limit itself is assumed, so the test below refuses a video of unknown size.
            const std::int64_t staged = attachment->sizeBytes.value_or(size > 0 ? size : kAttachmentLimitBytes);
            if (staged >= kAttachmentLimitBytes) {
                problems.tooLarge = true;
                continue;
            }
        }
        collected.push_back(std::move(*attachment));
        // Only a file that was really staged takes a place; the refused ones above skip this line.
        --room;
    }
    co_return collected;
}

QCoro::Task<PendingAttachment> ComposerAttachments::_stageFile(QString name, QString path, std::int64_t sizeBytes,
                                                               bool audio)
{
    auto staging = stageLocalFile(std::nullopt, name, path, sizeBytes);
    const StagedFile staged = co_await std::move(staging);
    // One sign is enough: the caller's word, the file name or the content type found while
    // staging.
    const bool isAudio = audio || isAudioFileName(name) || isAudioContentType(staged.contentType);
    co_return PendingAttachment{
        .media = staged.media,
        .displayName = staged.displayName,
        .storageName = staged.storageName,
        .isImage = staged.isImage,
        .isAudio = isAudio,
        .contentType = staged.contentType,
        .sizeBytes = positiveSize(staged.sizeBytes),
        .progress = std::nullopt,
    };
}

// Joins the problems into a single snack bar, for instance "Attachment is too large (max 25 MB) ·
// Only 10 files can be attached at once". Without a problem nothing is shown.
void ComposerAttachments::_reportStagingProblems(const StagingProblems &problems)
{
    QStringList texts;
    if (problems.tooLarge)
        texts << tooLargeText();
    if (problems.unreadable)
        texts << QStringLiteral("Some files could not be read");
    if (problems.tooMany)
        texts << QStringLiteral("Only 10 files can be attached at once");
    if (!texts.isEmpty())
        showSnackBar(this, texts.join(QStringLiteral(" · ")));
}

// ---- uploads ----------------------------------------------------------------------------------

QCoro::Task<std::optional<QList<MessageFile>>> ComposerAttachments::uploadAll(QString workspaceId,
                                                                             QString conversationId, bool hasCaption)
{
    // No value is returned both here, when there is nothing to do, and below, when no file got
    // through; just the latter shows a notice.
    if (_uploading || _pending.empty())
        co_return std::nullopt;
    const auto alive = _alive.guard();
    _uploadError.reset();
    _setUploading(true);
    // A copy, because the loop suspends at each upload and a change to _pending in between would
    // leave its references dangling.
    const std::vector<PendingAttachment> attempted = _pending;
    QList<MessageFile> uploaded;
    for (const PendingAttachment &attachment : attempted) {
        _setAttachmentProgress(attachment.storageName, 0, true);
        auto uploading = _upload(attachment, workspaceId, conversationId);
        const std::optional<MessageFile> file = co_await std::move(uploading);
        if (!alive)
            co_return std::nullopt;
        // A failed file is left out and the rest still go: of three with one failure, two are
        // returned in staged order and no notice is shown.
        if (file && !file->url.isEmpty())
            uploaded.push_back(*file);
    }
    for (PendingAttachment &attachment : _pending)
        attachment.progress.reset();
    _setUploading(false);
    _renderTiles();
    genericTrack(QStringLiteral("Conversation Attachments Uploaded"),
                 {{QStringLiteral("attempted"), int(attempted.size())},
                  {QStringLiteral("succeeded"), int(uploaded.size())},
                  {QStringLiteral("hasCaption"), hasCaption}});
    if (uploaded.isEmpty()) {
        // _uploadError holds the reason of the latest failure, since each one overwrites the one
        // before.
        showSnackBar(this, _uploadError.value_or(QStringLiteral("Could not upload attachments")));
        co_return std::nullopt;
    }
    co_return uploaded;
}

QCoro::Task<std::optional<MessageFile>> ComposerAttachments::_upload(PendingAttachment attachment,
                                                                    QString workspaceId, QString conversationId)
{
    const QString storageName = attachment.storageName;
    // Carries the guard and the storage name instead of a pointer to the attachment: progress may
    // arrive after the widget has gone or the list has been rebuilt.
    std::function<void(double)> onProgress = [this, alive = _alive.guard(), storageName](double value) {
        if (alive)
            _setAttachmentProgress(storageName, value);
    };
    auto uploading = _uploadRaw(attachment.contentType, conversationId, attachment.isImage, false, attachment.media,
                                storageName, workspaceId, std::move(onProgress), kUploadTimeout);
    const std::optional<QString> url = co_await std::move(uploading);
    // Without the main file there is nothing to refer to, so the thumbnail is not tried.
    if (!url)
        co_return std::nullopt;
    std::optional<QString> thumbnailUrl;
    if (const LocalVideo *video = attachment.media.as<LocalVideo>(); video && video->thumbnail) {
        const LocalMedia thumbnail(*video->thumbnail);
        const QString thumbnailName = thumbnailNameOf(storageName);
        const QString jpeg = QStringLiteral("image/jpeg");
        // Sent quietly: a failed thumbnail sets no _uploadError and is not tracked, and the video
        // goes out without a thumbnail address.
        auto thumbnailUploading = _uploadRaw(jpeg, conversationId, true, true, thumbnail, thumbnailName, workspaceId,
                                             {}, kThumbnailTimeout);
        thumbnailUrl = co_await std::move(thumbnailUploading);
    }
    const bool isAudio = attachment.isAudio || isAudioContentType(attachment.contentType)
                         || isAudioFileName(attachment.displayName);
    MessageFile file;
    file.url = *url;
    file.name = attachment.displayName;
    file.contentType = attachment.contentType;
    file.sizeBytes = attachment.sizeBytes;
    file.isImage = attachment.isImage;
    file.thumbnailUrl = thumbnailUrl;
    file.isAudio = isAudio;
    co_return file;
}

// Starts one transfer and waits for success, failure or time-out, whichever settles the shared
// wait first. Returns the address, or no value otherwise; for an upload that is not quiet, the
// reason for a failure or time-out is left in _uploadError.
QCoro::Task<std::optional<QString>> ComposerAttachments::_uploadRaw(QString contentType, QString conversationId,
                                                                   bool isImage, bool quiet, LocalMedia media,
                                                                   QString storageName, QString workspaceId,
                                                                   std::function<void(double)> onProgress,
                                                                   async::Duration timeout)
{
    const QStringList paths{QStringLiteral("workspaces"), workspaceId, QStringLiteral("conversations"), conversationId};
    // Shared by this coroutine, the service's callbacks and the timer, so a callback that comes
    // after the coroutine has ended still finds valid state.
    auto wait = std::make_shared<UploadWait>();
    const auto alive = _alive.guard();
    auto fail = [this, alive, wait, quiet, isImage, contentType](std::exception_ptr error) {
        if (wait->settled)
            return;
        sharedLogger()->error("Attachment upload failed: {}", async::describeException(error));
        if (!quiet) {
            const QString reason = describeUploadError(error);
            if (alive)
                _uploadError = reason;
            genericTrack(QStringLiteral("Conversation Attachment Upload Failed"),
                         {{QStringLiteral("reason"), reason},
                          {QStringLiteral("isImage"), isImage},
                          {QStringLiteral("contentType"), contentType}});
        }
        wait->settle(std::nullopt);
    };
    // Recorded before the transfer starts, so the destructor can find it. Quiet uploads are not
    // recorded.
    if (!quiet)
        _current = wait;
    // Starting the upload may itself throw; that goes through the same fail path, and the wait
    // below then returns at once.
    try {
        wait->handle = ScreenContext::service<RemoteFileStorageService>().uploadLocalMedia(
            storageName, paths, media, fail,
            [wait, onProgress](double sent, double total, QVariant) {
                // Progress after the outcome is ignored, and an unknown total of 0 is skipped to
                // avoid dividing by it.
                if (!wait->settled && total > 0 && onProgress)
                    onProgress(sent / total);
            },
            [wait](const FirebaseStorageFile &file) { wait->settle(file.initialDownloadUrl); });
    } catch (...) {
        fail(std::current_exception());
    }
    // An upload that is not done in time is given up: its transfer is cancelled, so no more
    // bytes go up and an object the store completes anyway is removed, never referenced.
    async::TimerHandle limit = async::timers().singleShot(timeout, [this, alive, wait, quiet, timeout] {
        if (wait->settled)
            return;
        sharedLogger()->error("Attachment upload timed out after {} ms", timeout.count());
        if (!quiet && alive)
            _uploadError = QStringLiteral("Upload timed out. Check your connection and try again.");
        // Settled before cancelling, as in the destructor, so the cancelled transfer's error does
        // not replace the time-out text.
        wait->settle(std::nullopt);
        wait->handle.cancel();
    });
    co_await AttachmentUploadAwaiter<UploadWait>{wait.get()};
    // The timer would otherwise run on to its limit, holding the wait for nothing.
    limit.cancel();
    // The guard comes first because _current is a member. The comparison keeps this upload from
    // clearing a record that belongs to another.
    if (alive && _current == wait)
        _current.reset();
    co_return wait->url;
}

// Updates the first attachment with this name and its tile. Steps are measured against the last
// stored value, so small ones add up: after 0.500, 0.505 is dropped but 0.512 is drawn. force
// skips that test, which uploadAll uses to set the start value.
void ComposerAttachments::_setAttachmentProgress(const QString &storageName, double value, bool force)
{
    const double clamped = std::clamp(value, 0.0, 1.0);
    for (PendingAttachment &attachment : _pending) {
        if (attachment.storageName != storageName)
            continue;
        // Repaint only for a change of at least 1 %.
        if (!force && attachment.progress && std::abs(clamped - *attachment.progress) < 0.01)
            return;
        // Stored as well as drawn, because _renderTiles builds new tiles from this value.
        attachment.progress = clamped;
        if (LocalMediaUploadTile *tile = tileOf(storageName))
            tile->setProgress(clamped);
        return;
    }
}

} // namespace veltrana
