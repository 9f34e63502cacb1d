// The audio attachments' players: a file that cannot be loaded fails and stays failed (logged
// without the address's query, which may carry a download token), and without the media
// module every file fails the same way, with nothing played.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "tests/support/log_capture.h"

#include "app/core/locator/sl.h"
#include "app/core/modules/media_module_loader.h"
#include "app/screens/conversation/message_audio.h"
#endif

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace veltrana {

class MessageAudioTest : public QObject
{
    Q_OBJECT

private:
    // An address on loopback where nothing listens, with a token in its query.
    static QString unreachableAudio()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return QStringLiteral("http://127.0.0.1:%1/voice.m4a?token=secret").arg(probe.serverPort());
    }

private slots:
    void cleanup() { sl().resetForTests(); }

    void aFileThatCannotLoadFails_data()
    {
        QTest::addColumn<bool>("withModule");
        QTest::newRow("unreachable") << true;
        QTest::newRow("no media module") << false;
    }

    void aFileThatCannotLoadFails()
    {
        QFETCH(bool, withModule);
        test::LogCapture capture;
        sl().registerSingleton<spdlog::logger>(capture.logger);
        std::optional<ScopedMediaModule> missing;
        if (!withModule)
            missing.emplace(nullptr, QStringLiteral("not found in /nowhere"));
        const QString url = unreachableAudio();

        MessageAudioPlayers players;
        QSignalSpy changed(&players, &MessageAudioPlayers::changed);
        QCOMPARE(players.state(url).loading, false);
        players.toggle(url);
        QVERIFY(players.state(url).loading || players.state(url).failed);
        QTRY_VERIFY_WITH_TIMEOUT(players.state(url).failed, 15000);
        QVERIFY(!players.state(url).loading);
        QVERIFY(!players.state(url).playing);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last().first().toString(), url);

        // It stays failed: a second press does nothing. Another file that cannot load, pressed
        // after it, fails the same way; once it has, a second try of the first would have too.
        const qsizetype changesBefore = changed.size();
        players.toggle(url);
        QCOMPARE(changed.size(), changesBefore);
        const QString other = unreachableAudio().replace(QStringLiteral("voice"), QStringLiteral("other"));
        players.toggle(other);
        QTRY_VERIFY_WITH_TIMEOUT(players.state(other).failed, 15000);
        for (const QList<QVariant> &change : changed.mid(changesBefore))
            QCOMPARE(change.first().toString(), other);
        QVERIFY(players.state(url).failed);
        QVERIFY(!players.state(url).playing);
        const std::string logged = "Audio failed to load " + url.left(url.indexOf(QLatin1Char('?'))).toStdString();
        QCOMPARE(capture.count(spdlog::level::warn, logged), std::size_t(1));
        for (const auto &line : capture.sink->lines)
            QVERIFY(line.message.find("secret") == std::string::npos);
    }
};

VELTRANA_WIDGET_TEST(MessageAudioTest);

} // namespace veltrana

#include "message_audio_test.moc"
