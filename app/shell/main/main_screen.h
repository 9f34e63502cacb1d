#pragma once

// The frame around every page of the main shell ("/messaging", "/projects", "/profile" and
// what lies under them); the router builds it for the shell "main" with the tab index, the
// location and the shell's navigator as its child, and tells it every later location.
//
// Layout (wide meaning LayoutBreakpoints::isWideLayout):
//   narrow, at a detail location ("/conversation/", "/project/", "/task/", "/my-tasks"):
//     the child alone, filling the window;
//   wide: a navigation rail 64 wide (wider when a label needs it; the surface-container-low
//     colour) with the three tabs, a
//     1-pixel divider, then the child; at "/profile..." the child sits under a
//     WorkspaceHeaderBar masterPaneDefaultWidth (320) wide (the other tabs' pages draw the
//     header themselves);
//   narrow otherwise: an app bar (the WorkspaceSwitcher, 8 from the left, and the ActivityBell)
//     over the child, over a bottom bar with the three tabs.
// Tabs: "Messaging" ("chats"/"chatsFill", root "/messaging"), "Projects" ("board"/"boardFill",
// "/projects"), "Profile" ("person"/"personFill", "/profile"). The Messaging tab carries a
// badge with the number of unread conversations (channels and direct messages) when there
// are any. Selecting the current tab goes to its root and forgets its deeper location;
// selecting another goes to where that tab was left (TabLocationMemory), else its root.
//
// Shortcuts, with Control and with Meta, the key alone, key repeats included, while no sheet
// or dialog is open over the frame and no full page is shown above it: N opens the quick task capture (quick_capture.h). K is
// bound once for the whole application (search_key.h), which runs the frame's openSearch
// (pushing the search page, "messagingSearch") while the frame is shown; one binding, since
// two shortcuts on one key in one window would each leave it to the other. Main thread only.

#ifndef Q_MOC_RUN
#include "app/shell/root/search_key.h"
#include "app/shell/router/route_pages.h"
#include "app/ui/theme/metrics.h"
#endif

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>

namespace veltrana {

class ActivityBell;
class WorkspaceHeaderBar;
class WorkspaceSwitcher;

// One tab of the rail or the bottom bar: its glyph (the selected glyph while selected), its
// label under it and, on the Messaging tab, the unread badge.
class NavDestination : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Placement { rail, bottomBar };

    NavDestination(const QString &label, const QString &glyph, const QString &selectedGlyph, Placement placement,
                   QWidget *parent = nullptr);

    void setBadge(const QString &badge);
    QString badge() const { return _badge; }
    QString shownGlyph() const { return isChecked() ? _selectedGlyph : _glyph; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _glyph;
    QString _selectedGlyph;
    Placement _placement;
    QString _badge;
    bool _hovered = false;
};

class MainScreen : public QWidget, public RoutedPage, public SearchKeyTarget
{
    Q_OBJECT

public:
    // The navigation rail's and the bottom bar's own sizes: each holds the three tabs, a glyph
    // over its label, and is sized for them alone.
    static constexpr int kRailWidth = 64;
    static constexpr int kBottomBarHeight = 64;

    MainScreen(int tabIndex, const QString &location, QWidget *child, QWidget *parent = nullptr);

    static bool isDetailRoute(const QString &location);
    // The rail's width: 64, or what its widest label needs.
    int railWidth() const;
    static bool childOwnsHeader(const QString &location);
    static QString rootOf(int tabIndex);

    int tabIndex() const { return _tabIndex; }
    QString location() const { return _location; }
    QWidget *child() const { return _child; }
    QWidget *rail() const { return _rail; }
    QWidget *bottomBar() const { return _bottomBar; }
    QWidget *appBar() const { return _appBar; }
    WorkspaceHeaderBar *profileHeader() const { return _profileHeader; }
    NavDestination *railDestination(int index) const { return _railTabs[std::size_t(index)]; }
    NavDestination *bottomDestination(int index) const { return _bottomTabs[std::size_t(index)]; }

    void routeChanged(const PageState &state) override;

    // What selecting a tab does.
    void selectTab(int index);
    void openSearch() override;
    void openQuickCapture();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _arrange();
    void _setLocation(int tabIndex, const QString &location);
    bool _shortcutsAllowed() const;

    int _tabIndex;
    QString _location;
    QWidget *_child;
    QWidget *_rail;
    QWidget *_divider;
    QWidget *_appBar;
    QWidget *_bottomBar;
    WorkspaceHeaderBar *_profileHeader;
    std::array<NavDestination *, 3> _railTabs{};
    std::array<NavDestination *, 3> _bottomTabs{};
    bool _bound = false;
};

} // namespace veltrana
