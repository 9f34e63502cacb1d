/*
 * Holds the registry and runner behind the widget tests, plus helpers for drawing and comparing
 * widgets. Static initializers in the test files put factories into the registry before main, and
 * runWidgetTests later builds and runs the objects one at a time, once the application and theme
 * exist. The rest stands alone: a recording audio stub, a port picker, and image helpers that draw
 * widgets offscreen so that tests can compare pixels.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/ui/kit/toggle_switch.h"
#include "app/ui/theme/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWindow>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace veltrana::test {

std::vector<WidgetTestFactory> &widgetTests()
{
    // A function-local static is built on first use, so registering works whichever test file's
    // initializers run first.
    static std::vector<WidgetTestFactory> tests;
    return tests;
}

bool registerWidgetTest(WidgetTestFactory factory)
{
    // The result is there so that the macro can initialise a static with it, which is what makes
    // the call happen before main.
    widgetTests().push_back(std::move(factory));
    return true;
}

int runWidgetTests(int argc, char **argv)
{
    // A platform chosen by the caller is kept; offscreen is only the default, and it must be set
    // before QApplication reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bool shardsGiven = false;
    bool indexGiven = false;
    const int shards = qEnvironmentVariableIntValue("VELTRANA_TEST_TOTAL_SHARDS", &shardsGiven);
    const int shard = qEnvironmentVariableIntValue("VELTRANA_TEST_SHARD_INDEX", &indexGiven);
    const bool sharded = shardsGiven || indexGiven;
    // The flags are false for a variable that is unset or not an integer, so one good value
    // without the other is refused instead of running the wrong share.
    if (sharded && (!shardsGiven || !indexGiven || shards < 1 || shard < 0 || shard >= shards)) {
        std::fprintf(stderr, "VELTRANA_TEST_TOTAL_SHARDS and VELTRANA_TEST_SHARD_INDEX must be given together, "
                             "with 0 <= index < total\n");
        return 1;
    }
    // VELTRANA_TEST_CLASS=Name runs only the test class of that name (without its namespace).
    const QString onlyClass = qEnvironmentVariable("VELTRANA_TEST_CLASS");
    QApplication app(argc, argv);
    Theme::install();
    int failed = 0;
    const std::vector<WidgetTestFactory> &all = widgetTests();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // With 3 shards, shard 1 runs positions 1, 4 and 7. Positions count every registered
        // class, so a class named by VELTRANA_TEST_CLASS runs only in the shard that holds it.
        if (sharded && static_cast<int>(i % static_cast<std::size_t>(shards)) != shard)
            continue;
        // The object is built before the name filter because the class name is read from its
        // meta-object.
        std::unique_ptr<QObject> test = all[i]();
        if (!onlyClass.isEmpty()
            && QString::fromLatin1(test->metaObject()->className()).section(QStringLiteral("::"), -1) != onlyClass)
            continue;
        if (QTest::qExec(test.get(), argc, argv) != 0)
            ++failed;
    }
    return failed;
}

QCoro::Task<std::shared_ptr<AudioHandle>> RecordingAudioService::playAssetAudioOneShot(QString assetPath)
{
    // Noted before the failure check, so a request that fails is remembered too.
    played << assetPath;
    if (fail)
        throw std::runtime_error("no such sound");
    co_return std::make_shared<NoopAudioHandle>();
}


QByteArray pngOf(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QImage render(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}

QColor commonestColor(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    QRgb commonest = 0;
    int most = 0;
    // Clipping keeps pixel() inside the image; an area wholly outside gives transparent black.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Strictly greater, so on a tie the colour that reached the count first stays.
            if (const int count = ++counts[pixel]; count > most) {
                most = count;
                commonest = pixel;
            }
        }
    return QColor::fromRgba(commonest);
}

bool drawnAsKitSwitch(QAbstractButton *button)
{
    button->clearFocus();
    if (QWindow *window = button->window()->windowHandle())
        QTest::mouseMove(window, QPoint(0, 0));
    ToggleSwitch kit;
    kit.setChecked(button->isChecked());
    kit.resize(kit.sizeHint());
    // Only what each paints (not the background each would inherit from where it stands).
    const auto drawn = [](QWidget *widget) {
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    return button->size() == kit.size() && drawn(button) == drawn(&kit);
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace veltrana::test
