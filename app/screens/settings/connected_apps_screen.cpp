/*
 * Builds the settings page that lists an account's connected tools and lets the user revoke one.
 * The page's constructor lays out three stacked views (loader, error, list) and starts the store's
 * load; the first show event binds _render, which from then on picks the view and rebuilds the
 * cards from the store's values. A card is a fixed snapshot of one grant that only offers its
 * button; the page connects that button to a coroutine that asks, revokes through the store and
 * reports the outcome. The coroutine never edits the card list itself, so the store stays the
 * single source of what is shown.
 */
#include "app/screens/settings/connected_apps_screen.h"

#include "app/core/models/shared_records.h"
#include "app/data/document_conventions.h"
#include "app/data/models/workspace.h"
#include "app/screens/settings/settings_widgets.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/mcp_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/badge.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/layout_widgets.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltrana {

namespace {

QColor cardMutedInk(const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; }
// A theme may leave secondaryContainer unset, which reads as an invalid QColor; plain secondary is
// used then. onSecondaryBox falls back by the same test on its own colour, so a scheme should set
// both container colours or neither, or text and box come from different pairs.
QColor secondaryBox(const AppTheme &theme)
{
    const ColorScheme &scheme = theme.colorScheme;
    return scheme.secondaryContainer.isValid() ? scheme.secondaryContainer : scheme.secondary;
}
QColor onSecondaryBox(const AppTheme &theme)
{
    const ColorScheme &scheme = theme.colorScheme;
    return scheme.onSecondaryContainer.isValid() ? scheme.onSecondaryContainer : scheme.onSecondary;
}

// "Can edit" on the error-container colours.
QWidget *explainer()
{
    // Box, glyph and text are given functions of the theme instead of finished colours, and the
    // two functions used here belong together as background and ink.
    auto *box = new TintedPanel(secondaryBox, 12, 0.5);
    box->setObjectName(QStringLiteral("connectedAppsExplainer"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(insets::all(space::l));
    row->setSpacing(space::m);
    auto *glyph = new VGlyph(QStringLiteral("externalLink"), 18);
    glyph->setColorRole(onSecondaryBox);
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto *text = new TextLabel(TextRole::bodySmall,
                               QStringLiteral("AI assistants and other tools you have connected to Veltrana Projects. "
                                              "They act as you, in the workspaces you chose. None of them can reach "
                                              "your messages."));
    text->setWordWrap(true);
    text->setColorRole(onSecondaryBox);
    row->addWidget(text, 1);
    return box;
}

// Built once by the page and then shown or hidden by _render. It sits in the same column as the
// explainer, so the explanation stays visible when there is nothing to list.
QWidget *nothingConnected()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("connectedAppsEmpty"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(insets::symmetric(space::none, space::xxl));
    column->setSpacing(space::none);
    auto *tile = new TintedPanel(secondaryBox, corner::l, 1);
    tile->setFixedSize(heroTileSize, heroTileSize);
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(insets::none);
    auto *glyph = new VGlyph(QStringLiteral("externalLink"), 26);
    glyph->setColorRole(onSecondaryBox);
    tileLayout->addWidget(glyph, 0, Qt::AlignCenter);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    column->addSpacing(space::m);
    auto *title = new TextLabel(TextRole::titleSmall, QStringLiteral("Nothing connected"));
    title->setWeight(700);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(space::xs);
    auto *text = new TextLabel(TextRole::bodySmall,
                               QStringLiteral("When you connect an AI assistant to your projects, it will appear here."));
    text->setColorRole(cardMutedInk);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    return box;
}

} // namespace

// --- GrantCard ----------------------------------------------------------------------------

GrantCard::GrantCard(const McpGrant &grant, const QHash<QString, QString> &workspaceNames, const QDateTime &now,
                     QWidget *parent)
    : QWidget(parent), _grantId(grant.id)
{
    // The card copies what it needs into labels here and has no way to update them later. A
    // changed grant or workspace name therefore needs a new card, which is why _render rebuilds
    // the cards instead of refreshing them.
    setObjectName(QStringLiteral("GrantCard:") + grant.id);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::l));
    column->setSpacing(space::none);
    auto *head = new QHBoxLayout;
    head->setSpacing(space::s);
    auto *name = new TextLabel(TextRole::bodyLarge, grant.clientName);
    name->setObjectName(QStringLiteral("clientName"));
    name->setWeight(600);
    // The name takes the spare width and elides, so a long application name gives way to the badge
    // beside it instead of pushing it out of the card.
    name->setElideMode(Qt::ElideRight);
    head->addWidget(name, 1);
    if (grant.canWrite()) {
        auto *canEdit = new Badge(QStringLiteral("Can edit"), BadgeTone::warning);
        canEdit->setObjectName(QStringLiteral("canEditBadge"));
        head->addWidget(canEdit, 0, Qt::AlignVCenter);
    }
    column->addLayout(head);
    column->addSpacing(space::s);
    // One line for each scope, in the grant's own order. A scope without a known sentence still
    // gets a line, because scopeDescription falls back to the raw scope text.
    for (const QString &scope : grant.scopes) {
        auto *line = new QHBoxLayout;
        line->setSpacing(space::s);
        auto *glyph = new VGlyph(scopeGlyph(scope), 14);
        glyph->setColorRole(cardMutedInk);
        line->addWidget(glyph, 0, Qt::AlignTop);
        auto *text = new TextLabel(TextRole::bodySmall, scopeDescription(scope));
        text->setObjectName(QStringLiteral("scopeLine"));
        text->setWordWrap(true);
        text->setColorRole(cardMutedInk);
        line->addWidget(text, 1);
        column->addLayout(line);
        column->addSpacing(space::xs);
    }
    column->addSpacing(space::s);
    auto *workspaces = new TextLabel(TextRole::bodySmall, workspacesLine(grant, workspaceNames));
    workspaces->setObjectName(QStringLiteral("workspacesLine"));
    workspaces->setWordWrap(true);
    workspaces->setColorRole(cardMutedInk);
    column->addWidget(workspaces);
    column->addSpacing(space::xs);
    // The time of last use is worded relative to the moment passed in, not to a clock read here,
    // so cards built together agree with each other.
    auto *activity = new TextLabel(TextRole::bodySmall, grantActivityLine(grant.lastUsedAt, now));
    activity->setObjectName(QStringLiteral("activityLine"));
    activity->setColorRole(cardMutedInk);
    column->addWidget(activity);
    column->addSpacing(space::m);
    _disconnect = new TextButton(QStringLiteral("Disconnect"), ButtonVariant::text, ButtonTone::error);
    _disconnect->setObjectName(QStringLiteral("disconnectButton"));
    setThemedGlyphIcon(_disconnect, QStringLiteral("trash"), [](const AppTheme &theme) { return theme.colorScheme.error; },
                       16);
    // The visible text is the same on each card, so the accessible name adds the application to
    // tell the buttons apart in a screen reader.
    _disconnect->setAccessibleName(QStringLiteral("Disconnect ") + grant.clientName);
    column->addWidget(_disconnect, 0, Qt::AlignRight);
}

// Collects the labels through the object tree, so the order is the one in which the constructor
// handed them to the card's layout. Moving a block in the constructor moves its text here too.
QStringList GrantCard::texts() const
{
    QStringList out;
    for (const TextLabel *label : findChildren<TextLabel *>())
        out << label->text();
    return out;
}

// Keeps the order of the grant's ids and does not merge repeats. With ids a and b and only a known
// as "Studio", the result is "Workspaces: Studio, A workspace you have left": an unknown id still
// counts towards the plural.
QString GrantCard::workspacesLine(const McpGrant &grant, const QHash<QString, QString> &workspaceNames)
{
    QStringList names;
    for (const QString &id : grant.workspaceIds)
        names << workspaceNames.value(id, QStringLiteral("A workspace you have left"));
    if (names.isEmpty())
        return QStringLiteral("No workspaces");
    if (names.size() == 1)
        return QStringLiteral("Workspace: ") + names.first();
    return QStringLiteral("Workspaces: ") + names.join(QStringLiteral(", "));
}

// The two read scopes are matched exactly, then whatever McpScopes counts as a write shares one
// sentence. Anything else is returned as it came, so an access the page has no words for is still
// visible to the user.
QString GrantCard::scopeDescription(const QString &scope)
{
    if (scope == QLatin1String("workspaces:read"))
        return QStringLiteral("See your workspaces and who is in them");
    if (scope == QLatin1String("projects:read"))
        return QStringLiteral("Read your boards, tasks and comments");
    if (McpScopes::isWrite(scope))
        return QStringLiteral("Create and change boards, tasks and comments — including deleting them");
    return scope;
}

QString GrantCard::scopeGlyph(const QString &scope)
{
    return McpScopes::isWrite(scope) ? QStringLiteral("edit") : QStringLiteral("eye");
}

// The theme is read on each paint, so the card needs no stored colours. The fill is slightly
// translucent and lets a little of the page behind show through.
void GrantCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), corner::m, corner::m);
    QColor surface = currentTheme().colorScheme.surface;
    surface.setAlphaF(0.9);
    p.fillPath(path, surface);
    p.strokePath(path, QPen(currentTheme().colorScheme.outlineVariant, 1));
}

// --- ConnectedAppsScreen ------------------------------------------------------------------

ConnectedAppsScreen::ConnectedAppsScreen(QWidget *parent) : QWidget(parent), _store(McpStore::create())
{
    setObjectName(QStringLiteral("ConnectedAppsScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Connected apps"));
    // QStackedWidget makes the first widget added its current one, so the loader has to go in
    // first: it is what shows, and what view() reports, until _render has run.
    _states = new QStackedWidget;
    page->setBody(_states);

    _loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new Loader(24, _loading), 0, Qt::AlignCenter);
    _states->addWidget(_loading);

    _error = new QWidget;
    _error->setObjectName(QStringLiteral("connectedAppsError"));
    auto *errorLayout = new QVBoxLayout(_error);
    errorLayout->setContentsMargins(insets::all(space::xl));
    errorLayout->setSpacing(space::none);
    errorLayout->addStretch(1);
    auto *errorText = new TextLabel(TextRole::bodyMedium, QStringLiteral("Could not load your connected apps."));
    errorText->setAlignment(Qt::AlignCenter);
    errorText->setWordWrap(true);
    errorLayout->addWidget(errorText);
    errorLayout->addSpacing(space::m);
    _retry = new TextButton(QStringLiteral("Try again"), ButtonVariant::tonal);
    _retry->setObjectName(QStringLiteral("retryButton"));
    // While nothing is loaded, a retry that sets loading brings the loader back, because _render
    // tests loading before it tests the failure.
    connect(_retry, &QPushButton::clicked, this, [this] { async::spawn(_store->load(), "ConnectedAppsScreen.load"); });
    errorLayout->addWidget(_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    _states->addWidget(_error);

    const PageColumnParts column =
        makePageColumn({.maxWidth = settingsColumnMaxWidth,
                        .padding = QMargins(space::l, space::s, space::l, space::xxl)});
    QVBoxLayout *list = column.layout;
    list->addWidget(explainer());
    list->addSpacing(space::l);
    _empty = nothingConnected();
    list->addWidget(_empty);
    // The cards have a layout of their own, so _render can empty it completely without touching
    // the explainer, the empty state or the closing stretch around it.
    _cards = new QVBoxLayout;
    _cards->setSpacing(space::s);
    list->addLayout(_cards);
    list->addStretch(1);
    _list = column.widget;
    _states->addWidget(_list);

    // The desktop's refresh key in place of pulling the list down.
    auto *refresh = new QShortcut(QKeySequence::Refresh, this);
    connect(refresh, &QShortcut::activated, this, [this] { async::spawn(_store->load(), "ConnectedAppsScreen.load"); });

    // Loading starts before the page is shown. That is fine for a quick answer too: the result
    // waits in the store and is read by the first _render after binding.
    async::spawn(_store->load(), "ConnectedAppsScreen.load");
}

// Rendering is unbound first, so changes made while the store is disposed cannot reach a page that
// is being destroyed. The disposal is spawned because a destructor cannot await it.
ConnectedAppsScreen::~ConnectedAppsScreen()
{
    if (_bound)
        rx::unbindRender(this);
    async::spawn(_store->dispose());
}

ConnectedAppsScreen::View ConnectedAppsScreen::view() const
{
    if (_states->currentWidget() == _list)
        return View::list;
    return _states->currentWidget() == _loading ? View::loading : View::error;
}

// Read from the layout, not from a separate list. Cards waiting for deletion have already been
// taken out of it and so are not returned.
QList<GrantCard *> ConnectedAppsScreen::cards() const
{
    return widgetsOfLayout<GrantCard>(_cards);
}

// Binding waits for the first show because _render finds the WorkspaceStore from the page's place
// in the widget tree. Show events come again whenever the page reappears, so _bound keeps it to
// one binding.
void ConnectedAppsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_bound)
        return;
    _bound = true;
    rx::bindRender(this, "ConnectedAppsScreen", [this] { _render(); });
}

// The values are all read before the early returns, so each run touches the same set whichever
// view it ends on.
void ConnectedAppsScreen::_render()
{
    const bool loaded = _store->loaded.get();
    const bool loading = _store->loading.get();
    const bool failed = bool(_store->exception.get());
    const bool busy = _store->busy.get();
    const std::vector<McpGrant> grants = _store->grants.items();
    QHash<QString, QString> names;
    // Without a WorkspaceStore the map stays empty, and each workspace of a grant then reads as
    // one the user has left.
    if (const auto workspaces = ScreenContext::of(this).store<WorkspaceStore>())
        for (const Workspace &workspace : workspaces->workspaces.items())
            names.insert(workspace.id, workspace.name);

    if (loading && !loaded) {
        _states->setCurrentWidget(_loading);
        return;
    }
    // Applies only until a first load succeeds. With loaded true, a failed reload falls through to
    // the list and the cards stay.
    if (failed && !loaded) {
        _states->setCurrentWidget(_error);
        return;
    }
    _states->setCurrentWidget(_list);
    // Compares with what the cards were built from, so a change of busy or loading alone keeps the
    // existing widgets, along with keyboard focus on them.
    if (!_cardsShown || grants != _shownGrants || names != _shownNames) {
        _cardsShown = true;
        _shownGrants = grants;
        _shownNames = names;
        // Cards go from the event loop: one may be inside the click that changed the list.
        while (QLayoutItem *item = _cards->takeAt(0)) {
            if (QWidget *card = item->widget()) {
                // deleteLater leaves the widget alive until the event loop runs, so it is hidden
                // now; otherwise it would stay visible among the new cards.
                card->hide();
                card->deleteLater();
            }
            // takeAt passes ownership of the layout item to the caller. Deleting the item does not
            // delete the card, which is why the two are handled separately.
            delete item;
        }
        const QDateTime now = nowForRecord();
        for (const McpGrant &grant : grants) {
            auto *card = new GrantCard(grant, names, now);
            // The grant is captured by value because the loop's vector is local and gone long
            // before a click.
            connect(card->disconnectButton(), &QPushButton::clicked, this, [this, grant] {
                async::spawn(_confirmDisconnect(grant), "ConnectedAppsScreen._confirmDisconnect");
            });
            _cards->addWidget(card);
        }
    }
    _empty->setVisible(grants.empty());
    // Done on each run, not just after a rebuild: new cards start enabled, and busy can change
    // while the cards stay.
    for (GrantCard *card : cards())
        card->disconnectButton()->setEnabled(!busy);
}

// The grant is taken by value so that it lives in the coroutine's frame. Its card may be replaced
// by a reload while the question is open.
QCoro::Task<> ConnectedAppsScreen::_confirmDisconnect(McpGrant grant)
{
    QPointer<ConnectedAppsScreen> self(this);
    auto asking = showConfirmDialog(
        this, {.title = QStringLiteral("Disconnect?"),
               .message = QStringLiteral("“") + grant.clientName +
                          QStringLiteral("” will immediately lose access to your projects. Anything it already "
                                         "created stays where it is."),
               .confirmLabel = QStringLiteral("Disconnect"),
               .destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The page may have been closed during the question, so self is tested before any member is
    // used.
    if (!self || !confirmed)
        co_return;
    // This copy keeps the store alive until the revoke has finished, even if the page that owns it
    // is destroyed meanwhile.
    std::shared_ptr<McpStore> store = _store;
    auto revoking = store->revoke(grant);
    const bool revoked = co_await std::move(revoking);
    if (!self)
        co_return;
    if (revoked)
        showSnackBar(this, QStringLiteral("Disconnected"), Sound::success);
    else
        showSnackBar(this, QStringLiteral("Could not disconnect"));
}

VELTRANA_ROUTE_PAGE(connectedApps, [](const PageState &, QWidget *) -> QWidget * { return new ConnectedAppsScreen; });

} // namespace veltrana
