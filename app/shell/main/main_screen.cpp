/*
 * Draws the frame around the main shell's pages and decides which navigation surrounds the page.
 * The tab buttons exist twice, in the side rail and in the bottom bar, and both sets are built up
 * front, so a change of width only shows one and hides the other. Control runs in a circle: a
 * click reaches selectTab, which only asks the router to go somewhere, and routeChanged then
 * brings the new path to _setLocation, which checks the matching buttons and calls _arrange.
 * _arrange alone places the rail, bars, header and page, from the width and the stored location.
 * The unread badge is bound on the first show and feeds both Messaging buttons.
 */
#include "app/shell/main/main_screen.h"

#include "app/shell/layout_breakpoints.h"
#include "app/shell/main/quick_capture.h"
#include "app/shell/main/workspace_header.h"
#include "app/shell/navigation/tab_location_memory.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/router_view.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversation_read_store.h"
#include "app/stores/conversations_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/badge.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "lib/support/start_marks.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The strings are read as Latin-1 wherever they are used, so a label with characters outside it
// would come out wrong.
struct TabDefinition
{
    const char *label;
    const char *glyph;
    const char *selectedGlyph;
    const char *root;
};

// A row's position is the tab index used throughout: 0 is Messaging, the tab that gets the unread
// badge. The highest index, 2, is written out in rootOf and selectTab, so another row means
// changing those too.
constexpr std::array<TabDefinition, 3> kTabs = {{
    {"Messaging", "chats", "chatsFill", "/messaging"},
    {"Projects", "board", "boardFill", "/projects"},
    {"Profile", "person", "personFill", "/profile"},
}};

// A rail destination's own box and its selection pill: the pill holds the glyph with room to
// show the hover around it, the label sits under it.
constexpr int kRailItemHeight = 72;
constexpr QSizeF kIndicatorSize{56, 32};

// A plain widget that paints one colour.
class FilledBox final : public QWidget
{
public:
    FilledBox(std::function<QColor(const AppTheme &)> color, QWidget *parent)
        : QWidget(parent), _color(std::move(color))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _color(currentTheme()));
    }

private:
    // A function rather than a colour, so that each paint asks the theme current at that moment.
    std::function<QColor(const AppTheme &)> _color;
};

// The unread conversations of the active workspace, as the Messaging tab's badge.
QString unreadBadge(const QWidget *context)
{
    const auto conversations = ScreenContext::of(context).store<ConversationsStore>();
    const auto reads = ScreenContext::of(context).store<ConversationReadStore>();
    // Without the stores or the app there is nothing to count; the empty text leaves the tab
    // without a badge.
    if (!conversations || !reads || !VeltranaApp::of(context))
        return {};
    // A copy, because the direct messages are appended to it and the store's own list must stay as
    // it is.
    std::vector<Conversation> all = conversations->channels.items();
    const std::vector<Conversation> &direct = conversations->directMessages.items();
    all.insert(all.end(), direct.begin(), direct.end());
    const QString uid = ScreenContext::of(context).viewerId();
    const int count = reads->unreadConversationCount(all, uid);
    // A count of 0 gives an empty text, which paints no badge, rather than "0".
    return count > 0 ? QString::number(count) : QString();
}

} // namespace

// ---- NavDestination -------------------------------------------------------------------

NavDestination::NavDestination(const QString &label, const QString &glyph, const QString &selectedGlyph,
                               Placement placement, QWidget *parent)
    : QAbstractButton(parent), _glyph(glyph), _selectedGlyph(selectedGlyph), _placement(placement)
{
    setText(label);
    setCheckable(true);
    // The route decides which tab is checked. With exclusivity on, Qt would refuse to uncheck the
    // checked button, and _setLocation could not clear the tabs when the index matches none.
    setAutoExclusive(false);
    setActingPointer(this);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    // The rail's and the bottom bar's button of a tab share this name, so a search by name from
    // the frame finds two.
    setObjectName(QStringLiteral("tab:") + label);
    if (placement == Placement::rail)
        setFixedSize(MainScreen::kRailWidth, kRailItemHeight); // widened with the rail
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The same text again returns early, saving a repaint when the count is recomputed but unchanged.
// "3" is described to assistive tools as "3 unread"; an empty text clears both the badge and the
// description.
void NavDestination::setBadge(const QString &badge)
{
    if (badge == _badge)
        return;
    _badge = badge;
    setAccessibleDescription(badge.isEmpty() ? QString() : badge + QStringLiteral(" unread"));
    update();
}

QSize NavDestination::sizeHint() const
{
    return _placement == Placement::rail ? QSize(MainScreen::kRailWidth, kRailItemHeight)
                                         : QSize(96, MainScreen::kBottomBarHeight); // nominal: they share the bar
}

void NavDestination::enterEvent(QEnterEvent *)
{
    _hovered = true;
    update();
}

void NavDestination::leaveEvent(QEvent *)
{
    _hovered = false;
    update();
}

// Paints from back to front: selection pill, hover and press ink, focus ring, glyph, badge, label.
// The ink is given the pill's shape, so a hover tints the pill and not the whole item.
void NavDestination::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const AppTheme &theme = currentTheme();
    const bool selected = isChecked();
    const bool rail = _placement == Placement::rail;

    QColor iconColor;
    TextStyle labelStyle;
    double iconSize = 24;
    if (rail) {
        iconColor = selected ? theme.navigationRail.selectedIconColor : theme.navigationRail.unselectedIconColor;
        labelStyle = selected ? theme.navigationRail.selectedLabelStyle : theme.navigationRail.unselectedLabelStyle;
    } else {
        const BottomNavigationBarTheme &bar = theme.bottomNavigationBar;
        iconColor = selected ? bar.selectedItemColor : bar.unselectedItemColor;
        labelStyle = selected ? bar.selectedLabelStyle : bar.unselectedLabelStyle;
        // A label style may come without a colour. In the bottom bar it then takes the item's
        // colour; if that is not valid either, or in the rail, the colour scheme's colour below is
        // the last resort.
        if (!selected && !labelStyle.color.isValid())
            labelStyle.color = bar.unselectedItemColor;
        if (selected && !labelStyle.color.isValid())
            labelStyle.color = bar.selectedItemColor;
        iconSize = selected ? bar.selectedIconSize : bar.unselectedIconSize;
    }
    if (!labelStyle.color.isValid())
        labelStyle.color = selected ? theme.colorScheme.onSurface : theme.colorScheme.onSurfaceVariant;

    const double top = rail ? 8 : 6;
    // The pill is centred across the item: in one 100 wide it starts at (100 - 56) / 2 = 22.
    const QRectF indicator(QPointF((width() - kIndicatorSize.width()) / 2.0, top), kIndicatorSize);
    QPainterPath pill;
    pill.addRoundedRect(indicator, indicator.height() / 2, indicator.height() / 2);
    if (selected && rail)
        painter.fillPath(pill, theme.navigationRail.indicatorColor);
    if (isEnabled())
        paintInk(painter, pill, theme.colorScheme.onSurface, inkState(_hovered, isDown()));
    // The ring lies 1 outside the pill, so its radius grows by 1 as well, from 16 to 17, to stay
    // parallel to the pill's edge. Drawn 2 wide, it covers the 2 pixels just outside it.
    if (hasFocus()) {
        painter.setPen(QPen(theme.colorScheme.primary, 2));
        painter.drawRoundedRect(indicator.adjusted(-1, -1, 1, 1), indicator.height() / 2 + 1,
                                indicator.height() / 2 + 1);
    }

    // Centred on the pill whatever its size, so a bottom bar whose selected icon is larger does
    // not shift it. At 24 it leaves 4 above and below in the 32 high pill.
    const QRectF icon(indicator.center() - QPointF(iconSize / 2, iconSize / 2), QSizeF(iconSize, iconSize));
    GlyphRenderer::instance().paint(painter, icon, shownGlyph(), glyphColors(iconColor));
    if (!_badge.isEmpty())
        paintBadge(painter, BadgePlace::iconCorner, icon, _badge);

    // The font must be set before the text is elided below, since the painter's metrics follow its
    // current font.
    painter.setFont(labelStyle.font());
    painter.setPen(labelStyle.color);
    // In a rail item 72 high the pill ends at 8 + 32 = 40, so the label starts at 44 and has 28
    // left.
    const QRectF label(2, indicator.bottom() + 4, width() - 4, height() - indicator.bottom() - 4);
    // this-> is needed: the local variable named text already hides the method inside its own
    // initialiser.
    const QString text = painter.fontMetrics().elidedText(this->text(), Qt::ElideRight, int(label.width()));
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
}

// ---- MainScreen -----------------------------------------------------------------------

bool MainScreen::isDetailRoute(const QString &location)
{
    // The slash at the end of "/project/" keeps the tab's root "/projects" from counting as a
    // detail page. "/my-tasks" has none, so it matches itself and whatever starts with it.
    for (const char *prefix : {"/conversation/", "/project/", "/task/", "/my-tasks"})
        if (location.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

// False only for paths that start with "/profile"; for those _arrange adds the frame's own header
// on wide layouts.
bool MainScreen::childOwnsHeader(const QString &location)
{
    return !location.startsWith(QLatin1String("/profile"));
}

QString MainScreen::rootOf(int tabIndex)
{
    // An index out of range is clamped, not refused: -1 gives "/messaging" and 7 gives "/profile".
    return QString::fromLatin1(kTabs.at(std::size_t(std::clamp(tabIndex, 0, 2))).root);
}

MainScreen::MainScreen(int tabIndex, const QString &location, QWidget *child, QWidget *parent)
    : QWidget(parent), _tabIndex(tabIndex), _location(location), _child(child)
{
    setObjectName(QStringLiteral("MainScreen"));

    _rail = new FilledBox([](const AppTheme &theme) { return theme.colorScheme.surfaceContainerLow; }, this);
    _rail->setObjectName(QStringLiteral("navigationRail"));
    auto *railColumn = new QVBoxLayout(_rail);
    railColumn->setContentsMargins(insets::symmetric(space::none, space::s));
    railColumn->setSpacing(space::xs);
    _divider = new FilledBox([](const AppTheme &theme) { return theme.divider.color; }, this);

    _appBar = new FilledBox([](const AppTheme &theme) { return theme.appBar.background; }, this);
    _appBar->setObjectName(QStringLiteral("appBar"));
    auto *appBarRow = new QHBoxLayout(_appBar);
    appBarRow->setContentsMargins(space::s, space::none, space::xs, space::none);
    appBarRow->setSpacing(space::none);
    appBarRow->addWidget(new WorkspaceSwitcher(_appBar), 1, Qt::AlignLeft | Qt::AlignVCenter);
    appBarRow->addWidget(new ActivityBell(_appBar), 0, Qt::AlignVCenter);

    _bottomBar = new FilledBox([](const AppTheme &theme) { return theme.bottomNavigationBar.background; }, this);
    _bottomBar->setObjectName(QStringLiteral("bottomNavigationBar"));
    auto *bottomRow = new QHBoxLayout(_bottomBar);
    bottomRow->setContentsMargins(insets::none);
    bottomRow->setSpacing(space::none);

    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        const TabDefinition &tab = kTabs[i];
        const QString label = QString::fromLatin1(tab.label);
        _railTabs[i] = new NavDestination(label, QString::fromLatin1(tab.glyph), QString::fromLatin1(tab.selectedGlyph),
                                          NavDestination::Placement::rail, _rail);
        railColumn->addWidget(_railTabs[i], 0, Qt::AlignHCenter);
        _bottomTabs[i] = new NavDestination(label, QString::fromLatin1(tab.glyph),
                                            QString::fromLatin1(tab.selectedGlyph),
                                            NavDestination::Placement::bottomBar, _bottomBar);
        bottomRow->addWidget(_bottomTabs[i], 1);
        // setChecked does not emit clicked, so _setLocation can check the buttons without starting
        // another navigation.
        for (NavDestination *destination : {_railTabs[i], _bottomTabs[i]})
            connect(destination, &QAbstractButton::clicked, this, [this, i] { selectTab(int(i)); });
    }
    railColumn->addStretch(1);

    _profileHeader = new WorkspaceHeaderBar(this);
    // From here the frame owns the page and deletes it with itself.
    _child->setParent(this);

    // Whether quick capture may open is asked on each activation, not here, as sheets and full
    // pages come and go while the frame lives.
    for (const QKeyCombination keys : {QKeyCombination(Qt::ControlModifier, Qt::Key_N),
                                       QKeyCombination(Qt::MetaModifier, Qt::Key_N)}) {
        auto *shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (_shortcutsAllowed())
                openQuickCapture();
        });
    }
    // Must come after all the widgets are made: it checks the buttons of both sets and places the
    // bars, the header and the page.
    _setLocation(tabIndex, location);
    markStartStage("main-screen-made");
}

bool MainScreen::_shortcutsAllowed() const
{
    // Not while a sheet is open, nor under a full page shown above the frame.
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (const auto *view = qobject_cast<const RouterView *>(w); view && view->showsFullPage())
            return false;
    // A frame that is not on screen must not answer the keys either.
    return isVisible() && !ModalOverlay::topmost(window());
}

void MainScreen::routeChanged(const PageState &state)
{
    _setLocation(GoRouterService::resolveTabIndex(state.path), state.path);
}

// The location has to be stored before _arrange runs, as that reads it to tell detail and profile
// pages apart.
void MainScreen::_setLocation(int tabIndex, const QString &location)
{
    _tabIndex = tabIndex;
    _location = location;
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        _railTabs[i]->setChecked(int(i) == tabIndex);
        _bottomTabs[i]->setChecked(int(i) == tabIndex);
    }
    _arrange();
}

int MainScreen::railWidth() const
{
    // At least 64; wider when a label (2 of padding each side) needs it.
    const NavigationRailTheme &rail = currentTheme().navigationRail;
    // Both label styles are measured for every tab, so the rail keeps its width when the selection
    // moves. A widest label of 80 gives a rail of 84.
    int widest = 0;
    for (const TabDefinition &tab : kTabs)
        for (const TextStyle *style : {&rail.selectedLabelStyle, &rail.unselectedLabelStyle})
            widest = std::max(widest, QFontMetrics(style->font()).horizontalAdvance(QString::fromLatin1(tab.label)));
    return std::max(kRailWidth, widest + 4);
}

// There are three cases: a detail page on a narrow layout fills the whole frame; a wide layout has
// the rail, the divider and the page; any other narrow page sits between the app bar and the
// bottom bar. With a rail of 64 in a frame 1000 wide, the divider is at 64 and the page starts at
// 65, 935 wide.
void MainScreen::_arrange()
{
    const int w = width();
    const int h = height();
    const int railW = railWidth();
    for (NavDestination *destination : _railTabs)
        destination->setFixedWidth(railW);
    const bool wide = LayoutBreakpoints::isWideLayout(this);
    const bool bare = !wide && isDetailRoute(_location);
    _rail->setVisible(wide);
    _divider->setVisible(wide);
    _appBar->setVisible(!wide && !bare);
    _bottomBar->setVisible(!wide && !bare);
    _profileHeader->setVisible(wide && !childOwnsHeader(_location));
    if (bare) {
        _child->setGeometry(0, 0, w, h);
    } else if (wide) {
        _rail->setGeometry(0, 0, railW, h);
        _divider->setGeometry(railW, 0, 1, h);
        const int x = railW + 1;
        // isVisible() would be false while the frame itself is hidden, as during construction, and
        // the page would then be laid over the header's place. isVisibleTo tells whether the
        // header shows once the frame does.
        if (_profileHeader->isVisibleTo(this)) {
            _profileHeader->setGeometry(x, 0, std::min(masterPaneDefaultWidth, w - x), appBarHeight);
            _child->setGeometry(x, appBarHeight, w - x, h - appBarHeight);
        } else {
            _child->setGeometry(x, 0, w - x, h);
        }
    } else {
        _appBar->setGeometry(0, 0, w, appBarHeight);
        _bottomBar->setGeometry(0, h - kBottomBarHeight, w, kBottomBarHeight);
        _child->setGeometry(0, appBarHeight, w, h - appBarHeight - kBottomBarHeight);
    }
}

void MainScreen::resizeEvent(QResizeEvent *)
{
    _arrange();
}

// The fill is seen where no child covers the frame, such as to the right of the profile header
// when that is narrower than the page.
void MainScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().colorScheme.surface);
}

void MainScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _arrange(); // the layout may have changed width while hidden
    if (_bound)
        return;
    // Shows come repeatedly, but the binding must be made once. It waits for the first show
    // because the route shell below makes the frame without a parent, so in the constructor it has
    // no place among the other widgets yet.
    _bound = true;
    rx::bindRender(this, "MainScreen.unreadBadge", [this] {
        const QString badge = unreadBadge(this);
        // The hidden set is updated too, so the badge is right as soon as the layout switches.
        _railTabs[0]->setBadge(badge);
        _bottomTabs[0]->setBadge(badge);
    });
}

// Another tab opens at the location remembered for it, while the current tab goes back to its
// root: with tab 1 current, a click on it records and opens "/projects". _tabIndex is left alone
// here; it follows when the route changes. Without a router, or with an index outside 0 to 2,
// nothing happens.
void MainScreen::selectTab(int index)
{
    GoRouterService *router = GoRouterService::maybeInstance();
    if (!router || index < 0 || index > 2)
        return;
    const QString root = rootOf(index);
    if (index == _tabIndex) {
        // Recorded as well, so that the memory no longer holds a deeper page of a tab just sent
        // back to its root.
        TabLocationMemory::instance().record(index, root);
        router->go(root);
        return;
    }
    router->go(TabLocationMemory::instance().locationFor(index, root));
}

void MainScreen::openSearch()
{
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->pushNamed(QStringLiteral("messagingSearch"));
}

void MainScreen::openQuickCapture()
{
    async::spawn(runQuickCapture(this), "MainScreen.openQuickCapture");
}

// The frame of the main shell's pages.
VELTRANA_ROUTE_SHELL(main, [](const PageState &state, QWidget *, QWidget *child) -> QWidget * {
    // The index comes from the same resolver as in routeChanged, so a new frame and one that is
    // kept select the same tab for a path.
    return new MainScreen(GoRouterService::resolveTabIndex(state.path), state.path, child);
});

} // namespace veltrana
