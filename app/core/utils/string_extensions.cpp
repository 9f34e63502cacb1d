/*
 * Helpers that classify a single character and shorten text without splitting what a reader sees
 * as one character.
 */
#include "app/core/utils/string_extensions.h"

#include <QTextBoundaryFinder>

namespace veltrana {

bool isSpecialCharacter(QStringView text)
{
    // The size counts UTF-16 units, so a lone emoji stored as a surrogate pair already returns
    // here.
    if (text.size() != 1)
        return true;
    const char16_t c = text.front().unicode();
    const bool asciiAlphanumeric = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    return !asciiAlphanumeric;
}

QString leadingGraphemes(const QString &text, int n)
{
    if (n <= 0 || text.isEmpty())
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < n; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // No boundary is left: with n = 5, "abc" gives 1, 2, 3 and then -1, so the text is
        // returned whole.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace veltrana
