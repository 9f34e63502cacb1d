#pragma once

// The real veltrana-backend executable, started on a free loopback port over a data folder
// (needs VELTRANA_BACKEND_EXECUTABLE, the executable's path, defined by the test target).

#include "backend/server/backend_services.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>

namespace veltrana::backend::test {

// Creates the user where a backend process started on that data folder (and database) will
// find it (a cheap password hash); returns its uid.
inline std::string addUserBeforeStart(const QString &dataFolder, NewUser user, const std::string &database = {})
{
    BackendServicesOptions options;
    options.dataFolder = dataFolder.toStdString();
    options.database = database;
    options.publicUrl = "http://127.0.0.1:1";
    options.accounts.passwordHash = PasswordHashParams::cheapest();
    BackendServices services(options);
    return services.accounts().createUser(user).uid;
}

// The same with the password "correct horse" and nothing else.
inline std::string addUserBeforeStart(const QString &dataFolder, const std::string &email,
                                      const std::string &database = {})
{
    NewUser user;
    user.email = email;
    user.password = "correct horse";
    return addUserBeforeStart(dataFolder, std::move(user), database);
}

class BackendProcess
{
public:
    explicit BackendProcess(const QString &dataFolder, const QStringList &moreArguments = {})
    {
        _process.setProgram(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE));
        _process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), dataFolder}
                              + moreArguments);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start();
        const QRegularExpression listening(QStringLiteral("listening on ws://127\\.0\\.0\\.1:(\\d+)"));
        veltrana::test::waitUntil(
            [&] {
                _output += _process.readAll();
                const auto match = listening.match(QString::fromUtf8(_output));
                if (match.hasMatch())
                    port = match.captured(1).toUShort();
                return port != 0 || _process.state() == QProcess::NotRunning;
            },
            10000);
    }
    ~BackendProcess()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(5000);
        }
    }

    // SIGTERM; returns the exit code (-1 when it did not end within 10 s).
    int terminate()
    {
        _process.terminate();
        if (!_process.waitForFinished(10000))
            return -1;
        _output += _process.readAll();
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }

    void killHard()
    {
        _process.kill(); // SIGKILL
        _process.waitForFinished(5000);
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(port); }
    qint64 processId() const { return _process.processId(); }
    QByteArray output() const { return _output; }

    quint16 port = 0;

private:
    QProcess _process;
    QByteArray _output;
};

} // namespace veltrana::backend::test
