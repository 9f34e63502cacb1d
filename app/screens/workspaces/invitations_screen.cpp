/*
 * Shows the pending invitations as cards and rebuilds them when the store's list changes. The
 * screen's constructor lays out an empty text and a scrolling list, the first showEvent binds
 * _render, and _render replaces the cards and picks which of the two is visible. A card only draws
 * itself and exposes its buttons; the screen connects them to the join and decline coroutines.
 * Nothing is removed from the list by the click itself: an answered card goes when the store's
 * list no longer holds its invitation.
 */
#include "app/screens/workspaces/invitations_screen.h"

#include "app/data/models/workspace.h"
#include "app/data/models/workspace_invite.h"
#include "app/screens/workspaces/invitation_actions.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/incoming_invites_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/layout_widgets.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The workspace's initials in bold on-primary text on a 40 x 40 box of radius 10.
class InitialsBox final : public QWidget
{
public:
    // The box is drawn without a child label, so the initials are also given as the accessible
    // name.
    explicit InitialsBox(const QString &initials) : _initials(initials)
    {
        setFixedSize(listAvatarSize, listAvatarSize);
        setAccessibleName(initials);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Colours and font are read at each paint rather than stored, so a repaint uses the theme
        // current at that moment.
        const ColorScheme &scheme = currentTheme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), corner::s, corner::s);
        painter.fillPath(path, scheme.primary);
        painter.setFont(currentTheme().textTheme.titleMedium().withWeight(700).font());
        painter.setPen(scheme.onPrimary);
        painter.drawText(rect(), Qt::AlignCenter, _initials);
    }

private:
    QString _initials;
};

} // namespace

// Copies what it shows out of the invitation and keeps no reference to it. The buttons are left
// unconnected here; whoever creates the card connects them through joinButton() and
// declineButton().
InviteCard::InviteCard(const WorkspaceInvite &invite, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("InviteCard:") + invite.id);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::l));
    column->setSpacing(space::l);
    auto *row = new QHBoxLayout;
    row->setSpacing(space::m);
    // Aligned to the top, so the box keeps its place when the texts beside it are taller.
    row->addWidget(new InitialsBox(initialsOf(invite.workspaceName)), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    auto *name = new TextLabel(TextRole::titleMedium, invite.workspaceName);
    name->setWeight(700);
    name->setElideMode(Qt::ElideRight);
    texts->addWidget(name);
    // An absent name and an empty one are treated alike: without this test an empty one would
    // leave a bare "Invited by ".
    if (invite.invitedByName && !invite.invitedByName->isEmpty()) {
        auto *by = new TextLabel(TextRole::bodySmall, QStringLiteral("Invited by ") + *invite.invitedByName);
        by->setElideMode(Qt::ElideRight);
        by->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        texts->addWidget(by);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);
    column->addLayout(row);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(space::s);
    actions->addStretch(1);
    _decline = new TextButton(QStringLiteral("Decline"), ButtonVariant::text);
    _decline->setObjectName(QStringLiteral("declineButton"));
    actions->addWidget(_decline);
    _join = new TextButton(QStringLiteral("Join"), ButtonVariant::filled);
    _join->setObjectName(QStringLiteral("joinButton"));
    actions->addWidget(_join);
    column->addLayout(actions);
}

void InviteCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), corner::m, corner::m);
    painter.fillPath(path, currentTheme().colorScheme.surfaceContainerLow);
}

InvitationsScreen::InvitationsScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("InvitationsScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Invitations"));
    // The empty text or the list of cards, whichever is shown.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    page->setBody(body);

    _empty = new TextLabel(TextRole::bodyMedium, QStringLiteral("You have no pending invitations."));
    _empty->setObjectName(QStringLiteral("noInvitations"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setContentsMargins(insets::all(space::xxl));
    // The text and the scrolling list both get stretch 1, but _render shows just one of them, so
    // the visible one fills the body.
    column->addWidget(_empty, 1);

    const PageColumnParts list = makePageColumn({.padding = insets::all(space::l), .windowColoured = true});
    _scroll = list.widget;
    QVBoxLayout *listColumn = list.layout;
    listColumn->setSpacing(space::m);
    // The cards have a layout of their own inside the column. _render can then empty it completely
    // without taking out the stretch that keeps the cards at the top.
    _cards = new QVBoxLayout;
    _cards->setSpacing(space::m);
    listColumn->addLayout(_cards);
    listColumn->addStretch(1);
    column->addWidget(_scroll, 1);
}

QList<InviteCard *> InvitationsScreen::cards() const
{
    return widgetsOfLayout<InviteCard>(_cards);
}

void InvitationsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_bound)
        return;
    // A widget can be shown many times; the flag keeps later shows from adding a second binding.
    // Binding waits for the first show because _render looks up the store from where the screen is
    // placed, which is not settled in the constructor.
    _bound = true;
    rx::bindRender(this, "InvitationsScreen", [this] { _render(); });
}

// Rebuilds the whole list rather than comparing old and new cards. A missing store counts as no
// invitations.
void InvitationsScreen::_render()
{
    const auto store = ScreenContext::of(this).store<IncomingInvitesStore>();
    const std::vector<WorkspaceInvite> invites = store ? store->invites.items() : std::vector<WorkspaceInvite>{};
    // Cards go from the event loop: one may be inside the click that changed the list.
    while (QLayoutItem *item = _cards->takeAt(0)) {
        if (QWidget *card = item->widget()) {
            // Taking the item out of the layout leaves the card a visible child of the page until
            // it is deleted, so it is hidden at once; otherwise it could be drawn under the new
            // cards.
            card->hide();
            card->deleteLater();
        }
        // takeAt hands the layout item over to the caller, and deleting it does not delete its
        // widget.
        delete item;
    }
    for (const WorkspaceInvite &invite : invites) {
        auto *card = new InviteCard(invite);
        // The invitation is captured by value, since the local list ends with this call. The
        // screen, not the card, is passed as the context: the answer may remove the card before
        // the coroutine resumes, and the message needs a living widget.
        connect(card->joinButton(), &QPushButton::clicked, this,
                [this, invite] { async::spawn(joinInvitation(this, invite), "InvitationsScreen._accept"); });
        connect(card->declineButton(), &QPushButton::clicked, this,
                [this, invite] { async::spawn(declineInvitation(this, invite), "InvitationsScreen._decline"); });
        _cards->addWidget(card);
    }
    _empty->setVisible(invites.empty());
    _scroll->setVisible(!invites.empty());
}

VELTRANA_ROUTE_PAGE(invitations, [](const PageState &, QWidget *) -> QWidget * { return new InvitationsScreen; });

} // namespace veltrana
