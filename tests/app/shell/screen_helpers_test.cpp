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

// Gives a fixed UTC time, the given number of minutes after nine, so at(1) is 09:01. Results do
// not depend on the clock or time zone of the machine.
QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()).addSecs(minute * 60);
}

} // namespace

class ScreenHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void openBlockersLeaveOutDoneAndUnknownTasks()
    {
        std::map<QString, ProjectTask> board;
        // A task counts as done when completedAt is set, so the flag decides whether it gets a
        // time.
        const auto add = [&](const QString &id, QStringList blockedBy, bool done) {
            ProjectTask task;
            task.id = id;
            task.blockedByIds = blockedBy;
            if (done)
                task.completedAt = at(1);
            board[id] = task;
        };
        // Task t names four blockers: a is open, b is done, c is open and gone is not on the
        // board. That leaves a and c, in the order in which t lists them.
        add("t", {"a", "gone", "b", "c"}, false);
        add("a", {}, false);
        add("b", {}, true);
        add("c", {"t"}, false);
        // Answers nullopt for an id that is not on the board. It searches with find because
        // operator[] would insert an empty task and make the unknown id look known.
        const TaskLookup lookup = [&](const QString &id) -> std::optional<ProjectTask> {
            const auto found = board.find(id);
            return found == board.end() ? std::nullopt : std::optional(found->second);
        };
        QStringList open;
        for (const ProjectTask &task : openBlockersOf(board["t"], lookup))
            open << task.id;
        QCOMPARE(open, (QStringList{"a", "c"}));
        // The search starts at the first id and follows blockedByIds towards the last one. A task
        // reaches itself, and c reaches t because it is blocked by it; a has no blockers and gone
        // has no task, so both end without a cycle.
        QVERIFY(wouldCreateBlockerCycle(QStringLiteral("t"), lookup, QStringLiteral("t")));
        QVERIFY(wouldCreateBlockerCycle(QStringLiteral("c"), lookup, QStringLiteral("t")));
        QVERIFY(!wouldCreateBlockerCycle(QStringLiteral("a"), lookup, QStringLiteral("t")));
        QVERIFY(!wouldCreateBlockerCycle(QStringLiteral("gone"), lookup, QStringLiteral("t")));
    }

    // The number in each row is an index into the errors list of the test function, so a new case
    // needs its row and its list entry at matching positions.
    void connectionErrorTexts_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("offline") << 0 << "You appear to be offline. Check your connection and try again.";
        QTest::newRow("timed out") << 1 << "That took too long. Please try again.";
        QTest::newRow("session") << 2 << "Your session has expired. Sign in again to continue.";
        // QtTest turns a streamed literal into a QString as UTF-8, which keeps the dash in this
        // text intact.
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
        // The same denial has two meanings: as a backend error it gives the warning about the
        // address, as the code of a VeltranaException it means missing membership.
        QTest::newRow("not a member") << 7 << "You are not a member of the workspaces this application asked for.";
        QTest::newRow("another functional code") << 8 << "fallback";
        QTest::newRow("server error") << 9 << "fallback";
        QTest::newRow("anything else") << 10 << "fallback";
        // This exception has no code of its own, so the text is chosen by the backend error it
        // wraps and equals that of the malformed link.
        QTest::newRow("the source's code") << 11 << "This connection link is malformed. Ask the application to start "
                                                    "the connection again.";
    }

    void connectionErrorTexts()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        using backend::BackendError;
        using backend::ErrorCode;
        // Builds an exception that carries its code as text, the form in which rows 7 and 8 expect
        // it.
        const auto functional = [](const char *code) {
            return std::make_exception_ptr(VeltranaException("Failed", std::string(code)));
        };
        // Held as exception_ptr, so that unrelated exception types fit in one list and keep their
        // full type until they are examined.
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
