#pragma once

// The markup of message texts and task comments: plain text with a few elements embedded,
// nothing escaped.
//
//   code fence      ```block``` or '''block''' (may span lines; the first line of the
//                   block may name a language)
//   markdown link   [label](address), the address starting with http://, https:// or www.
//   inline code     `code`
//   bold            **text**
//   member mention  @[memberId]
//   task reference  #[projectId:taskId]
//   bare link       http://, https:// or www. up to the next white space or "<"
//
// A text splits into blocks at its code fences; the text between fences is split into
// inline spans, the first element that matches at a position winning in the order above
// (markdown link, inline code, bold, mention, task reference, bare link); elements never
// nest (a mention inside bold text stays literal text of the bold span).
//
// Link schemes and "www." are matched in any letter case, and an address may hold
// parentheses: a markdown link's address may contain balanced pairs ("...wiki/Foo_(bar)"),
// and a bare link keeps a closing ")" that closes a "(" of its own. linkMarkup() writes a
// link so that it reads back as the same label and address.
//
// Composers write mentions with tokenizeMentions(): a remembered name is replaced only
// where it stands as a whole name, so "@Ann" never rewrites "@Anna".
//
// Pure functions; any thread.

#include "app/core/records/ordered_map.h"
#include "app/data/models/message.h"
#include "app/data/models/message_file.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace veltrana {

// Gives a member's display name, or none when the id is not known.
using MemberNameResolver = std::function<std::optional<QString>(const QString &memberId)>;
// Gives a task's title, or none when it is not known.
using TaskTitleResolver = std::function<std::optional<QString>(const QString &projectId, const QString &taskId)>;

struct TaskRef
{
    QString projectId;
    QString taskId;
    bool operator==(const TaskRef &) const = default;
};

struct MarkupSpan
{
    enum class Kind {
        text,    // text: plain text
        link,    // text: what is shown (a label, or the address as typed); url: the address
        code,    // text: the code without its backticks
        bold,    // text: without the asterisks
        mention, // memberId
        task,    // task: the reference (from #[p:t] or a link to a task page)
    };
    Kind kind = Kind::text;
    QString text{};
    QString url{};
    QString memberId{};
    TaskRef task{};

    bool operator==(const MarkupSpan &) const = default;
};

struct MarkupBlock
{
    enum class Kind { paragraph, code };
    Kind kind = Kind::paragraph;
    std::vector<MarkupSpan> spans{}; // paragraph
    std::optional<QString> language{}; // code
    QString code{};                    // code

    // The number of lines of the code (line breaks plus one).
    int lineCount() const;

    bool operator==(const MarkupBlock &) const = default;
};

// The blocks of a text: paragraphs of the (trimmed) text around code fences and the code
// cards of fences that hold more than white space. A text without fences is one trimmed
// paragraph; an empty text gives one empty paragraph.
std::vector<MarkupBlock> parseMessageMarkup(const QString &text);

// The inline spans of one paragraph (no fences).
std::vector<MarkupSpan> parseInlineMarkup(const QString &paragraph);

// A fenced block split into its language and code: the first line names the language when
// the block has more lines and that line, trimmed, is 1 to 16 characters of
// [a-zA-Z0-9+#.-]; the code is the rest, trimmed (else the whole block, trimmed).
struct CodeBlockParts
{
    std::optional<QString> language;
    QString code;
    bool operator==(const CodeBlockParts &) const = default;
};
CodeBlockParts splitCodeLanguage(const QString &block);

// The task a link to a task page of the web application points at ("…/project/P/T",
// "…/project/P/task/T" or "…/task/P/T", with or without scheme, "www.", a trailing "/",
// a query or a fragment; any letter case), or none.
std::optional<TaskRef> taskRefFromUrl(const QString &url);

// For tests and deployments: replaces the host names of the web application whose task
// links become task pills (empty: the defaults).
void setWebApplicationHosts(const QStringList &hosts);

// Readable text: mentions become "@" + name (or "@someone"), task references "#" + title
// (or "#task"), markdown links their label; everything else stays as it is.
QString markupPlainText(const QString &text, const MemberNameResolver &resolveMemberName,
                        const TaskTitleResolver &resolveTaskTitle = {});

// The text a composer shows to edit a stored text: mentions become "@" + name and task
// references "#" + title, as in markupPlainText, but links stay exactly as written (a
// markdown link keeps its address), and a mention or task reference without a name stays
// in its markup, so that saving the edit unchanged loses neither addresses nor mentions.
QString markupEditText(const QString &text, const MemberNameResolver &resolveMemberName,
                       const TaskTitleResolver &resolveTaskTitle = {});

// Where a link of the markup leads when opened: "www." addresses get "https://" in front;
// only http and https addresses with a host (or mailto addresses) give a URL.
std::optional<QUrl> linkTarget(const QString &address);

// A link as the link dialog writes it: the address alone for an empty label (trimmed),
// else "[label](address)". Line breaks in the label become blanks and "]" becomes ")"
// (neither can stand in a label); white space and unbalanced parentheses of the address
// are percent-encoded, so the link reads back with the same label and address.
QString linkMarkup(const QString &label, const QString &address);

// An address as typed into the link dialog: trimmed; one starting with http:// or
// https:// in any letter case keeps it (the scheme written in lower case); anything else
// gets "https://" in front.
QString normalizeLinkAddress(const QString &address);

// What a composer sends: the text with its remembered mentions written as markup.
struct TokenizedText
{
    QString text;
    std::vector<MessageMention> mentions;
    std::vector<TaskMention> taskMentions;
};

// Replaces "@" + label with "@[uid]" for every remembered member label, and "#" + title
// with "#[projectId:taskId]" for every remembered task title, longest first, wherever the
// name stands whole: not preceded by a letter or digit, and not followed by a letter,
// digit or "_" when the name ends in one. A label that no longer occurs gives no mention.
TokenizedText tokenizeMentions(const QString &text, const records::OrderedMap<QString, QString> &memberLabels,
                               const records::OrderedMap<QString, TaskMention> &taskTitles);

} // namespace veltrana
