#pragma once

// The one single-line text field of the screens: the style's outlined field (VeltranaStyle: its
// panel, padding and font, the border under the pointer and with the focus, the error border
// through setFieldError), at least textFieldMinimumHeight high (app/ui/theme/metrics.h). Its
// label is its accessible name (the words shown above it, or its placeholder when nothing is);
// the placeholder shows while it is empty, in the style's hint colour; a glyph may lead its text.

#include <QLineEdit>

namespace veltrana {

class TextField final : public QLineEdit
{
    Q_OBJECT

public:
    explicit TextField(const QString &label, QWidget *parent = nullptr);

    // A glyph before the text, in the theme's on-surface colour (it follows theme changes).
    void setLeadingGlyph(const QString &glyph);

private:
    QAction *_leading = nullptr;
};

} // namespace veltrana
