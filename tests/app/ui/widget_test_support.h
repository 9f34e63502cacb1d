#pragma once

// Shared by the widget tests of the ui and shell layers: one Qt Test program per layer runs
// every test class registered with VELTRANA_WIDGET_TEST, on the offscreen platform, with the
// application style and theme installed.

#include "app/core/audio/audio_service.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana::test {

using WidgetTestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<WidgetTestFactory> &widgetTests();
bool registerWidgetTest(WidgetTestFactory factory);

// Runs every registered class; the exit status is the number of failed classes.
int runWidgetTests(int argc, char **argv);

// Plays nothing; remembers the assets asked for (and can be told to fail).
class RecordingAudioService final : public AudioService
{
public:
    QCoro::Task<> init() override { co_return; }
    QCoro::Task<std::shared_ptr<AudioHandle>> playAssetAudioOneShot(QString assetPath) override;

    QStringList played;
    bool fail = false;
};

// A tiny HTTP server on 127.0.0.1 answering GET requests from a table of paths (404 for
// the rest); counts the requests it answered. A response may declare another length than
// its body (a truncated body), leave the length out, arrive in chunks spread over time, or
// carry another status; byte ranges ("Range: bytes=a-b") are answered with 206.
class LoopbackHttpServer : public QObject
{
public:
    struct Response
    {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        int status = 200;
        // The Content-Length sent: the body's size when unset, none when negative.
        std::optional<qint64> declaredLength{};
        // Sent in pieces of this size, one per interval (0: all at once).
        int chunkSize = 0;
        int chunkIntervalMs = 0;
    };

    LoopbackHttpServer();
    void serve(const QString &path, const QByteArray &body, const QByteArray &contentType = "image/png");
    void serve(const QString &path, Response response);
    QUrl url(const QString &path) const;
    int requests() const { return _requests; }
    // The request heads received, in order.
    const QList<QByteArray> &heads() const { return _heads; }

private:
    void _answer(QTcpSocket *socket, const QByteArray &head);

    QTcpServer _server;
    QHash<QString, Response> _routes;
    QList<QByteArray> _heads;
    int _requests = 0;
};

// A PNG of a size filled with one colour.
QByteArray pngOf(const QSize &size, const QColor &color);

// The widget rendered at its size; pixels in logical coordinates at ratio 1.
QImage render(QWidget *widget);

// Whether two colours differ by at most tolerance in every channel.
bool near(const QColor &a, const QColor &b, int tolerance = 2);

} // namespace veltrana::test

#define VELTRANA_WIDGET_TEST(Class)                                                                                    \
    static const bool Class##_registered =                                                                             \
        ::veltrana::test::registerWidgetTest([] { return std::unique_ptr<QObject>(new Class); })
