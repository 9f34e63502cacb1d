// The whole program, as a user meets it: veltrana-backend on loopback over a data folder where
// veltrana-admin made a user and a workspace (with a channel and a project in it), and the real
// veltrana executable on an X display of its own (Xvfb), driven through its window with
// xdotool: the user signs in by typing e-mail and password, opens the channel and then the
// board from the search page (Control+K), and a picture of the window is taken at each stop
// (ImageMagick's import). It fails when the program ends before it is told to, when its log
// has a critical or fatal line or an uncaught error, or when a picture shows one colour only.
//
// The programs it needs come from scripts/install-deps; without Xvfb the test is skipped,
// except under CI (CI set), where that is a failure. The pictures stay in
// <build>/tests/program-smoke for a person to look at.

#include "tests/host/host_tests.h"

#ifndef Q_MOC_RUN
#include "tests/backend/client/remote/backend_process.h"
#include "tests/host/program_seed.h"
#endif

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

namespace {

constexpr const char *kSmokeEmail = test::ProgramSeed::kEmail;
constexpr const char *kSmokePassword = test::ProgramSeed::kPassword;
constexpr const char *kSmokeChannel = test::ProgramSeed::kChannel;
constexpr const char *kSmokeProject = test::ProgramSeed::kProject;

QString smokeTool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// A program run to its end: its exit code (-1 when it did not end in time) and its output.
struct SmokeToolRun
{
    int exitCode = -1;
    QByteArray output;
};

SmokeToolRun runSmokeTool(const QString &program, const QStringList &arguments, const QString &display,
                          int timeoutMs = 20000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return {-1, process.readAll()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// Xvfb on the first free display, which it names itself (-displayfd 1: on its standard output).
class SmokeDisplay
{
public:
    explicit SmokeDisplay(const QString &xvfb)
    {
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        QDeadlineTimer deadline(20000);
        QByteArray said;
        while (!deadline.hasExpired() && !said.contains('\n') && _process.state() != QProcess::NotRunning) {
            _process.waitForReadyRead(200);
            said += _process.readAllStandardOutput();
        }
        bool ok = false;
        const int number = said.trimmed().toInt(&ok);
        if (ok && said.contains('\n'))
            name = QStringLiteral(":%1").arg(number);
    }
    ~SmokeDisplay()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
        _process.waitForFinished(2000);
    }
    SmokeDisplay(const SmokeDisplay &) = delete;
    SmokeDisplay &operator=(const SmokeDisplay &) = delete;

    QByteArray errors() { return _process.readAllStandardError(); }

    QString name; // ":N"; empty when it did not start

private:
    QProcess _process;
};

// Distinct colours of a picture, counted up to `enough`.
int distinctColours(const QImage &image, int enough)
{
    QSet<QRgb> seen;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            seen.insert(line[x]);
            if (seen.size() >= enough)
                return int(seen.size());
        }
    }
    return int(seen.size());
}

// Where two pictures of the same size differ: how many pixels, and the box around them (empty
// when they are the same).
struct PictureChange
{
    qint64 pixels = 0;
    QRect box;
};

PictureChange pictureChange(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return {qint64(std::max(a.width(), b.width())) * std::max(a.height(), b.height()),
                QRect(QPoint(0, 0), a.size().expandedTo(b.size()))};
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    PictureChange change;
    int top = -1;
    int bottom = -1;
    int first = left.width();
    int last = -1;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            if (l[x] == r[x])
                continue;
            ++change.pixels;
            top = top < 0 ? y : top;
            bottom = y;
            first = std::min(first, x);
            last = std::max(last, x);
        }
    }
    if (change.pixels > 0)
        change.box = QRect(QPoint(first, top), QPoint(last, bottom));
    return change;
}

// The share of pixels (0 to 1) in which two pictures differ.
double changedShare(const QImage &a, const QImage &b)
{
    const qint64 all = qint64(std::max(a.width(), b.width())) * std::max(a.height(), b.height());
    return all == 0 ? 1.0 : double(pictureChange(a, b).pixels) / double(all);
}

// Whether two pictures show the same, but for the blinking caret of the field with the keyboard:
// a change no wider than a caret and no taller than a line of text counts as none.
bool sameButForTheCaret(const QImage &a, const QImage &b)
{
    if (a.isNull() || b.isNull())
        return false;
    const PictureChange change = pictureChange(a, b);
    return change.pixels == 0 || (change.box.width() <= 4 && change.box.height() <= 48);
}

// The lines of a program's log that say something went badly wrong.
QStringList alarmingLines(const QByteArray &log)
{
    static const QRegularExpression alarm(QStringLiteral("critical|fatal|uncaught|terminate called|segmentation"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    for (const QString &line : QString::fromUtf8(log).split(QLatin1Char('\n')))
        if (alarm.match(line).hasMatch())
            found << line;
    return found;
}

// The program under test, its window on the display, and the user's keyboard.
class SmokeSession
{
public:
    SmokeSession(QString display, QString folder) : _display(std::move(display)), _folder(std::move(folder)) {}

    QProcess program;
    QByteArray log;
    QString window;

    QByteArray readLog()
    {
        log += program.readAll();
        return log;
    }
    bool running() { return program.state() == QProcess::Running; }

    // The id of the program's visible top-level window, once it has one.
    bool waitForWindow(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && running()) {
            const SmokeToolRun found = runSmokeTool(
                smokeTool("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(program.processId())},
                _display);
            const QString first = QString::fromLatin1(found.output).split(QLatin1Char('\n')).value(0).trimmed();
            bool number = false;
            first.toULongLong(&number);
            if (found.exitCode == 0 && number) {
                window = first;
                return true;
            }
            QTest::qWait(250);
            readLog();
        }
        return false;
    }

    bool xdotool(const QStringList &arguments)
    {
        return runSmokeTool(smokeTool("xdotool"), arguments, _display).exitCode == 0;
    }
    // The keys reach the window in the order pressed, each after the one before has been
    // sent: the program handles them in that order however busy it is, so nothing is waited
    // for between them (what they change is waited for in the pictures).
    bool keys(const QStringList &names)
    {
        for (const QString &name : names)
            if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), name}))
                return false;
        return true;
    }
    bool type(const QString &text)
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    // A picture of the window (none when import failed).
    QImage picture()
    {
        const QString file = QDir(_folder).filePath(QStringLiteral("latest.png"));
        QFile::remove(file);
        const SmokeToolRun shot =
            runSmokeTool(smokeTool("import"), {QStringLiteral("-window"), window, file}, _display);
        if (shot.exitCode != 0)
            return {};
        return QImage(file);
    }

    // Waits until the window holds still for three pictures in a row (about a second: longer than
    // the search's pause after typing; a spinner never holds still, the caret's blink does not
    // count) and `shows` holds for that picture; the picture, or none when the time ran out or
    // the program ended.
    std::optional<QImage> waitForStillPicture(const std::function<bool(const QImage &)> &shows, int timeoutMs)
    {
        constexpr int kStill = 3;
        QDeadlineTimer deadline(timeoutMs);
        QImage last;
        int still = 0;
        while (!deadline.hasExpired() && running()) {
            const QImage now = picture();
            readLog();
            still = now.isNull() ? 0 : sameButForTheCaret(now, last) ? still + 1 : 1;
            if (still >= kStill && shows(now))
                return now;
            last = now;
            QTest::qWait(300);
        }
        return std::nullopt;
    }

    // The same, for a picture that differs from `before` in more than `share` of its pixels.
    std::optional<QImage> waitForNewPicture(const QImage &before, int timeoutMs, double share = 0.02)
    {
        return waitForStillPicture(
            [&before, share](const QImage &now) {
                const double changed = changedShare(now, before);
                if (changed <= share)
                    return false;
                qDebug("the window changed in %.1f %% of its pixels", 100 * changed);
                return true;
            },
            timeoutMs);
    }

    bool keep(const QImage &picture, const QString &name) const
    {
        return picture.save(QDir(_folder).filePath(name + QStringLiteral(".png")));
    }

private:
    QString _display;
    QString _folder;
};

} // namespace

class ProgramSmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void aUserSignsInAndOpensAChannelAndABoardInTheRealProgram()
    {
        const QString xvfb = smokeTool("Xvfb");
        const bool underCi = !qEnvironmentVariableIsEmpty("CI");
        if (xvfb.isEmpty()) {
            if (underCi)
                QFAIL("Xvfb is missing (scripts/install-deps installs it)");
            QSKIP("Xvfb is not installed (scripts/install-deps installs it)");
        }
        QVERIFY2(!smokeTool("xdotool").isEmpty(), "xdotool is missing (scripts/install-deps installs it)");
        QVERIFY2(!smokeTool("import").isEmpty(), "ImageMagick's import is missing (scripts/install-deps installs it)");

        const QString shots = QStringLiteral(VELTRANA_SMOKE_PICTURES);
        QDir(shots).removeRecursively();
        QVERIFY(QDir().mkpath(shots));

        // The operator's part: a user and a workspace made with veltrana-admin, then a
        // channel and a project with a task in that workspace.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString data = home.filePath(QStringLiteral("backend"));
        QVERIFY(!test::seedProgramWorkspace(data).channelId.isEmpty());

        backend::test::BackendProcess server(data);
        QVERIFY2(server.port != 0, server.output().constData());

        SmokeDisplay display(xvfb);
        QVERIFY2(!display.name.isEmpty(), display.errors().constData());

        // The program, in a home of its own (settings, caches, its single-instance socket),
        // with no session bus (nothing of the machine's user is touched).
        QTemporaryDir programHome;
        QVERIFY(programHome.isValid());
        QProcessEnvironment environment = test::programEnvironment(programHome);
        environment.insert(QStringLiteral("DISPLAY"), display.name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VELTRANA_BACKEND_URL"), server.url());

        SmokeSession session(display.name, shots);
        session.program.setProcessEnvironment(environment);
        session.program.setProcessChannelMode(QProcess::MergedChannels);
        session.program.start(QStringLiteral(VELTRANA_PROGRAM_EXE), {});
        QVERIFY2(session.program.waitForStarted(10000), qPrintable(session.program.errorString()));
        // A failure's message is short (the test log cuts long ones): the program's whole log goes
        // beside the pictures and to the standard error.
        const auto explain = [&session, &shots](const char *what) {
            const QByteArray log = session.readLog();
            QFile file(QDir(shots).filePath(QStringLiteral("veltrana.log")));
            if (file.open(QIODevice::WriteOnly))
                file.write(log);
            std::fprintf(stderr, "--- the program's log ---\n%s\n--- end of the program's log ---\n",
                         log.constData());
            return QByteArray(what) + " (the program's log is in " + file.fileName().toUtf8() + ")";
        };

        // The sign-in screen.
        QVERIFY2(session.waitForWindow(60000), explain("the program showed no window").constData());
        const std::optional<QImage> signIn = session.waitForNewPicture(QImage(), 60000);
        QVERIFY2(signIn, explain("the window never settled").constData());
        QVERIFY(session.keep(*signIn, QStringLiteral("1-sign-in")));

        // The user types the address and the password into the form and submits it. The form
        // has no field with the keyboard at first: the first Tab gives it to the address.
        QVERIFY(session.xdotool({QStringLiteral("windowfocus"), session.window}));
        QVERIFY(session.keys({QStringLiteral("Tab")}));
        QVERIFY(session.type(QString::fromLatin1(kSmokeEmail)));
        QVERIFY(session.keys({QStringLiteral("Tab")}));
        QVERIFY(session.type(QString::fromLatin1(kSmokePassword)));
        QVERIFY(session.keys({QStringLiteral("Return")}));
        const std::optional<QImage> signedIn = session.waitForNewPicture(*signIn, 60000, 0.03);
        QVERIFY2(signedIn, explain("the signed-in frame never showed").constData());
        QVERIFY(session.keep(*signedIn, QStringLiteral("2-signed-in")));

        // From the search page (Control+K): the name, then Tab past the field's back and clear
        // buttons into the results, Down from the section's title to its first row, Return.
        const auto openFromSearch = [&session](const QString &name, const QImage &before) -> std::optional<QImage> {
            if (!session.keys({QStringLiteral("ctrl+k")}))
                return std::nullopt;
            const std::optional<QImage> searchPage = session.waitForNewPicture(before, 30000);
            if (!searchPage || !session.type(name))
                return std::nullopt;
            // The results (or the text that there are none) take the place of the hint below the
            // field: the page changed beyond the field's strip and holds still again.
            const std::optional<QImage> results = session.waitForStillPicture(
                [&searchPage](const QImage &now) { return pictureChange(now, *searchPage).box.height() > 64; },
                30000);
            if (!results || !session.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                                           QStringLiteral("Down"), QStringLiteral("Return")}))
                return std::nullopt;
            return session.waitForNewPicture(*results, 30000, 0.03);
        };
        const std::optional<QImage> channelPage = openFromSearch(QString::fromLatin1(kSmokeChannel), *signedIn);
        QVERIFY2(channelPage, explain("the channel did not open").constData());
        QVERIFY(session.keep(*channelPage, QStringLiteral("3-channel")));
        const std::optional<QImage> boardPage = openFromSearch(QString::fromLatin1(kSmokeProject), *channelPage);
        QVERIFY2(boardPage, explain("the board did not open").constData());
        QVERIFY(session.keep(*boardPage, QStringLiteral("4-board")));

        // Every stop showed a page (text is drawn smoothed: a page with anything on it has
        // dozens of colours; a blank one has one).
        for (const auto &[name, shown] : {std::pair{"sign-in", *signIn}, std::pair{"signed-in", *signedIn},
                                          std::pair{"channel", *channelPage}, std::pair{"board", *boardPage}})
            QVERIFY2(distinctColours(shown, 16) >= 16, name);

        QVERIFY2(session.running(), explain("the program ended on its own").constData());
        session.program.terminate();
        QVERIFY(session.program.waitForFinished(15000) || (session.program.kill(), false));
        const QStringList alarms = alarmingLines(session.readLog());
        QVERIFY2(alarms.isEmpty(), qPrintable(alarms.join(QLatin1Char('\n'))));
    }
};

} // namespace veltrana

int runProgramSmokeTest(int argc, char **argv)
{
    veltrana::ProgramSmokeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "program_smoke_test.moc"
