#pragma once

// The start-up screen's fonts and texts, made ready on a thread of their own while the main
// thread makes the application and its window, so that the window's first layout and paint
// find them ready instead of doing that work themselves:
//  - before the application object exists, the system's font configuration is read
//    (fontconfig's configuration files and font caches, several milliseconds at a start);
//  - once it exists (continueWith()), the start-up screen's font files are registered
//    (loadStartFonts()), Qt's font database is filled with the system's fonts, and the texts
//    asked for are drawn, each into an image of its own (preparedTextImage()).
// Qt's font database is shared by every thread; font engines and glyphs are not (each thread
// loads its own), which is why the texts are handed over as images.

#include "app/ui/theme/prepared_text_request.h"

#include <QFont>
#include <QImage>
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

    // The application object exists: the thread goes on to Qt's font database and draws
    // texts, at the application's device pixel ratio. Called once, on the main thread.
    [[nodiscard]] Finish continueWith(const QGuiApplication &application, std::vector<PreparedTextRequest> texts);

private:
    struct Work;
    void _wait();

    std::promise<std::shared_ptr<Work>> _work; // null: stop after the configuration
    std::thread _thread;
};

// The image a preparation drew of text in font (waiting for it while it is being drawn):
// the text in black on transparent from its left edge, its baseline at the font's ascent, as
// wide as the text's advance and as high as the font's line, at the device pixel ratio of
// the application. A null image when no preparation was asked for that text in that font.
// Main thread only.
QImage preparedTextImage(const QString &text, const QFont &font);

} // namespace veltrana
