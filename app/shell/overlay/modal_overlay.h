#pragma once

// The one way a screen shows a modal sheet or dialog: an overlay over the whole window with
// a scrim, holding the content in a panel.
//
// Placement: on a wide window (LayoutBreakpoints::isWideLayout) every panel is centred, at
// most ModalOptions::maxWidth wide (a readable width, not a full-width strip) and 24 inside
// the window's edges; on a narrow window a sheet is a bottom sheet (full width up to 640,
// rounded top corners) and a dialog is centred with 40 of side inset. An end drawer is a
// full-height panel (at most kDrawerWidth wide, leaving kDrawerEdgeGap of the area uncovered)
// at the end edge of ModalOptions::area (the window when none), with the scrim over that area
// only. Sheets and dialogs are as high as their content wants (QLayout::totalHeightForWidth,
// else sizeHint) and scroll beyond the window. Dialogs sit on the surface-container-high
// colour, sheets on surface-container-low, a drawer on the surface colour.
//
// While it is shown: clicks go nowhere but the panel (a click outside it dismisses it when
// dismissible), Escape dismisses it (when dismissible), Enter presses the focused button, or
// else the default button when one is set and the focused widget does not take Enter itself,
// Tab and Shift+Tab cycle inside the panel, and focus that leaves the panel by other means is
// brought back. The first focus goes to ModalOptions::initialFocus, else to the content's
// first tab stop. Several overlays stack; only the top one
// takes the keyboard. Closing gives focus to where typing goes on the page on top (the
// composer of the conversation shown, as the hook setFocusReturn finds it), else back to where
// it was before, unless what the closing action did gave it to another widget of the window
// (the composer that a "Reply" put in its reply state): that widget keeps it once the overlay
// is gone.
//
// Result: close(result) ends it with a value (std::any; empty when dismissed); the value
// reaches a coroutine waiting on `co_await overlay->result()` (resumed from the event loop,
// never inside close()) and the finished() signal. The overlay deletes itself once its exit
// animation has run. A screen that awaits must check that it is still alive afterwards.
//
// Entrance and exit are painted from a snapshot of the panel (a fade and slight rise for
// dialogs, a slide from the bottom for bottom sheets, from the end edge for a drawer; 200 ms) with the scrim fading along;
// with animations off they are immediate. Main thread only.

#ifndef Q_MOC_RUN
#include <coroutine>
#endif

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <any>
#include <memory>

class QPushButton;
class QScrollArea;
class QVariantAnimation;

namespace veltrana {

enum class ModalKind { sheet, dialog, endDrawer };

struct ModalOptions
{
    ModalKind kind = ModalKind::sheet;
    int maxWidth = 560;
    bool dismissible = true;
    QString accessibleName{};
    // The widget of the content that takes the keyboard first; the first tab stop when null.
    QWidget *initialFocus = nullptr;
    // What an end drawer slides in over; the window when null.
    QWidget *area = nullptr;
};

// Awaitable result of an overlay: co_await gives the std::any it closed with.
class ModalResult
{
public:
    struct State
    {
        bool done = false;
        std::any value;
        std::coroutine_handle<> waiter;
    };

    explicit ModalResult(std::shared_ptr<State> state) : _state(std::move(state)) {}
    bool await_ready() const noexcept { return _state->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { _state->waiter = waiter; }
    std::any await_resume() const { return _state->value; }

private:
    std::shared_ptr<State> _state;
};

class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    // The overlay's own placement (on a wide window every panel stays space::xl inside the
    // window's edges, a bottom sheet space::xxxl below its top): a narrow window's bottom sheet
    // stops at a readable width, and its dialog leaves more of the scrim beside it than any
    // step of the spacing scale would.
    static constexpr int kSheetMaxWidth = 640;
    static constexpr int kDialogSideInset = 40;
    // A sheet's and a dialog's corners: rounder than any box on the corner scale, so a panel
    // over the page never reads as one of its cards.
    static constexpr double kCornerRadius = 28;
    static constexpr double kScrimOpacity = 0.54;
    // An end drawer: a navigation drawer's width, and on a narrow area a strip of the page left
    // uncovered beside it so the page still shows under the scrim; its corners are corner::l.
    static constexpr int kDrawerWidth = 304;
    static constexpr int kDrawerEdgeGap = 56;

    // Shows content (taking it) over context's window.
    static ModalOverlay *show(QWidget *context, QWidget *content, ModalOptions options = {});
    // The overlay holding widget, or null.
    static ModalOverlay *of(const QWidget *widget);
    // The top overlay of the window that is not closing, or null.
    static ModalOverlay *topmost(const QWidget *window);
    // Where the keyboard goes in a window once its last overlay closes, when the closing
    // action gave it nowhere itself (null: back to where it was before). The router's view
    // installs it (a lower part is handed what it needs of a higher one).
    using FocusReturn = QWidget *(*)(const QWidget *window);
    static void setFocusReturn(FocusReturn where);

    ~ModalOverlay() override;

    QWidget *content() const { return _content; }
    QWidget *panel() const { return _panel; }
    // The widget it was shown from (null once that is gone): what the content belongs to, for
    // lookups that walk up from a widget (the overlay itself sits on the window).
    QWidget *opener() const { return _opener; }
    const ModalOptions &options() const { return _options; }
    bool isClosing() const { return _closing; }
    // Whether the panel shows as a bottom sheet (else centred).
    bool isBottomSheet() const;
    bool isDrawer() const { return _options.kind == ModalKind::endDrawer; }
    // The rectangle an end drawer covers, in the overlay's coordinates (the whole overlay for
    // sheets and dialogs).
    QRect areaRect() const;

    // Enter presses it (unless the focused widget takes Enter).
    void setDefaultButton(QPushButton *button);

    // Ends the overlay with the result; later calls do nothing.
    void close(std::any result = {});
    ModalResult result() const { return ModalResult(_result); }

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ModalOverlay(QWidget *context, QWidget *content, ModalOptions options);
    void _relayout();
    QRect _panelGeometry() const;
    void _animate(bool in);
    void _focusInitially();
    void _done();

    ModalOptions _options;
    QWidget *_panel;
    QScrollArea *_scroll;
    QWidget *_content;
    QPointer<QPushButton> _defaultButton;
    QPointer<QWidget> _initialFocus;
    QPointer<QWidget> _opener;
    QPointer<QWidget> _focusBefore;
    QPointer<QWidget> _focusAfter; // named by the closing action
    QPointer<QWidget> _area;
    QVariantAnimation *_animation;
    QPixmap _snapshot;
    double _shown = 1; // 0 hidden to 1 shown
    bool _closing = false;
    std::shared_ptr<ModalResult::State> _result = std::make_shared<ModalResult::State>();
};

// Closes the overlay holding widget with the result (what a sheet's own buttons do).
void closeModal(const QWidget *inside, std::any result = {});

} // namespace veltrana
