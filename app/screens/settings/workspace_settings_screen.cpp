/*
 * Shows the settings of the active workspace: details with photo, members, invitations and
 * leaving. _render, bound to the stores, decides whether the sections can stay or must be made
 * anew by _build; that happens when the workspace, the viewer or the viewer's rights change. Two
 * further bindings push the store's busy flag and the invitations into the sections. User actions
 * run as spawned coroutines that ask the workspace store, wait, and report with a snack bar. Since
 * a section or the whole page may be deleted during a wait, each action checks a guarded pointer
 * before it touches a widget again.
 */
#include "app/screens/settings/workspace_settings_screen.h"

#include "app/core/models/name_card.h"
#include "app/core/models/profile_card.h"
#include "app/core/models/user_account.h"
#include "app/data/document_conventions.h"
#include "app/screens/settings/settings_widgets.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/profile/member_profile_sheet.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/role_chip.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/presence_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"
#include "app/ui/widgets/layout_widgets.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/action.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// "^[^@\s]+@[^@\s]+\.[^@\s]+$": something, "@", something with a dot inside, no blanks.
const QRegularExpression &emailPattern()
{
    // Static, so the pattern is compiled once. A text without a dot after the "@" fails, and so
    // does one with two "@" or a blank inside.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern;
}

QWidget *settingsSectionHeader(const QString &title)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(space::none, space::none, space::none, space::s);
    column->addWidget(settingsSectionTitle(title));
    return box;
}

TextLabel *settingsMutedText(TextRole role, const QString &text)
{
    auto *label = new TextLabel(role, text);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    return label;
}

// The signed-in user's name for an invitation: the person card's display name, else the e-mail.
std::optional<QString> resolveMyName(const std::optional<AuthSession> &session)
{
    // Gives none without a session or user. A missing card, a card of another kind and a blank
    // name all fall through to the e-mail, which may itself be missing.
    if (!session || !session->user)
        return std::nullopt;
    const UserAccount &user = *session->user;
    if (user.profileCard && user.profileCard->nameCard)
        if (const PersonNameCard *person = user.profileCard->nameCard->as<PersonNameCard>()) {
            const QString name = person->displayName().trimmed();
            if (!name.isEmpty())
                return name;
        }
    return user.email;
}

QPushButton *filledButton(const QString &text, const QString &name)
{
    auto *button = new TextButton(text, ButtonVariant::filled);
    button->setObjectName(name);
    return button;
}

} // namespace

WorkspaceSettingsAccess workspaceSettingsAccess(const Workspace &workspace, const QString &viewerUid)
{
    // The order is administer, then owner. The first decides between form and plain texts and
    // whether invitations appear, the second whether the page offers leaving.
    return {workspace.canAdminister(viewerUid), workspace.isOwner(viewerUid)};
}

// ---- details ------------------------------------------------------------------------------

WorkspaceDetailsSection::WorkspaceDetailsSection(const Workspace &workspace, bool administer, QWidget *parent)
    : QWidget(parent), _workspace(workspace), _administer(administer)
{
    // Builds one of two forms: plain texts for a viewer who may not administer, input fields with
    // a save button for one who may. The other methods tell them apart by which pointers are set.
    setObjectName(QStringLiteral("detailsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    column->addWidget(settingsSectionHeader(QStringLiteral("Details")));
    _avatar = new WorkspaceAvatar(workspace, 72);
    // The corner radius is 0.28 * 72 = 20.16. The badge, and with it the way to change the photo,
    // is there for administrators alone.
    _photo = new PhotoEditor(_avatar, {.size = 72, .cornerRadius = 0.28 * 72}, administer);
    // A slot cannot wait for a coroutine, so the task is spawned; the text names it.
    connect(_photo, &PhotoEditor::badgeClicked, this,
            [this] { async::spawn(onPhotoBadgeTap(), "WorkspaceSettingsScreen._onPhotoBadgeTap"); });

    if (!administer) {
        auto *row = new QHBoxLayout;
        row->setSpacing(space::m);
        row->addWidget(_photo, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(space::xs);
        _nameText = new TextLabel(TextRole::titleMedium);
        _nameText->setObjectName(QStringLiteral("workspaceNameText"));
        _nameText->setWordWrap(true);
        texts->addWidget(_nameText);
        _descriptionText = new TextLabel(TextRole::bodyMedium);
        _descriptionText->setObjectName(QStringLiteral("workspaceDescriptionText"));
        _descriptionText->setWordWrap(true);
        // Shows a description that contains markup as it was typed, where a label might otherwise
        // take it for rich text.
        _descriptionText->setTextFormat(Qt::PlainText);
        texts->addWidget(_descriptionText);
        texts->addStretch(1);
        row->addLayout(texts, 1);
        column->addLayout(row);
        // Fills the two labels and hides an empty description, the same way as later updates do.
        setWorkspace(workspace);
        return;
    }
    column->addSpacing(space::m);
    column->addWidget(_photo, 0, Qt::AlignHCenter);
    column->addSpacing(space::l);
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Workspace name")));
    column->addSpacing(space::s);
    _name = new TextField(QStringLiteral("Workspace name"));
    // The fields are filled here once. setWorkspace leaves them alone, so an update from the store
    // does not overwrite what the user is typing.
    _name->setText(workspace.name);
    _name->setObjectName(QStringLiteral("workspaceName"));
    column->addWidget(_name);
    column->addSpacing(space::m);
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Description")));
    column->addSpacing(space::s);
    _description = new MultiLineField(QStringLiteral("Description"));
    _description->setObjectName(QStringLiteral("workspaceDescription"));
    _description->setPlainText(workspace.description.value_or(QString()));
    column->addWidget(_description);
    // Grows the field with its text from one line to three and scrolls beyond that: five lines
    // give a height of three with a scroll bar. It is kept at least as high as the name field, so
    // an empty one does not look squashed.
    const auto fit = [this] {
        const QTextDocument *document = _description->document();
        const int wanted = std::max(document->blockCount(), document->lineCount());
        const int lines = std::clamp(wanted, 1, 3);
        _description->setFixedHeight(std::max(_description->heightForLines(lines), _name->sizeHint().height()));
        _description->setVerticalScrollBarPolicy(wanted > 3 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    };
    connect(_description, &QPlainTextEdit::textChanged, this, fit);
    // The text was set before the connection was made, so the first fit has to be called by hand.
    fit();
    column->addSpacing(space::m);
    _save = filledButton(QStringLiteral("Save details"), QStringLiteral("saveDetails"));
    connect(_save, &QPushButton::clicked, this, [this] { async::spawn(save(), "WorkspaceSettingsScreen._save"); });
    // Enter goes through the button on purpose: click() does nothing on a disabled button, so
    // Enter cannot save while the store is busy.
    connect(_name, &QLineEdit::returnPressed, _save, &QPushButton::click);
    column->addWidget(_save, 0, Qt::AlignRight);
}

// Takes a newer state of the same workspace. The copy matters beyond the labels: save and the
// photo methods read the id and the present photo from it.
void WorkspaceDetailsSection::setWorkspace(const Workspace &workspace)
{
    _workspace = workspace;
    _avatar->setWorkspace(workspace);
    if (_nameText) {
        _nameText->setText(workspace.name);
        const QString description = workspace.description.value_or(QString());
        _descriptionText->setText(description);
        _descriptionText->setVisible(!description.isEmpty());
    }
}

void WorkspaceDetailsSection::renderBusy(bool storeBusy)
{
    // The read-only form has no save button.
    if (_save)
        _save->setEnabled(!storeBusy);
}

// Trims and checks the name, sends both texts to the store and reports the result. The fields are
// read before the wait, so typing during the save does not change what is sent.
QCoro::Task<> WorkspaceDetailsSection::save()
{
    if (!_name)
        co_return;
    // _build may replace this section during the wait, after which there is neither a widget nor a
    // message to show.
    QPointer<WorkspaceDetailsSection> guard(this);
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        showSnackBar(this, QStringLiteral("Workspace name cannot be empty"));
        co_return;
    }
    // A description of blanks alone is trimmed to nothing and passed as none, not as an empty
    // text.
    const QString description = _description->toPlainText().trimmed();
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        co_return;
    // The id this form was filled for: typed text never goes to another workspace.
    auto updating = store->updateDetails(_workspace.id, name,
                                         description.isEmpty() ? std::nullopt : std::optional<QString>(description));
    const bool updated = co_await std::move(updating);
    if (!guard)
        co_return;
    if (updated)
        showSnackBar(guard, QStringLiteral("Workspace updated"), Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Could not update workspace"));
}

QCoro::Task<> WorkspaceDetailsSection::onPhotoBadgeTap()
{
    // Ignores taps while an earlier change or removal is still running, so two updates of the
    // photo do not overlap.
    if (_photoBusy)
        co_return;
    // A missing address and an empty one both count as no photo, and then the picker opens without
    // asking first.
    const bool hasPhoto = _workspace.photoUrl && !_workspace.photoUrl->isEmpty();
    // The lambdas capture this; after its sheet tapPhotoBadge checks that the owner, this section,
    // still exists before it calls one.
    co_await tapPhotoBadge(this, hasPhoto, [this] { return changePhoto(); }, [this] { return removePhoto(); });
}

// Picks an image, uploads it, then stores its address in the workspace. The order matters: the
// workspace gets the address only after the file is there, so a failed upload leaves the old photo
// in place.
QCoro::Task<> WorkspaceDetailsSection::changePhoto()
{
    QPointer<WorkspaceDetailsSection> guard(this);
    // Copied before the first wait, so the folder of the upload and the later store update name
    // the same workspace.
    const QString workspaceId = _workspace.id;
    auto picking = pickPhoto(this);
    const std::optional<LocalImage> picked = co_await std::move(picking);
    // A cancelled pick ends here, before the busy state is set, so there is nothing to undo.
    if (!guard || !picked)
        co_return;
    // From here on each exit with the section still alive must call _clearPhotoBusy; otherwise the
    // badge stays busy and further taps are ignored.
    _photoBusy = true;
    _photo->setBusy(true);
    _photo->setUploading(picked);
    // The name is made of the time in milliseconds and the picked file's extension: a png at 5000
    // ms would be "ws_5000.png".
    const QString fileName = QStringLiteral("ws_") + QString::number(nowForRecord().toMSecsSinceEpoch())
                             + QLatin1Char('.') + photoExtension(*picked);
    auto uploading = uploadPhoto(
        fileName, {QStringLiteral("workspaces"), workspaceId, QStringLiteral("photos")}, *picked,
        [guard](double sent, double total) {
            // The callback holds the guard and not this, since progress may be reported after the
            // section is gone.
            if (!guard)
                return;
            // Compares with what the editor shows now, so only steps of at least 0.01 cause a
            // repaint.
            if (const auto next = nextPhotoProgress(guard->_photo->progress(), sent, total))
                guard->_photo->setProgress(*next);
        },
        QStringLiteral("Workspace photo upload failed"), QStringLiteral("Workspace photo upload timed out"));
    const PhotoUploadOutcome outcome = co_await std::move(uploading);
    if (!guard)
        co_return;
    // A file without a download address is as good as none here, because the address is what the
    // workspace stores. A timeout gets a message of its own.
    if (!outcome.file || outcome.file->initialDownloadUrl.isEmpty()) {
        guard->_clearPhotoBusy();
        showSnackBar(guard, outcome.timedOut ? uploadTimedOutMessage() : QStringLiteral("Failed to upload workspace photo"));
        co_return;
    }
    const auto store = ScreenContext::of(guard).store<WorkspaceStore>();
    if (!store) {
        guard->_clearPhotoBusy();
        co_return;
    }
    // The upload can succeed and this step still fail; the file then exists but the workspace
    // keeps its former address.
    auto updating = store->updateWorkspacePhotoUrl(workspaceId, outcome.file->initialDownloadUrl);
    const bool updated = co_await std::move(updating);
    if (!guard)
        co_return;
    guard->_clearPhotoBusy();
    if (updated)
        showSnackBar(guard, QStringLiteral("Workspace photo updated"), Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Could not update workspace photo"));
}

// Clears the address in the workspace by passing none. The avatar stays visible meanwhile, as no
// upload look is started; only the badge turns busy.
QCoro::Task<> WorkspaceDetailsSection::removePhoto()
{
    QPointer<WorkspaceDetailsSection> guard(this);
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        co_return;
    // Set after the store was found, so the early return above leaves no busy state behind.
    _photoBusy = true;
    _photo->setBusy(true);
    auto updating = store->updateWorkspacePhotoUrl(_workspace.id, std::nullopt);
    const bool updated = co_await std::move(updating);
    if (!guard)
        co_return;
    guard->_clearPhotoBusy();
    if (updated)
        showSnackBar(guard, QStringLiteral("Workspace photo removed"), Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Could not update workspace photo"));
}

// The common end of changing and removing. After a removal there is no preview, and resetting the
// editor then simply shows the avatar again.
void WorkspaceDetailsSection::_clearPhotoBusy()
{
    _photoBusy = false;
    _photo->setBusy(false);
    _photo->setUploading(std::nullopt);
}

// ---- invitations --------------------------------------------------------------------------

InvitesSection::InvitesSection(const Workspace &workspace, QWidget *parent) : QWidget(parent), _workspace(workspace)
{
    // Lays out the input row, the error line and the list of pending invitations. The list starts
    // empty and is filled by renderInvites.
    setObjectName(QStringLiteral("invitesSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    column->addWidget(settingsSectionHeader(QStringLiteral("Invite by email")));
    auto *row = new QHBoxLayout;
    row->setSpacing(space::s);
    _email = new TextField(QStringLiteral("Email"));
    _email->setObjectName(QStringLiteral("inviteEmail"));
    _email->setPlaceholderText(QStringLiteral("Email"));
    // A hint for on-screen keyboards; the check itself is in _validate.
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    row->addWidget(_email, 1, Qt::AlignTop);
    _invite = filledButton(QStringLiteral("Invite"), QStringLiteral("inviteButton"));
    _invite->setMinimumHeight(mainButtonHeight);
    row->addWidget(_invite, 0, Qt::AlignTop);
    column->addLayout(row);
    _error = new TextLabel(TextRole::bodySmall);
    _error->setObjectName(QStringLiteral("inviteError"));
    _error->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _error->setContentsMargins(space::m, space::xs, space::m, space::none);
    _error->hide();
    column->addWidget(_error);
    column->addSpacing(space::m);
    _empty = settingsMutedText(TextRole::bodyMedium, QStringLiteral("No pending invites"));
    _empty->setObjectName(QStringLiteral("noPendingInvites"));
    column->addWidget(_empty);
    _pending = new QVBoxLayout;
    _pending->setSpacing(space::none);
    column->addLayout(_pending);
    connect(_invite, &QPushButton::clicked, this, [this] { async::spawn(sendInvite(), "WorkspaceSettingsScreen._sendInvite"); });
    // As with the details form, Enter does nothing while the button is disabled.
    connect(_email, &QLineEdit::returnPressed, _invite, &QPushButton::click);
}

// Checks the trimmed text and shows or clears the error in one go: a valid address gives an empty
// problem, which hides the line and resets the field's error look.
bool InvitesSection::_validate()
{
    const QString email = _email->text().trimmed();
    QString problem;
    if (email.isEmpty())
        problem = QStringLiteral("Enter an email");
    else if (!emailPattern().match(email).hasMatch())
        problem = QStringLiteral("Enter a valid email");
    _error->setText(problem);
    _error->setVisible(!problem.isEmpty());
    setFieldError(_email, !problem.isEmpty());
    return problem.isEmpty();
}

// Checks first and asks the store last. The address must be well formed, must not be the viewer's
// own, a member's or one already invited; each of these cases ends with its own message and
// without a request.
QCoro::Task<> InvitesSection::sendInvite()
{
    if (!_validate())
        co_return;
    const std::optional<AuthSession> session = ScreenContext::of(this).peekSession();
    if (!session || !session->uid)
        co_return;
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        co_return;
    const QString email = _email->text().trimmed();
    // The normalized form is used to compare and to store; the typed form is kept for the message
    // at the end.
    const QString normalized = WorkspaceInvite::normalizeEmail(email);
    if (session->user && session->user->email && WorkspaceInvite::normalizeEmail(*session->user->email) == normalized) {
        showSnackBar(this, QStringLiteral("You're already in this workspace"));
        co_return;
    }
    // Looks through this section's copy of the workspace. A member without an e-mail counts as an
    // empty text.
    for (const auto &[uid, member] : _workspace.members)
        if (member.email.value_or(QString()).toLower() == normalized) {
            showSnackBar(this, QStringLiteral("That person is already a member"));
            co_return;
        }
    // Compared without normalizing again, because invitations are stored in the normalized form,
    // as done below. peek reads the list once without following it.
    for (const WorkspaceInvite &pending : store->activeWorkspaceInvites.peek())
        if (pending.email == normalized) {
            showSnackBar(this, QStringLiteral("An invite is already pending for that email"));
            co_return;
        }
    WorkspaceInvite invite;
    // The id comes from the workspace and the address alone, with no random part, so it does not
    // tell two invitations for the same pair apart.
    invite.id = WorkspaceInvite::buildId(_workspace.id, normalized);
    invite.workspaceId = _workspace.id;
    invite.workspaceName = _workspace.name;
    invite.email = normalized;
    invite.invitedByUid = *session->uid;
    // May stay none when the account has neither a name nor an e-mail.
    invite.invitedByName = resolveMyName(session);
    invite.createdAt = nowForRecord();
    QPointer<InvitesSection> guard(this);
    auto creating = store->createInvite(invite);
    const bool created = co_await std::move(creating);
    if (!guard)
        co_return;
    if (created) {
        // Cleared on success only, so that after a failure the address is still there for another
        // try.
        guard->_email->clear();
        showSnackBar(guard, QStringLiteral("Invite sent to ") + email, Sound::success);
    } else {
        showSnackBar(guard, QStringLiteral("Could not send invite"));
    }
}

void InvitesSection::renderBusy(bool storeBusy)
{
    _invite->setEnabled(!storeBusy);
}

// Throws away the present rows and makes one for each invitation, in the order given. An empty
// list leaves the placeholder text visible.
void InvitesSection::renderInvites(const std::vector<WorkspaceInvite> &invites)
{
    // Rows go from the event loop: one may be inside the click that changed the list.
    while (QLayoutItem *item = _pending->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            // deleteLater leaves the row alive until the event loop runs, so it is hidden now to
            // keep it from showing among the new rows.
            row->hide();
            row->deleteLater();
        }
        // takeAt hands the layout item over to the caller. Deleting it does not delete the row,
        // which is a separate object.
        delete item;
    }
    for (const WorkspaceInvite &invite : invites) {
        auto *row = new QWidget;
        // The name also carries data: pendingEmails and revokeButton read the address back out of
        // it, so the prefix must be the same in all three places.
        row->setObjectName(QStringLiteral("pendingInvite:") + invite.email);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(insets::symmetric(space::none, space::s));
        line->setSpacing(space::l);
        line->addWidget(new VGlyph(QStringLiteral("mailBadge"), 24), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(space::xxs);
        auto *title = new TextLabel(TextRole::bodyLarge, invite.email);
        title->setElideMode(Qt::ElideRight);
        texts->addWidget(title);
        texts->addWidget(settingsMutedText(TextRole::bodyMedium, QStringLiteral("Pending")));
        line->addLayout(texts, 1);
        auto *revoke = new TextButton(QStringLiteral("Revoke"), ButtonVariant::text);
        // This name is the same in every row; revokeButton therefore searches inside one row and
        // not in the whole section.
        revoke->setObjectName(QStringLiteral("revokeButton"));
        revoke->setAccessibleName(QStringLiteral("Revoke ") + invite.email);
        // A copy for the lambda, because invite refers into the caller's list, which may be gone
        // by the time of the click.
        const QString inviteId = invite.id;
        connect(revoke, &QPushButton::clicked, this, [this, inviteId] {
            // The inner lambda is a coroutine whose closure is a temporary and dies at the end of
            // this statement. Guard and id are therefore passed as parameters, which the coroutine
            // keeps in its own frame; as captures they would dangle after the first wait.
            async::spawn(
                [](QPointer<InvitesSection> guard, QString id) -> QCoro::Task<> {
                    const auto store = ScreenContext::of(guard).store<WorkspaceStore>();
                    if (!store)
                        co_return;
                    auto deleting = store->deleteInvite(id);
                    const bool deleted = co_await std::move(deleting);
                    // The store's change may replace the section before the answer is back. The
                    // row itself is not removed here: it goes when the store's list changes and
                    // renderInvites runs.
                    if (!guard)
                        co_return;
                    if (deleted)
                        showSnackBar(guard, QStringLiteral("Invite revoked"), Sound::success);
                    else
                        showSnackBar(guard, QStringLiteral("Could not revoke"));
                }(QPointer<InvitesSection>(this), inviteId),
                "WorkspaceSettingsScreen.revokeInvite");
        });
        line->addWidget(revoke, 0, Qt::AlignVCenter);
        _pending->addWidget(row);
    }
    // Placeholder and rows exclude each other.
    _empty->setVisible(invites.empty());
}

// Reads the shown rows and not the store, so it tells what the user sees.
QStringList InvitesSection::pendingEmails() const
{
    QStringList emails;
    for (QWidget *row : widgetsOfLayout(_pending))
        emails << row->objectName().mid(QStringLiteral("pendingInvite:").size());
    return emails;
}

// Expects the address exactly as it is shown in the row; null when no row has it.
QPushButton *InvitesSection::revokeButton(const QString &email) const
{
    for (QWidget *row : widgetsOfLayout(_pending))
        if (row->objectName() == QStringLiteral("pendingInvite:") + email)
            return row->findChild<QPushButton *>(QStringLiteral("revokeButton"));
    return nullptr;
}

// ---- the page -----------------------------------------------------------------------------

WorkspaceSettingsScreen::WorkspaceSettingsScreen(QWidget *parent) : QWidget(parent)
{
    // Prepares two stacked pages and leaves the sections to _build, which needs a workspace and a
    // viewer.
    setObjectName(QStringLiteral("WorkspaceSettingsScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Workspace settings"), PageScaffold::Frame::boxedOnWide);
    auto *body = new QWidget;
    _pages = new QStackedLayout(body);
    _empty = new TextLabel(TextRole::bodyMedium, QStringLiteral("No workspace selected"));
    _empty->setObjectName(QStringLiteral("noWorkspace"));
    _empty->setAlignment(Qt::AlignCenter);
    // Must be added before the sections: _render selects the pages by index, 0 for this text and 1
    // for the sections.
    _pages->addWidget(_empty);
    const PageColumnParts sections = makePageColumn({.padding = insets::all(space::l), .windowColoured = true});
    _sections = sections.layout;
    _pages->addWidget(sections.widget);
    page->setBody(body);
}

// Takes apart in an order that matters: bindings first, then the list, then the subscription.
WorkspaceSettingsScreen::~WorkspaceSettingsScreen()
{
    // Without this a change in a store could call a render on a page that is being destroyed.
    rx::unbindRender(this);
    // Members are destroyed before the QWidget base deletes the children, so without this line the
    // list would outlive its model for a moment.
    delete _memberList.data(); // before the model it shows
    // Stops the subscription only if this page holds one.
    if (_listened)
        if (const auto store = ScreenContext::of(this).store<WorkspaceStore>())
            store->stopListeningToActiveWorkspaceInvites();
}

void WorkspaceSettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows keep the model and the bindings of the first one.
    if (_bound)
        return;
    _bound = true;
    // The member rows follow the workspace, the account and presence on their own.
    _memberModel = std::make_unique<MemberListModel>([this] { return _memberRows(); });
    // Three bindings, so that a change of the busy flag or of the invitations redraws just that
    // part and does not run _render. The model is made before them because _build hands it to the
    // member list.
    rx::bindRender(this, "WorkspaceSettingsScreen", [this] { _render(); });
    rx::bindRender(this, "WorkspaceSettingsScreen.busy", [this] {
        const auto store = ScreenContext::of(this).store<WorkspaceStore>();
        // Read before the sections are tested, so the binding follows the flag even while no
        // section exists yet. Without a store nothing counts as busy.
        const bool busy = store && store->busy.get();
        if (_details)
            _details->renderBusy(busy);
        if (_invites)
            _invites->renderBusy(busy);
    });
    rx::bindRender(this, "WorkspaceSettingsScreen.invites", [this] {
        const auto store = ScreenContext::of(this).store<WorkspaceStore>();
        // Likewise read whether or not the invitations section exists, so that the binding keeps
        // following the list.
        const std::vector<WorkspaceInvite> invites =
            store ? store->activeWorkspaceInvites.items() : std::vector<WorkspaceInvite>{};
        if (_invites)
            _invites->renderInvites(invites);
    });
}

// Makes the store listen to the invitations of the given workspace, or to none. _render calls it
// on each run, so an unchanged id must return early and not subscribe again.
void WorkspaceSettingsScreen::_listenInvites(const std::optional<QString> &workspaceId)
{
    if (_listened == workspaceId)
        return;
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        return;
    // Remembered only once a store was found; a call without one leaves the old value, and the
    // next render tries again.
    _listened = workspaceId;
    if (workspaceId)
        store->listenToActiveWorkspaceInvites(*workspaceId);
    else
        store->stopListeningToActiveWorkspaceInvites();
}

// Brings the page in line with the stores. It is run again for each change it depends on, so it
// rebuilds only when it must and otherwise updates in place.
void WorkspaceSettingsScreen::_render()
{
    const ScreenContext screen = ScreenContext::of(this);
    const QString uid = screen.viewerId();
    const std::optional<Workspace> workspace = screen.activeWorkspace();
    if (!workspace || uid.isEmpty()) {
        _pages->setCurrentIndex(0);
        // No workspace or no signed-in viewer: the subscription ends as well. The sections stay
        // built behind the text and are used again if the same workspace and viewer return with
        // the same rights.
        _listenInvites(std::nullopt);
        return;
    }
    _pages->setCurrentIndex(1);
    const WorkspaceSettingsAccess access = workspaceSettingsAccess(*workspace, uid);
    // Only administrators may list a workspace's invitations.
    _listenInvites(access.administer ? std::optional<QString>(workspace->id) : std::nullopt);
    // A rebuild throws away typed text, hence the narrow condition. A viewer who loses the
    // administrator role, for example, changes access and gets the read-only texts in place of the
    // form; a new workspace name alone does not rebuild.
    if (workspace->id != _builtFor || uid != _builtUid || _builtAccess != access)
        _build(*workspace, uid, access);
    else {
        _details->setWorkspace(*workspace);
        if (_invites)
            _invites->setWorkspace(*workspace);
    }
    // Runs after both branches, because _build creates the header with an empty title.
    const QString count = QString::number(workspace->members.size());
    // Typed in capitals because settingsSectionTitle raises only the title it is created with, not
    // later texts. The accessible name below keeps normal case.
    _membersHeader->setText(QStringLiteral("MEMBERS · ") + count);
    _membersHeader->setAccessibleName(QStringLiteral("Members · ") + count);
}

// Computes the rows for the member model, which calls it through the function given in showEvent.
// With no workspace or viewer the list is empty.
std::vector<MemberListRow> WorkspaceSettingsScreen::_memberRows()
{
    const ScreenContext screen = ScreenContext::of(this);
    const QString viewer = screen.viewerId();
    const std::optional<Workspace> workspace = screen.activeWorkspace();
    if (!workspace || viewer.isEmpty())
        return {};
    const auto presence = screen.store<PresenceStore>();
    return memberListRows(*workspace, viewer, workspaceSettingsAccess(*workspace, viewer).administer,
                          [&presence](const QString &uid) {
                              // Without a presence store everyone counts as offline.
                              return presence ? presence->presenceOf(uid) : PresenceType::offline;
                          });
}

// Turns a menu choice into a task. The member is looked up again by uid at this moment, because
// the row may show someone who has left the workspace since; then nothing happens.
void WorkspaceSettingsScreen::_memberMenuChosen(const QString &uid, MemberMenuEntry entry)
{
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    // Read untracked: a menu choice is a single event and must not make its surroundings depend on
    // the workspace.
    const std::optional<Workspace> workspace =
        store ? rx::untracked([&] { return store->activeWorkspaceLive.get(); }) : std::nullopt;
    const WorkspaceMember *member = workspace ? workspace->members.find(uid) : nullptr;
    if (!member)
        return;
    switch (entry) {
    case MemberMenuEntry::promote:
        // The coroutine takes the member by value. That is needed, since member points into the
        // local workspace copy, which ends with this method while the task goes on.
        async::spawn(changeRole(*member, WorkspaceRole::admin), "WorkspaceSettingsScreen._changeRole");
        break;
    case MemberMenuEntry::demote:
        async::spawn(changeRole(*member, WorkspaceRole::member), "WorkspaceSettingsScreen._changeRole");
        break;
    case MemberMenuEntry::remove:
        async::spawn(removeMember(*member), "WorkspaceSettingsScreen._remove");
        break;
    }
}

// Replaces all sections at once and remembers for whom they were made, which _render compares next
// time.
void WorkspaceSettingsScreen::_build(const Workspace &workspace, const QString &uid, WorkspaceSettingsAccess access)
{
    _builtFor = workspace.id;
    _builtUid = uid;
    _builtAccess = access;
    if (_content) {
        // Deleted later and not at once, since the change may have been caused from inside one of
        // these widgets. Hidden now so that the old and new sections are not visible together.
        // Tasks of the old sections notice through their guards.
        _content->hide();
        _content->deleteLater();
    }
    _content = new QWidget;
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    _details = new WorkspaceDetailsSection(workspace, access.administer);
    column->addWidget(_details);
    column->addSpacing(space::xl);

    auto *members = new QWidget;
    members->setObjectName(QStringLiteral("membersSection"));
    auto *membersColumn = new QVBoxLayout(members);
    membersColumn->setContentsMargins(insets::none);
    membersColumn->setSpacing(space::none);
    // The empty title is filled by _render right after this method.
    _membersHeader = settingsSectionTitle(QString());
    _membersHeader->setContentsMargins(space::none, space::none, space::none, space::s);
    membersColumn->addWidget(_membersHeader);
    // The list keeps its rows across rebuilds of the sections: one model for the page.
    _memberList = new MemberListView(_memberModel.get());
    connect(_memberList, &MemberListView::opened, this, [this](const QString &memberUid) {
        async::spawn(showMemberProfileSheet(this, memberUid), "WorkspaceSettingsScreen.showMemberProfileSheet");
    });
    connect(_memberList, &MemberListView::menuChosen, this, &WorkspaceSettingsScreen::_memberMenuChosen);
    membersColumn->addWidget(_memberList);
    column->addWidget(members);

    // Reset before the test of the rights: the old pointer belongs to content about to be deleted,
    // and the busy and invitation bindings would otherwise go on using it.
    _invites = nullptr;
    if (access.administer) {
        column->addSpacing(space::xl);
        _invites = new InvitesSection(workspace);
        column->addWidget(_invites);
    }
    column->addSpacing(space::xl);
    // Reset for the same reason; it stays null for an owner, who is not offered to leave.
    _leave = nullptr;
    if (!access.owner) {
        auto *danger = new QWidget;
        danger->setObjectName(QStringLiteral("dangerZone"));
        auto *dangerColumn = new QVBoxLayout(danger);
        dangerColumn->setContentsMargins(insets::none);
        dangerColumn->setSpacing(space::none);
        dangerColumn->addWidget(settingsSectionHeader(QStringLiteral("Danger zone")));
        _leave = new TextButton(QStringLiteral("Leave workspace"), ButtonVariant::outlined, ButtonTone::error);
        _leave->setObjectName(QStringLiteral("leaveButton"));
        _leave->setMinimumHeight(textButtonHeight);
        setThemedGlyphIcon(_leave, QStringLiteral("signOut"), [](const AppTheme &theme) { return theme.colorScheme.error; },
                           18);
        connect(_leave, &QPushButton::clicked, this, [this] { async::spawn(leave(), "WorkspaceSettingsScreen._leave"); });
        dangerColumn->addWidget(_leave);
        column->addWidget(danger);
    }
    // Takes up the spare height, so the sections stay together at the top.
    column->addStretch(1);
    _sections->addWidget(_content);

    // Fill what the other bindings draw for the new sections.
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (store) {
        // _build runs inside the render bound to _render. Tracked reads here would make the whole
        // page render again on each change of the busy flag or the invitations, which have
        // bindings of their own.
        rx::untracked([&] {
            // Those bindings run when the store changes, not when a section is made. Without this
            // step a new section would start with enabled buttons and an empty list although the
            // store says otherwise.
            _details->renderBusy(store->busy.peek());
            if (_invites) {
                _invites->renderBusy(store->busy.peek());
                _invites->renderInvites(store->activeWorkspaceInvites.items());
            }
        });
    }
}

// Sends a copy of the member that differs in the role alone; the remaining fields go back as they
// were when the menu entry was chosen.
QCoro::Task<> WorkspaceSettingsScreen::changeRole(WorkspaceMember member, WorkspaceRole role)
{
    QPointer<WorkspaceSettingsScreen> guard(this);
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        co_return;
    // The workspace the sections were built for, copied before the wait because a rebuild changes
    // _builtFor.
    const QString workspaceId = _builtFor;
    WorkspaceMember changed = member;
    changed.role = role;
    auto setting = store->setMember(workspaceId, changed);
    const bool updated = co_await std::move(setting);
    if (!guard)
        co_return;
    if (updated)
        showSnackBar(guard, member.displayLabel() + QStringLiteral(" is now ") + workspaceRoleName(role), Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Update failed"));
}

// Asks for confirmation, then removes the member through the store. The parameter is a copy, so
// the label and the uid stay valid however long the dialog is open.
QCoro::Task<> WorkspaceSettingsScreen::removeMember(WorkspaceMember member)
{
    QPointer<WorkspaceSettingsScreen> guard(this);
    // Taken before the dialog opens: if another workspace becomes active meanwhile, the answer
    // still applies to the one the question was about.
    const QString workspaceId = _builtFor;
    auto asking = showConfirmDialog(this, {.title = QStringLiteral("Remove member?"),
                                           .message = member.displayLabel()
                                                      + QStringLiteral(" will lose access to this workspace."),
                                           .confirmLabel = QStringLiteral("Remove")});
    const bool confirmed = co_await std::move(asking);
    // Cancelling ends silently, and so does a page that was closed behind the dialog.
    if (!confirmed || !guard)
        co_return;
    const auto store = ScreenContext::of(guard).store<WorkspaceStore>();
    if (!store)
        co_return;
    auto removing = store->removeMember(workspaceId, member.uid);
    const bool removed = co_await std::move(removing);
    if (!guard)
        co_return;
    if (removed)
        showSnackBar(guard, QStringLiteral("Member removed"), Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Could not remove member"));
}

// Leaving is removing oneself: after the confirmation it makes the same store call as
// removeMember, with the viewer's own uid.
QCoro::Task<> WorkspaceSettingsScreen::leave()
{
    QPointer<WorkspaceSettingsScreen> guard(this);
    const QString workspaceId = _builtFor;
    // Both ids are copied before the dialog for the same reason as in removeMember.
    const QString uid = _builtUid;
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (!store)
        co_return;
    // Looked up by id in the store's list and used for the question only; if the list lacks the
    // workspace, the quotes in the message stay empty.
    QString workspaceName;
    for (const Workspace &workspace : store->workspaces.peek())
        if (workspace.id == workspaceId)
            workspaceName = workspace.name;
    auto asking = showConfirmDialog(this, {.title = QStringLiteral("Leave workspace?"),
                                           .message = QStringLiteral("You will lose access to \"") + workspaceName
                                                      + QStringLiteral("\"."),
                                           .confirmLabel = QStringLiteral("Leave")});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !guard)
        co_return;
    auto removing = store->removeMember(workspaceId, uid);
    const bool left = co_await std::move(removing);
    if (!guard)
        co_return;
    if (left) {
        // Shown before the navigation, while this page is still there to show it from.
        showSnackBar(guard, QStringLiteral("You left the workspace"), Sound::success);
        // Without a router the page stays open and just the message appears.
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->go(QStringLiteral("/messaging"));
    } else {
        showSnackBar(guard, QStringLiteral("Could not leave workspace"));
    }
}

VELTRANA_ROUTE_PAGE(workspaceSettings,
                    [](const PageState &, QWidget *) -> QWidget * { return new WorkspaceSettingsScreen; });

} // namespace veltrana
