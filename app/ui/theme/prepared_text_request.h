#pragma once

// A text to draw ahead of the screen that shows it (start_font_preparation.h).

#include <QFont>
#include <QString>

namespace veltrana {

// The text in a font made on the main thread (a font's size in points depends on the screen,
// which only the main thread may ask).
struct PreparedTextRequest
{
    QString text;
    QFont font;
};

} // namespace veltrana
