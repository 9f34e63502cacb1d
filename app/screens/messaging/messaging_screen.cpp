/*
 * Builds the messaging home: a search bar, the "Chats" and "Activity" tabs over a page stack, and
 * a button for new conversations. The constructor lays out what needs no stores; the first show
 * inside the app runs _bind, which creates both lists and connects their signals to navigation,
 * menus and store changes. Store changes that can fail run as coroutines and report failure in a
 * snackbar. At the end, the index page and the shell register the messaging routes and place the
 * screen in a master and detail layout, where the location decides which conversation is selected.
 */
#include "app/screens/messaging/messaging_screen.h"

#include "app/screens/messaging/activity_view.h"
#include "app/screens/messaging/new_conversation_sheets.h"
#include "app/screens/shared/conversation_list.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/layout_navigation.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/conversations_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/floating_action_button.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Pulls the ring in by 1 pixel on each side, so a stroke along the widget's edge is not cut off by
// its bounds.
void paintFocusRing(QPainter &painter, const QRectF &rect, double radius)
{
    QPainterPath shape;
    shape.addRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    drawFocusRing(&painter, shape);
}

// One entry of a menu sheet: menuSheetItemHeight high, its glyph and then its label.
class SheetMenuItem final : public QAbstractButton
{
public:
    SheetMenuItem(const QString &glyph, const QString &label, QWidget *parent = nullptr)
        : QAbstractButton(parent), _glyph(glyph)
    {
        // The label is kept as the button's own text, which sizeHint and paintEvent both read
        // back.
        setText(label);
        setAccessibleName(label);
        setActingPointer(this);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the item when the pointer enters or leaves; paintEvent reads the hover
        // state only when it runs.
        setAttribute(Qt::WA_Hover, true);
        setMinimumHeight(menuSheetItemHeight);
    }
    QSize sizeHint() const override
    {
        // Uses the same font as paintEvent, so at its preferred width the label is not elided.
        const QFontMetrics metrics(currentTheme().textTheme.bodyLarge().font());
        return QSize(labelLeft + metrics.horizontalAdvance(text()) + space::l, menuSheetItemHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppTheme &theme = currentTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        paintInk(painter, QRectF(rect()), theme.colorScheme.onSurface, inkState(*this));
        // Together with the 1 pixel paintFocusRing takes off, the ring sits 5 pixels in from the
        // sides and 3 from the top and bottom.
        if (hasFocus())
            paintFocusRing(painter, QRectF(rect()).adjusted(4, 2, -4, -2), corner::s);
        GlyphRenderer::instance().paint(painter,
                                        QRectF(space::l, (height() - menuSheetGlyphSize) / 2.0, menuSheetGlyphSize,
                                               menuSheetGlyphSize),
                                        _glyph,
                                        glyphColors(theme.colorScheme.onSurfaceVariant, true));
        const QFont font = theme.textTheme.bodyLarge().font();
        painter.setFont(font);
        painter.setPen(theme.colorScheme.onSurface);
        const QRect label(labelLeft, 0, width() - labelLeft - space::l, height());
        painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, elidedLine(text(), font, label.width()));
    }

private:
    // Margin, glyph and a second margin. sizeHint and paintEvent share it, so the measured and the
    // drawn label start at the same place.
    static constexpr int labelLeft = space::l + menuSheetGlyphSize + space::l;
    QString _glyph;
};

// Stacks the items without gaps and takes them over as children of the returned widget. That
// widget has no parent yet, so the caller has to hand it to an owner, as both menus here do
// through ModalOverlay::show.
QWidget *menuSheet(const QString &name, const std::vector<SheetMenuItem *> &items)
{
    auto *content = new QWidget;
    content->setObjectName(name);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(insets::symmetric(space::none, space::s));
    column->setSpacing(space::none);
    for (SheetMenuItem *item : items)
        column->addWidget(item);
    return content;
}

// The parameters are taken by value because the coroutine outlives the click that starts it;
// references to the caller's variables would dangle after the first suspension. Without a screen
// or a store it ends silently.
QCoro::Task<> togglePinned(QPointer<QWidget> screen, QString conversationId)
{
    const auto conversations = screen ? ScreenContext::of(screen).store<ConversationsStore>() : nullptr;
    if (!conversations)
        co_return;
    auto toggling = conversations->togglePinned(conversationId);
    const bool ok = co_await std::move(toggling);
    // The screen may have been destroyed during the await, so the QPointer is tested again before
    // it carries a snackbar. Success shows no message.
    if (!ok && screen)
        showSnackBar(screen, QStringLiteral("Could not update favorites"));
}

} // namespace

// Shared by the chats list and the activity list, so both open a conversation the same way. The
// conversation itself travels along with its location.
void openConversationForLayout(QWidget *context, const Conversation &conversation)
{
    openDetailForLayout(context, conversationLocation(conversation.id), conversation);
}

// --- search bar ----------------------------------------------------------------------------

MessagingSearchBar::MessagingSearchBar(QWidget *parent) : QAbstractButton(parent)
{
    // A button that looks like a field: nothing is typed here, and its text is both the drawn
    // prompt and the accessible name.
    setObjectName(QStringLiteral("messagingSearchBar"));
    setText(QStringLiteral("Search messages & channels"));
    setAccessibleName(text());
    setActingPointer(this);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(textButtonHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MessagingSearchBar::sizeHint() const
{
    // A nominal width: the bar takes the width of its row.
    return QSize(240, textButtonHeight);
}

// Hover is tracked by hand in _hovered, and the state shows only after a repaint, so enter and
// leave both call update().
void MessagingSearchBar::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    _hovered = true;
    update();
}

void MessagingSearchBar::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}

void MessagingSearchBar::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), corner::l, corner::l);
    painter.fillPath(path, withAlphaFactor(scheme.surfaceContainerLow, 0.8));
    paintInk(painter, path, scheme.onSurface, inkState(_hovered, isDown()));
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()), corner::l);
    GlyphRenderer::instance().paint(painter, QRectF(12, (height() - 18) / 2.0, 18, 18), QStringLiteral("search"),
                                    glyphColors(scheme.onSurfaceVariant, true));
    const QFont font = theme.textTheme.bodySmall().font();
    painter.setFont(font);
    painter.setPen(scheme.onSurfaceVariant);
    // The label starts after the 12 pixel margin, the 18 pixel glyph and a gap of 8, that is at
    // 38, and keeps 12 free on the right. A bar 300 wide leaves 250 for the text, which is elided
    // beyond that.
    const QRect label(12 + 18 + 8, 0, width() - (12 + 18 + 8) - 12, height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, elidedLine(text(), font, label.width()));
}

// --- segmented tabs ------------------------------------------------------------------------

SegmentedTabs::SegmentedTabs(const QStringList &labels, QWidget *parent) : QWidget(parent), _labels(labels)
{
    setObjectName(QStringLiteral("segmentedTabs"));
    setAccessibleName(QStringLiteral("Messaging tabs"));
    setFocusPolicy(Qt::StrongFocus);
    // Without mouse tracking Qt sends move events only while a button is held, and the hover state
    // in mouseMoveEvent would not follow a free pointer.
    setMouseTracking(true);
    setFixedHeight(compactButtonHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SegmentedTabs::sizeHint() const
{
    // A nominal width: the tabs take the width of their row.
    return QSize(240, compactButtonHeight);
}

// Splits the track, less its 3 pixel border, into equal tabs and gives the last one the pixels the
// division leaves over. At a width of 241 the inner part runs from 3 to 237, so two tabs cover 3
// to 119 and 120 to 237. QRect's right edge is inclusive, hence the -1. Painting and hit testing
// both use it, so clicks land on what is drawn.
QRect SegmentedTabs::tabRect(int index) const
{
    const QRect inner = rect().adjusted(3, 3, -3, -3);
    // At least 1, so the division below is defined without labels.
    const int count = std::max<int>(1, int(_labels.size()));
    const int width = inner.width() / count;
    const int left = inner.left() + index * width;
    const int right = index == count - 1 ? inner.right() : left + width - 1;
    return QRect(QPoint(left, inner.top()), QPoint(right, inner.bottom()));
}

void SegmentedTabs::setCurrentIndex(int index)
{
    // Clamping comes before the comparison, so stepping past either end lands on the current tab
    // and returns without a signal. With two tabs, Left on tab 0 asks for -1, which becomes 0.
    index = std::clamp(index, 0, int(_labels.size()) - 1);
    if (index == _current)
        return;
    // Stored before the signal goes out, so a slot that looks at the tabs already finds the new
    // one.
    _current = index;
    update();
    emit currentChanged(index);
}

void SegmentedTabs::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), corner::m, corner::m);
    painter.fillPath(track, withAlphaFactor(scheme.surfaceContainerLow, 0.8));
    for (int i = 0; i < _labels.size(); ++i) {
        const QRect tab = tabRect(i);
        const bool current = i == _current;
        QPainterPath pill;
        pill.addRoundedRect(QRectF(tab), corner::s, corner::s);
        // The selected tab shows its fill and no hover; the others show hover ink only. The
        // pressed state is passed as false because a press selects the tab at once.
        if (current)
            painter.fillPath(pill, scheme.secondaryContainer);
        else
            paintInk(painter, pill, scheme.onSurface, inkState(i == _hovered, false));
        if (current && hasFocus())
            paintFocusRing(painter, QRectF(tab), corner::s);
        // The bold font of the selected tab is wider, so the label is elided with the font it is
        // drawn in. The 8 pixels taken off leave 4 on each side of the centred text.
        const QFont font = current ? theme.textTheme.labelMedium().withWeight(700).font()
                                   : theme.textTheme.labelMedium().font();
        painter.setFont(font);
        painter.setPen(current ? scheme.onSecondaryContainer : scheme.onSurfaceVariant);
        painter.drawText(tab, Qt::AlignCenter, elidedLine(_labels.at(i), font, tab.width() - 8));
    }
}

// Selects on press, not on release. The tab rectangles do not overlap, so at most one matches; a
// press on the border around them changes nothing.
void SegmentedTabs::mousePressEvent(QMouseEvent *event)
{
    for (int i = 0; i < _labels.size(); ++i)
        if (tabRect(i).contains(event->position().toPoint()))
            setCurrentIndex(i);
}

void SegmentedTabs::mouseMoveEvent(QMouseEvent *event)
{
    // Stays -1 when the pointer is over the border, which matches no tab and so clears the
    // highlight.
    int hovered = -1;
    for (int i = 0; i < _labels.size(); ++i)
        if (tabRect(i).contains(event->position().toPoint()))
            hovered = i;
    // Moves within one tab are frequent and change nothing, so the cursor and the repaint are
    // handled only when the hovered tab changes. The acting pointer is for tabs that would switch,
    // not for the current one.
    if (hovered != _hovered) {
        _hovered = hovered;
        setActingPointer(this, hovered >= 0 && hovered != _current);
        update();
    }
}

void SegmentedTabs::leaveEvent(QEvent *)
{
    // No move event arrives once the pointer is outside, so the highlight has to be cleared here.
    _hovered = -1;
    update();
}

void SegmentedTabs::keyPressEvent(QKeyEvent *event)
{
    // The arrows move by one and rely on setCurrentIndex to stop at the ends. They return without
    // the base class, so the event stays accepted and does not reach the parent; other keys go on
    // to QWidget.
    switch (event->key()) {
    case Qt::Key_Left:
        setCurrentIndex(_current - 1);
        return;
    case Qt::Key_Right:
        setCurrentIndex(_current + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// --- screen --------------------------------------------------------------------------------

MessagingScreen::MessagingScreen(std::optional<QString> selectedConversationId, QWidget *parent)
    : QWidget(parent), _selected(std::move(selectedConversationId))
{
    // Everything created here works without stores. The selected id is only remembered until _bind
    // has a list to give it to.
    setObjectName(QStringLiteral("MessagingScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);

    _search = new MessagingSearchBar;
    auto *searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(space::m, space::m, space::m, space::none);
    searchRow->addWidget(_search);
    column->addLayout(searchRow);
    connect(_search, &QAbstractButton::clicked, this, [] {
        // The router may not exist, in which case the click does nothing.
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->push(QStringLiteral("/search"));
    });

    _tabs = new SegmentedTabs({QStringLiteral("Chats"), QStringLiteral("Activity")});
    auto *tabsRow = new QVBoxLayout;
    tabsRow->setContentsMargins(space::m, space::s, space::m, space::xxs);
    tabsRow->addWidget(_tabs);
    column->addLayout(tabsRow);
    connect(_tabs, &SegmentedTabs::currentChanged, this, [this](int index) { _showTab(index); });

    _pages = new QStackedWidget;
    _chatsPage = new QWidget;
    auto *chatsColumn = new QVBoxLayout(_chatsPage);
    chatsColumn->setContentsMargins(insets::none);
    // Page indices must equal tab indices, because _showTab passes one as the other: the chats
    // page is 0, and _bind appends the activity page as 1.
    _pages->addWidget(_chatsPage);
    column->addWidget(_pages, 1);

    // A direct child of the screen, kept out of the layout so it can float above the pages;
    // _placeFab therefore has to position it.
    _fab = new FloatingActionButton(QStringLiteral("edit"), QStringLiteral("New conversation"), this);
    _fab->setObjectName(QStringLiteral("newConversationButton"));
    connect(_fab, &QToolButton::clicked, this, [this] { openNewConversationMenu(); });
    setTabOrder(_search, _tabs);
}

// Null until the screen has first been shown inside the app, so callers have to test it.
ConversationListModel *MessagingScreen::listModel() const
{
    return _list ? _list->listModel() : nullptr;
}

// Remembered even when the list exists or not, so an id set before the first show is applied by
// _bind.
void MessagingScreen::setSelectedConversationId(const std::optional<QString> &id)
{
    _selected = id;
    if (_list)
        _list->setSelectedConversationId(id);
}

// Binding runs on each show but does its work once. The button is placed here as well, for the
// size the screen has when it appears.
void MessagingScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _bind();
    _placeFab();
}

// No layout manages the button, so without this it would stay where the old corner was.
void MessagingScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeFab();
}

void MessagingScreen::_placeFab()
{
    // The cast holds because the constructor stores a FloatingActionButton in _fab; another kind
    // of button there would make it invalid.
    static_cast<FloatingActionButton *>(_fab)->placeInCorner();
}

void MessagingScreen::_bind()
{
    // The list doubles as the mark that binding is done, which prevents second lists and doubled
    // connections. If no app is above the screen yet, the next show tries again.
    if (_list || !VeltranaApp::of(this))
        return;
    // Owned by the screen, since a Qt item view does not own its model. That ownership also covers
    // the raw model pointer the expander's lambda captures.
    auto *model = new ConversationListModel(ConversationListModel::fromStores(this), this);
    _list = new ConversationListView(model);
    // Hands over the id that came through the constructor or setSelectedConversationId before the
    // list existed.
    _list->setSelectedConversationId(_selected);
    _chatsPage->layout()->addWidget(_list);
    connect(_list, &ConversationListView::conversationActivated, this,
            [this](const Conversation &conversation) { openConversationForLayout(this, conversation); });
    connect(_list, &ConversationListView::conversationMenuRequested, this,
            [this](const Conversation &conversation) { openTileMenu(conversation); });
    connect(_list, &ConversationListView::expanderToggled, this,
            [model] { model->setShowAllChannels(!model->showAllChannels()); });
    connect(_list, &ConversationListView::headerActionTriggered, this,
            [this](ConversationListRow::HeaderAction action) {
                // Looked up at each action, not captured, so the connection holds no reference to
                // the store. Only the favorites actions need it; the two sheets open without it.
                const auto conversations = ScreenContext::of(this).store<ConversationsStore>();
                switch (action) {
                case ConversationListRow::HeaderAction::addChannel:
                    showCreateChannelSheet(this);
                    break;
                case ConversationListRow::HeaderAction::addDirectMessage:
                    showNewDmSheet(this);
                    break;
                // "Edit" and "Done" are two faces of one switch, so both flip the flag: false
                // becomes true on the first and true becomes false on the second.
                case ConversationListRow::HeaderAction::editFavorites:
                case ConversationListRow::HeaderAction::doneFavorites:
                    if (conversations)
                        conversations->setEditingFavorites(!conversations->editingFavorites.peek());
                    break;
                case ConversationListRow::HeaderAction::none:
                    break;
                }
            });
    connect(_list, &ConversationListView::favoriteMoved, this, [this](int from, int to) {
        // A failed reorder: the store puts the order back.
        if (const auto conversations = ScreenContext::of(this).store<ConversationsStore>())
            spawnReportingFailure(this, conversations->reorderPinned(from, to),
                                  QStringLiteral("Could not update favorites"), "MessagingScreen.reorderPinned");
    });
    _activity = new ActivityView;
    // Appended after the chats page, which gives it index 1, the index of the "Activity" tab.
    _pages->addWidget(_activity);
    setTabOrder(_tabs, _list);
}

void MessagingScreen::_showTab(int index)
{
    // The page is switched before the list is read below: on a visible screen this shows the
    // ActivityView, whose showEvent creates its list on the first visit.
    _pages->setCurrentIndex(std::clamp(index, 0, _pages->count() - 1));
    // The button starts conversations, so it belongs to the chats tab and is hidden on "Activity".
    _fab->setVisible(index == 0);
    // The list on show comes right after the tabs for Tab (a list made when it first shows
    // would otherwise come last in the window).
    if (QWidget *list = index == 0 ? static_cast<QWidget *>(_list) : static_cast<QWidget *>(_activity->list()))
        setTabOrder(_tabs, list);
}

// Opens a sheet with a single entry that adds the conversation to the favorites or removes it.
// Without a conversations store there is nothing to toggle, so no menu opens.
void MessagingScreen::openTileMenu(const Conversation &conversation)
{
    const auto conversations = ScreenContext::of(this).store<ConversationsStore>();
    if (!conversations)
        return;
    // Read once as the menu opens and used for both glyph and label, so the two agree.
    const bool pinned = conversations->preferences.peek().isPinned(conversation.id);
    auto *item = new SheetMenuItem(pinned ? QStringLiteral("starSlash") : QStringLiteral("star"),
                                   pinned ? QStringLiteral("Remove from favorites") : QStringLiteral("Add to favorites"));
    item->setObjectName(QStringLiteral("favoriteToggle"));
    QWidget *content = menuSheet(QStringLiteral("conversationTileMenu"), {item});
    ModalOverlay::show(this, content,
                       ModalOptions{.kind = ModalKind::sheet, .maxWidth = 420,
                                    .accessibleName = conversation.titleFor(QString())});
    // The click comes after this method has returned, so the handler gets a guarded screen pointer
    // and a copy of the id instead of the conversation reference.
    const QPointer<QWidget> self(this);
    const QString id = conversation.id;
    // The item is also the connection's context, so the handler goes away with it. The coroutine
    // receives only the screen pointer and the id, and so does not depend on the menu that closes
    // just before it starts.
    connect(item, &QAbstractButton::clicked, item, [item, self, id] {
        closeModal(item);
        async::spawn(togglePinned(self, id), "MessagingScreen.togglePinned");
    });
}

// Offers a channel or a direct message. Each choice closes this menu before its own sheet opens,
// so the sheets do not stack.
void MessagingScreen::openNewConversationMenu()
{
    auto *channel = new SheetMenuItem(QStringLiteral("channel"), QStringLiteral("New channel"));
    channel->setObjectName(QStringLiteral("newChannelItem"));
    auto *direct = new SheetMenuItem(QStringLiteral("at"), QStringLiteral("New direct message"));
    direct->setObjectName(QStringLiteral("newDirectMessageItem"));
    QWidget *content = menuSheet(QStringLiteral("newConversationMenu"), {channel, direct});
    ModalOverlay::show(this, content,
                       ModalOptions{.kind = ModalKind::sheet, .maxWidth = 420,
                                    .accessibleName = QStringLiteral("New conversation")});
    // The menu's handlers run later, so they test this pointer before using the screen as the next
    // sheet's context; if it is gone, the menu just closes.
    const QPointer<QWidget> self(this);
    connect(channel, &QAbstractButton::clicked, channel, [channel, self] {
        closeModal(channel);
        if (self)
            showCreateChannelSheet(self);
    });
    connect(direct, &QAbstractButton::clicked, direct, [direct, self] {
        closeModal(direct);
        if (self)
            showNewDmSheet(self);
    });
}

// --- index page ----------------------------------------------------------------------------

MessagingIndexPage::MessagingIndexPage(QWidget *parent)
    : MasterDetailIndexPage(QStringLiteral("chats"), QStringLiteral("Pick a conversation to start reading."), parent)
{
    setObjectName(QStringLiteral("MessagingIndexPage"));
}

// The index page stands for no open conversation, so the list is made without a selected id,
// unlike the one from MessagingShell::createList.
QWidget *MessagingIndexPage::createList()
{
    return new MessagingScreen;
}

// --- shell ---------------------------------------------------------------------------------

MessagingShell::MessagingShell(const QString &location, QWidget *child, QWidget *parent)
    : MasterDetailShell(QStringLiteral("messaging"), location, child, parent)
{
    setObjectName(QStringLiteral("MessagingShell"));
}

// createList and locationChanged both read the id through this function, so the first selection
// and later ones follow the same rule. A location without an id gives none, which clears the
// selection.
std::optional<QString> MessagingShell::conversationIdIn(const QString &location)
{
    return locationSegmentAfter(location, QStringLiteral("/conversation/"));
}

QWidget *MessagingShell::createList(const QString &location)
{
    return new MessagingScreen(conversationIdIn(location));
}

// Navigation keeps the list widget and only moves its selection. The cast relies on createList
// returning a MessagingScreen; the two have to change together.
void MessagingShell::locationChanged(QWidget *list, const QString &location)
{
    static_cast<MessagingScreen *>(list)->setSelectedConversationId(conversationIdIn(location));
}

// Registers the shell around the messaging pages. The path is preferred as the location, and the
// full uri steps in when the path is empty.
VELTRANA_ROUTE_SHELL(messaging, [](const PageState &state, QWidget *, QWidget *child) -> QWidget * {
    return new MessagingShell(state.path.isEmpty() ? state.uri : state.path, child);
});

// Registers the page for the messaging route itself, where no conversation is open.
VELTRANA_ROUTE_PAGE(messaging, [](const PageState &, QWidget *) -> QWidget * { return new MessagingIndexPage; });

} // namespace veltrana
