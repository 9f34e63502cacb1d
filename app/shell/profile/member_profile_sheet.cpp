/*
 * Fills a member's profile from the stores of the widget it was opened from, and starts a direct
 * message with that member. The constructor builds two stacked pages once; after that _render()
 * only changes texts and visibility, and picks the page by whether the active workspace still
 * holds the uid. The text getters read back from those same widgets. openDirectMessage() gathers
 * its inputs before it suspends, waits for the store, then closes the sheet and carries on through
 * the host, because the sheet may be gone by then.
 */
#include "app/shell/profile/member_profile_sheet.h"

#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/role_chip.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/display_names.h"
#include "app/stores/presence_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Offline leaves the switch by break and shares the final return, so a value outside the four
// cases also reads "Offline". Without a default case, the compiler can warn when a new presence is
// added to the enum.
QString presenceWord(PresenceType presence)
{
    switch (presence) {
    case PresenceType::online:
        return QStringLiteral("Active now");
    case PresenceType::idle:
        return QStringLiteral("Idle");
    case PresenceType::busy:
        return QStringLiteral("Busy");
    case PresenceType::offline:
        break;
    }
    return QStringLiteral("Offline");
}

// A presence without a colour of its own takes the muted text colour, so a dot is drawn in every
// case.
QColor presenceDot(PresenceType presence, const AppTheme &theme)
{
    return MemberAvatar::presenceColor(presence).value_or(theme.colorScheme.onSurfaceVariant);
}

// A dot in the presence's colour, then the word in label medium, spaced as a small chip's
// dot and label.
class PresenceLabel final : public QWidget
{
public:
    explicit PresenceLabel(QWidget *parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

    void setPresence(PresenceType presence)
    {
        _presence = presence;
        _text = presenceWord(presence);
        setAccessibleName(_text);
        // The size policy is fixed, so the size hint is the size the layout gives. It changes with
        // the word ("Active now" is wider than "Busy"), so the layout must ask again or the longer
        // word would be cut off.
        updateGeometry();
        update();
    }
    QString text() const { return _text; }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(currentTheme().textTheme.labelMedium().font());
        // Rounded up because text widths are fractional: a word 40.2 wide asks for kTextLeft + 41
        // pixels, where cutting down to 40 could clip the last letter.
        return QSize(int(std::ceil(kTextLeft + metrics.horizontalAdvance(_text))), int(std::ceil(metrics.height())));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The theme is looked up at each paint and no colour is stored, so a repaint is enough to
        // pick up another theme.
        const AppTheme &theme = currentTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(presenceDot(_presence, theme));
        // Dividing by 2.0 keeps the half pixel: a dot of 8 in a height of 17 starts at 4.5,
        // exactly centred.
        painter.drawEllipse(QRectF(0, (height() - kDot) / 2.0, kDot, kDot));
        painter.setFont(theme.textTheme.labelMedium().font());
        painter.setPen(theme.colorScheme.onSurfaceVariant);
        painter.drawText(QRectF(kTextLeft, 0, width() - kTextLeft, height()), Qt::AlignVCenter | Qt::AlignLeft, _text);
    }

private:
    static constexpr int kDot = chipMetrics(ChipSize::small).dot;
    static constexpr int kTextLeft = kDot + chipGap;
    PresenceType _presence = PresenceType::offline;
    // Starts as the word for _presence's initial value, so the size hint and text() agree with the
    // dot before the first setPresence().
    QString _text = presenceWord(PresenceType::offline);
};

// The status: the emoji (size 18) and, filling the rest, the text in body medium (else the
// status label), in a rounded box of the low surface container.
class StatusRow final : public QWidget
{
public:
    explicit StatusRow(QWidget *parent)
        : QWidget(parent), _emoji(new QLabel(this)), _text(new TextLabel(TextRole::bodyMedium, QString(), this))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(insets::symmetric(space::l, space::m));
        row->setSpacing(space::s);
        QFont emojiFont = _emoji->font();
        emojiFont.setPixelSize(18);
        _emoji->setFont(emojiFont);
        _text->setWordWrap(true);
        row->addWidget(_emoji);
        row->addWidget(_text, 1);
    }

    void setStatus(const MemberStatus &status)
    {
        const QString emoji = status.emoji.value_or(QString());
        _emoji->setText(emoji);
        // A hidden label takes neither width nor spacing in the row, so without an emoji the text
        // starts right at the left margin.
        _emoji->setVisible(!emoji.isEmpty());
        const QString text = status.text.value_or(QString());
        // A missing text and an empty one are treated alike: both show the status's own label, so
        // a status with only an emoji still has words beside it.
        _text->setText(text.isEmpty() ? status.label() : text);
    }
    QString text() const { return _text->text(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(currentTheme().colorScheme.surfaceContainerLow);
        painter.drawRoundedRect(QRectF(rect()), corner::m, corner::m);
    }

private:
    QLabel *_emoji;
    TextLabel *_text;
};

// A glyph of 20 in the on-surface-variant colour, a gap of 12 and a line of text.
class InfoRow final : public QWidget
{
public:
    InfoRow(const QString &glyph, QWidget *parent) : QWidget(parent), _text(new TextLabel(TextRole::bodyMedium, {}, this))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(insets::none);
        row->setSpacing(space::m);
        auto *icon = new VGlyph(glyph, 20, std::nullopt, false, this);
        icon->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        row->addWidget(icon);
        // Lets the user select the line with the mouse, for example to copy the e-mail address.
        _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(_text, 1);
    }
    void setText(const QString &text) { _text->setText(text); }
    QString text() const { return _text->text(); }

private:
    TextLabel *_text;
};

// Goes to the conversation, handing it to the page as the extra object.
void goToConversation(const Conversation &conversation)
{
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(conversationLocation(conversation.id), conversation);
}

// What the direct-message action needs from the host's stores, or none when the viewer or
// the active workspace is missing.
struct DirectMessageRequest
{
    std::shared_ptr<ConversationsStore> conversations;
    QString viewer;
    QString workspaceId;
    records::OrderedMap<QString, QString> names;
};

// Checks everything the action needs before anything is sent, so the caller has a single "none" to
// handle. It runs to its end without suspending, so the plain pointers to the workspace and the
// authentication store are used only while their owners are alive here.
std::optional<DirectMessageRequest> directMessageRequest(QWidget *host, const QString &uid)
{
    const ScreenContext screen = ScreenContext::of(host);
    const std::shared_ptr<AuthStore> authStore = screen.authStore();
    auto conversations = screen.store<ConversationsStore>();
    const QString viewer = screen.peekViewerId();
    if (!authStore || !conversations || viewer.isEmpty())
        return std::nullopt;
    const std::optional<Workspace> workspace = screen.activeWorkspace();
    if (!workspace)
        return std::nullopt;
    // The store pointer is moved into the request, so the local conversations is empty from here
    // on; the null check above has to come first.
    DirectMessageRequest request{std::move(conversations), viewer, workspace->id, {}};
    request.names.set(viewer, resolveDisplayName(viewer, &*workspace, authStore.get()));
    // The authentication store is passed only for the viewer's name. The other member's name is
    // resolved from the workspace alone.
    request.names.set(uid, resolveDisplayName(uid, &*workspace, static_cast<const AuthStore *>(nullptr)));
    return request;
}

// Gaps are widgets, not layout spacing, so that _render() can hide one together with the row it
// belongs to.
QWidget *gap(int height, QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setFixedHeight(height);
    return spacer;
}

} // namespace

// Members are initialised in the order the header declares them, which puts _member before the
// widgets that take it as their parent. Moving _member below them in the class would hand them an
// uninitialised pointer.
MemberProfileSheet::MemberProfileSheet(QWidget *host, QString uid, QWidget *parent)
    : QWidget(parent), _host(host), _uid(std::move(uid)), _pages(new QStackedLayout(this)), _gone(new QWidget(this)),
      _member(new QWidget(this)), _avatar(new MemberAvatar(QString(), 40, _member)),
      _name(new TextLabel(TextRole::headlineSmall, QString(), _member)), _roleChip(new RoleChip(_member)),
      _presence(new PresenceLabel(_member)), _status(new StatusRow(_member)), _mail(new InfoRow(QStringLiteral("mail"), _member)),
      _joined(new InfoRow(QStringLiteral("calendar"), _member)), _messageGap(gap(24, _member)),
      _message(new TextButton(QStringLiteral("Message"), ButtonVariant::filled, _member))
{
    setAccessibleName(QStringLiteral("Member profile"));
    // The member who left.
    auto *goneColumn = new QVBoxLayout(_gone);
    goneColumn->setContentsMargins(insets::all(space::xxl));
    auto *goneText = new TextLabel(TextRole::bodyMedium, QStringLiteral("This member is no longer in the workspace."), _gone);
    goneText->setAlignment(Qt::AlignCenter);
    goneText->setWordWrap(true);
    goneColumn->addWidget(goneText);

    // The member.
    auto *column = new QVBoxLayout(_member);
    column->setContentsMargins(space::xl, space::s, space::xl, space::xl);
    // No spacing from the layout itself: the gap widgets alone set the distances, so hiding a row
    // and its gap leaves nothing behind.
    column->setSpacing(space::none);
    column->addWidget(_avatar, 0, Qt::AlignHCenter);
    column->addWidget(gap(16, _member));
    _name->setWeight(700);
    _name->setAlignment(Qt::AlignCenter);
    _name->setWordWrap(true);
    column->addWidget(_name);
    column->addWidget(gap(8, _member));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(space::s);
    chips->addStretch(1);
    chips->addWidget(_roleChip, 0, Qt::AlignVCenter);
    chips->addWidget(_presence, 0, Qt::AlignVCenter);
    chips->addStretch(1);
    column->addLayout(chips);
    auto *statusGap = gap(16, _member);
    // _render() finds this gap by its object name, as it does "joinedGap", and uses the result
    // without a null check. Change the name in both places or in neither.
    statusGap->setObjectName(QStringLiteral("statusGap"));
    column->addWidget(statusGap);
    column->addWidget(_status);
    column->addWidget(gap(20, _member));
    column->addWidget(_mail);
    auto *joinedGap = gap(12, _member);
    joinedGap->setObjectName(QStringLiteral("joinedGap"));
    column->addWidget(joinedGap);
    column->addWidget(_joined);
    column->addWidget(_messageGap);
    _message->setIcon(glyphIcon(QStringLiteral("chat"), currentTheme().colorScheme.onPrimary, true));
    _message->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    _message->setMinimumHeight(mainButtonHeight);
    _message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(_message);
    connect(_message, &QPushButton::clicked, this, [this] { async::spawn(openDirectMessage()); });

    _pages->addWidget(_member);
    _pages->addWidget(_gone);
    // Comes last because _render() touches every widget built above.
    rx::bindRender(this, "MemberProfileSheet", [this] { _render(); });
}

void MemberProfileSheet::_render()
{
    const ScreenContext screen = ScreenContext::of(_host);
    const auto presence = screen.store<PresenceStore>();
    const std::optional<Workspace> workspace = screen.activeWorkspace();
    // The pointer leads into the local workspace, so it must not be kept beyond this call.
    const WorkspaceMember *member = workspace ? workspace->members.find(_uid) : nullptr;
    if (!member) {
        _pages->setCurrentWidget(_gone);
        // The member page keeps its last texts here. The text getters may then still answer with
        // them, so ask showsMember() first.
        return;
    }
    const bool isViewer = screen.viewerId() == _uid;
    // Without a presence store the member counts as offline.
    const PresenceType presenceType = presence ? presence->presenceOf(_uid) : PresenceType::offline;

    _avatar->setInitials(initialsOf(member->displayLabel()));
    _avatar->setPhotoUrl(member->photoUrl);
    _avatar->setPresence(presenceType);
    // For the viewer, a label "Guest" becomes "Guest (You)".
    _name->setText(member->displayLabel() + (isViewer ? QStringLiteral(" (You)") : QString()));
    // The header knows these fields only as QWidget, since their classes are local to this file.
    // The casts here and in the getters hold because the constructor creates exactly these types
    // and the fields are not reassigned.
    static_cast<RoleChip *>(_roleChip)->setRole(member->role);
    static_cast<PresenceLabel *>(_presence)->setPresence(presenceType);
    const std::optional<MemberStatus> status = member->displayStatus();
    _status->setVisible(status.has_value());
    // The gap goes with its row. With a status, the chips and the mail line are 16 + the row + 20
    // apart; without one, only the 20 remains.
    _member->findChild<QWidget *>(QStringLiteral("statusGap"))->setVisible(status.has_value());
    if (status)
        static_cast<StatusRow *>(_status)->setStatus(*status);
    // The dash stands for a missing address only, and mailText() returns it too. An address that
    // is present but empty gives an empty line.
    static_cast<InfoRow *>(_mail)->setText(member->email.value_or(QStringLiteral("—")));
    _joined->setVisible(member->joinedAt.has_value());
    _member->findChild<QWidget *>(QStringLiteral("joinedGap"))->setVisible(member->joinedAt.has_value());
    // Converted to local time before the date is taken, so the day is the viewer's: 23:30 UTC on 1
    // March reads as 2 March at UTC+2.
    if (member->joinedAt)
        static_cast<InfoRow *>(_joined)->setText(
            QStringLiteral("Joined ") + mediumDay(member->joinedAt->toLocalTime().date()));
    _message->setVisible(!isViewer);
    _messageGap->setVisible(!isViewer);
    _pages->setCurrentWidget(_member);
    // Hidden or rewrapped rows change the height the sheet wants, so the surrounding layout is
    // told to ask again.
    updateGeometry();
}

bool MemberProfileSheet::showsMember() const
{
    return _pages->currentWidget() == _member;
}

QString MemberProfileSheet::nameText() const
{
    return _name->text();
}

QString MemberProfileSheet::roleText() const
{
    return static_cast<RoleChip *>(_roleChip)->text();
}

QString MemberProfileSheet::presenceText() const
{
    return static_cast<PresenceLabel *>(_presence)->text();
}

QString MemberProfileSheet::statusText() const
{
    // Asks whether the row is hidden within the member page, not whether it is on screen, so the
    // answer is right even before the sheet is shown. The check is needed because a hidden row
    // keeps the text of the last status.
    return _status->isVisibleTo(_member) ? static_cast<StatusRow *>(_status)->text() : QString();
}

QString MemberProfileSheet::mailText() const
{
    return static_cast<InfoRow *>(_mail)->text();
}

QString MemberProfileSheet::joinedText() const
{
    // Tested against the member page, as in statusText(): a hidden row may still hold an earlier
    // date.
    return _joined->isVisibleTo(_member) ? static_cast<InfoRow *>(_joined)->text() : QString();
}

// Runs on the main thread up to the co_await and resumes there with the store's answer. Until then
// a second call returns at once, and a missing viewer, store or workspace ends it with the sheet
// unchanged.
QCoro::Task<> MemberProfileSheet::openDirectMessage()
{
    if (_opening)
        co_return;
    // The sheet can be destroyed while the coroutine waits. Both guarded pointers live in the
    // coroutine's own frame, so they can be tested afterwards without touching a member of the
    // sheet.
    const QPointer<MemberProfileSheet> self(this);
    const QPointer<QWidget> host = _host;
    // (Gathered in a plain function: GCC 12 mishandles conditional temporaries in coroutines.)
    const std::optional<DirectMessageRequest> request = directMessageRequest(host, _uid);
    if (!request)
        co_return;
    // This reference keeps the store alive during the wait, even if its other owners let go of it.
    const std::shared_ptr<ConversationsStore> conversations = request->conversations;
    // Set before the first suspension, so no other call can slip in between the test and the flag.
    // The disabled button stops clicks; the flag also stops direct calls, since the method is
    // public.
    _opening = true;
    _message->setEnabled(false);
    auto opening = conversations->openDirectMessage(request->names, request->viewer, request->workspaceId);
    const std::optional<Conversation> conversation = co_await std::move(opening);
    // The sheet went away during the wait: nothing is navigated and no message is shown, even if
    // the conversation was opened.
    if (!self)
        co_return;
    // Restored on success and failure alike, so a sheet that is not in an overlay, and therefore
    // stays, can be used again.
    _opening = false;
    _message->setEnabled(true);
    closeModal(this);
    if (!host)
        co_return;
    if (conversation) {
        goToConversation(*conversation);
        emit directMessageOpened(conversation->id);
    } else {
        showSnackBar(host, QStringLiteral("Could not open direct message"));
    }
}

QCoro::Task<> showMemberProfileSheet(QWidget *context, QString uid)
{
    if (!context)
        co_return;
    // The context serves twice: the overlay is shown over it, and the sheet reads its stores and
    // navigates through it. Without a context the task completes at once and shows nothing.
    ModalOverlay *overlay = ModalOverlay::show(context, new MemberProfileSheet(context, uid),
                                               ModalOptions{.kind = ModalKind::sheet,
                                                            .accessibleName = QStringLiteral("Member profile")});
    auto closing = overlay->result();
    co_await std::move(closing);
}

} // namespace veltrana
