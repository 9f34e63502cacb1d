/*
 * Reduces HTML to a small set of formatting tags with balanced markup. sanitizeHtml() walks the
 * text once from left to right and builds a new string: text goes through appendText(), while tags
 * are read by readTag() and written afresh from their name, a link also with its checked address.
 * A stack of open elements ties the steps together: start tags are pushed, an end tag closes down
 * to its match, and whatever remains is closed at the end.
 */
#include "app/ui/html/html_sanitizer.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <vector>

namespace veltrana {

namespace {

// Elements without an end tag: sanitizeHtml() neither writes one for them nor puts them on its
// stack.
const QSet<QString> &voidHtmlTags()
{
    static const QSet<QString> tags = {QStringLiteral("br"), QStringLiteral("hr")};
    return tags;
}

// Dropped together with everything up to their end tag.
const QSet<QString> &droppedHtmlContainers()
{
    // Removing only the tags would leave script or style source standing as visible text. Names
    // are in lower case, as readTag() delivers them.
    static const QSet<QString> tags = {
        QStringLiteral("script"),   QStringLiteral("style"),  QStringLiteral("iframe"), QStringLiteral("frame"),
        QStringLiteral("frameset"), QStringLiteral("object"), QStringLiteral("embed"),  QStringLiteral("applet"),
        QStringLiteral("noscript"), QStringLiteral("noembed"), QStringLiteral("template"), QStringLiteral("textarea"),
        QStringLiteral("select"),   QStringLiteral("title"),  QStringLiteral("head"),   QStringLiteral("svg"),
        QStringLiteral("math"),     QStringLiteral("audio"),  QStringLiteral("video"),  QStringLiteral("canvas"),
        QStringLiteral("xmp"),      QStringLiteral("plaintext")};
    return tags;
}

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// Colon, hyphen and underscore belong to the name, so "<p-x>" reads as p-x, which is not allowed,
// and not as an allowed p with something after it.
bool isNameChar(QChar c) { return isAsciiLetter(c) || c.isDigit() || c == u'-' || c == u':' || c == u'_'; }
bool isHtmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// Length of a well-formed character reference at i ("&amp;", "&#39;", "&#x27;"), else 0.
int referenceLength(const QString &text, qsizetype i)
{
    // In "&#39;" the digits start at index 2 and the ';' at index 4 gives a length of 5. "&#;" has
    // no digits and gives 0, as does "&amp" without its ';'. A run longer than the limit of 8
    // digits or 32 name characters finds no ';' where the count stops and is treated as plain
    // text.
    qsizetype j = i + 1;
    if (j < text.size() && text[j] == u'#') {
        ++j;
        const bool hex = j < text.size() && (text[j] == u'x' || text[j] == u'X');
        if (hex)
            ++j;
        const qsizetype digits = j;
        while (j < text.size() && j - digits < 8 &&
               (text[j].isDigit() || (hex && QStringLiteral("abcdefABCDEF").contains(text[j]))))
            ++j;
        if (j == digits)
            return 0;
    } else {
        const qsizetype start = j;
        while (j < text.size() && j - start < 32 && (isAsciiLetter(text[j]) || text[j].isDigit()))
            ++j;
        if (j == start)
            return 0;
    }
    return j < text.size() && text[j] == u';' ? int(j + 1 - i) : 0;
}

// Text as the output carries it: references kept, stray markup characters escaped.
void appendText(QString &out, const QString &text, qsizetype from, qsizetype to)
{
    // A complete reference passes unchanged, so "&amp;" is not escaped a second time, while the
    // ampersand of "Q&A" becomes "&amp;".
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text[i];
        if (c == u'&') {
            if (const int length = referenceLength(text, i)) {
                out += QStringView(text).mid(i, length);
                // One less than the length, because the loop adds the last step itself.
                i += length - 1;
            } else {
                out += QLatin1String("&amp;");
            }
        } else if (c == u'<') {
            out += QLatin1String("&lt;");
        } else if (c == u'>') {
            out += QLatin1String("&gt;");
        } else if (c == QChar(0)) {
            out += QChar(0xFFFD);
        } else {
            out += c;
        }
    }
}

// An attribute's value with its character references decoded: numeric ones and the named
// ones that can spell an address; other names stay as written.
QString decodeReferences(const QString &value)
{
    // The lookup lowers the name first, so HTML's own spellings "Tab" and "NewLine" are found
    // under these keys.
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("colon"), QStringLiteral(":")},
        {QStringLiteral("sol"), QStringLiteral("/")},   {QStringLiteral("period"), QStringLiteral(".")},
        {QStringLiteral("tab"), QStringLiteral("\t")}, {QStringLiteral("newline"), QStringLiteral("\n")},
        {QStringLiteral("nbsp"), QString(QChar(0xA0))}};
    if (!value.contains(u'&'))
        return value;
    // One pass, and what a reference yields is not read again: "&amp;#39;" becomes "&#39;" and
    // stays so. The address check then judges the characters a browser would use, not their
    // spelling in the source.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // References may also lack their ';' in attribute values.
        if (value[i] == u'&' && i + 1 < value.size()) {
            qsizetype j = i + 1;
            if (value[j] == u'#') {
                ++j;
                const bool hex = j < value.size() && (value[j] == u'x' || value[j] == u'X');
                if (hex)
                    ++j;
                const qsizetype digits = j;
                while (j < value.size() && (value[j].isDigit() || (hex && QStringLiteral("abcdefABCDEF").contains(value[j]))))
                    ++j;
                bool ok = false;
                const uint code = value.mid(digits, j - digits).toUInt(&ok, hex ? 16 : 10);
                // An empty or overflowing number fails here, and its '&' is copied as written
                // further down.
                if (ok && j > digits) {
                    const char32_t c = code == 0 || code > 0x10FFFF ? char32_t(0xFFFD) : char32_t(code);
                    out += QString::fromUcs4(&c, 1);
                    // Leaves i on the last character used, for the loop to step past: on the ';'
                    // in "&#39;x", on the 9 in "&#39 x".
                    i = (j < value.size() && value[j] == u';') ? j : j - 1;
                    continue;
                }
            } else {
                while (j < value.size() && (isAsciiLetter(value[j]) || value[j].isDigit()))
                    ++j;
                // The whole run of letters and digits has to match: "&ampb" is not taken for
                // "&amp" followed by b.
                const auto it = named.constFind(value.mid(i + 1, j - i - 1).toLower());
                if (it != named.constEnd()) {
                    out += *it;
                    i = (j < value.size() && value[j] == u';') ? j : j - 1;
                    continue;
                }
            }
        }
        out += value[i];
    }
    return out;
}

// Undoes decodeReferences() for writing: the decoded "a&b" becomes "a&amp;b" again. The apostrophe
// has to come second, or toHtmlEscaped() would also escape the '&' of the new "&#39;".
QString escapeAttribute(const QString &value)
{
    QString out = value.toHtmlEscaped(); // &, <, > and "
    out.replace(u'\'', QLatin1String("&#39;"));
    return out;
}

// One tag as it was read, before any decision about it: names and attributes that are not allowed
// are in here too. Scanning goes on at end, whatever becomes of the tag.
struct ParsedTag
{
    QString name; // lower case
    bool closing = false;
    bool selfClosing = false;
    std::vector<std::pair<QString, QString>> attributes; // names in lower case, values decoded
    qsizetype end = 0;                                  // index after the closing '>'
};

// Reads the tag starting at text[i] == '<' followed by a letter or "/" and a letter.
ParsedTag readTag(const QString &text, qsizetype i)
{
    ParsedTag tag;
    qsizetype j = i + 1;
    // Needs no bounds check, since the caller has already seen the character after '<'.
    if (text[j] == u'/') {
        tag.closing = true;
        ++j;
    }
    const qsizetype nameStart = j;
    while (j < text.size() && isNameChar(text[j]))
        ++j;
    tag.name = text.mid(nameStart, j - nameStart).toLower();
    while (j < text.size()) {
        // A '/' counts only when no attribute follows: "<br />" is self-closing, but in "<p /
        // class=x>" the next attribute clears the flag. In "<a href=x/>" the slash is part of the
        // unquoted value.
        while (j < text.size() && (isHtmlSpace(text[j]) || text[j] == u'/')) {
            if (text[j] == u'/')
                tag.selfClosing = true;
            ++j;
        }
        if (j >= text.size())
            break;
        if (text[j] == u'>') {
            ++j;
            tag.end = j;
            return tag;
        }
        tag.selfClosing = false;
        const qsizetype attributeStart = j;
        while (j < text.size() && !isHtmlSpace(text[j]) && text[j] != u'>' && text[j] != u'=' &&
               !(text[j] == u'/' && j > attributeStart))
            ++j;
        // An '=' here ends the name before it has begun. Without this step the outer loop would
        // stay on the same character forever.
        if (j == attributeStart) // a stray '=' or quote: skip it
            ++j;
        const QString attributeName = text.mid(attributeStart, j - attributeStart).toLower();
        while (j < text.size() && isHtmlSpace(text[j]))
            ++j;
        QString value;
        if (j < text.size() && text[j] == u'=') {
            ++j;
            while (j < text.size() && isHtmlSpace(text[j]))
                ++j;
            // A quoted value may hold blanks and '>', so only the same quote ends it; when that is
            // absent the value runs to the end of the text.
            if (j < text.size() && (text[j] == u'"' || text[j] == u'\'')) {
                const QChar quote = text[j];
                const qsizetype close = text.indexOf(quote, j + 1);
                const qsizetype stop = close < 0 ? text.size() : close;
                value = text.mid(j + 1, stop - j - 1);
                j = close < 0 ? text.size() : close + 1;
            } else {
                // Only white space or '>' ends an unquoted value, so an address keeps its slashes
                // and '=' signs.
                const qsizetype valueStart = j;
                while (j < text.size() && !isHtmlSpace(text[j]) && text[j] != u'>')
                    ++j;
                value = text.mid(valueStart, j - valueStart);
            }
        }
        if (!attributeName.isEmpty())
            tag.attributes.emplace_back(attributeName, decodeReferences(value));
    }
    tag.end = text.size(); // an unfinished tag runs to the end and is dropped
    return tag;
}

// Index after the end tag of name (case-insensitive) from i, or the end of the text.
qsizetype skipPastEndTag(const QString &text, qsizetype i, const QString &name)
{
    const QString endTag = QLatin1String("</") + name;
    qsizetype at = i;
    while (true) {
        at = text.indexOf(endTag, at, Qt::CaseInsensitive);
        if (at < 0)
            return text.size();
        const qsizetype after = at + endTag.size();
        // The match must end where the name ends: looking for "style" passes over "</styled>" and
        // goes on behind it. Anything between the name and its '>' is skipped as well.
        if (after >= text.size() || !isNameChar(text[after])) {
            const qsizetype close = text.indexOf(u'>', after);
            return close < 0 ? text.size() : close + 1;
        }
        at = after;
    }
}

} // namespace

// Lower case, to match the names from readTag(). A new tag that has no end tag also needs an entry
// in voidHtmlTags(), or it would be given one. Listing a tag does not let its attributes through.
const QStringList &allowedHtmlTags()
{
    static const QStringList tags = {
        QStringLiteral("p"),      QStringLiteral("br"),     QStringLiteral("h1"),     QStringLiteral("h2"),
        QStringLiteral("h3"),     QStringLiteral("h4"),     QStringLiteral("h5"),     QStringLiteral("h6"),
        QStringLiteral("ul"),     QStringLiteral("ol"),     QStringLiteral("li"),     QStringLiteral("a"),
        QStringLiteral("strong"), QStringLiteral("b"),      QStringLiteral("em"),     QStringLiteral("i"),
        QStringLiteral("u"),      QStringLiteral("s"),      QStringLiteral("del"),    QStringLiteral("ins"),
        QStringLiteral("sub"),    QStringLiteral("sup"),    QStringLiteral("small"),  QStringLiteral("blockquote"),
        QStringLiteral("code"),   QStringLiteral("pre"),    QStringLiteral("hr"),     QStringLiteral("div"),
        QStringLiteral("span"),   QStringLiteral("dl"),     QStringLiteral("dt"),     QStringLiteral("dd"),
        QStringLiteral("table"),  QStringLiteral("thead"),  QStringLiteral("tbody"),  QStringLiteral("tr"),
        QStringLiteral("th"),     QStringLiteral("td")};
    return tags;
}

// Accepts absolute addresses only: a relative one such as "page/2" has an empty scheme and is
// refused. http and https need a host, mailto something after its colon. Blanks around the address
// are ignored, so a caller that writes it out should trim it, as sanitizeHtml() does.
bool isAllowedLinkAddress(const QString &address)
{
    // StrictMode refuses malformed input that QUrl's tolerant mode would repair, so no silently
    // corrected form is judged in place of the given one.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString sanitizeHtml(const QString &html)
{
    static const QSet<QString> allowed(allowedHtmlTags().cbegin(), allowedHtmlTags().cend());
    QString out;
    out.reserve(html.size());
    // Elements whose start tag is written and whose end tag is still due, outermost first.
    std::vector<QString> open;
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0) {
            appendText(out, html, i, html.size());
            break;
        }
        appendText(out, html, i, lt);
        i = lt;
        // Has to come before the '!' case below, because a comment may contain '>' and ends only
        // at "-->". If that never comes, the rest of the text is dropped.
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
            i = close < 0 ? html.size() : close + 3;
            continue;
        }
        const QChar next = i + 1 < html.size() ? html[i + 1] : QChar();
        // Document types and processing instructions disappear up to the next '>'.
        if (next == u'!' || next == u'?') {
            const qsizetype close = html.indexOf(u'>', i + 2);
            i = close < 0 ? html.size() : close + 1;
            continue;
        }
        // A '<' that begins no tag is text: "a < b" becomes "a &lt; b". Only this one character is
        // used up, and what follows is read as usual.
        const bool tagStart = isAsciiLetter(next) || (next == u'/' && i + 2 < html.size() && isAsciiLetter(html[i + 2]));
        if (!tagStart) {
            out += QLatin1String("&lt;");
            ++i;
            continue;
        }
        const ParsedTag tag = readTag(html, i);
        i = tag.end;
        if (tag.closing) {
            // Elements opened inside the match are closed first: "<b><i>x</b>" gives
            // "<b><i>x</i></b>". An end tag with no open element of its name writes nothing.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it != tag.name)
                    continue;
                // The number of elements that stay open, those outside the match. With b and i
                // open, an end tag for i gives 2 - 1 = 1, one for b gives 1 - 1 = 0.
                const auto keep = std::size_t(open.rend() - it) - 1;
                while (open.size() > keep) {
                    out += QLatin1String("</") + open.back() + u'>';
                    open.pop_back();
                }
                break;
            }
            continue;
        }
        if (droppedHtmlContainers().contains(tag.name)) {
            // A self-closed container has no content to skip, so reading goes on right after its
            // tag.
            if (!tag.selfClosing)
                i = skipPastEndTag(html, i, tag.name);
            continue;
        }
        // The tag goes but its content stays: "<font>x</font>" becomes "x", as the end tag later
        // finds no match on the stack.
        if (!allowed.contains(tag.name))
            continue;
        // Stays empty for every tag but a, so class, style and event attributes are not written.
        QString attributes;
        if (tag.name == QLatin1String("a")) {
            for (const auto &[name, value] : tag.attributes) {
                // The check sees the decoded value, and the same value, trimmed as in the check,
                // is escaped and written. The first href that passes is used.
                if (name == QLatin1String("href") && isAllowedLinkAddress(value)) {
                    attributes = QLatin1String(" href=\"") + escapeAttribute(value.trimmed()) + u'"';
                    break;
                }
            }
            if (attributes.isEmpty())
                continue; // no address it may open: its text stays, as plain text
        }
        out += u'<' + tag.name + attributes + u'>';
        // Comes before the self-closing case, or "<br/>" would be written with an end tag.
        if (voidHtmlTags().contains(tag.name))
            continue;
        // Browsers ignore the slash on an element such as div, so "<div/>" is written as
        // "<div></div>"; otherwise the content after it would end up inside.
        if (tag.selfClosing) {
            out += QLatin1String("</") + tag.name + u'>';
            continue;
        }
        open.push_back(tag.name);
    }
    // Innermost first: "<ul><li>x" ends as "<ul><li>x</li></ul>", so no element is left open for
    // markup placed after the result.
    while (!open.empty()) {
        out += QLatin1String("</") + open.back() + u'>';
        open.pop_back();
    }
    return out;
}

} // namespace veltrana
