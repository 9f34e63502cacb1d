// MessageRichText and HighlightedText: what a text shows, what its taps do, the code cards,
// the keyboard, and the shared layouts behind them.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/ui/theme/theme.h"
#include "lib/async/fake_clock.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"
#endif

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace veltrana {

using namespace std::chrono_literals;

namespace {

// Takes the place of the real opener in PlatformService, so a tapped link is noted as text, in
// order of opening, and no browser starts.
class RecordingOpener final : public UrlOpener
{
public:
    bool openExternal(const QUrl &url) override
    {
        opened << url.toString();
        // Reporting success lets the caller carry on as if the address had been opened.
        return true;
    }
    QStringList opened;
};

// Knows a single member. For any other id the empty result makes the text fall back to "someone",
// which the mention test relies on.
std::optional<QString> names(const QString &id)
{
    if (id == QLatin1String("u1"))
        return QStringLiteral("Ann");
    return std::nullopt;
}

// The widgets' callbacks hold a reference to this, so a test must declare it before the widget;
// locals are destroyed in reverse order, and the widget then goes first.
struct Taps
{
    QStringList members;
    QStringList tasks;
};

// A shown rich text of the width, recording its taps.
std::unique_ptr<MessageRichText> richText(const QString &text, Taps &taps, bool tasksTappable, int width = 420)
{
    auto widget = std::make_unique<MessageRichText>(text, names, [&taps](const QString &id) { taps.members << id; });
    // The project is ignored, so t1 has the title "Fix login" in p1 and p2 alike, and every other
    // task has none.
    widget->setResolveTaskTitle([](const QString &, const QString &task) -> std::optional<QString> {
        return task == QLatin1String("t1") ? std::optional(QStringLiteral("Fix login")) : std::nullopt;
    });
    // The callback is set only on request, because its mere presence decides whether task pills
    // are targets at all.
    if (tasksTappable)
        widget->setOnTaskTap([&taps](const QString &project, const QString &task) { taps.tasks << project + ":" + task; });
    // No layout manages this widget, so it is given the height its text needs at that width. A
    // smaller one would leave some targets outside the widget, where clicks could not reach them.
    widget->resize(width, widget->heightForWidth(width));
    widget->show();
    return widget;
}

// Clicks the middle of a target's first rectangle.
void clickTarget(MessageRichText &widget, int target)
{
    // A target that wraps has a rectangle for each part. The centre of the first is surely on the
    // target, while the centre of their union could fall beside it.
    const QList<QRectF> rects = widget.currentLayout()->targetRects(target);
    // On failure QVERIFY returns from this helper only. The test is marked as failed, but the
    // calling function goes on.
    QVERIFY(!rects.isEmpty());
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, rects.front().center().toPoint());
}

// Gives the index of the first target of the kind, or -1 if there is none; callers must check
// before clicking with it.
int targetOf(const MessageTextLayout &layout, MessageTextTarget::Kind kind)
{
    for (std::size_t i = 0; i < layout.targets().size(); ++i)
        if (layout.targets()[i].kind == kind)
            return int(i);
    return -1;
}

// How many pixels of two images of one size differ.
int differingPixels(const QImage &a, const QImage &b)
{
    // Only the area common to both images is counted, so a difference in size would go unnoticed
    // here. The pill test therefore compares the sizes first.
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++count;
    return count;
}

} // namespace

class MessageRichTextTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<RecordingOpener> _opener;

private slots:
    void init()
    {
        // The locator is global, so whatever an earlier test registered is removed before this
        // test's service goes in.
        sl().resetForTests();
        // The opener is shared between the service and the test, which lets the test read what the
        // service opened.
        _opener = std::make_shared<RecordingOpener>();
        sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>(_opener, nullptr));
        // The layout cache is static and would otherwise carry layouts from one test into the
        // next.
        MessageTextLayouts::clear();
    }
    void cleanup()
    {
        // One test switches to another theme. Restoring it here works even when that test fails
        // halfway, because cleanup still runs.
        Theme::instance().apply(AppThemes::veltrana());
        sl().resetForTests();
    }

    void mentionsShowNamesAndTapWithTheirIds()
    {
        Taps taps;
        auto widget = richText(QStringLiteral("Hi @[u1] and @[gone]!"), taps, true);
        const auto layout = widget->currentLayout();
        QCOMPARE(layout->shownText(), QStringLiteral("Hi @Ann and @someone!"));
        QCOMPARE(widget->accessibleName(), QStringLiteral("Hi @Ann and @someone!"));
        QCOMPARE(layout->targets().size(), std::size_t(2));
        clickTarget(*widget, 0);
        clickTarget(*widget, 1);
        // The tap passes on the id from the text and not the shown name, so a member who cannot be
        // resolved still arrives as "gone".
        QCOMPARE(taps.members, (QStringList{"u1", "gone"}));
    }

    void linksOpenOutsideWithHttpsInFrontOfWww()
    {
        Taps taps;
        // Two endings are tried here. The full stop after the first address is not part of the
        // link. In the second, the bracket pair in a_(b) stays in the address, and the last
        // bracket closes the link.
        auto widget = richText(QStringLiteral("Go to www.example.com. Or [docs](https://x.com/a_(b))."), taps, false);
        const auto layout = widget->currentLayout();
        QCOMPARE(layout->shownText(), QStringLiteral("Go to www.example.com. Or docs."));
        clickTarget(*widget, 0);
        clickTarget(*widget, 1);
        // The opening may finish after the click has returned, so the test waits for both
        // addresses.
        QVERIFY(test::waitUntil([&] { return _opener->opened.size() == 2; }));
        QCOMPARE(_opener->opened, (QStringList{"https://www.example.com", "https://x.com/a_(b)"}));
        // A click beside the links does nothing.
        QTest::mouseClick(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        // Any opening wrongly started by the click gets time to happen before the count is
        // checked.
        test::flushEvents();
        QCOMPARE(_opener->opened.size(), 2);
    }

    void taskPillsTakeTapsOnlyWithACallback()
    {
        Taps taps;
        // Three forms of a task: one with a known title, one without, shown as "task", and a web
        // address of the app, which becomes a pill like the others.
        const QString text = QStringLiteral("See #[p1:t1] and #[p1:t9] and https://app.veltrana.com/task/p2/t1");
        auto plain = richText(text, taps, false);
        QCOMPARE(plain->currentLayout()->shownText(), QStringLiteral("See Fix login and task and Fix login"));
        QCOMPARE(plain->currentLayout()->targets().size(), std::size_t(0));
        // With nothing to tap, the widget stays out of the tab order.
        QCOMPARE(plain->focusPolicy(), Qt::NoFocus);

        auto tappable = richText(text, taps, true);
        QCOMPARE(tappable->currentLayout()->targets().size(), std::size_t(3));
        for (int i = 0; i < 3; ++i)
            clickTarget(*tappable, i);
        // For the address, project and task are read from its path: /task/p2/t1 gives p2 and t1.
        QCOMPARE(taps.tasks, (QStringList{"p1:t1", "p1:t9", "p2:t1"}));

        // The tappable pills have the tinted background, the plain ones none.
        // (The same words and glyphs in the same places: only the backgrounds differ.)
        QCOMPARE(tappable->size(), plain->size());
        QVERIFY(differingPixels(test::render(tappable.get()), test::render(plain.get())) > 1000);
    }

    void codeCardsShowLanguageLinesAndCopy()
    {
        async::FakeClock clock;
        // The override must be in place before the widget is made, so that the timer behind the
        // copied mark runs on the fake clock. Being declared first, it also outlasts the widget.
        async::ScopedTimeOverride time(clock, clock);
        Taps taps;
        // The first block names its language and the second does not, which gives the captions
        // PYTHON and CODE.
        auto widget = richText(QStringLiteral("Try:\n```python\nprint(1)\nprint(2)\n```\n```\none line\n```"), taps, false);
        const auto layout = widget->currentLayout();
        QCOMPARE(layout->codeBlockCount(), 2);
        QCOMPARE(layout->codeCaption(0), QStringLiteral("PYTHON"));
        QCOMPARE(layout->codeCaption(1), QStringLiteral("CODE"));
        // The fence lines and the line break before the closing fence do not belong to the code,
        // and the copy below has the same text.
        QCOMPARE(layout->code(0), QStringLiteral("print(1)\nprint(2)"));

        const int copy = targetOf(*layout, MessageTextTarget::Kind::copyCode);
        QVERIFY(copy >= 0);
        // Emptying the clipboard first makes sure that the text found later comes from this click.
        QGuiApplication::clipboard()->clear();
        clickTarget(*widget, copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("print(1)\nprint(2)"));
        QVERIFY(widget->isCopied(0));
        clock.advance(1500ms);
        QVERIFY(widget->isCopied(0));
        // Copying again starts the time over.
        clickTarget(*widget, copy);
        clock.advance(1500ms);
        QVERIFY(widget->isCopied(0));
        // 1500 + 200 = 1700 ms after the second copy the mark is gone, while at 1500 it still
        // stood. Had the second click not started the time over, it would have gone during the
        // second 1500, which end 3000 ms after the first copy.
        clock.advance(200ms);
        QVERIFY(!widget->isCopied(0));

        // A card gone before its time is up takes its timer with it.
        clickTarget(*widget, copy);
        widget.reset();
        // Two seconds is past the time at which the mark would have ended, so a timer that
        // outlived the widget would fire here on a destroyed object.
        clock.advance(2s);
    }

    void longCodeScrollsSidewaysInsideItsCard()
    {
        Taps taps;
        // 400 letters without a space cannot fit in 300 pixels. Code lines are not wrapped, so the
        // content is wider than the card's body.
        auto widget = richText(QStringLiteral("```\n") + QString(400, 'x') + QStringLiteral("\n```"), taps, false, 300);
        const auto layout = widget->currentLayout();
        QVERIFY(layout->codeContentWidth(0) > layout->codeBodyRect(0).width());
        QCOMPARE(widget->height(), int(std::ceil(layout->size().height())));
        const QPoint inBody = layout->codeBodyRect(0).center().toPoint();
        // The pixel delta is empty and the angle delta is one notch sideways. The negative x moves
        // the view towards the end of the line, so the scroll offset grows from 0.
        QWheelEvent wheel(inBody, widget->mapToGlobal(inBody), QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(widget.get(), &wheel);
        QVERIFY(widget->codeScroll(0) > 0);
        // A drag moves it too, never past the ends.
        QTest::mousePress(widget.get(), Qt::LeftButton, Qt::NoModifier, inBody);
        // The event is built by hand so that it states that the left button is held during the
        // move. A pull of 5000 pixels to the right goes far beyond the start of the line, and the
        // offset stops at exactly 0.
        QMouseEvent move(QEvent::MouseMove, inBody + QPoint(5000, 0), widget->mapToGlobal(inBody + QPoint(5000, 0)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &move);
        QTest::mouseRelease(widget.get(), Qt::LeftButton, Qt::NoModifier, inBody + QPoint(5000, 0));
        QCOMPARE(widget->codeScroll(0), 0.0);
    }

    void tabWalksTheTargetsAndEnterTapsThem()
    {
        Taps taps;
        QWidget window;
        // The tab order follows the order in which the widgets are created, so the two line edits
        // must be made before and after the text under test.
        auto *before = new QLineEdit(&window);
        auto *widget = new MessageRichText(QStringLiteral("@[u1] then @[u2]"), names,
                                           [&taps](const QString &id) { taps.members << id; }, &window);
        auto *after = new QLineEdit(&window);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(before);
        column->addWidget(widget);
        column->addWidget(after);
        window.show();
        // The keyboard focus checked below needs a window that is really up.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(widget->hasFocus());
        QCOMPARE(widget->focusedTarget(), 0);
        QTest::keyClick(widget, Qt::Key_Return);
        // Tab moves within the widget as long as there is a next target. From the last one it goes
        // on to the next widget, as the second Tab further down shows.
        QTest::keyClick(widget, Qt::Key_Tab);
        QCOMPARE(widget->focusedTarget(), 1);
        QTest::keyClick(widget, Qt::Key_Space);
        // Return taps the first target and Space the second. The names function does not know u2,
        // yet its id still arrives.
        QCOMPARE(taps.members, (QStringList{"u1", "u2"}));
        QTest::keyClick(widget, Qt::Key_Tab);
        QVERIFY(after->hasFocus());
        // The ring shows on the focused target only while focused.
        QTest::keyClick(after, Qt::Key_Backtab);
        QVERIFY(widget->hasFocus());
        // Coming in backwards, the focus is on the last target, whereas Tab from the front landed
        // on target 0.
        QCOMPARE(widget->focusedTarget(), 1);
    }

    void heightFollowsTheWidthAndTheTextIsTrimmed()
    {
        Taps taps;
        // The text is long enough to need more lines at 120 than at 600, and it has blanks at both
        // ends that must not be shown.
        const QString words = QStringLiteral("  ") + QString(QStringLiteral("word ")).repeated(60) + QStringLiteral("  ");
        auto widget = richText(words, taps, false);
        QVERIFY(widget->heightForWidth(120) > widget->heightForWidth(600));
        QCOMPARE(widget->currentLayout()->shownText(), words.trimmed());
        auto empty = richText(QString(), taps, false);
        QVERIFY(empty->heightForWidth(200) > 0); // one empty paragraph
        QCOMPARE(empty->currentLayout()->shownText(), QString());
    }

    void rightToLeftAndEmojiLayOutInsideTheWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("right to left") << QString::fromUtf8("مرحبا بكم في @[u1] **שלום עולם** ") +
                                                  QString::fromUtf8("نص طويل ").repeated(20);
        // Besides a plain emoji this has one with a skin tone and a family joined from several,
        // each made of more than one code point.
        QTest::newRow("emoji") << QString::fromUtf8("🎉👍🏽👨‍👩‍👧 ").repeated(40);
        // With no space to break at, the word itself has to be broken to stay within 260.
        QTest::newRow("one long word") << QString(600, 'w');
        // The piece is 42 characters long, and 240 of them make 10,080.
        QTest::newRow("10,000 characters") << QStringLiteral("Hi @[u1] see https://x.com and `c` **b**. ").repeated(240);
    }

    void rightToLeftAndEmojiLayOutInsideTheWidth()
    {
        QFETCH(QString, text);
        Taps taps;
        auto widget = richText(text, taps, false, 260);
        const auto layout = widget->currentLayout();
        QVERIFY(layout->size().height() > 0);
        QVERIFY(layout->naturalWidth() <= 260);
        // Each rectangle of every target must lie within the widget's area, with one pixel to
        // spare on each side for rounding.
        for (std::size_t i = 0; i < layout->targets().size(); ++i)
            for (const QRectF &rect : layout->targetRects(int(i)))
                QVERIFY(QRectF(0, 0, 260, layout->size().height()).adjusted(-1, -1, 1, 1).contains(rect));
        const QImage image = test::render(widget.get());
        QCOMPARE(image.size(), widget->size());
    }

    void layoutsAreSharedUntilANameOrTheThemeChanges()
    {
        MessageTextResolvers resolvers{names, {}, false};
        const QString text = QStringLiteral("Hello @[u1]");
        const auto first = MessageTextLayouts::layoutFor(text, resolvers, 300);
        QCOMPARE(MessageTextLayouts::layoutFor(text, resolvers, 300), first);
        // Another width lays the same layout out again.
        QCOMPARE(MessageTextLayouts::layoutFor(text, resolvers, 200), first);
        // The layout object is shared and was laid out again in place, so an earlier holder sees
        // the new width too. Code that keeps a layout cannot count on the width it asked for.
        QCOMPARE(first->width(), 200.0);
        // A rename is a new layout.
        MessageTextResolvers renamed{[](const QString &) { return std::optional(QStringLiteral("Annie")); }, {}, false};
        // Text and width are those of the call before, so only the resolver's different answer,
        // Annie in place of Ann, can account for a new layout.
        const auto second = MessageTextLayouts::layoutFor(text, renamed, 200);
        QVERIFY(second != first);
        QCOMPARE(second->shownText(), QStringLiteral("Hello @Annie"));
        // So is a theme change.
        Theme::instance().apply(AppThemes::midnight());
        QVERIFY(MessageTextLayouts::layoutFor(text, resolvers, 200) != first);
        // The cache stays bounded.
        for (int i = 0; i < int(MessageTextLayouts::kCapacity) + 10; ++i)
            MessageTextLayouts::layoutFor(QString::number(i), resolvers, 100);
        // The loop adds ten more different texts than the cache may hold, so older entries must
        // have been dropped to end at exactly the capacity.
        QCOMPARE(MessageTextLayouts::size(), MessageTextLayouts::kCapacity);
    }

    void highlightedTextMarksEveryOccurrence()
    {
        HighlightedText text(QStringLiteral("ann met Ann and ANNIE"), QStringLiteral("  ANN "));
        // The search text is trimmed and matched without regard to case, while the parts keep the
        // spelling of the text itself. From ANNIE only the matching ANN is marked.
        QCOMPARE(text.highlightedParts(), (QStringList{"ann", "Ann", "ANN"}));
        text.setText(QStringLiteral("nothing here"), QStringLiteral("zz"));
        QCOMPARE(text.highlightedParts(), QStringList{});
        text.setText(QStringLiteral("anything"), QStringLiteral("   "));
        // Blanks alone count as no search text, so nothing is marked and the spaces in a text
        // never match.
        QCOMPARE(text.highlightedParts(), QStringList{});
        // At most three lines.
        text.setText(QString(QStringLiteral("long words here ")).repeated(80), QStringLiteral("here"));
        const int lineHeight = QFontMetrics(themeTextTheme().bodyMedium().font()).lineSpacing();
        // At 200 pixels the 80 repeats would need far more than three lines. Three pixels are
        // allowed for rounding, and the lower bound that follows makes sure that the text does
        // wrap.
        QVERIFY(text.heightForWidth(200) <= 3 * lineHeight + 3);
        QVERIFY(text.heightForWidth(200) >= 2 * lineHeight);
    }
};

VELTRANA_WIDGET_TEST(MessageRichTextTest);

} // namespace veltrana

#include "message_rich_text_test.moc"
