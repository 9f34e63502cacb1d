#pragma once

// What the App needs from the libraries that only some screens use: short sounds, the
// playback of an audio or video file (with its video surface), the pages of a PDF document,
// and the parsing of phone numbers. One shared library implements them over Qt Multimedia,
// Qt PDF and libphonenumber (impl/); the App opens it the first time one of them is wanted
// (app/core/modules/media_module_loader.h), so that the program starts without loading
// those libraries.
//
// The library and the App share this header and nothing else: no call throws across it, and
// objects report through callbacks, which are called on the main thread (possibly from inside
// the call that caused them) and never after the object is destroyed.
// Main thread only. A change to any class here changes kMediaModuleApiVersion.

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QPainter;
class QRectF;

namespace veltrana::media {

inline constexpr int kMediaModuleApiVersion = 1;

// The name of the library's one exported function: MediaModule *(int apiVersion). It answers
// the process's module (owned by the library, never freed), or nullptr when apiVersion is not
// the one it was built with.
inline constexpr const char *kMediaModuleFactory = "veltranaMediaModule";
using MediaModuleFactory = class MediaModule *(*)(int apiVersion);

// One short sound playing; destroying it stops it.
class PlayingSound
{
public:
    virtual ~PlayingSound() = default;
    virtual void setVolume(double volume) = 0;
};

// One audio or video file played from its address, once (no loop).
class MediaPlayback
{
public:
    enum class Status { noMedia, loading, loaded, stalled, buffering, buffered, ended, invalid };

    struct Callbacks
    {
        std::function<void(Status)> statusChanged;
        std::function<void(const QString &reason)> failed;
        // The playing state, the position, the duration or the buffered range changed.
        std::function<void()> changed;
        // A new video frame is ready to paint (with a video surface only).
        std::function<void()> frameChanged;
    };

    virtual ~MediaPlayback() = default;

    virtual void setCallbacks(Callbacks callbacks) = 0;
    // The App passes only web addresses of stored content (app/core/services/address_rules.h)
    // and the App's own resources; the module plays what it is given.
    virtual void setSource(const QUrl &source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 milliseconds) = 0;

    virtual Status status() const = 0;
    virtual bool isPlaying() const = 0;
    virtual qint64 position() const = 0;
    // Negative or zero while unknown.
    virtual qint64 duration() const = 0;
    // The end of the first buffered range, or zero.
    virtual qint64 bufferedEnd() const = 0;
    virtual QString errorString() const = 0;

    // The video surface: the last frame, painted into target (fitted by the caller).
    virtual bool hasFrame() const = 0;
    virtual QSize videoSize() const = 0;
    virtual void paintFrame(QPainter &painter, const QRectF &target) const = 0;
};

// A PDF document read from bytes, whose pages are rendered off the main thread.
class PdfDocument
{
public:
    virtual ~PdfDocument() = default;

    // Opens the document; opened(true) once it is ready, opened(false) when the bytes are no
    // readable PDF. Called once.
    virtual void open(const QByteArray &bytes, std::function<void(bool ready)> opened) = 0;
    virtual int pageCount() const = 0;
    virtual QSizeF pagePointSize(int page) const = 0;
    // Renders a page at size; the image comes to rendered with the id answered here (a null
    // image when the page cannot be drawn).
    virtual quint64 requestPage(int page, QSize size) = 0;
    virtual void setRenderedCallback(std::function<void(int page, const QImage &image, quint64 requestId)> rendered) = 0;
};

struct PhoneNumberParse
{
    bool parsed = false;
    QString errorName; // when not parsed: "NOT_A_NUMBER", "TOO_LONG", ...
    int callingCode = 0;
    QString region; // ISO code, "ZZ" when unknown
    QString nationalNumber;
};

class MediaModule
{
public:
    virtual ~MediaModule() = default;

    // Sounds. play() answers nullptr when the sound cannot start; ended is called once when
    // a sound that started ends by itself or fails to load (not when it is destroyed).
    virtual bool hasAudioOutput() = 0;
    virtual std::unique_ptr<PlayingSound> playSound(const QUrl &source, double volume, std::function<void()> ended) = 0;

    // Audio alone, or with a video surface.
    virtual std::unique_ptr<MediaPlayback> makePlayback(bool withVideo) = 0;

    virtual std::unique_ptr<PdfDocument> makePdfDocument() = 0;

    // Phone numbers in international form ("+63 917 123 4567").
    virtual PhoneNumberParse parsePhoneNumber(const QString &text) = 0;
    virtual QStringList phoneNumberRegions() = 0;
    virtual int callingCodeForRegion(const QString &region) = 0;
};

} // namespace veltrana::media
