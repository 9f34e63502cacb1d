/*
 * Shows the store's notifications as tiles and moves one stacked area between a loader, a text for
 * the empty case and the list. The constructor builds only the fixed parts. The list, its model
 * and the render binding are made in _bind, on the first show at which the application can be
 * reached from this widget, because the stores are found through it. From then on data flows from
 * the store through notificationRows into the model, while taps and scrolling go back to the
 * store. Row keys are notification ids, and openRow relies on that to find the notification behind
 * a tile.
 */
#include "app/screens/messaging/notifications_screen.h"

#include "app/screens/shared/tile_list.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/notifications_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The switch has no default label, so compilers that check enum switches can point out a type
// added later. The unknown type and a value outside the enum both end at the bell.
QString notificationGlyph(NotificationType type)
{
    switch (type) {
    case NotificationType::mention:
        return QStringLiteral("at");
    case NotificationType::reply:
        return QStringLiteral("reply");
    case NotificationType::reaction:
        return QStringLiteral("smiley");
    case NotificationType::message:
        return QStringLiteral("chat");
    case NotificationType::taskAssigned:
        return QStringLiteral("personCard");
    case NotificationType::taskComment:
        return QStringLiteral("chat");
    case NotificationType::taskMention:
        return QStringLiteral("at");
    case NotificationType::taskDueSoon:
        return QStringLiteral("alarm");
    case NotificationType::taskMoved:
        return QStringLiteral("arrowRight");
    case NotificationType::taskCompleted:
        return QStringLiteral("checkCircle");
    case NotificationType::unknown:
        break;
    }
    return QStringLiteral("bell");
}

// Builds the complete row list anew on each call, looking the stores up through the context each
// time. A null context or a missing store gives no rows.
std::vector<TileListRow> notificationRows(const QWidget *context)
{
    std::vector<TileListRow> rows;
    const auto store = context ? ScreenContext::of(context).store<NotificationsStore>() : nullptr;
    if (!store)
        return rows;
    // Read once, so that the relative times of all rows are measured from the same moment.
    const QDateTime now = appNow();
    const std::vector<AppNotification> list = store->notifications.get();
    // A title begins with the name its actor had when it was written: the row shows the name
    // the actor has now in the notification's workspace.
    const auto workspaces = ScreenContext::of(context).store<WorkspaceStore>();
    const std::vector<Workspace> known = workspaces ? workspaces->workspaces.items() : std::vector<Workspace>{};
    // Holds the workspaces by reference, so it must not outlive this call. It gives no name when
    // the notification lacks an actor or a workspace, or when its workspace is not among those
    // known here.
    const auto actorNameNow = [&known](const AppNotification &notification) -> std::optional<QString> {
        if (!notification.actorId || !notification.workspaceId)
            return std::nullopt;
        for (const Workspace &workspace : known)
            if (workspace.id == *notification.workspaceId)
                return memberNamesOf(workspace.members)(*notification.actorId);
        return std::nullopt;
    };
    // One more than the notifications, to leave room for the loader row.
    rows.reserve(list.size() + 1);
    for (const AppNotification &notification : list) {
        TileListRow row;
        row.key = notification.id;
        const bool unread = !notification.readAt.has_value();
        row.tinted = unread;
        row.leading = TileListRow::Leading::circleGlyph;
        row.glyph = notificationGlyph(notification.type);
        // Line breaks are replaced after the name has been put in, so a break inside the name goes
        // too: "Ann\nreplied" becomes "Ann replied".
        row.title = withNameNow(notification.title, notification.actorName, actorNameNow(notification))
                        .replace(QLatin1Char('\n'), QLatin1Char(' '));
        row.titleWeight = unread ? 700 : 500;
        row.subtitle = notification.body;
        row.subtitleLines = 2;
        row.trailing = notificationRelativeTime(notification.createdAt, now);
        rows.push_back(std::move(row));
    }
    // This row's key is not a notification's id, so openRow finds no match for it and a tap on the
    // loader does nothing.
    if (store->hasMore.get()) {
        TileListRow loader;
        loader.kind = TileListRow::Kind::loader;
        loader.key = QStringLiteral("loader:more");
        loader.height = 18;
        rows.push_back(std::move(loader));
    }
    return rows;
}

} // namespace

// Leaves _list and _model null until _bind. The loader box is added to the stack first and so is
// the current page until the first render, and the button stays disabled until a render finds
// something unread.
NotificationsScreen::NotificationsScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NotificationsScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Activity"), PageScaffold::Frame::boxedOnWide);
    PageAppBar *bar = page->appBar();
    _markAll = new TextButton(QStringLiteral("Mark all read"), ButtonVariant::text);
    _markAll->setObjectName(QStringLiteral("markAllRead"));
    _markAll->setEnabled(false);
    connect(_markAll, &QPushButton::clicked, this, [this] {
        if (const auto store = ScreenContext::of(this).store<NotificationsStore>())
            async::spawn(store->markAllRead(), "NotificationsScreen.markAllRead");
    });
    bar->addAction(_markAll);

    auto *body = new QWidget;
    _stack = new QStackedLayout(body);
    _loaderBox = new QWidget;
    _loaderBox->setObjectName(QStringLiteral("notificationsLoader"));
    auto *loaderColumn = new QVBoxLayout(_loaderBox);
    loaderColumn->addWidget(new Loader(24), 0, Qt::AlignCenter);
    _stack->addWidget(_loaderBox);
    _empty = new TextLabel(
        TextRole::bodyMedium,
        QStringLiteral("You're all caught up. Mentions, replies, reactions and task updates show up here."));
    _empty->setObjectName(QStringLiteral("notificationsEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setContentsMargins(insets::all(space::xxl));
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _stack->addWidget(_empty);
    page->setBody(body);
}

NotificationsScreen::~NotificationsScreen()
{
    // Ends the binding while the widgets that its render function uses still exist.
    rx::unbindRender(this);
}

void NotificationsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _bind();
}

// Show events come each time the page is shown again, so an existing list means that everything is
// bound already. When the application cannot be reached yet, nothing is created and the next show
// tries again.
void NotificationsScreen::_bind()
{
    if (_list || !VeltranaApp::of(this))
        return;
    _model = new TileListModel("NotificationsScreen.rows", [this] { return notificationRows(this); }, this);
    _list = new TileListView(_model, QStringLiteral("notificationsList"), QStringLiteral("Activity"));
    _list->setPadding(QMargins(space::s, space::s, space::s, space::xl));
    _stack->addWidget(_list);
    connect(_list, &TileListView::activated, this, &NotificationsScreen::openRow);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _onScroll(); });
    rx::bindRender(this, "NotificationsScreen", [this] {
        const auto store = ScreenContext::of(this).store<NotificationsStore>();
        const bool loading = store && store->loading.get();
        const bool empty = !store || store->notifications.get().empty();
        _markAll->setEnabled(store && store->unreadCount.get() > 0);
        // Notifications already here win over loading, so fetching more keeps the list on screen.
        // With none, loading chooses the loader; without a store both flags lead to the empty
        // text.
        _stack->setCurrentWidget(!empty ? static_cast<QWidget *>(_list) : loading ? _loaderBox : _empty);
    });
}

// With a maximum of 1000, a value of 799 returns here and 800 asks for more. When the maximum is
// 200 or less, every change of the value asks.
void NotificationsScreen::_onScroll()
{
    const QScrollBar *bar = _list->verticalScrollBar();
    if (bar->value() < bar->maximum() - kFetchMoreDistance)
        return;
    if (const auto store = ScreenContext::of(this).store<NotificationsStore>())
        store->fetchMore();
}

// Goes from the row to its key and from the key to the notification, rather than using the row as
// an index into the store's list. A row out of range, or an id that the store no longer has, does
// nothing.
void NotificationsScreen::openRow(int row)
{
    const auto store = ScreenContext::of(this).store<NotificationsStore>();
    if (!store || !_model || row < 0 || row >= _model->rowCount())
        return;
    const QString id = _model->row(row).key;
    for (const AppNotification &notification : store->notifications.get()) {
        if (notification.id != id)
            continue;
        // Neither task is awaited here, so opening the target does not wait for the marking to
        // finish.
        async::spawn(store->markRead(notification), "NotificationsScreen.markRead");
        async::spawn(openNotificationTarget(this, notification), "NotificationsScreen.open");
        return;
    }
}

VELTRANA_ROUTE_PAGE(activity, [](const PageState &, QWidget *) -> QWidget * { return new NotificationsScreen; });

} // namespace veltrana
