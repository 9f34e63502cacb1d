#pragma once

// The start-up screen's fonts and texts, made ready on a thread of their own while the main
// thread makes the application and its window, so that the window's first layout and paint
// find them ready instead of doing that work themselves:
//  - before the application object exists, the system's font configuration is read
//    (fontconfig's configuration files and font caches, several milliseconds at a start);
//  - once it exists (continueWith()), the start-up screen's font files are registered
//    (loadStartFonts()), Qt's font database is filled with the system's fonts, the texts asked
//    for are measured, and then drawn, each into an image of its own (preparedText()).
// Qt's font database is shared by every thread; font engines and glyphs are not (each thread
// loads its own), which is why the texts are handed over as images.
//
// The main thread does not wait for the start-up screen's fonts: while a preparation runs, the
// font files are the thread's to register (startFontsPrepared()), and the screen takes the
// texts' sizes when it is first laid out and their images only when it is first painted. Text
// measured or drawn on the main thread before then would find the fonts missing, and its font
// engine would stay cached without them: whatever does that calls loadStartFonts() first,
// which waits for the thread's registration.

#include "app/ui/theme/prepared_text_request.h"

#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <future>
#include <memory>
#include <thread>
#include <vector>

class QGuiApplication;

namespace veltrana {

class StartFontPreparation final
{
public:
    // Starts the thread; made before the application object.
    StartFontPreparation();
    // Waits for the thread (which stops at once if continueWith() was never called).
    ~StartFontPreparation();
    StartFontPreparation(const StartFontPreparation &) = delete;
    StartFontPreparation &operator=(const StartFontPreparation &) = delete;

    // Held until the application object goes: its end waits for the thread.
    class Finish final
    {
    public:
        explicit Finish(StartFontPreparation &preparation) : _preparation(&preparation) {}
        ~Finish();
        Finish(const Finish &) = delete;
        Finish &operator=(const Finish &) = delete;

    private:
        StartFontPreparation *_preparation;
    };

    // The application object exists: the thread goes on to Qt's font database, then measures
    // and draws texts, at the application's device pixel ratio. Called once, on the main thread.
    [[nodiscard]] Finish continueWith(const QGuiApplication &application, std::vector<PreparedTextRequest> texts);

private:
    struct Work;
    void _wait();

    std::promise<std::shared_ptr<Work>> _work; // null: stop after the configuration
    std::thread _thread;
};

// A text a preparation was asked to draw. Main thread only.
class PreparedText final
{
public:
    PreparedText() = default;

    // No preparation was asked for this text in this font.
    bool isNull() const { return !_sizes.valid(); }
    // The text's size in device-independent pixels: as wide as its advance and as high as the
    // font's line, each rounded up. Waits for the measuring, not the drawing. Empty if the
    // preparation failed (the caller lays the text out itself).
    QSizeF size() const;
    // The text in black on transparent from its left edge, its baseline at the font's ascent,
    // size() at the application's device pixel ratio. Waits for the drawing. Null if the
    // preparation failed.
    QImage image() const;

private:
    friend PreparedText preparedText(const QString &text, const QFont &font);
    std::shared_future<std::vector<QSizeF>> _sizes;
    std::shared_future<std::vector<QImage>> _images;
    std::size_t _index = 0;
};

// The size of text in font as a preparation measures it (PreparedText::size()), for a
// screen that lays out a text itself when its preparation failed. Any thread whose fonts
// are registered.
QSizeF preparedTextSize(const QString &text, const QFont &font);

// What the last preparation was asked to draw of text in font.
PreparedText preparedText(const QString &text, const QFont &font);

// A preparation was given its work: it registers the start-up screen's fonts, and the main
// thread leaves them to it (see above). Main thread only.
bool startFontsPrepared();

} // namespace veltrana
