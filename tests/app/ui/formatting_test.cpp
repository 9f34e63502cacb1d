// What people read: the one-line text of a message, with the names and titles of the stores
// or of none.

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/format/formatting.h"

#include <QTest>

namespace veltrana {

namespace {

std::optional<QString> rosterName(const QString &id)
{
    if (id == QLatin1String("u1"))
        return QStringLiteral("Ann");
    if (id == QLatin1String("u2"))
        return QStringLiteral("  Bea Cruz ");
    return std::nullopt;
}

std::optional<QString> boardTitle(const QString &projectId, const QString &taskId)
{
    if (projectId == QLatin1String("p") && taskId == QLatin1String("t"))
        return QStringLiteral("Fix the door");
    return std::nullopt;
}

} // namespace

class FormattingTest : public QObject
{
    Q_OBJECT

private slots:
    void messageLineReadsAsWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("resolvers");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "Morning all" << true << "Morning all";
        QTest::newRow("mention by name") << "Hi @[u1]!" << true << "Hi @Ann!";
        QTest::newRow("name trimmed") << "cc @[u2]" << true << "cc @Bea Cruz";
        QTest::newRow("unknown member") << "Hi @[ghost]" << true << "Hi @someone";
        QTest::newRow("no resolvers") << "Hi @[u1] on #[p:t]" << false << "Hi @someone on task";
        QTest::newRow("task by title") << "See #[p:t] today" << true << "See Fix the door today";
        QTest::newRow("unknown task") << "See #[p:x]" << true << "See task";
        QTest::newRow("bold markers dropped") << "**Ship** it" << true << "Ship it";
        QTest::newRow("inline code") << "run `make` now" << true << "run make now";
        QTest::newRow("markdown link") << "read [the guide](https://x.com/g)" << true << "read the guide";
        QTest::newRow("bare link as typed") << "at www.x.com." << true << "at www.x.com.";
        QTest::newRow("task link") << "https://app.veltrana.com/project/p/t" << true << "Fix the door";
        QTest::newRow("fence") << "look:\n```js\nlet a = 1;\nlet b = 2;\n```\nok" << true
                               << "look: let a = 1; let b = 2; ok";
        QTest::newRow("lines joined") << "one\n\n  two\tthree " << true << "one two three";
        QTest::newRow("lone markers stay") << "2 ** 3 and @[ and #[" << true << "2 ** 3 and @[ and #[";
        QTest::newRow("a mention inside bold stays as drawn") << "**hey @[u1]**" << true << "hey @[u1]";
        QTest::newRow("preview of a file") << QString::fromUtf8("📎 report.pdf") << true
                                           << QString::fromUtf8("📎 report.pdf");
        QTest::newRow("empty") << "" << true << "";
    }

    void messageLineReadsAsWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, resolvers);
        QFETCH(QString, line);
        const QString read = resolvers ? messageLine(text, rosterName, boardTitle) : messageLine(text, {}, {});
        QCOMPARE(read, line);
    }

    void membersAreNamedFromTheWorkspace()
    {
        Workspace workspace;
        WorkspaceMember ann;
        ann.uid = QStringLiteral("u1");
        ann.displayName = QStringLiteral("Ann Reyes");
        WorkspaceMember bea;
        bea.uid = QStringLiteral("u2");
        bea.email = QStringLiteral("bea@example.com");
        workspace.members.set(ann.uid, ann);
        workspace.members.set(bea.uid, bea);
        const MemberNameResolver names = memberNamesOf(std::optional<Workspace>(workspace));
        QCOMPARE(messageLine(QStringLiteral("@[u1] and @[u2] and @[u3]"), names),
                 QStringLiteral("@Ann Reyes and @bea@example.com and @someone"));
        QCOMPARE(messageLine(QStringLiteral("@[u1]"), memberNamesOf(std::optional<Workspace>())),
                 QStringLiteral("@someone"));
        QCOMPARE(messageLine(QStringLiteral("#[p:t]"), names, taskTitlesOf(nullptr)), QStringLiteral("task"));
    }
};

VELTRANA_WIDGET_TEST(FormattingTest);

} // namespace veltrana

#include "formatting_test.moc"
