#pragma once

#include <QString>
#include <QStringView>

namespace veltrana {

// True unless the whole text is exactly one ASCII letter or digit: the empty text, any
// text of two or more characters and every other single character count as special.
bool isSpecialCharacter(QStringView text);

// The first n characters of text as a reader sees them (grapheme clusters: a surrogate
// pair, a letter with its combining marks, an emoji sequence count as one), so a shortened
// text never ends in half a character. The whole text when it has n or fewer.
QString leadingGraphemes(const QString &text, int n);

} // namespace veltrana
