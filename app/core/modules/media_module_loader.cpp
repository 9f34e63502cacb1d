#include "app/core/modules/media_module_loader.h"

#include "app/core/modules/module_library.h"

#include <QObject>
#include <QTimer>

namespace veltrana {

namespace {

// Returned by reference because ScopedMediaModule writes to it. The static is built on first call,
// so it does not depend on the initialization order of other files.
ProgramModuleState<media::MediaModule> &mediaModuleState()
{
    static ProgramModuleState<media::MediaModule> state;
    return state;
}

// A playback when the module is missing: any source is invalid media, with the reason.
class UnavailableMediaPlayback final : public media::MediaPlayback
{
public:
    explicit UnavailableMediaPlayback(QString reason) : _reason(std::move(reason)) {}

    void setCallbacks(Callbacks callbacks) override { _callbacks = std::move(callbacks); }
    // status() is invalid as soon as this returns, but the callback comes later. Each call queues
    // its own report, so two calls give two.
    void setSource(const QUrl &) override
    {
        _status = Status::invalid;
        // Reported from the event loop, as a load that fails would be.
        QTimer::singleShot(0, &_context, [this] {
            // Looked up when the timer fires, so callbacks set after setSource() are still told.
            if (_callbacks.statusChanged)
                _callbacks.statusChanged(Status::invalid);
        });
    }
    void play() override {}
    void pause() override {}
    void stop() override {}
    void setPosition(qint64) override {}
    Status status() const override { return _status; }
    bool isPlaying() const override { return false; }
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    qint64 bufferedEnd() const override { return 0; }
    QString errorString() const override { return _reason; }
    bool hasFrame() const override { return false; }
    QSize videoSize() const override { return {}; }
    void paintFrame(QPainter &, const QRectF &) const override {}

private:
    QString _reason;
    Status _status = Status::noMedia;
    Callbacks _callbacks;
    // Declared last and so destroyed first: a pending report is dropped while _callbacks still
    // exists.
    QObject _context; // the queued report ends with this object
};

// A PDF document when the module is missing: no bytes open.
class UnavailablePdfDocument final : public media::PdfDocument
{
public:
    // Answers before open() returns, unlike setSource() above, so the caller's state must be ready
    // before the call.
    void open(const QByteArray &, std::function<void(bool)> opened) override { opened(false); }
    int pageCount() const override { return 0; }
    QSizeF pagePointSize(int) const override { return {}; }
    quint64 requestPage(int, QSize) override { return 0; }
    void setRenderedCallback(std::function<void(int, const QImage &, quint64)>) override {}
};

} // namespace

QStringList mediaModuleFolders()
{
    return programModuleFolders();
}

// Does not touch the shared state, so a call here changes nothing for mediaModule().
media::MediaModule *loadMediaModule(const QStringList &folders, QString *error)
{
    return openProgramModule<media::MediaModule>(kMediaModuleFileName, media::kMediaModuleFactory,
                                                 media::kMediaModuleApiVersion, folders, error);
}

media::MediaModule *mediaModule()
{
    return programModuleOnce(mediaModuleState(), "Media module",
                             [](QString *error) { return loadMediaModule(mediaModuleFolders(), error); });
}

QString mediaModuleError()
{
    return mediaModuleState().error;
}

std::unique_ptr<media::MediaPlayback> makeMediaPlayback(bool withVideo)
{
    if (media::MediaModule *module = mediaModule())
        return module->makePlayback(withVideo);
    // The error is read after mediaModule() was asked, since it is empty before that. Under
    // ScopedMediaModule(nullptr, "x") the reason reads "Media module not available: x".
    return std::make_unique<UnavailableMediaPlayback>(QStringLiteral("Media module not available: ") +
                                                      mediaModuleError());
}

std::unique_ptr<media::PdfDocument> makePdfDocument()
{
    if (media::MediaModule *module = mediaModule())
        return module->makePdfDocument();
    return std::make_unique<UnavailablePdfDocument>();
}

ScopedMediaModule::ScopedMediaModule(media::MediaModule *module, QString error)
{
    // Save first, then overwrite. Setting asked to true makes mediaModule() answer without a
    // search, and an error passed along with a real module is dropped.
    ProgramModuleState<media::MediaModule> &state = mediaModuleState();
    _previousLoaded = state.asked;
    _previous = state.module;
    _previousError = state.error;
    state = ProgramModuleState<media::MediaModule>{true, module, module ? QString() : std::move(error)};
}

ScopedMediaModule::~ScopedMediaModule()
{
    // Nested scopes must end in reverse order, or the outer module would come back after its
    // scope. Playbacks already made are not replaced.
    mediaModuleState() = ProgramModuleState<media::MediaModule>{_previousLoaded, _previous, _previousError};
}

} // namespace veltrana
