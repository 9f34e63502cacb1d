// The collapsible master-detail layout: widths by the space there is, dragging, collapsing,
// the keyboard, the show and hide buttons, and what it remembers across restarts.

#include "tests/app/ui/widget_test_support.h"

#include "tests/app/shell/registered_preferences.h"

#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/theme/motion.h"

#include <QTest>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Preferences of their own, and a pane memory that starts empty (as in a new process).
struct PanePreferences : test::RegisteredPreferences
{
    // The pane memory is one object for the whole process, so widths left by an earlier test would
    // leak into this one. The base class is constructed before this body runs, so its preferences
    // are already in place when the memory is emptied.
    PanePreferences() { MasterPaneMemory::instance().forgetInMemory(); }
    // This body runs before the base destructor, so the memory is emptied while the base's
    // preferences still exist.
    ~PanePreferences() { MasterPaneMemory::instance().forgetInMemory(); }
};

// A layout in a window of the width, with a hide button in the list and a placeholder (with
// its show button) in the detail.
struct MasterDetailWindow
{
    // The key ends up in the names of the stored settings, such as masterPane.width:messaging,
    // which the tests read directly. A test that passes another key has to look under that key
    // instead.
    explicit MasterDetailWindow(int width, const QString &key = QStringLiteral("messaging"))
    {
        window.resize(width, 600);
        auto *master = new QWidget;
        auto *column = new QVBoxLayout(master);
        hide = new HideListButton;
        column->addWidget(hide);
        column->addStretch(1);
        placeholder = new SelectPlaceholder(QStringLiteral("chats"), QStringLiteral("Pick a conversation."));
        layout = new CollapsibleMasterDetail(key, master, placeholder);
        auto *outer = new QVBoxLayout(&window);
        // Without margins the layout fills the window exactly, so the width passed in is the space
        // available and the tests can compare whole geometries such as QRect(0, 0, 1200, 600).
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(layout);
        window.show();
        // Pending show, resize and layout events are handled here, so a test can read settled
        // widths right after construction.
        QCoreApplication::processEvents();
    }

    // Drags the handle by dx in steps of 10, as the pointer moves over the window (the handle
    // moves along under it).
    void drag(int dx)
    {
        MasterResizeHandle *handle = layout->handle();
        // The start is kept in window coordinates because the handle itself moves during the drag;
        // a point kept in handle coordinates would shift along with it.
        const QPoint start = handle->mapTo(&window, QPoint(4, 100));
        // The mapping is done anew on each call, from where the handle is now. If the handle has
        // followed the pointer by 10, the window point 20 from the start is only 10 further along
        // in the handle's own coordinates.
        const auto at = [&](int moved) { return handle->mapFrom(&window, start + QPoint(moved, 0)); };
        QTest::mousePress(handle, Qt::LeftButton, {}, at(0));
        const int step = dx < 0 ? -10 : 10;
        // With dx = 60 the moves go to 10, 20 and so on up to 60. For a dx that is not a multiple
        // of 10 the last move stops short, and only the release lands on dx itself.
        for (int moved = step; std::abs(moved) <= std::abs(dx); moved += step)
            QTest::mouseMove(handle, at(moved));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at(dx));
    }

    // The window is held by value and the pointers below own nothing: the layout is added to the
    // window's own layout, which makes it a child that goes when the window does.
    QWidget window;
    CollapsibleMasterDetail *layout;
    HideListButton *hide;
    SelectPlaceholder *placeholder;
};

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// data row. No state is kept in the class; every test builds its own preferences and window.
class MasterDetailTest : public QObject
{
    Q_OBJECT

private slots:
    // With animations off, a collapse or a change of width is complete as soon as the action
    // returns, so the tests need no waiting. The switch is global, which is why cleanup turns it
    // back on.
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup() { motion::setAnimationsEnabled(true); }

    // Qt Test finds this table by the _data suffix on the test's name. The column names and types
    // must match the QFETCH lines of the test.
    void theListWidthIsClampedToTheSpaceThereIs_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("shown");
        // In the first two rows the window is the limit: 720 cuts a stored 400 to 360, below the
        // usual maximum of 480. In the 1440 rows there is room enough, so only the range from 240
        // to 480 acts on the stored width.
        QTest::newRow("720: at most 360") << 720 << 400.0 << 360;
        QTest::newRow("500: never below 240") << 500 << 320.0 << 240;
        QTest::newRow("1440: as stored") << 1440 << 320.0 << 320;
        QTest::newRow("1440: at most 480") << 1440 << 600.0 << 480;
        QTest::newRow("1440: at least 240") << 1440 << 100.0 << 240;
    }

    void theListWidthIsClampedToTheSpaceThereIs()
    {
        QFETCH(int, available);
        QFETCH(double, stored);
        QFETCH(int, shown);
        PanePreferences preferences;
        // The width is recorded before the window is built, so the layout comes up with it and no
        // later change is involved.
        MasterPaneMemory::instance().record(QStringLiteral("messaging"), stored);
        MasterDetailWindow layout(available);
        QCOMPARE(layout.layout->shownWidth(), shown);
        QCOMPARE(layout.layout->master()->width(), shown);
        QCOMPARE(layout.layout->handle()->geometry(), QRect(shown, 0, MasterResizeHandle::kWidth, 600));
        // List, handle and detail together fill the window with no gap or overlap. At 720 with 360
        // shown, the detail starts at 360 plus the handle's width and takes what is left of the
        // other 360.
        QCOMPARE(layout.layout->detail()->geometry(),
                 QRect(shown + MasterResizeHandle::kWidth, 0, available - shown - MasterResizeHandle::kWidth, 600));
    }

    void withNothingStoredTheListIs320WideAndShown()
    {
        PanePreferences preferences;
        MasterDetailWindow layout(1200);
        QCOMPARE(layout.layout->shownWidth(), 320);
        QVERIFY(!layout.layout->isCollapsed());
        QVERIFY(layout.hide->isActive());
        QVERIFY(!layout.placeholder->showListButton()->isActive());
        // An inactive button shrinks to nothing, so it leaves no gap in the placeholder while the
        // list is shown.
        QCOMPARE(layout.placeholder->showListButton()->size(), QSize(0, 0));
    }

    void draggingResizesAndEveryChangedStepIsRemembered()
    {
        PanePreferences preferences;
        MasterDetailWindow layout(1200);
        layout.drag(60);
        QCOMPARE(layout.layout->shownWidth(), 380);
        QCOMPARE(preferences.settings->value(QStringLiteral("masterPane.width:messaging")).toDouble(), 380.0);
        // At the bound nothing changes and nothing is written.
        layout.drag(200);
        // 380 + 200 would be 580, so the width is held at the maximum of 480.
        QCOMPARE(layout.layout->shownWidth(), 480);
        // A repeated write of 480 would look the same as no write. Text that no width could
        // produce makes any write by the next drag visible.
        preferences.settings->setValue(QStringLiteral("masterPane.width:messaging"), QStringLiteral("marker"));
        layout.drag(30);
        QCOMPARE(layout.layout->shownWidth(), 480);
        QCOMPARE(preferences.settings->value(QStringLiteral("masterPane.width:messaging")).toString(),
                 QStringLiteral("marker"));
        // The other layout keeps its own width.
        QCOMPARE(MasterPaneMemory::instance().widthFor(QStringLiteral("projects")), 320.0);
    }

    void draggingNarrowCollapsesAndTheNextStartIsCollapsed()
    {
        PanePreferences preferences;
        {
            // The inner scope destroys the first window before the restart is played out, while
            // the preferences live on.
            MasterDetailWindow layout(1200);
            layout.drag(-140); // 320 - 140 = 180 < 190
            QVERIFY(layout.layout->isCollapsed());
            QVERIFY(!layout.layout->master()->isVisible());
            QVERIFY(!layout.layout->handle()->isVisible());
            QCOMPARE(layout.layout->detail()->geometry(), QRect(0, 0, 1200, 600));
            // The width reaches its minimum of 240 after a drag of 80 and stays there. At 130 the
            // pointer stands for 190, which is not yet narrow enough; the last step, to 180,
            // collapses the list.
            QCOMPARE(layout.layout->shownWidth(), 240); // the width is not the collapse
            QCOMPARE(preferences.settings->value(QStringLiteral("masterPane.collapsed:messaging")).toBool(), true);
        }
        // Only the copy in memory is dropped. The stored settings remain, so the next window can
        // learn of the collapse from them alone.
        MasterPaneMemory::instance().forgetInMemory(); // a restart
        MasterDetailWindow restarted(1200);
        QVERIFY(restarted.layout->isCollapsed());
        QVERIFY(restarted.placeholder->showListButton()->isActive());
        QVERIFY(!restarted.hide->isActive());

        // Only "Show list" brings it back.
        QTest::mouseClick(restarted.placeholder->showListButton(), Qt::LeftButton);
        QVERIFY(!restarted.layout->isCollapsed());
        QVERIFY(restarted.layout->master()->isVisible());
        QVERIFY(!restarted.placeholder->showListButton()->isActive());
        QCOMPARE(preferences.settings->value(QStringLiteral("masterPane.collapsed:messaging")).toBool(), false);
    }

    void doubleClickTheHideButtonAndTheKeyboardCollapse()
    {
        PanePreferences preferences;
        MasterDetailWindow layout(1200);
        QTest::mouseDClick(layout.layout->handle(), Qt::LeftButton, {}, QPoint(4, 50));
        QVERIFY(layout.layout->isCollapsed());
        layout.layout->scope()->toggle();
        QVERIFY(!layout.layout->isCollapsed());

        QTest::mouseClick(layout.hide, Qt::LeftButton);
        QVERIFY(layout.layout->isCollapsed());
        // The list is opened again because a collapsed layout hides its handle, and a hidden
        // widget cannot take the keyboard focus.
        layout.layout->setCollapsed(false);

        // The handle takes focus in the tab order; arrows resize and Enter collapses.
        QApplication::setActiveWindow(&layout.window);
        // Focus goes to a widget only in the active window, so the window has to be activated
        // before this call.
        layout.layout->handle()->setFocus(Qt::TabFocusReason);
        QVERIFY(layout.layout->handle()->hasFocus());
        QVERIFY(layout.layout->handle()->isActive());
        QTest::keyClick(layout.layout->handle(), Qt::Key_Right);
        // One arrow press moves the width by 16. Starting from 320 also shows that the two
        // collapses above left the width alone: 320 + 16 = 336, and two presses to the left then
        // give 304.
        QCOMPARE(layout.layout->shownWidth(), 336);
        QTest::keyClick(layout.layout->handle(), Qt::Key_Left);
        QTest::keyClick(layout.layout->handle(), Qt::Key_Left);
        QCOMPARE(layout.layout->shownWidth(), 304);
        QTest::keyClick(layout.layout->handle(), Qt::Key_Return);
        QVERIFY(layout.layout->isCollapsed());
    }

    void withoutALayoutTheButtonsAreEmpty()
    {
        QWidget window;
        auto *hide = new HideListButton(&window);
        auto *placeholder = new SelectPlaceholder(QStringLiteral("board"), QStringLiteral("Pick a project."), &window);
        window.show();
        QVERIFY(!hide->isActive());
        QCOMPARE(hide->size(), QSize(0, 0));
        // An empty button must also stay out of the tab order, or the focus would land on
        // something that cannot be seen.
        QCOMPARE(hide->focusPolicy(), Qt::NoFocus);
        QVERIFY(!placeholder->showListButton()->isActive());
        QCOMPARE(ShowListButton::maybeOf(placeholder), nullptr);
        QCOMPARE(MasterDetailScope::maybeOf(placeholder), nullptr);
    }
};

VELTRANA_WIDGET_TEST(MasterDetailTest);

} // namespace veltrana

#include "master_detail_test.moc"
