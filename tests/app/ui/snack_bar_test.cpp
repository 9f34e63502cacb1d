/*
 * Shows snack bars in an 800 by 600 window and checks which message is up, for how long, where it
 * sits and in what colours. A fresh window, fake clock, recording audio service and error sink are
 * set up before each test and taken down after it, so time passes only when a test advances the
 * clock. The tests go in through showSnackBar or the window's SnackBarHost, then read the result
 * back from the host's current bar, from the recorded sounds or from a rendered image. The theme
 * is a process-wide setting, which the tests that change it put back at their end.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/core/locator/sl.h"
#include "app/core/models/shared_records.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/fake_clock.h"
#include "lib/async/spawn.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace veltrana {

class SnackBarTest : public QObject
{
    Q_OBJECT

private:
    // The time override is built from this clock, so init creates the clock first and cleanup
    // destroys it last.
    std::unique_ptr<async::FakeClock> _clock;
    std::unique_ptr<async::ScopedTimeOverride> _time;
    std::shared_ptr<test::RecordingAudioService> _audio;
    std::unique_ptr<QWidget> _window;
    // Contexts handed to the error sink. An empty list means that no failure escaped to the sink.
    QStringList _uncaught;

    SnackBarHost *host() { return SnackBarHost::of(_window.get()); }
    // Returns an empty string both when no bar is up and when the bar's content is of another
    // type, so comparing with a real message also proves that a bar is showing.
    QString shownMessage()
    {
        auto *content = qobject_cast<SimpleSnackBarContent *>(host()->current() ? host()->current()->content() : nullptr);
        return content ? content->message() : QString();
    }
    // Counts bars by visibility, not existence: a replaced bar that is still a child of the window
    // but hidden adds nothing.
    int visibleBars()
    {
        int count = 0;
        for (SnackBar *bar : _window->findChildren<SnackBar *>())
            count += bar->isVisible() ? 1 : 0;
        return count;
    }

private slots:
    void init()
    {
        // With animations off, a check can follow directly on a show or hide without waiting for a
        // transition.
        motion::setAnimationsEnabled(false);
        _clock = std::make_unique<async::FakeClock>();
        _time = std::make_unique<async::ScopedTimeOverride>(*_clock, *_clock);
        sl().resetForTests();
        _audio = std::make_shared<test::RecordingAudioService>();
        sl().registerSingleton<AudioService>(_audio);
        _uncaught.clear();
        async::setErrorSink([this](std::exception_ptr, const std::string &context) {
            _uncaught << QString::fromStdString(context);
        });
        _window = std::make_unique<QWidget>();
        _window->resize(800, 600);
        _window->show();
    }

    void cleanup()
    {
        // The window goes first, and the pending events are run, while the fake clock, audio
        // service and error sink are still in place. The sink captures this object, so it is
        // cleared before the test ends.
        _window.reset();
        QApplication::processEvents();
        async::setErrorSink({});
        sl().resetForTests();
        _time.reset();
        _clock.reset();
        motion::setAnimationsEnabled(true);
    }

    // The first bar has used 1500 ms when the second replaces it. A leftover timer for the rest of
    // 4000 ms would fire 2500 ms into the second bar's life; the second must still be up at 3999
    // ms and gone at 4000 ms.
    void aSecondSnackBarReplacesTheFirstAndStaysItsFullTime()
    {
        showSnackBar(_window.get(), QStringLiteral("first"));
        _clock->advance(std::chrono::milliseconds(1500));
        showSnackBar(_window.get(), QStringLiteral("second"), Sound::success);
        QCOMPARE(shownMessage(), QStringLiteral("second"));
        QCOMPARE(visibleBars(), 1);
        // The first call names no sound, so this also pins the failure sound as the default.
        QCOMPARE(_audio->played, (QStringList{"assets/audio/fail.wav", "assets/audio/success.wav"}));

        _clock->advance(std::chrono::milliseconds(3999));
        QVERIFY(host()->isShowing());
        QCOMPARE(shownMessage(), QStringLiteral("second"));
        _clock->advance(std::chrono::milliseconds(1));
        QVERIFY(!host()->isShowing());
        QCOMPARE(visibleBars(), 0);
    }

    void aSnackBarSitsAtTheBottomInTheEmphasisColour()
    {
        for (const bool dark : {false, true}) {
            const AppTheme &theme = dark ? AppThemes::midnight() : AppThemes::veltrana();
            Theme::instance().apply(theme);
            showSnackBar(_window.get(), QStringLiteral("Saved"), Sound::success);
            SnackBar *bar = host()->current();
            QVERIFY(bar);
            // QRect::bottom() is top plus height minus one, so for the 600 pixel window both sides
            // are 599.
            QCOMPARE(bar->geometry().bottom(), _window->rect().bottom());
            QCOMPARE(bar->width(), _window->width());
            QVERIFY(bar->height() >= 48);
            // The sample is taken two pixels in from the corner, to read the bar's fill and not
            // its text.
            const QImage image = test::render(bar);
            QCOMPARE(image.pixelColor(2, 2), theme.colors.emphasis);
            auto *label = bar->content()->findChild<QLabel *>();
            QCOMPARE(label->palette().color(QPalette::WindowText), theme.colors.background);
        }
        Theme::instance().apply(AppThemes::veltrana());
    }

    void aSoundThatFailsStandsInNobodysWay()
    {
        _audio->fail = true;
        showSnackBar(_window.get(), QStringLiteral("Could not save"));
        // Runs whatever the failing sound has left in the event queue, so that an error arriving
        // late would already be in the list when it is checked.
        QApplication::processEvents();
        QCOMPARE(shownMessage(), QStringLiteral("Could not save"));
        QVERIFY(_uncaught.isEmpty());

        sl().resetForTests(); // no audio service at all
        showSnackBar(_window.get(), QStringLiteral("Still shown"));
        QCOMPARE(shownMessage(), QStringLiteral("Still shown"));
    }

    void aPersistentSnackBarStaysUntilActedOn()
    {
        int acted = 0;
        SnackBarOptions options;
        options.persistent = true;
        options.floating = true;
        options.actionLabel = QStringLiteral("View");
        options.action = [&acted] { ++acted; };
        host()->show(new SimpleSnackBarContent(QStringLiteral("New message")), options);
        // Sixty seconds is fifteen times the 4000 ms after which the ordinary bar above
        // disappears.
        _clock->advance(std::chrono::seconds(60));
        QVERIFY(host()->isShowing());
        SnackBar *bar = host()->current();
        QVERIFY(bar->geometry().left() > 0); // floating: inset
        auto *action = bar->findChild<QPushButton *>();
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("View"));
        // One click must do two things: run the callback exactly once and take down the bar,
        // although it is persistent.
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(acted, 1);
        QVERIFY(!host()->isShowing());
    }

    // A banner's action reads on the emphasis colour as well as its message does, in either theme.
    void theActionReadsLikeTheMessage()
    {
        for (const bool dark : {false, true}) {
            const AppTheme &theme = dark ? AppThemes::midnight() : AppThemes::veltrana();
            Theme::instance().apply(theme);
            SnackBarOptions options;
            options.persistent = true;
            options.floating = true;
            options.actionLabel = QStringLiteral("View");
            host()->show(new SimpleSnackBarContent(QStringLiteral("Ann in #general")), options);
            SnackBar *bar = host()->current();
            auto *action = bar->findChild<QPushButton *>();
            QVERIFY(action);
            const QImage image = test::render(bar);
            // Clipping to the image keeps the loops below from reading pixels outside it.
            const QRect area = action->geometry() & image.rect();
            // A contrast ratio cannot be lower than 1, the value for two equal colours. The scan
            // keeps the highest ratio because glyph edges are blended with the background, and the
            // strongest pixel comes closest to the real text colour.
            double strongest = 1;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), theme.colors.emphasis));
            const double message = contrastRatio(theme.colors.background, theme.colors.emphasis);
            // The tenth of slack allows for thin strokes that never reach the full ink: with a
            // message contrast of 6, the action would need at least 5.4.
            QVERIFY2(strongest >= 0.9 * message,
                     qPrintable(QStringLiteral("%1 theme: the action's contrast %2, the message's %3")
                                    .arg(dark ? "dark" : "light")
                                    .arg(strongest)
                                    .arg(message)));
            // The bar is persistent, so it is hidden by hand before the next theme's turn.
            host()->hideCurrent();
        }
        Theme::instance().apply(AppThemes::veltrana());
    }

    void eachWindowHasItsOwnHost()
    {
        QWidget other;
        other.resize(400, 300);
        other.show();
        // The window owns this child and deletes it in cleanup. Asking for the host through it
        // must lead to the window's own host.
        auto *child = new QWidget(_window.get());
        QCOMPARE(SnackBarHost::of(child), SnackBarHost::of(_window.get()));
        QVERIFY(SnackBarHost::of(&other) != SnackBarHost::of(_window.get()));
        showSnackBar(&other, QStringLiteral("there"));
        QVERIFY(!host()->isShowing());
        QVERIFY(SnackBarHost::of(&other)->isShowing());
    }

    void theSnackBarFollowsTheWindowsSize()
    {
        showSnackBar(_window.get(), QStringLiteral("Resized"));
        _window->resize(1000, 700);
        QApplication::processEvents();
        QCOMPARE(host()->current()->width(), 1000);
        // At a height of 700 the last pixel row is 699, so the bar has moved down with the
        // window's edge as well as widened.
        QCOMPARE(host()->current()->geometry().bottom(), 699);
    }
};

VELTRANA_WIDGET_TEST(SnackBarTest);

} // namespace veltrana

#include "snack_bar_test.moc"
