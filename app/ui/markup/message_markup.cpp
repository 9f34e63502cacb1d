/*
 * Turns message text with embedded markup into blocks and spans, and rewrites it as readable,
 * editable or stored text. parseMessageMarkup cuts the text at code fences and hands the parts
 * between them to parseInlineMarkup, where one regular expression finds the tokens and their first
 * characters tell them apart. In the other direction, tokenizeMentions and linkMarkup write markup
 * that the parser reads back. The state that can change after start is the host list for task
 * links with its compiled expression, and one mutex guards both.
 */
#include "app/ui/markup/message_markup.h"

#include "app/core/services/address_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace veltrana {

namespace {

// The scheme of a link, in any letter case.
#define VELTRANA_LINK_START "(?i:https?:\\/\\/|www\\.)"
// A markdown link's address: no white space; ")" only as the end of a "(...)" pair.
#define VELTRANA_LINK_ADDRESS "(?:\\([^\\s()]*\\)|[^\\s)])+"
// Group 1 is the label and group 2 the address. The scheme and address parts use non-capturing
// groups, so a change there must not add a capturing one, or the numbers used by the callers
// shift.
#define VELTRANA_MARKDOWN_LINK "\\[([^\\]\\n]+)\\]\\((" VELTRANA_LINK_START VELTRANA_LINK_ADDRESS ")\\)"

// The lazy match ends a fence at the first closer of its own kind: ``` is not closed by '''. A
// fence without a closer does not match and stays paragraph text. The block is in group 1 or group
// 2, depending on the kind.
const QRegularExpression &fencedRegExp()
{
    static const QRegularExpression re(QStringLiteral("```([\\s\\S]*?)```|'''([\\s\\S]*?)'''"));
    return re;
}

const QRegularExpression &inlineRegExp()
{
    // The order of the alternatives decides which element wins at a position. Bold text may not
    // hold an asterisk, so "**a*b**" stays plain text.
    static const QRegularExpression re(QStringLiteral(
        "(\\[[^\\]\\n]+\\]\\(" VELTRANA_LINK_START VELTRANA_LINK_ADDRESS "\\))"
        "|(`[^`\\n]+`)"
        "|(\\*\\*[^*\\n]+?\\*\\*)"
        "|(@\\[[^\\]\\s]+\\])"
        "|(#\\[[^\\]\\s:]+:[^\\]\\s:]+\\])"
        "|(" VELTRANA_LINK_START "[^\\s<]+)"));
    return re;
}

// Anchored at both ends, because it tests a single token that inlineRegExp has already cut out and
// splits it into label and address.
const QRegularExpression &markdownLinkRegExp()
{
    static const QRegularExpression re(QStringLiteral("^" VELTRANA_MARKDOWN_LINK "$"));
    return re;
}

const QRegularExpression &mentionRegExp()
{
    static const QRegularExpression re(QStringLiteral("@\\[([^\\]\\s]+)\\]"));
    return re;
}

const QRegularExpression &taskMentionRegExp()
{
    static const QRegularExpression re(QStringLiteral("#\\[([^\\]\\s:]+):([^\\]\\s:]+)\\]"));
    return re;
}

const QRegularExpression &plainLinkRegExp()
{
    static const QRegularExpression re(QStringLiteral(VELTRANA_MARKDOWN_LINK));
    return re;
}

const QRegularExpression &languageRegExp()
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9+#.-]+$"));
    return re;
}

const QRegularExpression &linkSchemeRegExp()
{
    static const QRegularExpression re(QStringLiteral("^(?:https?:\\/\\/|www\\.)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

#undef VELTRANA_MARKDOWN_LINK
#undef VELTRANA_LINK_ADDRESS
#undef VELTRANA_LINK_START

const QStringList &defaultWebApplicationHosts()
{
    static const QStringList hosts{QStringLiteral("app.veltrana.com"), QStringLiteral("veltrana.app")};
    return hosts;
}

// The host list and the expression built from it. They belong together: whoever changes hosts must
// rebuild regExp under the same lock, or links would be matched against the old hosts.
struct TaskLinkPattern
{
    std::mutex mutex;
    QStringList hosts = defaultWebApplicationHosts();
    QRegularExpression regExp;
};

TaskLinkPattern &taskLinkPattern()
{
    static TaskLinkPattern pattern;
    return pattern;
}

// Groups 1 and 2 hold project and task of the "project/" form, groups 3 and 4 those of the "task/"
// form. For example, "veltrana.app/project/p1/task/t9?x=1" gives p1 and t9 in groups 1 and 2. Host
// names are escaped so that their dots match only dots.
QRegularExpression buildTaskLinkRegExp(const QStringList &hosts)
{
    QStringList escaped;
    for (const QString &host : hosts)
        escaped << QRegularExpression::escape(host);
    return QRegularExpression(
        QStringLiteral("^(?:https?:\\/\\/)?(?:www\\.)?(?:") + escaped.join(QLatin1Char('|'))
            + QStringLiteral(")\\/(?:project\\/([^\\/?#\\s]+)\\/(?:task\\/)?([^\\/?#\\s]+)|task\\/([^\\/?#\\s]+)\\/"
                             "([^\\/?#\\s]+))\\/?(?:[?#].*)?$"),
        QRegularExpression::CaseInsensitiveOption);
}

// Returns a copy, so that the matching runs outside the lock and a later change of hosts does not
// disturb it.
QRegularExpression taskLinkRegExp()
{
    TaskLinkPattern &pattern = taskLinkPattern();
    std::lock_guard lock(pattern.mutex);
    // A default-constructed expression is valid but has an empty pattern; the emptiness test is
    // what triggers the first build.
    if (!pattern.regExp.isValid() || pattern.regExp.pattern().isEmpty())
        pattern.regExp = buildTaskLinkRegExp(pattern.hosts);
    return pattern.regExp;
}

MarkupSpan plainSpan(QString text)
{
    return MarkupSpan{.kind = MarkupSpan::Kind::text, .text = std::move(text)};
}

// The characters stripped from the end of a bare link: sentence punctuation and a ")"
// that closes no "(" of the link.
qsizetype bareLinkEnd(const QString &link)
{
    qsizetype end = link.size();
    // Counts only up to the current end, so a parenthesis already stripped no longer affects the
    // balance.
    const auto count = [&link](QChar c, qsizetype upTo) {
        return std::count(link.cbegin(), link.cbegin() + upTo, c);
    };
    while (end > 0) {
        const QChar last = link.at(end - 1);
        if (last == QLatin1Char(')')) {
            if (count(QLatin1Char('('), end) >= count(QLatin1Char(')'), end))
                break; // closes a "(" of the link
        } else if (!QStringLiteral(".,;:!?").contains(last)) {
            break;
        }
        --end;
    }
    return end;
}

// Splits a bare link token into the link and the punctuation after it, which becomes a text span
// of its own so that the sentence keeps its ending. An address of a task page becomes a task span
// and its written form is dropped.
void addBareLink(std::vector<MarkupSpan> &spans, const QString &token)
{
    const qsizetype end = bareLinkEnd(token);
    const QString link = token.left(end);
    const QString trailing = token.mid(end);
    if (!link.isEmpty()) {
        if (auto task = taskRefFromUrl(link))
            spans.push_back(MarkupSpan{.kind = MarkupSpan::Kind::task, .task = *task});
        else
            spans.push_back(MarkupSpan{.kind = MarkupSpan::Kind::link, .text = link, .url = link});
    }
    if (!trailing.isEmpty())
        spans.push_back(plainSpan(trailing));
}

// Combining marks count as part of a word, so a name followed by a separate accent character is
// not taken for the whole name.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

// Replaces every whole occurrence of sign + name in text with replacement; true when one
// was replaced.
bool replaceWhole(QString &text, const QString &sign, const QString &name, const QString &replacement)
{
    const QString needle = sign + name;
    const bool nameEndsInWord = !name.isEmpty() && isWordCharacter(name.back());
    bool replaced = false;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0)
            break;
        const qsizetype after = at + needle.size();
        // A letter or digit before the sign means it sits inside something else, as in "mail@Ann".
        const bool startsWhole = at == 0 || !text.at(at - 1).isLetterOrNumber();
        // A name that ends in a sign such as "!" is already delimited, so what follows it does not
        // matter.
        const bool endsWhole = !nameEndsInWord || after >= text.size() || !isWordCharacter(text.at(after));
        if (startsWhole && endsWhole) {
            text.replace(at, needle.size(), replacement);
            // Continues behind the inserted markup, so this call does not search its own
            // replacement.
            from = at + replacement.size();
            replaced = true;
        } else {
            // Moves on by one character only, so an occurrence that overlaps the rejected one can
            // still be found.
            from = at + 1;
        }
    }
    return replaced;
}

// Entries by descending key length; the stable sort keeps the map's order among keys of equal
// length. Longer names must go first because "@Ann" also stands whole at the start of "@Ann Lee"
// and would take it.
template<typename V>
std::vector<std::pair<QString, V>> longestFirst(const records::OrderedMap<QString, V> &map)
{
    std::vector<std::pair<QString, V>> entries(map.begin(), map.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    return entries;
}

// The character as %XX escapes of its UTF-8 bytes (also for characters URLs allow as they are).
QString percentEncoded(QChar c)
{
    // Takes a single UTF-16 unit, so a character outside the basic plane cannot be passed. The
    // callers here pass white space and ASCII signs.
    QString out;
    // In "%%1" the first percent sign stays and "%1" is filled in: ")" gives "%29", a no-break
    // space "%C2%A0". The cast to uchar keeps bytes above 0x7F from turning into huge numbers.
    for (const char byte : QString(c).toUtf8())
        out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

} // namespace

int MarkupBlock::lineCount() const
{
    return int(code.count(QLatin1Char('\n'))) + 1;
}

std::vector<MarkupBlock> parseMessageMarkup(const QString &text)
{
    std::vector<MarkupBlock> blocks;
    const auto addParagraph = [&blocks](const QString &part) {
        blocks.push_back(MarkupBlock{.kind = MarkupBlock::Kind::paragraph, .spans = parseInlineMarkup(part)});
    };
    qsizetype last = 0;
    auto matches = fencedRegExp().globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QString before = text.mid(last, match.capturedStart() - last).trimmed();
        if (!before.isEmpty())
            addParagraph(before);
        // A group that took no part in the match starts at -1. Testing the start, not the content,
        // picks the right group even for an empty fence.
        const QString block = (match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2)).trimmed();
        if (!block.isEmpty()) {
            CodeBlockParts parts = splitCodeLanguage(block);
            blocks.push_back(MarkupBlock{.kind = MarkupBlock::Kind::code,
                                         .language = std::move(parts.language),
                                         .code = std::move(parts.code)});
        }
        // Also moves on for a fence that was dropped as blank, so its markers do not show up in
        // the next paragraph.
        last = match.capturedEnd();
    }
    const QString rest = text.mid(last).trimmed();
    // Guarantees at least one block: an empty text, or one that holds only a blank fence, gives
    // one paragraph without spans.
    if (!rest.isEmpty() || blocks.empty())
        addParagraph(rest);
    return blocks;
}

// Walks the tokens from left to right and emits the text between them as plain spans. last is the
// end of what has been emitted so far.
std::vector<MarkupSpan> parseInlineMarkup(const QString &paragraph)
{
    std::vector<MarkupSpan> spans;
    qsizetype last = 0;
    auto matches = inlineRegExp().globalMatch(paragraph);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.capturedStart() > last)
            spans.push_back(plainSpan(paragraph.mid(last, match.capturedStart() - last)));
        last = match.capturedEnd();
        const QString token = match.captured(0);
        // Tokens that start with "[" can only be markdown links. The remaining kinds differ in
        // their first characters, and what matches no prefix is a bare link.
        if (const auto link = markdownLinkRegExp().match(token); link.hasMatch()) {
            spans.push_back(MarkupSpan{.kind = MarkupSpan::Kind::link, .text = link.captured(1), .url = link.captured(2)});
        } else if (token.startsWith(QLatin1Char('`'))) {
            spans.push_back(MarkupSpan{.kind = MarkupSpan::Kind::code, .text = token.mid(1, token.size() - 2)});
        } else if (token.startsWith(QLatin1String("**"))) {
            spans.push_back(MarkupSpan{.kind = MarkupSpan::Kind::bold, .text = token.mid(2, token.size() - 4)});
        } else if (token.startsWith(QLatin1String("@["))) {
            // The length drops the two opening characters and the closing bracket: "@[u1]" has 5
            // characters, and the 2 from index 2 are "u1".
            spans.push_back(MarkupSpan{.kind = MarkupSpan::Kind::mention, .memberId = token.mid(2, token.size() - 3)});
        } else if (token.startsWith(QLatin1String("#["))) {
            // The expression admits exactly one colon with text on both sides, so neither id can
            // be empty here.
            const QString inside = token.mid(2, token.size() - 3);
            const qsizetype colon = inside.indexOf(QLatin1Char(':'));
            spans.push_back(MarkupSpan{.kind = MarkupSpan::Kind::task,
                                       .task = TaskRef{inside.left(colon), inside.mid(colon + 1)}});
        } else {
            addBareLink(spans, token);
        }
    }
    if (last < paragraph.size())
        spans.push_back(plainSpan(paragraph.mid(last)));
    return spans;
}

CodeBlockParts splitCodeLanguage(const QString &block)
{
    const qsizetype lineBreak = block.indexOf(QLatin1Char('\n'));
    if (lineBreak < 0)
        return {std::nullopt, block.trimmed()};
    const QString first = block.left(lineBreak).trimmed();
    // The first line is judged by its shape, not against a list of languages: "c++" passes, "int
    // x;" does not because of the blank and the semicolon.
    if (!first.isEmpty() && first.size() <= 16 && languageRegExp().match(first).hasMatch())
        return {first, block.mid(lineBreak + 1).trimmed()};
    return {std::nullopt, block.trimmed()};
}

std::optional<TaskRef> taskRefFromUrl(const QString &url)
{
    const auto match = taskLinkRegExp().match(url.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QString projectId = match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(3);
    const QString taskId = match.capturedStart(2) >= 0 ? match.captured(2) : match.captured(4);
    // For ".../project/p1/task" the optional "task/" cannot match, and the word "task" itself
    // lands in the task group. That address names no task.
    if (projectId.isEmpty() || taskId.isEmpty() || taskId == QLatin1String("task"))
        return std::nullopt;
    return TaskRef{projectId, taskId};
}

// Builds the new expression at once, inside the lock, so the next taskRefFromUrl call already uses
// the new hosts.
void setWebApplicationHosts(const QStringList &hosts)
{
    TaskLinkPattern &pattern = taskLinkPattern();
    std::lock_guard lock(pattern.mutex);
    pattern.hosts = hosts.isEmpty() ? defaultWebApplicationHosts() : hosts;
    pattern.regExp = buildTaskLinkRegExp(pattern.hosts);
}

namespace {

// Copies the text between matches and puts the answer of with in place of each match. The answers
// are not searched again.
QString replaceAllMatches(const QString &input, const QRegularExpression &re,
                          const std::function<QString(const QRegularExpressionMatch &)> &with)
{
    QString out;
    qsizetype last = 0;
    auto matches = re.globalMatch(input);
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += QStringView(input).mid(last, match.capturedStart() - last);
        out += with(match);
        last = match.capturedEnd();
    }
    out += QStringView(input).mid(last);
    return out;
}

// Mentions and task references named by the resolvers; those without a name become the
// fallback's answer.
QString nameMentions(const QString &text, const MemberNameResolver &resolveMemberName,
                     const TaskTitleResolver &resolveTaskTitle,
                     const std::function<QString(const QRegularExpressionMatch &)> &unnamedMember,
                     const std::function<QString(const QRegularExpressionMatch &)> &unnamedTask)
{
    const QString out = replaceAllMatches(text, mentionRegExp(), [&](const QRegularExpressionMatch &m) {
        // Calling an empty std::function throws, so a missing resolver counts as "no name known".
        // The same holds for the task resolver, which callers may leave out.
        const std::optional<QString> name = resolveMemberName ? resolveMemberName(m.captured(1)) : std::nullopt;
        return name ? QLatin1Char('@') + *name : unnamedMember(m);
    });
    return replaceAllMatches(out, taskMentionRegExp(), [&](const QRegularExpressionMatch &m) {
        const std::optional<QString> title =
            resolveTaskTitle ? resolveTaskTitle(m.captured(1), m.captured(2)) : std::nullopt;
        return title ? QLatin1Char('#') + *title : unnamedTask(m);
    });
}

} // namespace

QString markupPlainText(const QString &text, const MemberNameResolver &resolveMemberName,
                        const TaskTitleResolver &resolveTaskTitle)
{
    const QString named = nameMentions(
        text, resolveMemberName, resolveTaskTitle, [](const auto &) { return QStringLiteral("@someone"); },
        [](const auto &) { return QStringLiteral("#task"); });
    // Runs after the mentions are named, and keeps group 1, the label, of each link.
    return replaceAllMatches(named, plainLinkRegExp(), [](const QRegularExpressionMatch &m) { return m.captured(1); });
}

QString markupEditText(const QString &text, const MemberNameResolver &resolveMemberName,
                       const TaskTitleResolver &resolveTaskTitle)
{
    // The whole match goes back in, so a mention that cannot be named survives the edit as markup.
    const auto asWritten = [](const QRegularExpressionMatch &m) { return m.captured(0); };
    return nameMentions(text, resolveMemberName, resolveTaskTitle, asWritten, asWritten);
}

std::optional<QUrl> linkTarget(const QString &address)
{
    QString text = address.trimmed();
    // Without a scheme the address would parse as a relative path, not as a host.
    if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        text.prepend(QStringLiteral("https://"));
    // Strict mode turns down a malformed address, where the tolerant mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (isWebAddress(url))
        return url;
    if (url.scheme().toLower() == QLatin1String("mailto") && !url.path().isEmpty())
        return url;
    return std::nullopt;
}

QString linkMarkup(const QString &label, const QString &address)
{
    // The address: white space, "<" and the parentheses that would not read back encoded.
    QString written;
    // White space would end the address in either link form, and "<" would end a bare link.
    for (const QChar c : address) {
        if (c.isSpace() || c == QLatin1Char('<'))
            written += percentEncoded(c);
        else
            written += c;
    }
    // Finds innermost pairs only, since the address pattern accepts no nesting. In "a((b))" the
    // inner pair is kept and the last ")" is encoded, giving "a((b)%29".
    static const QRegularExpression pair(QStringLiteral("\\([^()]*\\)"));
    QList<bool> keep(written.size(), false);
    auto pairs = pair.globalMatch(written);
    while (pairs.hasNext()) {
        const auto match = pairs.next();
        keep[match.capturedStart()] = true;
        keep[match.capturedEnd() - 1] = true;
    }
    QString safe;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QChar c = written.at(i);
        // Only ")" needs encoding; a lone "(" reads as an ordinary address character.
        safe += c == QLatin1Char(')') && !keep.at(i) ? percentEncoded(c) : QString(c);
    }

    QString text = label.trimmed();
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char(']'), QLatin1Char(')'));
    if (!text.isEmpty())
        return QLatin1Char('[') + text + QStringLiteral("](") + safe + QLatin1Char(')');
    // Alone, the address is a bare link: its last character must not be one a bare link
    // leaves out.
    while (!safe.isEmpty() && bareLinkEnd(safe) < safe.size()) {
        const QChar lastChar = safe.back();
        safe.chop(1);
        safe += percentEncoded(lastChar);
    }
    return safe;
}

QString normalizeLinkAddress(const QString &address)
{
    const QString text = address.trimmed();
    const auto match = linkSchemeRegExp().match(text);
    if (match.hasMatch() && match.captured(0).endsWith(QLatin1String("//"))) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        return text.left(colon).toLower() + text.mid(colon);
    }
    return QStringLiteral("https://") + text;
}

TokenizedText tokenizeMentions(const QString &text, const records::OrderedMap<QString, QString> &memberLabels,
                               const records::OrderedMap<QString, TaskMention> &taskTitles)
{
    TokenizedText result{text, {}, {}};
    // With labels "Ann" (u1) and "Ann Lee" (u2), "@Ann Lee, @Ann" becomes "@[u2], @[u1]". The
    // mentions are recorded in this order, longest label first, not in the order of the text.
    for (const auto &[label, uid] : longestFirst(memberLabels)) {
        if (label.isEmpty())
            continue;
        if (replaceWhole(result.text, QStringLiteral("@"), label, QStringLiteral("@[") + uid + QLatin1Char(']')))
            result.mentions.push_back(MessageMention{uid, label});
    }
    for (const auto &[title, mention] : longestFirst(taskTitles)) {
        if (title.isEmpty())
            continue;
        const QString markup = QStringLiteral("#[") + mention.projectId + QLatin1Char(':') + mention.taskId + QLatin1Char(']');
        if (replaceWhole(result.text, QStringLiteral("#"), title, markup))
            result.taskMentions.push_back(mention);
    }
    return result;
}

} // namespace veltrana
