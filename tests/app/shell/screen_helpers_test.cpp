// The screen helpers that do not navigate:
// synthetic senders, how a member is named, open blockers and the texts of failed connection
// authorisations.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/errors/veltrana_exception.h"
#include "app/shell/helpers/screen_helpers.h"
#include "app/stores/task_dependencies.h"
#include "backend/common/errors.h"
#endif

#include <QTest>
#include <QTimeZone>

namespace veltrana {

namespace {

QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()).addSecs(minute * 60);
}

Conversation conversation(const QString &id, int created, std::optional<int> lastMessage = std::nullopt,
                          ConversationType type = ConversationType::channel)
{
    Conversation c;
    c.id = id;
    c.type = type;
    c.name = id;
    c.createdAt = at(created);
    if (lastMessage)
        c.lastMessageAt = at(*lastMessage);
    return c;
}

} // namespace

class ScreenHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void syntheticSenders()
    {
        QVERIFY(VeltranaAiBot::isBot(QStringLiteral("veltrana_bot")));
        QVERIFY(!VeltranaAiBot::isBot(QStringLiteral("veltrana_bot2")));
        QVERIFY(VeltranaAiBot::isWebhookSender(QStringLiteral("webhook:abc")));
        QVERIFY(VeltranaAiBot::isSyntheticSender(QStringLiteral("webhook:")));
        QVERIFY(!VeltranaAiBot::isSyntheticSender(QStringLiteral("u1")));
        QCOMPARE(VeltranaAiBot::displayNameFor(QStringLiteral("veltrana_bot"), QStringLiteral("x")),
                 std::optional(QStringLiteral("Veltrana AI")));
        QCOMPARE(VeltranaAiBot::displayNameFor(QStringLiteral("webhook:1"), QStringLiteral("  CI bot ")),
                 std::optional(QStringLiteral("CI bot")));
        QCOMPARE(VeltranaAiBot::displayNameFor(QStringLiteral("webhook:1"), QStringLiteral("   ")),
                 std::optional(QStringLiteral("Integration")));
        QCOMPARE(VeltranaAiBot::displayNameFor(QStringLiteral("webhook:1")), std::optional(QStringLiteral("Integration")));
        QCOMPARE(VeltranaAiBot::displayNameFor(QStringLiteral("u1"), QStringLiteral("Ana")), std::nullopt);
    }

    // Ann as her message's sender and as the title of Bea's direct message with her: the name
    // she set in the workspace, else the one stored with the message or conversation, and her
    // e-mail only when neither exists.
    void aMemberIsNamedByTheSetNameThenTheStoredOneThenTheEmail_data()
    {
        QTest::addColumn<bool>("member");
        QTest::addColumn<QString>("displayName"); // "-" for none
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("title");
        QTest::newRow("renamed") << true << "Ann Ito" << "Ann" << "Ann Ito" << "Ann Ito";
        QTest::newRow("set name trimmed") << true << "  Ann Ito " << "Ann" << "Ann Ito" << "Ann Ito";
        QTest::newRow("no set name") << true << "-" << "Ann" << "Ann" << "Ann";
        QTest::newRow("a blank set name") << true << "   " << "Ann" << "Ann" << "Ann";
        QTest::newRow("nothing but the e-mail") << true << "-" << "" << "ann@example.com" << "ann@example.com";
        QTest::newRow("gone from the workspace") << false << "-" << "Ann" << "Ann" << "Ann";
        QTest::newRow("gone and unnamed") << false << "-" << "" << "Someone" << "";
    }
    void aMemberIsNamedByTheSetNameThenTheStoredOneThenTheEmail()
    {
        QFETCH(bool, member);
        QFETCH(QString, displayName);
        QFETCH(QString, stored);
        QFETCH(QString, sender);
        QFETCH(QString, title);
        const QString ann = QStringLiteral("ann");
        const QString bea = QStringLiteral("bea");
        Workspace workspace;
        if (member) {
            WorkspaceMember entry;
            entry.uid = ann;
            entry.email = QStringLiteral("ann@example.com");
            if (displayName != QLatin1String("-"))
                entry.displayName = displayName;
            workspace.members.set(ann, entry);
        }
        Message message;
        message.senderId = ann;
        if (!stored.isEmpty())
            message.senderName = stored;
        QCOMPARE(messageSenderLabel(message, workspace.members), sender);
        QCOMPARE(messageSenderLabel(message, std::optional<Workspace>(workspace)), sender);

        Conversation direct = conversation(QStringLiteral("dm"), 0, std::nullopt, ConversationType::directMessage);
        direct.memberIds = {bea, ann};
        direct.memberNames.set(bea, QStringLiteral("Bea"));
        direct.memberNames.set(ann, stored);
        QCOMPARE(conversationTitleFor(direct, bea, std::optional<Workspace>(workspace)), title);
        // Channels keep their own names.
        QCOMPARE(conversationTitleFor(conversation(QStringLiteral("general"), 0), bea, workspace.members),
                 QStringLiteral("general"));
    }

    void openBlockersLeaveOutDoneAndUnknownTasks()
    {
        std::map<QString, ProjectTask> board;
        const auto add = [&](const QString &id, QStringList blockedBy, bool done) {
            ProjectTask task;
            task.id = id;
            task.blockedByIds = blockedBy;
            if (done)
                task.completedAt = at(1);
            board[id] = task;
        };
        add("t", {"a", "gone", "b", "c"}, false);
        add("a", {}, false);
        add("b", {}, true);
        add("c", {"t"}, false);
        const TaskLookup lookup = [&](const QString &id) -> std::optional<ProjectTask> {
            const auto found = board.find(id);
            return found == board.end() ? std::nullopt : std::optional(found->second);
        };
        QStringList open;
        for (const ProjectTask &task : openBlockersOf(board["t"], lookup))
            open << task.id;
        QCOMPARE(open, (QStringList{"a", "c"}));
        QVERIFY(wouldCreateBlockerCycle(QStringLiteral("t"), lookup, QStringLiteral("t")));
        QVERIFY(wouldCreateBlockerCycle(QStringLiteral("c"), lookup, QStringLiteral("t")));
        QVERIFY(!wouldCreateBlockerCycle(QStringLiteral("a"), lookup, QStringLiteral("t")));
        QVERIFY(!wouldCreateBlockerCycle(QStringLiteral("gone"), lookup, QStringLiteral("t")));
    }

    void connectionErrorTexts_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("offline") << 0 << "You appear to be offline. Check your connection and try again.";
        QTest::newRow("timed out") << 1 << "That took too long. Please try again.";
        QTest::newRow("session") << 2 << "Your session has expired. Sign in again to continue.";
        QTest::newRow("spoofed") << 3
                                 << "This application asked to be sent to an address it has not registered with "
                                    "Veltrana. Do not continue — this is what a spoofed connection link looks like.";
        QTest::newRow("too many") << 4 << "Too many attempts. Wait a moment and try again.";
        QTest::newRow("unknown application")
            << 5
            << "Veltrana does not recognise this application. Only continue from a connection link an application "
               "you trust generated for you.";
        QTest::newRow("malformed link") << 6
                                        << "This connection link is malformed. Ask the application to start the "
                                           "connection again.";
        QTest::newRow("not a member") << 7 << "You are not a member of the workspaces this application asked for.";
        QTest::newRow("another functional code") << 8 << "fallback";
        QTest::newRow("server error") << 9 << "fallback";
        QTest::newRow("anything else") << 10 << "fallback";
        QTest::newRow("the source's code") << 11 << "This connection link is malformed. Ask the application to start "
                                                    "the connection again.";
    }

    void connectionErrorTexts()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        using backend::BackendError;
        using backend::ErrorCode;
        const auto functional = [](const char *code) {
            return std::make_exception_ptr(VeltranaException("Failed", std::string(code)));
        };
        const std::vector<std::exception_ptr> errors = {
            std::make_exception_ptr(BackendError(ErrorCode::Unavailable, "down")),
            std::make_exception_ptr(BackendError(ErrorCode::DeadlineExceeded, "slow")),
            std::make_exception_ptr(BackendError(ErrorCode::Unauthenticated, "expired")),
            std::make_exception_ptr(BackendError(ErrorCode::PermissionDenied, "redirect")),
            std::make_exception_ptr(BackendError(ErrorCode::ResourceExhausted, "slow down")),
            std::make_exception_ptr(BackendError(ErrorCode::NotFound, "no client")),
            std::make_exception_ptr(BackendError(ErrorCode::InvalidArgument, "bad link")),
            functional("permission-denied"),
            functional("failed-precondition"),
            std::make_exception_ptr(BackendError(ErrorCode::Internal, "boom")),
            std::make_exception_ptr(std::runtime_error("odd")),
            std::make_exception_ptr(VeltranaException(
                "Failed", std::nullopt,
                ErrorSource(std::make_exception_ptr(BackendError(ErrorCode::InvalidArgument, "bad link"))))),
        };
        QCOMPARE(resolveMcpErrorMessage(errors[std::size_t(which)], QStringLiteral("fallback")), text);
    }
};

VELTRANA_WIDGET_TEST(ScreenHelpersTest);

} // namespace veltrana

#include "screen_helpers_test.moc"
