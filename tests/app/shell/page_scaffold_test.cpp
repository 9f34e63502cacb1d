#include "tests/app/ui/widget_test_support.h"

#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/responsive_scaffold_wrapper.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>

namespace veltrana {

namespace {

// A screen of the size with a scaffold filling it, shown.
struct ShownPage
{
    QWidget screen;
    PageScaffold *page;

    ShownPage(QSize size, const QString &title, PageScaffold::Frame frame = PageScaffold::Frame::plain)
        : page(new PageScaffold(&screen, title, frame))
    {
        screen.resize(size);
    }
    bool show()
    {
        screen.show();
        return QTest::qWaitForWindowExposed(&screen);
    }
    QRect inScreen(const QWidget *widget) const { return QRect(widget->mapTo(&screen, QPoint()), widget->size()); }
};

// A block of the given height in a column.
QWidget *block(int height)
{
    auto *widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

// A part of a bar that asks for its size (a layout around a block), as a button does.
QWidget *barPart(int width)
{
    auto *part = new QWidget;
    auto *row = new QHBoxLayout(part);
    row->setContentsMargins(QMargins());
    auto *inside = block(40);
    inside->setFixedWidth(width);
    row->addWidget(inside);
    return part;
}

} // namespace

class PageScaffoldTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Theme::instance().apply(AppThemes::veltrana()); }

    // After a switch of theme the back arrow is drawn in the new theme's colour (the old one's
    // may not show on the new bar).
    void theBackArrowFollowsTheTheme()
    {
        Theme::instance().apply(AppThemes::veltrana());
        ShownPage shown(QSize(600, 400), QStringLiteral("Theme"));
        QVERIFY(shown.show());
        auto *back = shown.page->appBar()->findChild<QToolButton *>(QStringLiteral("backButton"));
        QVERIFY(back);
        for (const AppTheme *theme : {&AppThemes::midnight(), &AppThemes::veltrana()}) {
            Theme::instance().apply(*theme);
            QApplication::processEvents();
            const QColor expected = theme->appBar.foreground.value_or(contrastOn(theme->appBar.background));
            const QImage arrow = back->icon().pixmap(back->iconSize()).toImage();
            QColor ink;
            for (int y = 0; y < arrow.height() && !ink.isValid(); ++y)
                for (int x = 0; x < arrow.width(); ++x)
                    if (arrow.pixelColor(x, y).alpha() == 255) {
                        ink = arrow.pixelColor(x, y);
                        break;
                    }
            QVERIFY(ink.isValid());
            QVERIFY2(test::near(ink, expected, 16), qPrintable(ink.name() + QStringLiteral(" is not ") + expected.name()));
        }
    }

    // Whatever leads the bar and however many actions end it, what leads stays at the bar's
    // start, the actions at its end and the title in the middle of the bar.
    void theTitleIsInTheMiddleAndWhatLeadsItAtTheStart_data()
    {
        QTest::addColumn<int>("leadingWidth");
        QTest::addColumn<int>("actions");
        QTest::newRow("a back button, three actions") << 40 << 3;
        QTest::newRow("a back button, no action") << 40 << 0;
        QTest::newRow("a wide leading part, one action") << 120 << 1;
        QTest::newRow("nothing leads, two actions") << 0 << 2;
    }
    void theTitleIsInTheMiddleAndWhatLeadsItAtTheStart()
    {
        QFETCH(int, leadingWidth);
        QFETCH(int, actions);
        ShownPage shown(QSize(600, 300), QStringLiteral("Spring launch"));
        PageAppBar *bar = shown.page->appBar();
        QWidget *leading = nullptr;
        if (leadingWidth > 0) {
            leading = barPart(leadingWidth);
            bar->setLeading(leading);
        }
        QList<QWidget *> added;
        for (int i = 0; i < actions; ++i) {
            added.append(barPart(40));
            bar->addAction(added.last());
        }
        QVERIFY(shown.show());
        if (leading)
            QCOMPARE(shown.inScreen(leading).left(), space::xs);
        if (!added.isEmpty())
            QCOMPARE(shown.inScreen(added.last()).right(), 600 - space::xs - 1);
        const QRect text = bar->title()->contentsRect().translated(shown.inScreen(bar->title()).topLeft());
        QVERIFY2(std::abs(text.center().x() - 300) <= 1, qPrintable(QString::number(text.center().x())));
    }

    void theBarIsOnTopAndTheBodyTakesTheRest()
    {
        ShownPage shown(QSize(600, 500), QStringLiteral("Theme"));
        auto *body = new QWidget;
        shown.page->setBody(body);
        QVERIFY(shown.show());
        QCOMPARE(shown.inScreen(shown.page), QRect(0, 0, 600, 500));
        QVERIFY(shown.page->appBar());
        QCOMPARE(shown.page->appBar()->title()->text(), QStringLiteral("Theme"));
        QCOMPARE(shown.inScreen(shown.page->appBar()), QRect(0, 0, 600, appBarHeight));
        QCOMPARE(shown.inScreen(body), QRect(0, appBarHeight, 600, 500 - appBarHeight));

        // Another body replaces the first.
        QPointer<QWidget> first(body);
        auto *second = new QWidget;
        shown.page->setBody(second);
        QVERIFY(!first);
        QCOMPARE(shown.page->body(), second);
    }

    void aPageWithoutAppBarHasNone()
    {
        ShownPage shown(QSize(400, 300), QString(), PageScaffold::Frame::withoutAppBar);
        auto *body = new QWidget;
        shown.page->setBody(body);
        QVERIFY(shown.show());
        QVERIFY(!shown.page->appBar());
        QVERIFY(!shown.screen.findChild<PageAppBar *>());
        QCOMPARE(shown.inScreen(body), QRect(0, 0, 400, 300));
    }

    void theColumnIsCentredAndAtMostItsWidth_data()
    {
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<bool>("scrolls");
        QTest::addColumn<QRect>("column"); // in the screen, under the bar

        const int top = appBarHeight;
        QTest::newRow("wide, scrolling") << 1000 << 720 << true << QRect(140, top, 720, 400);
        QTest::newRow("narrow, scrolling") << 500 << 720 << true << QRect(0, top, 500, 400);
        QTest::newRow("wide, still") << 1000 << 720 << false << QRect(140, top, 720, 400);
        QTest::newRow("narrow, still") << 500 << 720 << false << QRect(0, top, 500, 400);
        QTest::newRow("whole width") << 1000 << 0 << true << QRect(0, top, 1000, 400);
    }

    void theColumnIsCentredAndAtMostItsWidth()
    {
        QFETCH(int, screenWidth);
        QFETCH(int, maxWidth);
        QFETCH(bool, scrolls);
        QFETCH(QRect, column);

        ShownPage shown(QSize(screenWidth, appBarHeight + 400), QStringLiteral("Page"));
        QVBoxLayout *layout = shown.page->setColumn(
            {.maxWidth = maxWidth, .padding = insets::all(space::l), .scrolls = scrolls});
        QWidget *content = block(40);
        layout->addWidget(content);
        layout->addStretch(1);
        QVERIFY(shown.show());
        QCOMPARE(shown.inScreen(layout->parentWidget()), column);
        // The padding is inside the column.
        QCOMPARE(shown.inScreen(content), QRect(column.x() + space::l, column.y() + space::l,
                                                column.width() - 2 * space::l, 40));
        QCOMPARE(qobject_cast<QScrollArea *>(shown.page->body()) != nullptr, scrolls);
    }

    void aColumnCentredVerticallySitsInTheMiddle()
    {
        ShownPage shown(QSize(800, 600), QString(), PageScaffold::Frame::withoutAppBar);
        QVBoxLayout *layout = shown.page->setColumn(
            {.maxWidth = 400, .padding = insets::all(space::xl), .centredVertically = true});
        layout->addWidget(block(100));
        QVERIFY(shown.show());
        QCOMPARE(shown.inScreen(layout->parentWidget()), QRect(200, 300 - 74, 400, 148));
    }

    // A window shown without a size of its own takes its page's: the column as the page filled
    // it, with the padding, however the column is placed. (A scroll area measures what it takes:
    // had it taken the row before the column was filled, the row would have kept the empty
    // column's size and the window would have come out 200 x 100.)
    void aPageShownAtItsOwnSizeTakesItsFilledColumnsSize_data()
    {
        QTest::addColumn<PageColumn>("options");
        const QMargins padding = insets::all(space::l);
        QTest::newRow("scrolling, at most a width") << PageColumn{.maxWidth = 400, .padding = padding};
        QTest::newRow("scrolling, centred vertically")
            << PageColumn{.maxWidth = 400, .padding = padding, .centredVertically = true};
        QTest::newRow("scrolling, the whole width") << PageColumn{.padding = padding};
        QTest::newRow("still, at most a width") << PageColumn{.maxWidth = 400, .padding = padding, .scrolls = false};
    }

    void aPageShownAtItsOwnSizeTakesItsFilledColumnsSize()
    {
        QFETCH(PageColumn, options);
        QWidget screen;
        auto *page = new PageScaffold(&screen, QString(), PageScaffold::Frame::withoutAppBar);
        QVBoxLayout *layout = page->setColumn(options);
        auto *content = new QWidget;
        content->setFixedSize(200, 120);
        layout->addWidget(content);
        const QSize expected(200 + 2 * space::l, 120 + 2 * space::l);
        QCOMPARE(screen.sizeHint(), expected);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QCOMPARE(screen.size(), expected);
        QCOMPARE(QRect(content->mapTo(&screen, QPoint()), content->size()), QRect(QPoint(space::l, space::l), content->size()));
    }

    // The page's surface shows through a scrolling column, beside the column and under it, in
    // both themes: the column and the area paint nothing of their own (a scroll area fills the
    // widget it takes with the window's colour unless told not to). A window-coloured page is
    // painted in the theme's scaffold background instead.
    void theSurfaceShowsThroughAScrollingColumn()
    {
        for (const bool windowColoured : {false, true}) {
            for (const bool dark : {false, true}) {
                const AppTheme &theme = dark ? AppThemes::midnight() : AppThemes::veltrana();
                Theme::instance().apply(theme);
                QVERIFY(theme.colorScheme.surface != theme.scaffoldBackground);
                const QColor expected = windowColoured ? theme.scaffoldBackground : theme.colorScheme.surface;
                ShownPage shown(QSize(1000, 600), QStringLiteral("Page"));
                QVBoxLayout *layout = shown.page->setColumn({.maxWidth = 400, .windowColoured = windowColoured});
                layout->addWidget(block(40));
                layout->addStretch(1);
                QVERIFY(shown.show());
                const QImage image = test::render(&shown.screen);
                for (const QPoint at : {QPoint(20, 300), QPoint(500, 300), QPoint(980, 590)})
                    QVERIFY2(test::near(image.pixelColor(at), expected),
                             qPrintable(image.pixelColor(at).name() + QStringLiteral(" at ") + QString::number(at.x())));
            }
        }
    }

    void aBoxedPageIsACardOnWideWindowsOnly()
    {
        for (const int width : {ResponsiveScaffoldWrapper::kBoxedMinWidth + 100,
                                ResponsiveScaffoldWrapper::kBoxedMinWidth - 100}) {
            ShownPage shown(QSize(width, 700), QStringLiteral("Activity"), PageScaffold::Frame::boxedOnWide);
            shown.page->setColumn({.scrolls = false});
            QVERIFY(shown.show());
            auto *wrapper = shown.page->findChild<ResponsiveScaffoldWrapper *>();
            QVERIFY(wrapper);
            const bool wide = width >= ResponsiveScaffoldWrapper::kBoxedMinWidth;
            QTRY_COMPARE(wrapper->isBoxed(), wide);
            // The bar and the content are both in the page the wrapper shows.
            QVERIFY(wrapper->child()->isAncestorOf(shown.page->appBar()));
            QVERIFY(wrapper->child()->isAncestorOf(shown.page->body()));
        }
    }
};

VELTRANA_WIDGET_TEST(PageScaffoldTest);

} // namespace veltrana

#include "page_scaffold_test.moc"
