#pragma once

// The widgets that show the router's pages: one NavigatorView per navigator (the root one,
// and one inside each shell's page), kept in step with the router by RouterView.
//
// On every change of the router, RouterView walks the new page tree (Router::pages): a page
// whose key is still there keeps its widget (a RoutedPage hears the new state), a new key
// builds its widget (RoutePages; the not-found page when none is registered, for an unknown
// location or an invalid id), and a key that is gone has its widget hidden and deleted from
// the event loop (a page may be in the middle of the click that navigated). A navigator shows
// its top page and, under a page that is not opaque, the pages below it down to an opaque one,
// with the page's barrier colour between.
//
// When the innermost page on top changes, the change is animated with that page's
// transition (page_transitions.h): forward when it is new, backwards (with the transition of
// the page that went) when it was already there below. Focus that was inside a page now
// hidden moves into the new top page (its first tab stop), and comes back to where it was
// when that page shows again. A new top page that is a TypingPage takes the
// keyboard into its typing target wherever in the window it was, unless a sheet or dialog
// stays open (typing_page.h).
//
// Escape that no widget of the page took closes a full page (one shown outside the main
// shell's frame: the search, the activity page, the privacy policy, ...) or a page pushed over
// another inside the frame (a task over its board), when the router can go back from it, as
// Escape closes a sheet.
//
// RouterView paints the theme's surface colour behind its pages. Main thread only.

#ifndef Q_MOC_RUN
#include "app/shell/router/go_router_service.h"
#endif
#include "app/shell/router/page_transitions.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace veltrana {

class NavigatorView : public QWidget
{
    Q_OBJECT

public:
    explicit NavigatorView(const QString &id, QWidget *parent = nullptr);

    QString id() const { return objectName(); }
    QStringList pageKeys() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class RouterView;

    struct Page
    {
        QString key;
        QPointer<QWidget> widget;
        PageTransition transition;
        QPointer<NavigatorView> child; // a shell's own navigator
        QPointer<QWidget> barrier;     // pages that are not opaque: drawn below them
        QPointer<QWidget> savedFocus;
        PageKind kind = PageKind::tab;
    };

    void _arrange();

    std::vector<Page> _pages;
};

class RouterView : public QWidget
{
    Q_OBJECT

public:
    explicit RouterView(GoRouterService &service, QWidget *parent = nullptr);
    ~RouterView() override;

    // The application's routed content over the router registered in sl(), or null when
    // there is none.
    static QWidget *createForApplication();

    GoRouterService &service() const { return _service; }
    NavigatorView *rootNavigator() const { return _root; }
    TransitionPlayer *transitionPlayer() const { return _player; }

    // The widget of the page with that key anywhere in the tree, or null.
    QWidget *page(const QString &key) const;
    // The innermost page on top, and its key.
    QWidget *leafPage() const;
    QString leafKey() const;
    // Every page key of the tree, outermost first.
    QStringList allPageKeys() const;

    // Where typing goes on the innermost page on top of window's router view (the shown
    // typing target of a TypingPage), or null. Closing sheets and dialogs give it the keyboard
    // (ModalOverlay::setFocusReturn, which the first RouterView installs).
    static QWidget *typingTargetOnTop(const QWidget *window);

    // Shows the router's current pages now (it also happens on every change).
    void sync();

    // Whether the innermost page on top is a full page (outside the main shell).
    bool showsFullPage() const;
    // Whether Escape that no widget took leaves the innermost page on top: a full page, or a
    // page pushed over another.
    bool escapeLeavesPage() const;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Leaf
    {
        QString key;
        QPointer<QWidget> widget;
        PageTransition transition;
        PageKind kind = PageKind::tab;
    };

    Leaf _leaf() const;
    void _syncNavigator(NavigatorView *view, const std::vector<router::PageNode> &nodes);
    NavigatorView::Page _build(NavigatorView *view, const router::PageNode &node);
    void _restoreFocus(const Leaf &leaf, bool cameBack);
    // Gives a new typing page's target the keyboard (see above); false when it does not apply.
    bool _focusTypingTarget(const Leaf &leaf, const QWidget *focusBefore);

    GoRouterService &_service;
    NavigatorView *_root;
    TransitionPlayer *_player;
    bool _synced = false;
};

} // namespace veltrana
