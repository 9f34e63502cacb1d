#pragma once

// Shared by the widget tests of the ui and shell layers: one Qt Test program per layer runs
// every test class registered with VELTRANA_WIDGET_TEST, on the offscreen platform, with the
// application style and theme installed.

#include "app/core/audio/audio_service.h"
#include "tools/harness/loopback_http_server.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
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
// VELTRANA_TEST_TOTAL_SHARDS=n and VELTRANA_TEST_SHARD_INDEX=k (0 <= k < n) run only every n-th
// class from the k-th on, so that ctest can run one program as several tests side by side,
// each within its own time limit.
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

using harness::LoopbackHttpServer;

// A PNG of a size filled with one colour.
QByteArray pngOf(const QSize &size, const QColor &color);

// The widget rendered at its size; pixels in logical coordinates at ratio 1.
QImage render(QWidget *widget);

// The colour that covers most of the image's area (a part's fill, under its label or glyph).
QColor commonestColor(const QImage &image, const QRect &area);

// Whether the button is drawn as the kit's switch in its value and size, at rest and without
// the focus (the pointer and the focus are taken off it first).
bool drawnAsKitSwitch(QAbstractButton *button);

// Whether two colours differ by at most tolerance in every channel.
bool near(const QColor &a, const QColor &b, int tolerance = 2);

// A loopback port nothing listens on (an address there fails to load).
quint16 unusedLoopbackPort();

} // namespace veltrana::test

#define VELTRANA_WIDGET_TEST(Class)                                                                                    \
    static const bool Class##_registered =                                                                             \
        ::veltrana::test::registerWidgetTest([] { return std::unique_ptr<QObject>(new Class); })
