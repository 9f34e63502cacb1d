// The one overlay of sheets and dialogs: where the panel goes by layout, the scrim, Escape,
// Enter, the focus kept inside, stacking, and the results awaited through it.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/veltrana_style.h"
#include "tests/support/test_support.h"
#endif

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Content of a fixed height with two fields.
QWidget *formContent(int height, QLineEdit **first = nullptr, QLineEdit **second = nullptr)
{
    // The content is created without a parent; each test hands it straight to ModalOverlay::show.
    auto *content = new QWidget;
    content->setFixedHeight(height);
    auto *column = new QVBoxLayout(content);
    auto *a = new QLineEdit(content);
    a->setObjectName(QStringLiteral("first"));
    auto *b = new QLineEdit(content);
    b->setObjectName(QStringLiteral("second"));
    column->addWidget(a);
    column->addWidget(b);
    // Both out-pointers are optional, so a test that never touches the fields can leave them null.
    // What they receive is borrowed: the fields belong to the content and die with it.
    if (first)
        *first = a;
    if (second)
        *second = b;
    return content;
}

// A window with a page holding a field of its own.
struct OverlayWindow
{
    // Activation comes before setFocus, because QApplication::focusWidget() only reports a widget
    // of the active window. Processing events at the end lets the focus settle on pageField, so an
    // overlay opened next has a known place to give the focus back to.
    explicit OverlayWindow(QSize size)
    {
        window.resize(size);
        auto *column = new QVBoxLayout(&window);
        pageField = new QLineEdit(&window);
        column->addWidget(pageField);
        column->addStretch(1);
        window.show();
        QApplication::setActiveWindow(&window);
        pageField->setFocus();
        QCoreApplication::processEvents();
    }
    QWidget window;
    // A child of window, so it is deleted with it and must not be used afterwards.
    QLineEdit *pageField;
};

// Waits for the answer and stores it, so a test can poll for it from ordinary code. An empty
// optional means the wait is still on, which keeps "no answer yet" apart from an answer of false.
// The store is shared because a failed check returns from the test early, and the coroutine may
// then still hold its copy.
QCoro::Task<> collect(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> into)
{
    into->emplace(co_await std::move(task));
}

// As collect, but for an overlay's own result, with two levels of emptiness: the outer optional is
// filled once the wait ends, while the std::any inside it stays empty when the overlay closed
// without a value.
QCoro::Task<> collectAny(ModalOverlay *overlay, std::shared_ptr<std::optional<std::any>> into)
{
    into->emplace(co_await overlay->result());
}

} // namespace

// Each test opens overlays over an OverlayWindow and drives them with simulated keys and clicks.
// Effects that show at once are checked with QVERIFY or QCOMPARE, while those that need the event
// loop, such as deletion and results, are awaited with QTRY_VERIFY.
class ModalOverlayTest : public QObject
{
    Q_OBJECT

private slots:
    // The switch is global, so cleanup puts it back after each test, including one that failed
    // halfway. With animations off, the panel's geometry can be checked right after show.
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup() { motion::setAnimationsEnabled(true); }

    void thePanelIsPlacedByTheLayout_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("panel");
        QTest::addColumn<bool>("bottomSheet");
        // The kind travels through the table as an int and is cast back to ModalKind in the test.
        const int sheet = int(ModalKind::sheet), dialog = int(ModalKind::dialog);
        // Wide: centred, a readable width, 24 inside the edges.
        QTest::newRow("wide sheet") << QSize(1000, 700) << sheet << QRect(220, 250, 560, 200) << false;
        // The margins are half of what is left over: (1000 - 560) / 2 = 220 across and (700 - 200)
        // / 2 = 250 down.
        QTest::newRow("wide dialog") << QSize(1000, 700) << dialog << QRect(220, 250, 560, 200) << false;
        QTest::newRow("just wide") << QSize(720, 700) << sheet << QRect(80, 250, 560, 200) << false;
        // Narrow: a sheet sits at the bottom, full width up to 640; a dialog keeps 40 aside.
        QTest::newRow("narrow sheet") << QSize(600, 700) << sheet << QRect(0, 500, 600, 200) << true;
        // 600 - 2 * 40 leaves a width of 520, below the maximum of 560 the test passes.
        QTest::newRow("narrow dialog") << QSize(600, 700) << dialog << QRect(40, 250, 520, 200) << false;
        // Content taller than the window scrolls inside the largest panel there is.
        QTest::newRow("tall wide") << QSize(1000, 300) << sheet << QRect(220, 24, 560, 252) << false;
        // Both tall rows get 300 - 48 = 252 of height, but the bottom sheet leaves all 48 above
        // it, where the centred panel has 24 on either side.
        QTest::newRow("tall narrow") << QSize(600, 300) << sheet << QRect(0, 48, 600, 252) << true;
    }

    void thePanelIsPlacedByTheLayout()
    {
        QFETCH(QSize, window);
        QFETCH(int, kind);
        QFETCH(QRect, panel);
        QFETCH(bool, bottomSheet);
        OverlayWindow shown(window);
        // Rows that expect 200 get content of just that height. The others expect 252 and get 900,
        // far more than their window of 300 can hold.
        const int height = panel.height() == 200 ? 200 : 900;
        ModalOverlay *overlay =
            ModalOverlay::show(shown.pageField, formContent(height), {.kind = ModalKind(kind), .maxWidth = 560});
        QVERIFY(overlay);
        // The overlay covers the whole window, so the panel's position within it can be read as a
        // position in the window.
        QCOMPARE(overlay->geometry(), shown.window.rect());
        QCOMPARE(overlay->panel()->geometry(), panel);
        QCOMPARE(overlay->isBottomSheet(), bottomSheet);
        QCOMPARE(ModalOverlay::topmost(&shown.window), overlay);
        QCOMPARE(ModalOverlay::of(overlay->content()), overlay);

        // It follows the window.
        shown.window.resize(window + QSize(100, 0));
        QCoreApplication::processEvents();
        QCOMPARE(overlay->geometry(), shown.window.rect());
        overlay->close();
    }

    void escapeAndTheScrimDismissUnlessTheOverlayHoldsOn()
    {
        OverlayWindow shown(QSize(1000, 700));
        QLineEdit *first = nullptr;
        ModalOverlay *overlay = ModalOverlay::show(shown.pageField, formContent(200, &first));
        // A closed overlay is deleted later, from the event loop; the QPointer turns null then,
        // which is how the test sees it go.
        QPointer<ModalOverlay> alive = overlay;
        auto result = std::make_shared<std::optional<std::any>>();
        // The wait has to start while the overlay is open. The task runs up to its first
        // suspension when called, so it is already waiting when Escape is pressed.
        auto waiting = collectAny(overlay, result);
        QCOMPARE(QApplication::focusWidget(), first);
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(overlay->isClosing());
        QTRY_VERIFY(result->has_value());
        QVERIFY(!result->value().has_value()); // dismissed: no value
        QTRY_VERIFY(!alive);
        QCOMPARE(QApplication::focusWidget(), shown.pageField); // back where it was

        overlay = ModalOverlay::show(shown.pageField, formContent(200));
        alive = overlay;
        // The panel is 200 high and centred in 700, so it starts at y = 250 and this point lies on
        // the scrim.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_VERIFY(!alive);

        // Passing &first again is needed: the earlier field was deleted with its overlay.
        overlay = ModalOverlay::show(shown.pageField, formContent(200, &first), {.dismissible = false});
        QTest::keyClick(first, Qt::Key_Escape);
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!overlay->isClosing());
        // Only Escape and the scrim are held off by dismissible = false. Code inside the content
        // can still close the overlay, reaching it through any widget of that content, here the
        // field.
        closeModal(first, QStringLiteral("done"));
        QVERIFY(overlay->isClosing());
    }

    void focusStaysInsideThePanel()
    {
        OverlayWindow shown(QSize(1000, 700));
        QLineEdit *first = nullptr;
        QLineEdit *second = nullptr;
        ModalOverlay *overlay = ModalOverlay::show(shown.pageField, formContent(200, &first, &second));
        QCOMPARE(QApplication::focusWidget(), first);
        // Each key goes to whichever widget has the focus at that moment. With two fields, the
        // second Tab has to wrap round to the first, and Backtab from there wraps to the second.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), second);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), first);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), second);
        // Focus sent outside by other means comes back.
        shown.pageField->setFocus();
        QTRY_VERIFY(overlay->panel()->isAncestorOf(QApplication::focusWidget()));
        // A click on the page below reaches the scrim, not the page.
        QVERIFY(shown.window.childAt(shown.pageField->geometry().center()) == overlay);
        overlay->close();
    }

    void overlaysStackAndOnlyTheTopOneTakesTheKeyboard()
    {
        OverlayWindow shown(QSize(1000, 700));
        QLineEdit *sheetField = nullptr;
        ModalOverlay *sheet = ModalOverlay::show(shown.pageField, formContent(300, &sheetField));
        QLineEdit *dialogField = nullptr;
        // Opened from a field inside the sheet, the dialog still lands in the same window's stack,
        // above the sheet.
        ModalOverlay *dialog =
            ModalOverlay::show(sheetField, formContent(150, &dialogField), {.kind = ModalKind::dialog});
        QCOMPARE(ModalOverlay::topmost(&shown.window), dialog);
        QCOMPARE(QApplication::focusWidget(), dialogField);
        QTest::keyClick(dialogField, Qt::Key_Escape);
        QVERIFY(dialog->isClosing());
        QVERIFY(!sheet->isClosing());
        // A closing overlay no longer counts as topmost, even before it is deleted.
        QCOMPARE(ModalOverlay::topmost(&shown.window), sheet);
        QTRY_COMPARE(QApplication::focusWidget(), sheetField);
        sheet->close();
    }

    void confirmDialogsAnswerTrueOnlyWhenConfirmed_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("answer");
        // Clicking confirm answers true for a destructive dialog too; only Enter is diverted to
        // cancel there.
        QTest::newRow("confirm button") << QStringLiteral("confirm") << true << true;
        // Enter presses the default button: the confirmation, unless it destroys something.
        QTest::newRow("enter") << QStringLiteral("enter") << false << true;
        QTest::newRow("enter, destructive") << QStringLiteral("enter") << true << false;
        QTest::newRow("cancel button") << QStringLiteral("cancel") << true << false;
        QTest::newRow("escape") << QStringLiteral("escape") << true << false;
        QTest::newRow("scrim") << QStringLiteral("scrim") << true << false;
    }

    void confirmDialogsAnswerTrueOnlyWhenConfirmed()
    {
        QFETCH(QString, action);
        QFETCH(bool, destructive);
        QFETCH(bool, answer);
        OverlayWindow shown(QSize(1000, 700));
        auto result = std::make_shared<std::optional<bool>>();
        // showConfirmDialog opens its dialog before it first suspends, which is why topmost can
        // find it below without any events being processed.
        auto waiting = collect(showConfirmDialog(shown.pageField, {.title = QStringLiteral("Delete project?"),
                                                                   .message = QStringLiteral("This cannot be undone."),
                                                                   .confirmLabel = QStringLiteral("Delete"),
                                                                   .destructive = destructive}),
                               result);
        ModalOverlay *overlay = ModalOverlay::topmost(&shown.window);
        QVERIFY(overlay);
        QCOMPARE(overlay->options().kind, ModalKind::dialog);
        auto *confirm = overlay->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        auto *cancel = overlay->findChild<QPushButton *>(QStringLiteral("cancelButton"));
        QCOMPARE(confirm->text(), QStringLiteral("Delete"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(buttonVariant(confirm), ButtonVariant::filled);
        QCOMPARE(buttonTone(confirm), destructive ? ButtonTone::error : ButtonTone::normal);
        QCOMPARE(buttonVariant(cancel), ButtonVariant::text);
        // The keyboard starts on the button Enter would press.
        QTRY_COMPARE(QApplication::focusWidget(), destructive ? cancel : confirm);
        QVERIFY(!result->has_value());
        if (action == QLatin1String("confirm"))
            QTest::mouseClick(confirm, Qt::LeftButton);
        else if (action == QLatin1String("cancel"))
            QTest::mouseClick(cancel, Qt::LeftButton);
        else if (action == QLatin1String("enter"))
            QTest::keyClick(overlay->panel(), Qt::Key_Return);
        else if (action == QLatin1String("escape"))
            QTest::keyClick(overlay->panel(), Qt::Key_Escape);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!result->has_value()); // answered from the event loop, never inside the click
        QTRY_VERIFY(result->has_value());
        // The first star reads the shared pointer, the second the optional, which the wait above
        // has made sure is filled.
        QCOMPARE(**result, answer);
    }

    void aWindowClosedUnderAnOpenDialogStillEndsTheWait()
    {
        // Held by pointer so that the window can be destroyed in the middle of the test, while the
        // coroutine is still waiting.
        auto window = std::make_unique<OverlayWindow>(QSize(800, 600));
        auto result = std::make_shared<std::optional<bool>>();
        auto waiting = collect(showConfirmDialog(window->pageField, {.title = QStringLiteral("Sign out?"),
                                                                     .message = {},
                                                                     .confirmLabel = QStringLiteral("Sign out")}),
                               result);
        // Without an open dialog at this point, destroying the window would prove nothing about
        // the wait.
        QVERIFY(ModalOverlay::topmost(&window->window));
        window.reset();
        QTRY_VERIFY(result->has_value());
        QCOMPARE(**result, false);
    }

    void entranceAndExitArePaintedFromASnapshot()
    {
        // Undoes init for this test, and must come before show, since the entrance begins there.
        motion::setAnimationsEnabled(true);
        OverlayWindow shown(QSize(600, 700));
        ModalOverlay *overlay = ModalOverlay::show(shown.pageField, formContent(200));
        QPointer<ModalOverlay> alive = overlay;
        QVERIFY(!overlay->panel()->isVisible()); // its snapshot slides up first
        QTRY_VERIFY(overlay->panel()->isVisible());
        overlay->close();
        // On closing, the real panel is hidden at once while the overlay lives on for the exit;
        // only when that is over is it deleted.
        QVERIFY(!overlay->panel()->isVisible());
        QVERIFY(alive);
        QTRY_VERIFY(!alive);
    }
};

VELTRANA_WIDGET_TEST(ModalOverlayTest);

} // namespace veltrana

#include "modal_overlay_test.moc"
