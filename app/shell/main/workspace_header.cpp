/*
 * Draws the bar over a list pane: the button that names the active workspace and opens the
 * workspace menu, the activity bell and the button that hides the list. The switcher and the bell
 * each bind their rendering to the stores on their first show, and _bound keeps later shows from
 * binding again. Opening the menu instead takes a snapshot of the stores outside tracking. A
 * choice in the menu goes through selectWorkspace, which sets the active workspace in the store
 * and then routes to the messaging page. Stores and router may be absent, and each path then falls
 * back to a default or does nothing.
 */
#include "app/shell/main/workspace_header.h"

#include "app/data/models/workspace.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/notifications_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/action_menu.h"

#include "lib/rx/action.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionToolButton>

#include <algorithm>

namespace veltrana {

namespace {

// The workspace's avatar drawn once into an icon, at the size the menu shows it.
QIcon workspaceIcon(const Workspace &workspace, const QWidget *context)
{
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it has
    // twice menuIconSize pixels each way, while the painter still works from 0 to menuIconSize.
    // Without this the initials would blur on dense screens.
    const double ratio = context ? context->devicePixelRatioF() : 1.0;
    QPixmap pixmap(QSize(menuIconSize, menuIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new QPixmap has undefined content, so whatever the avatar does not cover must be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    WorkspaceAvatar::paintInitials(painter, QRectF(0, 0, menuIconSize, menuIconSize), initialsOf(workspace.name));
    return QIcon(pixmap);
}

void pushLocation(const QString &location)
{
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->push(location);
}

} // namespace

// ---- WorkspaceSwitcher ----------------------------------------------------------------

WorkspaceSwitcher::WorkspaceSwitcher(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("WorkspaceSwitcher"));
    setAutoRaise(true);
    setActingPointer(this);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("Switch workspace"));
    setAccessibleName(QStringLiteral("Switch workspace"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(insets::all(space::s));
    _row->setSpacing(space::none);
    _avatar = new WorkspaceAvatar(Workspace{}, 28, this);
    // The avatar, name and chevron lie on top of the button; letting the mouse through them makes
    // a press anywhere in the row count as a click on the button.
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _row->addWidget(_avatar);
    _row->addSpacing(space::s);
    _name = new TextLabel(TextRole::titleMedium, QStringLiteral("Veltrana"), this);
    _name->setWeight(600);
    _name->setElideMode(Qt::ElideRight);
    _name->setAttribute(Qt::WA_TransparentForMouseEvents);
    _name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _row->addWidget(_name, 1);
    _row->addSpacing(space::xs);
    _chevron = new VGlyph(QStringLiteral("chevronUpDown"), 18, std::nullopt, false, this);
    _chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    _row->addWidget(_chevron);
    _avatar->hide();
    connect(this, &QToolButton::clicked, this, [this] { openMenu(); });
}

// The button has no text or icon of its own, so QToolButton's hint would ignore the row. With the
// Maximum policy this hint is also the greatest width a layout gives it.
QSize WorkspaceSwitcher::sizeHint() const
{
    return _row->sizeHint();
}

QSize WorkspaceSwitcher::minimumSizeHint() const
{
    return _row->minimumSize();
}

QString WorkspaceSwitcher::shownName() const
{
    return _name->text();
}

void WorkspaceSwitcher::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    // A widget is shown again after every hide, and a second binding would render the same state
    // twice.
    if (_bound)
        return;
    _bound = true;
    rx::bindRender(this, "WorkspaceSwitcher", [this] { _render(); });
}

void WorkspaceSwitcher::_render()
{
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    const std::optional<Workspace> active = store ? store->activeWorkspace.get() : std::nullopt;
    if (active) {
        _avatar->setWorkspace(*active);
        _avatar->show();
    } else {
        _avatar->hide();
    }
    // Item 1 is the gap after the avatar, which is item 0 in the constructor's order; a widget
    // inserted before it would make spacerItem() null here. The gap shrinks to 0 without a
    // workspace, so that the name starts at the margin.
    _row->itemAt(1)->spacerItem()->changeSize(active ? 8 : 0, 0);
    _name->setText(active ? active->name : QStringLiteral("Veltrana"));
    setAccessibleDescription(_name->text());
    // A spacer's changeSize takes effect only once the layout is invalidated; updateGeometry then
    // has the parent layout ask for the new size hint.
    _row->invalidate();
    updateGeometry();
}

// Returns null, with no menu shown, when there is no workspace store. A missing invites store only
// counts as 0 invitations, which leaves out that entry.
ActionMenu *WorkspaceSwitcher::openMenu()
{
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        return nullptr;
    const auto invites = ScreenContext::of(this).store<IncomingInvitesStore>();
    const std::vector<Workspace> workspaces = rx::untracked([&] { return store->workspaces.items(); });
    const std::optional<Workspace> active = rx::untracked([&] { return store->activeWorkspace.get(); });
    const int invitations = invites ? rx::untracked([&] { return invites->count.get(); }) : 0;

    auto *menu = new ActionMenu(this);
    menu->setObjectName(QStringLiteral("WorkspaceSwitcherMenu"));
    for (const Workspace &workspace : workspaces) {
        // The id is captured by value because the workspaces vector is gone by the time an entry
        // is chosen.
        QAction *entry = menu->addItem({}, workspace.name, [this, id = workspace.id] { selectWorkspace(id); });
        entry->setIcon(workspaceIcon(workspace, this));
        entry->setData(workspace.id);
        if (active && active->id == workspace.id) {
            entry->setCheckable(true);
            entry->setChecked(true);
        }
    }
    menu->addSeparator();
    // Reordering needs at least two workspaces, so with one the entry is left out.
    if (workspaces.size() > 1)
        menu->addItem(QStringLiteral("menu"), QStringLiteral("Reorder workspaces"),
                      [this] { ScreenEntryPoints::runAction(QStringLiteral("reorderWorkspaces"), this); })
            ->setData(QStringLiteral("__reorder__"));
    menu->addItem(QStringLiteral("gear"), QStringLiteral("Workspace settings"),
                  [] { pushLocation(QStringLiteral("/workspaces/settings")); })
        ->setData(QStringLiteral("__settings__"));
    menu->addItem(QStringLiteral("add"), QStringLiteral("New workspace"),
                  [] { pushLocation(QStringLiteral("/workspaces/create")); })
        ->setData(QStringLiteral("__new__"));
    if (invitations > 0)
        menu->addItem(QStringLiteral("mailBadge"), QStringLiteral("Invitations (%1)").arg(invitations),
                      [] { pushLocation(QStringLiteral("/workspaces/invitations")); })
            ->setData(QStringLiteral("__invitations__"));
    menu->popupBelow(this);
    return menu;
}

void WorkspaceSwitcher::selectWorkspace(const QString &workspaceId)
{
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        return;
    // The choice is looked up again in the current list, since a workspace may have gone while the
    // menu was open. An unknown id or the one already active changes nothing and does not
    // navigate.
    const std::vector<Workspace> workspaces = store->workspaces.peek();
    const auto found = std::find_if(workspaces.begin(), workspaces.end(),
                                    [&workspaceId](const Workspace &w) { return w.id == workspaceId; });
    const std::optional<Workspace> active = store->activeWorkspace.peek();
    if (found == workspaces.end() || (active && active->id == workspaceId))
        return;
    // The workspace is switched before the route changes, so the messaging page is opened with the
    // new one already active.
    store->setActiveWorkspace(*found);
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(QStringLiteral("/messaging"));
}

// ---- ActivityBell ---------------------------------------------------------------------

ActivityBell::ActivityBell(QWidget *parent)
    : IconButton(QStringLiteral("bell"), QStringLiteral("Activity"), IconButtonSize::large, parent)
{
    setObjectName(QStringLiteral("ActivityBell"));
    connect(this, &QToolButton::clicked, this, [] {
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->pushNamed(QStringLiteral("activity"));
    });
}

void ActivityBell::showEvent(QShowEvent *event)
{
    IconButton::showEvent(event);
    if (_bound)
        return;
    _bound = true;
    rx::bindRender(this, "ActivityBell", [this] {
        const auto store = ScreenContext::of(this).store<NotificationsStore>();
        std::optional<QString> badge = store ? store->unreadBadge.get() : std::nullopt;
        // Has to come before setBadge, which is handed the badge by move. A badge of "5" is
        // described as "5 unread"; without a badge the description is cleared.
        setAccessibleDescription(badge ? *badge + QStringLiteral(" unread") : QString());
        setBadge(std::move(badge));
    });
}

// ---- WorkspaceHeaderBar ---------------------------------------------------------------

WorkspaceHeaderBar::WorkspaceHeaderBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WorkspaceHeaderBar"));
    setFixedHeight(appBarHeight);
    auto *row = new QHBoxLayout(this);
    // The bottom margin keeps the row clear of the divider that paintEvent draws along the lower
    // edge.
    row->setContentsMargins(space::m, space::none, space::xxs, dividerThickness);
    row->setSpacing(space::none);
    _switcher = new WorkspaceSwitcher(this);
    // The stretch gives the switcher's cell all spare width, which pushes the bell and the hide
    // button to the right, while the left alignment keeps the switcher itself no wider than its
    // hint.
    row->addWidget(_switcher, 1, Qt::AlignLeft | Qt::AlignVCenter);
    _bell = new ActivityBell(this);
    row->addWidget(_bell, 0, Qt::AlignVCenter);
    row->addWidget(new HideListButton(this), 0, Qt::AlignVCenter);
}

void WorkspaceHeaderBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), currentTheme().colorScheme.outlineVariant);
}

} // namespace veltrana
