#pragma once

// The one multi-line text field of the screens: a plain text editor that looks like the text
// fields (the field's panel, padding and font: setMultiLineField), whose accessible name is the
// caption it stands under, and where Tab moves the focus on instead of typing a tab. Its height
// is counted in lines of its text (multiLineFieldHeight: never less than a one-line field's):
// a range the layout chooses within, or a fixed number the screen sets as its text grows.
//
// Main thread only.

#include <QPlainTextEdit>

namespace veltrana {

class MultiLineField final : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit MultiLineField(const QString &accessibleName, QWidget *parent = nullptr);

    // The height at which it shows this many lines without scrolling.
    int heightForLines(int lines) const;
    // At least least and at most most lines high (the same: that high).
    void setLineRange(int least, int most);
};

} // namespace veltrana
