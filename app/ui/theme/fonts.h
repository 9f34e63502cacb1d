#pragma once

// The font files the program carries (Raleway, Nunito and Spline Sans Mono, compiled in
// under ":/fonts/"), registered with Qt's font database before the first widget shows.

#include <QStringList>

namespace veltrana {

struct FontLoadReport
{
    int loaded = 0;          // files registered
    QStringList failed;      // files Qt could not read
    QStringList families;    // families now available ("Raleway", ...)
    QStringList missingFamilies; // families of the themes with no file (system fonts stand in)
};

// Registers every file under ":/fonts/" once per process; later calls answer the first
// report. Logs a warning for each family that is missing. Needs a QGuiApplication.
const FontLoadReport &loadApplicationFonts();

} // namespace veltrana
