#pragma once

// The font files the program carries (Raleway, Nunito and Spline Sans Mono, compiled in
// under ":/fonts/"), registered with Qt's font database before the widgets that use them show.
//
// The program's start registers only the weights of the start-up screen first
// (loadStartFonts()) and the others once its first frame is on screen (loadApplicationFonts()):
// each file costs a parse of its tables in the font database.

#include <QStringList>

namespace veltrana {

struct FontLoadReport
{
    int loaded = 0;          // files registered
    QStringList failed;      // files Qt could not read
    QStringList families;    // families now available ("Raleway", ...)
    QStringList missingFamilies; // families of the themes with no file (system fonts stand in)
};

// The files of the start-up screen's texts: Raleway 500 (body) and 700 (the name).
inline const QStringList &startFontFiles()
{
    static const QStringList files{QStringLiteral("Raleway-500-normal.ttf"), QStringLiteral("Raleway-700-normal.ttf")};
    return files;
}

// Registers the files of startFontFiles() that are not registered yet. The report covers
// what has been registered so far. Needs a QGuiApplication; may be called on any thread
// (the start's font thread calls it: start_font_preparation.h).
const FontLoadReport &loadStartFonts();

// Registers every file under ":/fonts/" not registered yet; later calls answer the same
// report. Logs a warning for each file that cannot be read and, once, for each family that
// is missing. Needs a QGuiApplication.
const FontLoadReport &loadApplicationFonts();

} // namespace veltrana
