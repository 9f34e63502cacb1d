// A snapshot for a transition leaves every part of the window drawn: what a hidden page
// builds in the resize that taking the picture delivers paints once the page shows, and a
// widget whose updates were switched off on purpose keeps them off.

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/widgets/widget_snapshot.h"

#include <QPainter>
#include <QPointer>
#include <QTest>

namespace veltrana {

namespace {

// Builds a filled part of itself the first time it is wider than 800, as a layout that
// changes with the width does.
class WidthDependentPage final : public QWidget
{
public:
    using QWidget::QWidget;
    QPointer<QWidget> built;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (built || width() <= 800)
            return;
        built = new QWidget(this);
        built->setAutoFillBackground(true);
        QPalette palette = built->palette();
        palette.setColor(QPalette::Window, Qt::red);
        built->setPalette(palette);
        built->setGeometry(rect());
        built->show();
    }
};

} // namespace

class WidgetSnapshotTest : public QObject
{
    Q_OBJECT

private slots:
    // The window widens while the page is hidden under another; a snapshot of the one on top
    // delivers the page's resize. Once shown, what the page built is drawn.
    void whatAHiddenPageBuildsWhileSnappedIsDrawn()
    {
        QWidget window;
        window.resize(700, 300);
        auto *page = new WidthDependentPage(&window);
        page->setGeometry(window.rect());
        auto *above = new QWidget(&window);
        above->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        page->hide();

        window.resize(1400, 300);
        page->setGeometry(window.rect());
        above->setGeometry(window.rect());
        const QPixmap picture = snapshotOf(above);
        QCOMPARE(picture.size() / picture.devicePixelRatio(), above->size());
        QVERIFY(page->built);

        above->hide();
        page->show();
        QVERIFY(page->built->isVisible());
        QVERIFY(page->built->updatesEnabled());
        QCOMPARE(window.grab().toImage().pixelColor(700, 150), QColor(Qt::red));
    }

    // A widget whose updates were switched off on purpose keeps them off, and so does what it
    // holds.
    void updatesSwitchedOffOnPurposeStayOff()
    {
        QWidget window;
        window.resize(400, 300);
        auto *frozen = new QWidget(&window);
        auto *inside = new QWidget(frozen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        frozen->setUpdatesEnabled(false);
        snapshotOf(&window);
        QVERIFY(!frozen->updatesEnabled());
        QVERIFY(!inside->updatesEnabled());
        QVERIFY(window.updatesEnabled());
    }
};

VELTRANA_WIDGET_TEST(WidgetSnapshotTest);

} // namespace veltrana

#include "widget_snapshot_test.moc"
