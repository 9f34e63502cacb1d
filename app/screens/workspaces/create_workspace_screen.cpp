/*
 * Shows the form that creates a workspace, in two variants picked by the onboarding flag: a full
 * first-run screen with waiting invitations and a welcome, or a plain page with the fields alone.
 * The constructor builds the widgets, and the first show binds the renders that follow the stores'
 * busy state and invitation list. Submitting checks the name, then starts a coroutine that makes
 * the signed-in user the owner, hands the record to the workspace store and navigates on success.
 * Both variants are registered at the end, one as a route page and one as the onboarding page.
 */
#include "app/screens/workspaces/create_workspace_screen.h"

#include "app/core/models/shared_records.h"
#include "app/data/document_conventions.h"
#include "app/screens/workspaces/invitation_actions.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Serves both as the height limit and as the point past which the scroll bar may appear, so the
// two cannot drift apart.
constexpr int kDescriptionMaxLines = 3;

// Secondary text that wraps. The colour is passed as a function of the theme, not as a fixed
// value; callers that need a single line switch wrapping off again.
TextLabel *variantText(TextRole role, const QString &text)
{
    auto *label = new TextLabel(role, text);
    label->setWordWrap(true);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    return label;
}

// The 56 x 56 box in the primary colour (corners 5 top-left and bottom-right, 16 the others)
// with the "grid" glyph.
class WorkspaceMark final : public QWidget
{
public:
    WorkspaceMark()
    {
        setFixedSize(heroTileSize, heroTileSize);
        auto *glyph = new VGlyph(QStringLiteral("grid"), 30, std::nullopt, true, this);
        glyph->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onPrimary; });
        // No layout places the glyph, so it is centred by hand: (56 - 30) / 2 = 13. A new tile or
        // glyph size needs a new offset.
        glyph->move(13, 13);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // QRectF's right and bottom are the true edges (56 for a 56 wide box), whereas QRect's
        // would be one less and leave a gap.
        const QRectF box(rect());
        QPainterPath path;
        // The outline runs clockwise from just after the small top-left corner. Each quadTo uses
        // the box's own corner as control point, so the distance left free on both sides sets the
        // rounding: the top edge stops at x = 40 and its curve ends at (56, 16).
        path.moveTo(box.left() + 5, box.top());
        path.lineTo(box.right() - 16, box.top());
        path.quadTo(box.right(), box.top(), box.right(), box.top() + 16);
        path.lineTo(box.right(), box.bottom() - 5);
        path.quadTo(box.right(), box.bottom(), box.right() - 5, box.bottom());
        path.lineTo(box.left() + 16, box.bottom());
        path.quadTo(box.left(), box.bottom(), box.left(), box.bottom() - 16);
        path.lineTo(box.left(), box.top() + 5);
        path.quadTo(box.left(), box.top(), box.left() + 5, box.top());
        painter.fillPath(path, currentTheme().colorScheme.primary);
    }
};


// One waiting invitation of the onboarding block: the "grid" glyph, the workspace's name,
// "Invited by ..." and "Join".
class PendingInviteCard final : public QWidget
{
public:
    // The card knows nothing of how joining works: it keeps the callback and runs it on each
    // click.
    PendingInviteCard(const WorkspaceInvite &invite, std::function<void()> join)
    {
        setObjectName(QStringLiteral("pendingInvite:") + invite.id);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(insets::symmetric(space::l, space::m));
        row->setSpacing(space::l);
        row->addWidget(new VGlyph(QStringLiteral("grid"), 24), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(space::xxs);
        auto *title = new TextLabel(TextRole::bodyLarge, invite.workspaceName);
        title->setElideMode(Qt::ElideRight);
        texts->addWidget(title);
        // The inviter's name is optional; absent or empty, the line is left out and not shown as a
        // bare "Invited by".
        if (invite.invitedByName && !invite.invitedByName->isEmpty())
            texts->addWidget(variantText(TextRole::bodyMedium, QStringLiteral("Invited by ") + *invite.invitedByName));
        row->addLayout(texts, 1);
        auto *button = new TextButton(QStringLiteral("Join"), ButtonVariant::filled);
        button->setObjectName(QStringLiteral("joinButton"));
        connect(button, &QPushButton::clicked, this, [join = std::move(join)] { join(); });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const CardTheme &card = currentTheme().card;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        // The pen is one pixel wide and centred on the path, so insetting by half a pixel keeps
        // the whole border inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
        painter.fillPath(path, card.color);
        painter.setPen(QPen(withOpacity(currentTheme().colorScheme.outlineVariant, 0.8), 1));
        painter.drawPath(path);
    }
};

} // namespace

// The order of the build calls is the order on screen, and the submit step connects to the name
// field, so the fields must be built before it.
CreateWorkspaceScreen::CreateWorkspaceScreen(bool onboarding, QWidget *parent)
    : QWidget(parent), _onboarding(onboarding)
{
    setObjectName(onboarding ? QStringLiteral("CreateWorkspaceScreen") : QStringLiteral("CreateWorkspacePage"));
    auto *page = new PageScaffold(this, QStringLiteral("New workspace"),
                                  onboarding ? PageScaffold::Frame::withoutAppBar : PageScaffold::Frame::plain);
    QVBoxLayout *column =
        page->setColumn({.maxWidth = kMaxWidth, .padding = insets::all(space::xl), .centredVertically = true});

    // Without onboarding the invitation widgets are not built, which is why showEvent binds their
    // render under the same condition.
    if (onboarding) {
        _buildInvitations(column);
        _buildWelcome(column);
    }
    _buildFields(column);
    _buildSubmit(column);
    column->addStretch(1);
    _name->setFocus();
}

// The pending invitations, over "or create your own" (hidden while there are none).
void CreateWorkspaceScreen::_buildInvitations(QVBoxLayout *column)
{
    _invitations = new QWidget;
    _invitations->setObjectName(QStringLiteral("pendingInvitations"));
    auto *block = new QVBoxLayout(_invitations);
    block->setContentsMargins(insets::none);
    block->setSpacing(space::none);
    auto *invited = new TextLabel(TextRole::titleMedium, QStringLiteral("You've been invited"));
    invited->setWeight(700);
    block->addWidget(invited);
    block->addSpacing(space::s);
    // Holds nothing but cards, so the render can empty it completely without touching the heading
    // or the divider row.
    _invitationCards = new QVBoxLayout;
    _invitationCards->setSpacing(space::s);
    block->addLayout(_invitationCards);
    block->addSpacing(space::l);
    auto *orRow = new QHBoxLayout;
    orRow->setSpacing(space::none);
    orRow->addWidget(new Divider, 1, Qt::AlignVCenter);
    auto *orText = variantText(TextRole::bodyMedium, QStringLiteral("or create your own"));
    // On one line the text keeps its natural width, and the two dividers share the rest equally
    // through their stretch of 1.
    orText->setWordWrap(false);
    orText->setContentsMargins(insets::symmetric(space::m, space::none));
    orRow->addWidget(orText);
    orRow->addWidget(new Divider, 1, Qt::AlignVCenter);
    block->addLayout(orRow);
    block->addSpacing(space::xl);
    // Stays hidden until a render finds at least one invitation.
    _invitations->hide();
    column->addWidget(_invitations);
}

// The mark, "Create a workspace" and what a workspace is for.
void CreateWorkspaceScreen::_buildWelcome(QVBoxLayout *column)
{
    column->addWidget(new WorkspaceMark, 0, Qt::AlignLeft);
    column->addSpacing(space::xl);
    auto *title = new TextLabel(TextRole::headlineSmall, QStringLiteral("Create a workspace"));
    title->setWeight(700);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(space::s);
    column->addWidget(variantText(
        TextRole::bodyMedium, QStringLiteral("A workspace is where your team messages and manages projects together.")));
    column->addSpacing(space::xxl);
}

// The workspace's name with its error line, and its description growing from one to three lines.
void CreateWorkspaceScreen::_buildFields(QVBoxLayout *column)
{
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Workspace name")));
    column->addSpacing(captionGap);
    _name = new TextField(QStringLiteral("Workspace name"));
    _name->setObjectName(QStringLiteral("workspaceName"));
    _name->setPlaceholderText(QStringLiteral("e.g. Acme Inc., Design Team"));
    column->addWidget(_name);
    _nameError = new TextLabel(TextRole::bodySmall, QStringLiteral("Workspace name is required"));
    _nameError->setObjectName(QStringLiteral("nameError"));
    _nameError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _nameError->setContentsMargins(space::m, space::xs, space::m, space::none);
    // Takes no space until submit finds the name blank; submit also hides it again.
    _nameError->hide();
    column->addWidget(_nameError);
    column->addSpacing(space::xl);
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Description (optional)")));
    column->addSpacing(captionGap);
    _description = new MultiLineField(QStringLiteral("Description (optional)"));
    _description->setObjectName(QStringLiteral("workspaceDescription"));
    _description->setPlaceholderText(QStringLiteral("What is this workspace for?"));
    column->addWidget(_description);
    // One to three lines high (at least as high as the name's field), growing with the text;
    // a scroll bar only once three lines are not enough.
    const auto fitDescription = [this] {
        const QTextDocument *document = _description->document();
        // blockCount counts paragraphs and lineCount the laid-out lines, so a single long
        // paragraph that wraps counts as well. With five lines, wanted is 5 and lines is 3, which
        // turns the scroll bar on; exactly three lines still fit without it.
        const int wanted = std::max(document->blockCount(), document->lineCount());
        const int lines = std::clamp(wanted, 1, kDescriptionMaxLines);
        _description->setFixedHeight(std::max(_description->heightForLines(lines), _name->sizeHint().height()));
        _description->setVerticalScrollBarPolicy(wanted > kDescriptionMaxLines ? Qt::ScrollBarAsNeeded
                                                                                : Qt::ScrollBarAlwaysOff);
    };
    connect(_description, &QPlainTextEdit::textChanged, this, fitDescription);
    // The fields take their fonts from the style when polished: measure them with those.
    _name->ensurePolished();
    _description->ensurePolished();
    // textChanged has not fired yet, so the height for the empty field is set here.
    fitDescription();
    column->addSpacing(space::xxl);
}

// The button that creates the workspace, with its loader.
void CreateWorkspaceScreen::_buildSubmit(QVBoxLayout *column)
{
    // In a button's text a single "&" marks a shortcut letter; "&&" shows one ampersand.
    _submit = new TextButton(_onboarding ? QStringLiteral("Create workspace && get started")
                                         : QStringLiteral("Create workspace"),
                             ButtonVariant::filled);
    _submit->setObjectName(QStringLiteral("submitButton"));
    _submit->setMinimumHeight(mainButtonHeight);
    _loader = addButtonLoader(_submit, 20);
    connect(_submit, &QPushButton::clicked, this, &CreateWorkspaceScreen::submit);
    connect(_name, &QLineEdit::returnPressed, this, &CreateWorkspaceScreen::submit);
    column->addWidget(_submit);
}

// A widget can be shown many times, but the renders must be bound once, hence the _bound flag.
void CreateWorkspaceScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_bound)
        return;
    _bound = true;
    _name->setFocus(Qt::OtherFocusReason);
    rx::bindRender(this, "CreateWorkspaceScreen.busy", [this] { _renderBusy(); });
    if (_onboarding)
        rx::bindRender(this, "CreateWorkspaceScreen.invitations", [this] { _renderInvitations(); });
}

// Keeps the button, its loader and its label in step with the store's busy flag. A missing store
// counts as not busy.
void CreateWorkspaceScreen::_renderBusy()
{
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    const bool busy = store && store->busy.get();
    _submit->setEnabled(!busy);
    _loader->setVisible(busy);
    const QString label = _onboarding ? QStringLiteral("Create workspace & get started")
                                      : QStringLiteral("Create workspace");
    // The text gives way to the loader while busy, and returns with its ampersand doubled for
    // display. The accessible name below keeps the plain label throughout, so the button stays
    // named even when blank.
    _submit->setText(busy ? QString() : QString(label).replace(QLatin1Char('&'), QLatin1String("&&")));
    _submit->setAccessibleName(label);
}

// Rebuilds all cards from the current list. With no store the list is empty and the whole block
// hides.
void CreateWorkspaceScreen::_renderInvitations()
{
    const auto store = ScreenContext::of(this).store<IncomingInvitesStore>();
    const std::vector<WorkspaceInvite> invites = store ? store->invites.items() : std::vector<WorkspaceInvite>{};
    // Cards go from the event loop: one may be inside the click that changed the list.
    while (QLayoutItem *item = _invitationCards->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, so each is disposed of separately:
        // the item at once, the card later. Hiding the card first keeps it from showing beside its
        // replacements meanwhile.
        if (QWidget *card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        delete item;
    }
    // Each callback captures its own copy of the invitation, since it runs long after this loop
    // and its list are gone.
    for (const WorkspaceInvite &invite : invites)
        _invitationCards->addWidget(new PendingInviteCard(invite, [this, invite] {
            async::spawn(joinInvitation(this, invite), "CreateWorkspaceScreen.acceptInvite");
        }));
    _invitations->setVisible(!invites.empty());
}

// Reached from the button and from Return in the name field. The name is trimmed first, so one
// made of spaces alone counts as missing.
void CreateWorkspaceScreen::submit()
{
    const QString name = _name->text().trimmed();
    const bool valid = !name.isEmpty();
    _nameError->setVisible(!valid);
    setFieldError(_name, !valid);
    if (!valid) {
        _name->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Return reaches this slot even while the button is disabled, so this check stops a second
    // creation during a running one.
    if (!_submit->isEnabled())
        return;
    async::spawn(_create(this, name, _description->toPlainText().trimmed()), "CreateWorkspaceScreen.submit");
}

// The strings come by value because they must live in the coroutine across the wait. Without an
// app, store or signed-in user it ends quietly, before anything is sent.
QCoro::Task<> CreateWorkspaceScreen::_create(CreateWorkspaceScreen *self, QString name, QString description)
{
    // Turns null when the screen is destroyed, which can happen while the store is working.
    QPointer<CreateWorkspaceScreen> guard(self);
    const ScreenContext screen = ScreenContext::of(self);
    const auto store = screen.store<WorkspaceStore>();
    if (!screen.app() || !store)
        co_return;
    const std::optional<AuthSession> session = screen.peekSession();
    if (!session || !session->uid)
        co_return;
    const QString uid = *session->uid;
    WorkspaceMember creator;
    if (session->user) {
        creator = WorkspaceMember::fromUserAccount(*session->user, WorkspaceRole::owner);
    } else {
        // With no account record at hand, the owner is described by the least needed: id, role and
        // joining time.
        creator.uid = uid;
        creator.role = WorkspaceRole::owner;
        creator.joinedAt = nowForRecord();
    }
    Workspace workspace = Workspace::initial(uid);
    workspace.name = name;
    // A blank description is stored as no value, not as an empty string.
    workspace.description = description.isEmpty() ? std::nullopt : std::optional<QString>(description);
    // The creator is the sole member at the start, keyed by the same uid the workspace was
    // initialised with.
    workspace.members = {{uid, creator}};
    auto creating = store->createWorkspace(workspace);
    const bool created = co_await std::move(creating);
    // With the screen gone there is nothing to show a message on or navigate from, though the
    // workspace may well have been created.
    if (!guard)
        co_return;
    // The form keeps its text after a failure, so the user can submit again.
    if (!created) {
        showSnackBar(guard, QStringLiteral("Could not create workspace"));
        co_return;
    }
    GoRouterService *router = GoRouterService::maybeInstance();
    if (!router)
        co_return;
    // Onboarding moves on to messaging, while the plain page returns to whatever opened it.
    if (guard->_onboarding)
        router->go(QStringLiteral("/messaging"));
    else
        router->pop();
}

VELTRANA_ROUTE_PAGE(createWorkspace,
                    [](const PageState &, QWidget *) -> QWidget * { return new CreateWorkspaceScreen(false); });

// The variable exists so that its initialiser runs, which registers the page during static
// initialisation.
static const bool veltranaOnboardingPage =
    ScreenEntryPoints::setOnboardingPage([]() -> QWidget * { return new CreateWorkspaceScreen(true); });

} // namespace veltrana
