/*
 * Turns the router's tree of page nodes into live widgets. sync() records pictures and focus,
 * _syncNavigator() reuses, builds or drops pages by key down through the shells, and _arrange()
 * decides which of them are visible. Then sync() plays the transition between the old and the new
 * picture and places the focus. The leaf, the innermost page on top, decides the transition, what
 * Escape does and where typing goes. The first sync waits until the view has a parent or is shown,
 * so that builders can look things up from the widgets above it.
 */
#include "app/shell/router/router_view.h"

#include "app/core/logging/shared_logger.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/router/not_found_screen.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/router/typing_page.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/focus_chain.h"
#include "app/ui/widgets/widget_snapshot.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <functional>

namespace veltrana {

namespace {

// Drawn under a page that is not opaque, over the pages below it; takes their clicks.
class PageBarrier final : public QWidget
{
public:
    PageBarrier(QColor color, QWidget *parent) : QWidget(parent), _color(std::move(color))
    {
        setObjectName(QStringLiteral("PageBarrier"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _color);
    }

private:
    QColor _color;
};

// Builders and RoutedPage::routeChanged() both get their state through here, so a page sees the
// same form of it when it is built and later.
PageState pageStateOf(const router::RouteState &state)
{
    PageState page;
    page.name = QString::fromStdString(state.name);
    page.path = QString::fromStdString(state.matchedLocation);
    page.uri = QString::fromStdString(state.uri);
    for (const auto &[name, value] : state.pathParameters)
        page.pathParameters.insert(QString::fromStdString(name), QString::fromStdString(value));
    for (const auto &[name, value] : state.query) {
        const QString key = QString::fromStdString(name);
        // insert() would overwrite, so without this check the last value would win: the pairs
        // tab=a, tab=b leave a here.
        if (!page.queryParameters.contains(key))
            page.queryParameters.insert(key, QString::fromStdString(value));
    }
    page.extra = state.extra;
    page.error = QString::fromStdString(state.error);
    page.pageKey = QString::fromStdString(state.pageKey);
    return page;
}

// Lets the layouts of freshly shown pages place their children before a snapshot.
void settleLayouts()
{
    // Only layout requests are sent, so other posted events, such as deferred deletions, stay
    // queued. The pass is repeated because placing an outer layout can post further requests for
    // the inner ones.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace

// ---- NavigatorView --------------------------------------------------------------------

NavigatorView::NavigatorView(const QString &id, QWidget *parent) : QWidget(parent)
{
    setObjectName(id);
}

QStringList NavigatorView::pageKeys() const
{
    QStringList keys;
    for (const auto &page : _pages)
        keys << page.key;
    return keys;
}

void NavigatorView::resizeEvent(QResizeEvent *)
{
    _arrange();
}

void NavigatorView::_arrange()
{
    // The top page, and below a page that is not opaque the pages under it down to an opaque one.
    std::size_t firstShown = _pages.empty() ? 0 : _pages.size() - 1;
    // With pages A, B and C where only A is opaque, the index falls from 2 to 0 and all three
    // show. If B is opaque too, it stops at 1 and A is hidden. The bottom page ends the walk even
    // when it is not opaque.
    while (firstShown > 0 && !_pages[firstShown].transition.opaque)
        --firstShown;
    for (std::size_t i = 0; i < _pages.size(); ++i) {
        Page &page = _pages[i];
        const bool shown = i >= firstShown;
        // raise() puts a part above the siblings raised before it, so going from the bottom page
        // up, barrier before widget, builds the right stack. A missing barrier or a widget already
        // destroyed is null and skipped.
        for (QWidget *part : {page.barrier.data(), page.widget.data()}) {
            if (!part)
                continue;
            part->setGeometry(rect());
            if (shown) {
                part->raise();
                part->show();
            } else {
                part->hide();
            }
        }
    }
}

// ---- RouterView -----------------------------------------------------------------------

RouterView::RouterView(GoRouterService &service, QWidget *parent)
    : QWidget(parent), _service(service), _root(new NavigatorView(QStringLiteral("rootNavigator"), this)),
      _player(new TransitionPlayer(this))
{
    setObjectName(QStringLiteral("RouterView"));
    ModalOverlay::setFocusReturn(&RouterView::typingTargetOnTop);
    // A change that comes before the first sync, while there is no parent, can be ignored: event()
    // does the first sync later and reads the router's pages as they are then.
    connect(&_service, &GoRouterService::changed, this, [this] {
        if (_synced || parentWidget())
            sync();
    });
}

RouterView::~RouterView() = default;

QWidget *RouterView::typingTargetOnTop(const QWidget *window)
{
    // findChild() looks only below the window, so a RouterView that is itself the window gives
    // null.
    const auto *view = window ? window->findChild<RouterView *>() : nullptr;
    return view && view->isVisible() ? shownTypingTarget(view->leafPage()) : nullptr;
}

QWidget *RouterView::createForApplication()
{
    GoRouterService *service = GoRouterService::maybeInstance();
    return service ? new RouterView(*service) : nullptr;
}

bool RouterView::event(QEvent *event)
{
    // ParentChange covers a view placed into a parent, Show one that is used without. After the
    // first sync, updates come from the service's signal instead.
    if (!_synced && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        sync();
    return QWidget::event(event);
}

// Follows the top page of each nested navigator. Meeting the key shell:main answers false at once,
// however deep the page inside it lies; reaching the innermost page without meeting it answers
// true. A shell whose navigator is empty counts as the innermost page. With no pages at all the
// answer is false.
bool RouterView::showsFullPage() const
{
    const NavigatorView *view = _root;
    while (view && !view->_pages.empty()) {
        const NavigatorView::Page &top = view->_pages.back();
        if (top.key == QLatin1String("shell:main"))
            return false;
        if (!top.child || top.child->_pages.empty())
            return true;
        view = top.child;
    }
    return false;
}

bool RouterView::escapeLeavesPage() const
{
    return showsFullPage() || _leaf().kind == PageKind::pushed;
}

void RouterView::keyPressEvent(QKeyEvent *event)
{
    // When the router has nothing to go back to, the key falls through to QWidget, which leaves it
    // for the parent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && escapeLeavesPage()
        && _service.canPop()) {
        event->accept();
        _service.pop();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RouterView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().colorScheme.surface);
}

void RouterView::resizeEvent(QResizeEvent *)
{
    _root->setGeometry(rect());
    // The frames being played are pictures taken at the old size, so a resize ends the transition
    // early.
    if (_player->isRunning())
        _player->finish();
}

// Returns a copy of the entry's data, so sync() can still compare with it after the tree has
// changed; its widget pointer turns null if the widget is destroyed. A shell with an empty
// navigator is the leaf itself.
RouterView::Leaf RouterView::_leaf() const
{
    const NavigatorView *view = _root;
    while (view && !view->_pages.empty()) {
        const NavigatorView::Page &top = view->_pages.back();
        if (top.child && !top.child->_pages.empty()) {
            view = top.child;
            continue;
        }
        return {top.key, top.widget, top.transition, top.kind};
    }
    return {};
}

QWidget *RouterView::leafPage() const
{
    return _leaf().widget;
}

QString RouterView::leafKey() const
{
    return _leaf().key;
}

QStringList RouterView::allPageKeys() const
{
    QStringList keys;
    // A shell's key comes before those of its children: a root holding shell:main with pages a and
    // b, then c, gives shell:main, a, b, c.
    std::function<void(const NavigatorView *)> walk = [&](const NavigatorView *view) {
        for (const auto &page : view->_pages) {
            keys << page.key;
            if (page.child)
                walk(page.child);
        }
    };
    walk(_root);
    return keys;
}

QWidget *RouterView::page(const QString &key) const
{
    std::function<QWidget *(const NavigatorView *)> find = [&](const NavigatorView *view) -> QWidget * {
        for (const auto &page : view->_pages) {
            if (page.key == key)
                return page.widget;
            if (page.child)
                if (QWidget *found = find(page.child))
                    return found;
        }
        return nullptr;
    };
    return find(_root);
}

// Makes the page for a node whose key has no usable entry yet. It comes back hidden and, for a
// shell, with an empty navigator: _syncNavigator() fills that next, and _arrange() sizes and shows
// the page.
NavigatorView::Page RouterView::_build(NavigatorView *view, const router::PageNode &node)
{
    const PageState state = pageStateOf(_service.router().stateOf(node));
    NavigatorView::Page page;
    page.key = QString::fromStdString(node.key);
    if (node.isShell()) {
        const QString id = QString::fromStdString(node.route->name);
        auto *child = new NavigatorView(id);
        QWidget *widget = child;
        if (const ShellBuilder builder = RoutePages::shell(id))
            if (QWidget *built = builder(state, view, child))
                widget = built;
        // The child was created without a parent, so having one now means that the builder placed
        // it. Adopting it here ties its lifetime to the shell's widget but gives it no place in a
        // layout.
        if (widget != child && !child->parent()) {
            sharedLogger()->warn("The shell {} did not place its child", id.toStdString());
            child->setParent(widget);
        }
        page.widget = widget;
        page.child = child;
        page.transition = tabPage(view);
    } else {
        QWidget *widget = nullptr;
        if (!node.isErrorPage())
            if (const PageBuilder builder = RoutePages::page(state.name))
                widget = builder(state, view);
        if (!widget)
            widget = new NotFoundScreen([service = &_service] { service->go(QStringLiteral("/messaging")); });
        page.widget = widget;
        // An error page counts as pushed, so Escape can leave it when the router can go back. A
        // not-found page standing in for a known route keeps that route's kind and transition.
        page.kind = node.isErrorPage() ? PageKind::pushed : GoRouterService::pageKindOf(state.name);
        page.transition = node.isErrorPage() ? pushedPage(view) : transitionFor(page.kind, view);
    }
    // The explicit hide() keeps the page from appearing along with its navigator before _arrange()
    // has chosen what to show.
    page.widget->setParent(view);
    page.widget->hide();
    if (!page.transition.opaque && page.transition.barrierColor) {
        page.barrier = new PageBarrier(*page.transition.barrierColor, view);
        page.barrier->hide();
    }
    return page;
}

void RouterView::_syncNavigator(NavigatorView *view, const std::vector<router::PageNode> &nodes)
{
    // The list is rebuilt in the router's order, and whatever remains in old matched no node. With
    // old pages a, b, c and nodes a, d, page a is kept, d is built, and b and c go. Until the loop
    // ends, page() and leafKey() see only the part rebuilt so far.
    std::vector<NavigatorView::Page> old = std::move(view->_pages);
    view->_pages.clear();
    for (const auto &node : nodes) {
        const QString key = QString::fromStdString(node.key);
        // An entry whose widget was destroyed does not match, so that page is built anew and the
        // stale entry is left for the removal loop.
        auto it = std::find_if(old.begin(), old.end(),
                               [&key](const NavigatorView::Page &page) { return page.key == key && page.widget; });
        if (it != old.end()) {
            view->_pages.push_back(std::move(*it));
            old.erase(it);
            // A kept page hears its state on every sync, even an unchanged one, so routeChanged()
            // must cope with repeats. A new page is not called, as its builder has just received
            // the state.
            if (auto *routed = dynamic_cast<RoutedPage *>(view->_pages.back().widget.data()))
                routed->routeChanged(pageStateOf(_service.router().stateOf(node)));
        } else {
            view->_pages.push_back(_build(view, node));
        }
        if (NavigatorView *child = view->_pages.back().child)
            _syncNavigator(child, node.children);
    }
    for (auto &gone : old) {
        // A page may be inside the click that navigated: it goes from the event loop.
        for (QWidget *part : {gone.barrier.data(), gone.widget.data()}) {
            if (!part)
                continue;
            // Hiding at once keeps the page out of the new picture, although its deletion comes
            // later.
            part->hide();
            part->deleteLater();
        }
    }
    view->_arrange();
}

void RouterView::sync()
{
    const Leaf before = _leaf();
    const QStringList keysBefore = allPageKeys();
    // The first sync has no earlier page to animate from, and a view without an area has nothing
    // to picture.
    const bool animate = _synced && isVisible() && motion::animationsEnabled() && width() > 0 && height() > 0;
    // Ends a transition still running, so that the pictures below are not taken halfway through
    // it.
    _player->finish();

    QPixmap beforeShot;
    QPixmap leavingShot;
    QRect leavingRect;
    if (animate) {
        beforeShot = snapshotOf(this);
        // A page that slid up moves by itself when it leaves. After the sync it may be hidden and
        // due for deletion, so its picture and place are taken now, in case this proves to be a
        // step back.
        if (before.widget && before.transition.type == TransitionType::slideUp) {
            leavingShot = snapshotOf(before.widget);
            leavingRect = QRect(before.widget->mapTo(this, QPoint(0, 0)), before.widget->size());
        }
    }
    QWidget *focus = QApplication::focusWidget();
    // Having no focus widget counts as focus in the leaf, so the new page gets one. Focus
    // elsewhere, such as in a shell's own controls, is not moved by _restoreFocus().
    const bool focusInLeaf = !focus || (before.widget && isInside(focus, before.widget));
    if (focus && before.widget && isInside(focus, before.widget)) {
        // The leaf is a copy, so the focus must be written into the stored entry with the same
        // key. _syncNavigator() moves that entry along while the page stays, which keeps
        // savedFocus until the page is on top again.
        std::function<void(NavigatorView *)> save = [&](NavigatorView *view) {
            for (auto &page : view->_pages) {
                if (page.key == before.key)
                    page.savedFocus = focus;
                if (page.child)
                    save(page.child);
            }
        };
        save(_root);
    }

    _syncNavigator(_root, _service.router().pages());
    _synced = true;

    const Leaf after = _leaf();
    // The same page is still on top, perhaps with a new state, so nothing is animated and the
    // focus stays.
    if (after.key == before.key)
        return;
    // Going from list to list, task is forward, since task was nowhere in the tree; the way back
    // is backward, since task is gone. When both leaves are in the tree before and after, as when
    // a kept page is merely reordered, neither holds and the change is immediate.
    const bool forward = !keysBefore.contains(after.key);
    const bool backward = !forward && !allPageKeys().contains(before.key);
    if (animate && (forward || backward)) {
        settleLayouts();
        TransitionPlayer::Frames frames;
        frames.before = beforeShot;
        frames.after = snapshotOf(this);
        if (forward && after.widget && after.transition.type == TransitionType::slideUp) {
            frames.movingPage = snapshotOf(after.widget);
            frames.movingPageRect = QRect(after.widget->mapTo(this, QPoint(0, 0)), after.widget->size());
        } else if (backward) {
            frames.movingPage = leavingShot;
            frames.movingPageRect = leavingRect;
        }
        _player->play(forward ? after.transition : before.transition,
                      forward ? TransitionPlayer::Direction::forward : TransitionPlayer::Direction::reverse,
                      std::move(frames));
    }
    if (forward && _focusTypingTarget(after, focus))
        return;
    if (focusInLeaf && after.widget && isVisible())
        _restoreFocus(after, backward);
}

bool RouterView::_focusTypingTarget(const Leaf &leaf, const QWidget *focusBefore)
{
    QWidget *target = shownTypingTarget(leaf.widget.data());
    if (!target || !isVisible())
        return false;
    // Not from another window, and not from under a sheet or dialog that stays open.
    if ((focusBefore && focusBefore->window() != window()) || ModalOverlay::topmost(window()))
        return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

void RouterView::_restoreFocus(const Leaf &leaf, bool cameBack)
{
    if (cameBack) {
        std::function<QWidget *(NavigatorView *)> saved = [&](NavigatorView *view) -> QWidget * {
            for (auto &page : view->_pages) {
                if (page.key == leaf.key)
                    return page.savedFocus;
                if (page.child)
                    if (QWidget *found = saved(page.child))
                        return found;
            }
            return nullptr;
        };
        // A saved widget that was destroyed reads as null, and one that is hidden is passed over;
        // both cases fall back to the first tab stop.
        if (QWidget *widget = saved(_root); widget && widget->isVisible()) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // If the page has no tab stop, the view itself takes the focus, so that Escape still reaches
    // keyPressEvent().
    if (!focusFirstIn(leaf.widget))
        setFocus(Qt::OtherFocusReason);
}

} // namespace veltrana
