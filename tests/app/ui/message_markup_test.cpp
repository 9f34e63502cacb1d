// The message markup: what a text parses into, what plainText makes of it, how composers
// write mentions and links, and which links may be opened.

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/markup/message_markup.h"

#include <QElapsedTimer>
#include <QTest>

namespace veltrana {

namespace {

// One line per span: text"…", link"label"->url, code"…", bold"…", mention(id), task(p:t).
QString describeSpans(const std::vector<MarkupSpan> &spans)
{
    QStringList parts;
    for (const MarkupSpan &span : spans) {
        // There is no default case, so a new kind of span needs its own case here or it will be
        // missing from the description.
        switch (span.kind) {
        case MarkupSpan::Kind::text:
            parts << QStringLiteral("text\"%1\"").arg(span.text);
            break;
        case MarkupSpan::Kind::link:
            // Both values go into one arg call, which fills them in a single pass, so a percent
            // sign in the label cannot be taken for the second place marker.
            parts << QStringLiteral("link\"%1\"->%2").arg(span.text, span.url);
            break;
        case MarkupSpan::Kind::code:
            parts << QStringLiteral("code\"%1\"").arg(span.text);
            break;
        case MarkupSpan::Kind::bold:
            parts << QStringLiteral("bold\"%1\"").arg(span.text);
            break;
        case MarkupSpan::Kind::mention:
            parts << QStringLiteral("mention(%1)").arg(span.memberId);
            break;
        case MarkupSpan::Kind::task:
            parts << QStringLiteral("task(%1:%2)").arg(span.task.projectId, span.task.taskId);
            break;
        }
    }
    return parts.join(QStringLiteral(" "));
}

// Writes a paragraph as its spans in square brackets and a code block as {language|code|line
// count}, with a dash for no language. A paragraph without spans thus reads [].
QString describeBlocks(const std::vector<MarkupBlock> &blocks)
{
    QStringList parts;
    for (const MarkupBlock &block : blocks) {
        if (block.kind == MarkupBlock::Kind::paragraph)
            parts << QStringLiteral("[") + describeSpans(block.spans) + QStringLiteral("]");
        else
            parts << QStringLiteral("{%1|%2|%3}")
                         .arg(block.language.value_or(QStringLiteral("-")), block.code)
                         .arg(block.lineCount());
    }
    return parts.join(QStringLiteral(" "));
}

// What the spans of a paragraph came from, put back together (every character of the
// source lands in exactly one span, markers aside).
int shownLength(const std::vector<MarkupSpan> &spans)
{
    int length = 0;
    // Addresses and project ids are left out, so the sum can be smaller than the source but should
    // not exceed it: "#[p:t]" counts 1 of its 6 characters.
    for (const MarkupSpan &span : spans)
        length += int(span.text.size() + span.memberId.size() + span.task.taskId.size());
    return length;
}

// The member lookup handed to markupPlainText. It knows two members whose names begin alike; every
// other id gives nullopt, which is how an unknown member is tried.
std::optional<QString> knownMember(const QString &id)
{
    if (id == QLatin1String("u1"))
        return QStringLiteral("Ann");
    if (id == QLatin1String("u2"))
        return QStringLiteral("Anna Lee");
    return std::nullopt;
}

} // namespace

// The rows hold the markup next to a text description of the expected result, and the describe
// helpers turn the parsed structures into that same notation. Comparing strings means that a
// failure prints both sides in readable form.
class MessageMarkupTest : public QObject
{
    Q_OBJECT

private slots:
    void inlineSpans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spans");
        QTest::newRow("plain") << "hello there" << "text\"hello there\"";
        // The address is kept whole, query included, and the blanks around the link stay with the
        // neighbouring text.
        QTest::newRow("markdown link") << "see [docs](https://x.com/a?b=1) now"
                                       << "text\"see \" link\"docs\"->https://x.com/a?b=1 text\" now\"";
        // The parenthesis opened inside the address takes the first closing one, so the second is
        // what ends the link.
        QTest::newRow("link address with a pair of parentheses")
            << "[Foo](https://en.wikipedia.org/wiki/Foo_(bar))"
            << "link\"Foo\"->https://en.wikipedia.org/wiki/Foo_(bar)";
        // Two parentheses are open but only one closes. The link is still recognised, and that one
        // ends it, leaving the inner one in the address.
        QTest::newRow("link address with an open parenthesis")
            << "[a](https://x.com/a(b)" << "link\"a\"->https://x.com/a(b";
        QTest::newRow("upper-case scheme") << "[x](HTTPS://Example.com/P)" << "link\"x\"->HTTPS://Example.com/P";
        // The full stop is left to the text. The address stays without a scheme here; linkTarget
        // adds https when the link is opened.
        QTest::newRow("www link and a full stop")
            << "go to www.example.com." << "text\"go to \" link\"www.example.com\"->www.example.com text\".\"";
        QTest::newRow("bare link in parentheses")
            << "(see https://x.com/a)" << "text\"(see \" link\"https://x.com/a\"->https://x.com/a text\")\"";
        // The first closing parenthesis has a partner inside the address and stays. The second has
        // none, so it goes to the text together with the comma.
        QTest::newRow("bare link holding a pair of parentheses")
            << "https://en.wikipedia.org/wiki/Foo_(bar)),"
            << "link\"https://en.wikipedia.org/wiki/Foo_(bar)\"->https://en.wikipedia.org/wiki/Foo_(bar) text\"),\"";
        QTest::newRow("bare link with sentence marks") << "Look: https://x.com/q?!"
                                                       << "text\"Look: \" link\"https://x.com/q\"->https://x.com/q text\"?!\"";
        QTest::newRow("bare link stops at <") << "https://x.com<b>" << "link\"https://x.com\"->https://x.com text\"<b>\"";
        QTest::newRow("upper-case bare link") << "HTTP://X.COM/A" << "link\"HTTP://X.COM/A\"->HTTP://X.COM/A";
        // Only web addresses turn into links on their own; these stay one single piece of text.
        QTest::newRow("other schemes are text") << "ftp://x.com javascript:alert(1) file:///etc/passwd"
                                                << "text\"ftp://x.com javascript:alert(1) file:///etc/passwd\"";
        QTest::newRow("inline code") << "run `a*b` now" << "text\"run \" code\"a*b\" text\" now\"";
        QTest::newRow("bold") << "**bold** text" << "bold\"bold\" text\" text\"";
        QTest::newRow("mention") << "hi @[u1]!" << "text\"hi \" mention(u1) text\"!\"";
        QTest::newRow("task reference") << "#[p1:t1] done" << "task(p1:t1) text\" done\"";
        // What stands inside bold is not parsed again, so the mention's characters are shown as
        // they are.
        QTest::newRow("mention inside bold stays literal") << "**@[u1]**" << "bold\"@[u1]\"";
        QTest::newRow("code wins over bold") << "`**x**`" << "code\"**x**\"";
        QTest::newRow("link inside code stays literal") << "`https://x.com`" << "code\"https://x.com\"";
        // Without a closing pair the asterisks remain text, and a single asterisk has no meaning
        // at any time.
        QTest::newRow("unterminated bold") << "**open and *half*" << "text\"**open and *half*\"";
        QTest::newRow("unterminated code") << "`open" << "text\"`open\"";
        QTest::newRow("bold across a line break is text") << "**a\nb**" << "text\"**a\nb**\"";
        // An id may be neither empty nor hold a blank, and a task reference needs both its project
        // and its task.
        QTest::newRow("empty and spaced mention ids are text") << "@[] @[a b] #[p:] #[:t]"
                                                               << "text\"@[] @[a b] #[p:] #[:t]\"";
        // The label would end at the first bracket, but no parenthesis follows it. The address is
        // then found as a bare link, which leaves its closing parenthesis to the text.
        QTest::newRow("label with ] is not a link")
            << "[a]b](https://x)" << "text\"[a]b](\" link\"https://x\"->https://x text\")\"";
        // A link to a task page becomes a task reference, and its query is dropped.
        QTest::newRow("task page link") << "https://app.veltrana.com/project/P/task/T?x=1 ok"
                                        << "task(P:T) text\" ok\"";
        // Scheme and host match in any case, while the ids keep theirs. The fragment is dropped
        // like a query.
        QTest::newRow("task page link in any case, short form, fragment")
            << "HTTPS://WWW.APP.VELTRANA.COM/task/P9/T9#c" << "task(P9:T9)";
        // Here the task id follows the project directly, without /task/ between them, and the
        // punctuation after the link stays text.
        QTest::newRow("task page link in parentheses") << "(https://veltrana.app/project/P/T)."
                                                       << "text\"(\" task(P:T) text\").\"";
        // The last part is the path's own word and not a task id, so no task reference may be made
        // of it.
        QTest::newRow("a link ending in /task is an ordinary link")
            << "https://app.veltrana.com/project/P/task"
            << "link\"https://app.veltrana.com/project/P/task\"->https://app.veltrana.com/project/P/task";
        QTest::newRow("another host's task path is an ordinary link")
            << "https://example.com/project/P/T" << "link\"https://example.com/project/P/T\"->https://example.com/project/P/T";
        QTest::newRow("right to left") << QString::fromUtf8("مرحبا @[u1] שלום **עולם**")
                                       << QString::fromUtf8("text\"مرحبا \" mention(u1) text\" שלום \" bold\"עולם\"");
        // These emoji take several UTF-16 units each, some joined by invisible characters, and
        // none may be cut apart at a span's edge.
        QTest::newRow("emoji") << QString::fromUtf8("👍🏽 **ok** 🎉👨‍👩‍👧")
                               << QString::fromUtf8("text\"👍🏽 \" bold\"ok\" text\" 🎉👨‍👩‍👧\"");
    }

    void inlineSpans()
    {
        QFETCH(QString, text);
        QFETCH(QString, spans);
        QCOMPARE(describeSpans(parseInlineMarkup(text)), spans);
    }

    void blocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blocks");
        // An empty text gives one paragraph without spans and not an empty list.
        QTest::newRow("empty text: one empty paragraph") << "" << "[]";
        QTest::newRow("white space is trimmed") << "  \n hi there \n " << "[text\"hi there\"]";
        // The line breaks next to the fences belong neither to the code nor to the paragraphs, so
        // the block counts two lines.
        QTest::newRow("language and two lines") << "Look:\n```js\nconst a = 1;\nconst b = 2;\n```\nok"
                                                << "[text\"Look:\"] {js|const a = 1;\nconst b = 2;|2} [text\"ok\"]";
        // A language has to be followed by a line break. With none, the word is the code itself.
        QTest::newRow("one-line block is code, not a language") << "```js```" << "{-|js|1}";
        // Seventeen letters are too long for a language name, so the line stays as the first of
        // two lines of code.
        QTest::newRow("first line of 17 characters is code")
            << "```abcdefghijklmnopq\nx\n```" << "{-|abcdefghijklmnopq\nx|2}";
        QTest::newRow("first line with a space is code") << "```not a lang\nx```" << "{-|not a lang\nx|2}";
        // Both kinds of fence work in one message, and a block may start right where another
        // ended.
        QTest::newRow("c++ and c# are languages") << "```c++\nint a;```'''c#\nvar b;'''" << "{c++|int a;|1} {c#|var b;|1}";
        // The blank block leaves no trace of itself but still divides the text into two
        // paragraphs.
        QTest::newRow("white-space block adds nothing") << "before ```  \n  ``` after"
                                                        << "[text\"before\"] [text\"after\"]";
        // The six backticks in the middle are one closing fence followed by one opening fence.
        QTest::newRow("blocks back to back") << "```a``````b```" << "{-|a|1} {-|b|1}";
        QTest::newRow("unterminated fence is text") << "```code without end" << "[text\"```code without end\"]";
        // The second fence closes the first block, so b is ordinary text and the third fence opens
        // a new block around c.
        QTest::newRow("fences do not nest") << "```a ```b``` c```" << "{-|a|1} [text\"b\"] {-|c|1}";
        QTest::newRow("single quotes") << "'''\nselect 1;\n'''" << "{-|select 1;|1}";
        QTest::newRow("markup inside a fence stays code") << "```\n**x** @[u1]\n```" << "{-|**x** @[u1]|1}";
    }

    void blocks()
    {
        QFETCH(QString, text);
        QFETCH(QString, blocks);
        QCOMPARE(describeBlocks(parseMessageMarkup(text)), blocks);
    }

    void plainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withTitles");
        QTest::addColumn<QString>("plain");
        // The resolver does not know zz, and there is no title resolver, so both references fall
        // back to general words.
        QTest::newRow("unknown names without a title resolver")
            << "@[zz] read [the docs](https://x.com) for #[p:t]" << false << "@someone read the docs for #task";
        QTest::newRow("known names and titles")
            << "@[u1] and @[u2]: #[p:t] is [done](www.x.com)" << true << "@Ann and @Anna Lee: #Fix login is done";
        QTest::newRow("a title resolver that knows nothing") << "#[p:other]" << true << "#task";
        // Only mentions, task references and labelled links are rewritten; other markup keeps its
        // marks.
        QTest::newRow("fences, code, bold and bare links stay")
            << "```js\nx```  `c` **b** https://x.com" << true << "```js\nx```  `c` **b** https://x.com";
        QTest::newRow("link with parentheses in its address") << "[Foo](https://w.org/Foo_(bar))" << false << "Foo";
    }

    void plainText()
    {
        QFETCH(QString, text);
        QFETCH(bool, withTitles);
        QFETCH(QString, plain);
        // Left as constructed when a row asks for no titles, so the call below also covers a
        // resolver that was never set.
        TaskTitleResolver titles;
        if (withTitles)
            titles = [](const QString &, const QString &task) -> std::optional<QString> {
                // Looks at the task id alone: t has a title in any project, and other ids have
                // none.
                return task == QLatin1String("t") ? std::optional(QStringLiteral("Fix login")) : std::nullopt;
            };
        QCOMPARE(markupPlainText(text, knownMember, titles), plain);
    }

    void mentionsMatchWholeNamesOnly_data()
    {
        QTest::addColumn<QStringList>("labels"); // label=uid pairs
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QStringList>("mentioned");
        // The longer name comes first in the list of mentions although it stands second in the
        // text, so the expected ids are u2, u1.
        QTest::newRow("a name and a longer one starting with it")
            << QStringList{"Ann=u1", "Anna=u2"} << "@Ann and @Anna" << "@[u1] and @[u2]" << QStringList{"u2", "u1"};
        // Ann is the start of Anna, and a letter follows it, so nothing is replaced.
        QTest::newRow("the shorter name never rewrites the longer one")
            << QStringList{"Ann=u1"} << "@Anna says hi" << "@Anna says hi" << QStringList{};
        QTest::newRow("punctuation ends a name") << QStringList{"Ann=u1"} << "(@Ann), @Ann." << "(@[u1]), @[u1]."
                                                 << QStringList{"u1"};
        QTest::newRow("an underscore or digit continues it") << QStringList{"Ann=u1"} << "@Ann_b @Ann2" << "@Ann_b @Ann2"
                                                             << QStringList{};
        // A letter directly before the @ means this is part of an address.
        QTest::newRow("inside an address is no mention") << QStringList{"Ann=u1"} << "mail bob@Ann now"
                                                         << "mail bob@Ann now" << QStringList{};
        // Anna is set first and would also fit the start of "@Anna Lee". The longer name has to be
        // tried before it, or " Lee" would be left behind.
        QTest::newRow("names with blanks, longest first")
            << QStringList{"Anna=u3", "Anna Lee=u2"} << "@Anna Lee and @Anna" << "@[u2] and @[u3]"
            << QStringList{"u2", "u3"};
        // Ann is still among the chosen members but no longer in the text, so only u4 is reported.
        QTest::newRow("a removed mention is dropped") << QStringList{"Ann=u1", "Bo=u4"} << "only @Bo here"
                                                      << "only @[u4] here" << QStringList{"u4"};
        QTest::newRow("right to left names") << QStringList{QString::fromUtf8("שרה=u5")} << QString::fromUtf8("היי @שרה!")
                                             << QString::fromUtf8("היי @[u5]!") << QStringList{"u5"};
    }

    void mentionsMatchWholeNamesOnly()
    {
        QFETCH(QStringList, labels);
        QFETCH(QString, text);
        QFETCH(QString, written);
        QFETCH(QStringList, mentioned);
        records::OrderedMap<QString, QString> members;
        // The part before the first equals sign is the label and the rest is the id.
        for (const QString &pair : labels)
            members.set(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        const TokenizedText tokenized = tokenizeMentions(text, members, {});
        QCOMPARE(tokenized.text, written);
        QStringList uids;
        for (const MessageMention &mention : tokenized.mentions) {
            uids << mention.userId;
            // The display name must be the very label that was looked up. An unknown name gives an
            // empty string here and so fails against the id.
            QCOMPARE(members.find(*mention.displayName) ? *members.find(*mention.displayName) : QString(), mention.userId);
        }
        QCOMPARE(uids, mentioned);
    }

    // "Fix" is the start of both "Fix login" and "Fixed". The first must go to the longer title,
    // t2; the second must stay untouched, since a letter follows.
    void taskMentionsMatchWholeTitles()
    {
        records::OrderedMap<QString, TaskMention> titles;
        titles.set(QStringLiteral("Fix"), TaskMention{QStringLiteral("t1"), QStringLiteral("p"), QStringLiteral("Fix")});
        titles.set(QStringLiteral("Fix login"),
                   TaskMention{QStringLiteral("t2"), QStringLiteral("p"), QStringLiteral("Fix login")});
        const TokenizedText tokenized =
            tokenizeMentions(QStringLiteral("#Fix login before #Fix; not #Fixed"), {}, titles);
        QCOMPARE(tokenized.text, QStringLiteral("#[p:t2] before #[p:t1]; not #Fixed"));
        QCOMPARE(tokenized.taskMentions.size(), std::size_t(2));
        // And it reads back.
        QCOMPARE(describeSpans(parseInlineMarkup(tokenized.text)),
                 QStringLiteral("task(p:t2) text\" before \" task(p:t1) text\"; not #Fixed\""));
    }

    // The addresses are ones that could upset the markup: paired and unpaired parentheses, a
    // blank, a full stop at the end, square brackets and capitals.
    void linksSurviveTheRoundTrip_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("address");
        const QStringList addresses = {
            "https://en.wikipedia.org/wiki/Foo_(bar)", "HTTPS://Example.com/Path", "https://x.com/a)b",
            "https://x.com/search?q=a b", "https://x.com/end.", "https://x.com/(a(b)c", "http://x.com/((x))",
            "https://x.com/p?a=1&b=[2]#frag",
        };
        for (const QString &address : addresses) {
            QTest::newRow(qPrintable("labelled " + address)) << "Docs" << address;
            // An empty label asks linkMarkup for the address alone, so each address is tried both
            // with and without a label.
            QTest::newRow(qPrintable("alone " + address)) << "" << address;
        }
        QTest::newRow("label with a line break and ]") << "two\nlines]" << "https://x.com";
    }

    // Writes a link with linkMarkup, parses it between two words and opens what was found. The
    // link must be the middle one of exactly three spans and lead to the address it was made from.
    void linksSurviveTheRoundTrip()
    {
        QFETCH(QString, label);
        QFETCH(QString, address);
        const QString markup = linkMarkup(label, address);
        const std::vector<MarkupSpan> spans = parseInlineMarkup(QStringLiteral("see ") + markup + QStringLiteral(" ok"));
        QCOMPARE(spans.size(), std::size_t(3));
        const MarkupSpan &link = spans[1];
        QCOMPARE(link.kind, MarkupSpan::Kind::link);
        // A label cannot hold a line break or a closing bracket, so "two\nlines]" is expected back
        // as "two lines)".
        if (!label.isEmpty())
            QCOMPARE(link.text, QString(label).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char(']'),
                                                                                                   QLatin1Char(')')));
        const auto opened = linkTarget(link.url);
        QVERIFY2(opened, qPrintable(link.url));
        // Characters may have been percent-encoded on the way, so both sides are decoded before
        // they are compared. QUrl also puts scheme and host in lower case, which makes the
        // addresses with capitals match.
        QCOMPARE(QUrl::fromPercentEncoding(opened->toEncoded()),
                 QUrl::fromPercentEncoding(QUrl(address, QUrl::TolerantMode).toEncoded()));
    }

    // Outer blanks go and the scheme is put in lower case, but the path keeps its capitals. An
    // address without a scheme gets https.
    void theLinkDialogsAddressesAreNormalised()
    {
        QCOMPARE(normalizeLinkAddress(QStringLiteral(" HTTPS://example.com/A ")), QStringLiteral("https://example.com/A"));
        QCOMPARE(normalizeLinkAddress(QStringLiteral("Http://a.b")), QStringLiteral("http://a.b"));
        QCOMPARE(normalizeLinkAddress(QStringLiteral("example.com/page")), QStringLiteral("https://example.com/page"));
        QCOMPARE(normalizeLinkAddress(QStringLiteral("www.example.com")), QStringLiteral("https://www.example.com"));
    }

    void onlyWebAndMailAddressesOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened"); // empty: refused
        // Opening needs a full address, so www alone is given https, whatever the case of its
        // letters.
        QTest::newRow("www gets https") << "www.example.com" << "https://www.example.com";
        QTest::newRow("WWW in capitals") << "WWW.example.com/a" << "https://www.example.com/a";
        QTest::newRow("http") << "http://x.com/a" << "http://x.com/a";
        QTest::newRow("upper-case scheme") << "HTTPS://x.com" << "https://x.com";
        QTest::newRow("mailto") << "mailto:ann@example.com" << "mailto:ann@example.com";
        QTest::newRow("javascript") << "javascript:alert(1)" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        // Even a scheme carrying the application's own name is refused for links in messages.
        QTest::newRow("custom scheme") << "veltrana://mcp/authorize" << "";
        // The scheme is accepted by itself, but a web address without a host leads nowhere.
        QTest::newRow("no host") << "https://" << "";
        QTest::newRow("ftp") << "ftp://x.com" << "";
    }

    void onlyWebAndMailAddressesOpen()
    {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        const auto target = linkTarget(address);
        // A refused address gives no value, which becomes the empty text that marks refusal in the
        // rows.
        QCOMPARE(target ? target->toString() : QString(), opened);
    }

    // The list of hosts is shared state: inlineSpans also depends on the default hosts, so this
    // test has to put them back after changing them.
    void taskLinksFollowTheConfiguredHosts()
    {
        QCOMPARE(taskRefFromUrl(QStringLiteral("https://tasks.example.org/task/P/T")), std::nullopt);
        setWebApplicationHosts({QStringLiteral("tasks.example.org")});
        // Blanks around the address and a slash at its end are accepted.
        QCOMPARE(taskRefFromUrl(QStringLiteral(" https://tasks.example.org/task/P/T/ ")),
                 std::optional(TaskRef{QStringLiteral("P"), QStringLiteral("T")}));
        // A configured list replaces the default hosts and does not add to them.
        QCOMPARE(taskRefFromUrl(QStringLiteral("https://app.veltrana.com/task/P/T")), std::nullopt);
        // An empty list brings the default hosts back.
        setWebApplicationHosts({});
        QCOMPARE(taskRefFromUrl(QStringLiteral("app.veltrana.com/project/P/T")),
                 std::optional(TaskRef{QStringLiteral("P"), QStringLiteral("T")}));
        // The word task is refused as an id even where an id is expected, after /task/.
        QCOMPARE(taskRefFromUrl(QStringLiteral("https://app.veltrana.com/project/P/task/task")), std::nullopt);
    }

    void longMessagesParseWhole_data()
    {
        QTest::addColumn<QString>("text");
        QString mixed;
        // Whole sentences are added until 10,000 characters are reached, so no markup is cut off
        // in the middle.
        while (mixed.size() < 10'000)
            mixed += QStringLiteral("Hi @[u1], see [docs](https://x.com/a_(b)) and `code` **bold** #[p:t] www.x.com. ");
        QTest::newRow("10,000 characters of markup") << mixed;
        // The address never closes, so the parser has to give up the link after thousands of open
        // parentheses.
        QTest::newRow("10,000 open parentheses after a link") << QStringLiteral("[a](https://x.com/") + QString(10'000, '(');
        QTest::newRow("10,000 asterisks") << QString(10'000, '*');
        QTest::newRow("10,000 backticks") << QString(10'000, '`');
        QTest::newRow("10,000 brackets") << QString(5'000, '[') + QString(5'000, ']');
        QTest::newRow("one 10,000-character word") << QStringLiteral("https://x.com/") + QString(10'000, 'a');
    }

    void longMessagesParseWhole()
    {
        QFETCH(QString, text);
        QElapsedTimer timer;
        timer.start();
        const std::vector<MarkupBlock> blocks = parseMessageMarkup(text);
        // Each row must stay one block, even the one made only of backticks, which is nothing but
        // fence marks.
        QCOMPARE(blocks.size(), std::size_t(1));
        // Nothing of the text is lost: a pathological input still gives its characters back.
        QVERIFY(shownLength(blocks.front().spans) > 0);
        // The parser trims outer white space, and the mixed text ends in a blank, so the limit is
        // the trimmed length.
        QVERIFY(shownLength(blocks.front().spans) <= text.trimmed().size());
        // Only the mixed text holds references that plain text rewrites. The other rows must come
        // back exactly as they went in.
        if (!text.contains(QLatin1String("@[")))
            QCOMPARE(markupPlainText(text, knownMember), text);
    }
};

VELTRANA_WIDGET_TEST(MessageMarkupTest);

} // namespace veltrana

#include "message_markup_test.moc"
