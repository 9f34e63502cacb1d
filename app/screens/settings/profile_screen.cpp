/*
 * Builds the profile page, the status dialog it opens and the rules for when a status expires. The
 * page's constructor only lays out empty widgets and connects its buttons; the first show binds
 * `_render`, which from then on fills the widgets from the session and the active workspace.
 * Button clicks either push a route or spawn a coroutine that may wait for a dialog, then calls a
 * store and reports in a snack bar. These coroutines never write to the labels, so a change
 * reaches the page through the stores and the next render. The status dialog holds no store: it
 * hands its answer back to `editStatus`, which saves it.
 */
#include "app/screens/settings/profile_screen.h"

#include "app/core/models/name_card.h"
#include "app/core/models/profile_card.h"
#include "app/core/models/user_account.h"
#include "app/data/document_conventions.h"
#include "app/screens/settings/settings_widgets.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/push/push_notification_service.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/display_names.h"
#include "app/stores/session_preferences.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"

#include "lib/async/clock.h"
#include "lib/async/spawn.h"
#include "lib/rx/action.h"
#include "lib/rx/observable.h"
#include "lib/rx/qt/bind_render.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The order here is the order of the dialog's menu. `dontClear` has to stay first, because the
// dialog preselects index 0.
constexpr ClearAfter kClearAfterChoices[] = {ClearAfter::dontClear, ClearAfter::thirtyMinutes, ClearAfter::oneHour,
                                             ClearAfter::fourHours,  ClearAfter::today,         ClearAfter::thisWeek};

// Handed over as a function, not as a finished colour, so the widget can ask again with another
// theme. It colours the mail glyph and the text shown when no status is set.
QColor variantInk(const AppTheme &theme)
{
    return theme.colorScheme.onSurfaceVariant;
}

// A full-width card on the surface-container-low colour (radius 12, padding 12): the title
// upper-cased, captionGap below it the child.
class SectionCard final : public QWidget
{
public:
    // The layout takes the child into the card, so hiding the card hides its title and content
    // together. The object name is made from the title as passed in, for example
    // "sectionCard:About".
    SectionCard(const QString &title, QWidget *child)
    {
        setObjectName(QStringLiteral("sectionCard:") + title);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(insets::all(space::m));
        column->setSpacing(captionGap);
        column->addWidget(settingsSectionTitle(title));
        column->addWidget(child);
    }

protected:
    // The colour is read from the current theme at each paint, so after a theme change a repaint
    // is enough and no colour is stored in the card.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), corner::m, corner::m);
        painter.fillPath(path, currentTheme().colorScheme.surfaceContainerLow);
    }
};

// A full-width action: at least 40 high, the glyph (18) and the label.
QPushButton *rowButton(const QString &glyph, const QString &label, ButtonVariant variant,
                       ButtonTone tone = ButtonTone::normal)
{
    auto *button = new TextButton(label, variant, tone);
    button->setMinimumHeight(textButtonHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The icon's colour is chosen by tone before variant: an error button gets the error colour
    // even when it is tonal or outlined. Of the others, tonal takes the colour meant for its
    // filled background and the rest take primary.
    setThemedGlyphIcon(
        button, glyph,
        [variant, tone](const AppTheme &theme) {
            if (tone == ButtonTone::error)
                return theme.colorScheme.error;
            return variant == ButtonVariant::tonal ? theme.colorScheme.onSecondaryContainer : theme.colorScheme.primary;
        },
        18);
    return button;
}

void pushLocation(const QString &location)
{
    // Without a router the click does nothing.
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->push(location);
}

} // namespace

QString clearAfterLabel(ClearAfter choice)
{
    // `dontClear` breaks out to the return after the switch, which also answers for a value
    // outside the enum. With no default case, a compiler that checks enum switches can point out a
    // newly added choice that has no label.
    switch (choice) {
    case ClearAfter::dontClear:
        break;
    case ClearAfter::thirtyMinutes:
        return QStringLiteral("30 minutes");
    case ClearAfter::oneHour:
        return QStringLiteral("1 hour");
    case ClearAfter::fourHours:
        return QStringLiteral("4 hours");
    case ClearAfter::today:
        return QStringLiteral("Today");
    case ClearAfter::thisWeek:
        return QStringLiteral("This week");
    }
    return QStringLiteral("Don't clear");
}

// The fixed choices add seconds to `now`: set at 14:10, `thirtyMinutes` adds 1800 and gives 14:40,
// while `thisWeek` adds 604800, which is 7 × 86400. No value means that the status stays until it
// is changed.
std::optional<QDateTime> expiryFrom(ClearAfter choice, const QDateTime &now)
{
    switch (choice) {
    case ClearAfter::dontClear:
        break;
    case ClearAfter::thirtyMinutes:
        return now.addSecs(1800);
    case ClearAfter::oneHour:
        return now.addSecs(3600);
    case ClearAfter::fourHours:
        return now.addSecs(14400);
    case ClearAfter::today:
        // Converting to local time comes before taking the date, because the two days can differ.
        // With `now` at 23:30 UTC and a local zone two hours ahead, it is already 01:30 on the
        // next day, and the expiry is 23:59 of that next day.
        return QDateTime(now.toLocalTime().date(), QTime(23, 59), Qt::LocalTime);
    case ClearAfter::thisWeek:
        return now.addSecs(604800);
    }
    return std::nullopt;
}

// ---- status dialog ------------------------------------------------------------------------

const QList<StatusDialog::Preset> &StatusDialog::presets()
{
    // Built once, on the first call, so the reference returned stays valid for the rest of the
    // program. The texts also name the chips in the dialog, so two presets with the same text
    // would share an object name.
    static const QList<Preset> list{
        {QStringLiteral("📅"), QStringLiteral("In a meeting")},
        {QStringLiteral("🍽️"), QStringLiteral("At lunch")},
        {QStringLiteral("🏠"), QStringLiteral("Working remotely")},
        {QStringLiteral("🎯"), QStringLiteral("Focusing")},
        {QStringLiteral("🤒"), QStringLiteral("Out sick")},
        {QStringLiteral("🌴"), QStringLiteral("Vacationing")},
    };
    return list;
}

// The base class receives the title and a blank widget, which is then filled through `body()`. The
// three action buttons are created here but not connected: closing the dialog is the overlay's
// work, and `ask` wires them once there is an overlay.
StatusDialog::StatusDialog(const std::optional<MemberStatus> &current, QWidget *parent)
    : DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Set a status")), new QWidget, parent)
{
    setObjectName(QStringLiteral("StatusDialog"));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);

    auto *chips = new QWidget;
    auto *wrap = new WrapLayout(chips, 6, 6);
    wrap->setContentsMargins(insets::none);
    for (const Preset &preset : presets()) {
        auto *chip = new Chip(preset.emoji + QLatin1Char(' ') + preset.text, ChipVariant::outlined, ChipSize::large);
        chip->setObjectName(QStringLiteral("preset:") + preset.text);
        // The preset is captured by value, so the click handler does not depend on the loop's
        // reference.
        connect(chip, &Chip::clicked, this, [this, preset] { _applyPreset(preset); });
        wrap->addWidget(chip);
        _chips << chip;
    }
    column->addWidget(chips);
    column->addSpacing(space::m);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(space::m);
    auto *emojiColumn = new QVBoxLayout;
    emojiColumn->setSpacing(captionGap);
    emojiColumn->addWidget(new TextLabel(TextRole::labelMedium, QStringLiteral("Emoji")));
    _emoji = new TextField(QStringLiteral("Emoji"));
    // Both the status and its emoji may be absent, and either case leaves the field empty. The
    // text field below follows the same rule.
    _emoji->setText(current && current->emoji ? *current->emoji : QString());
    _emoji->setObjectName(QStringLiteral("statusEmoji"));
    _emoji->setAlignment(Qt::AlignCenter);
    // Wide enough for one emoji with the field's padding on both sides, and no wider.
    _emoji->setFixedWidth(64);
    emojiColumn->addWidget(_emoji);
    fields->addLayout(emojiColumn);
    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(captionGap);
    textColumn->addWidget(new TextLabel(TextRole::labelMedium, QStringLiteral("Status")));
    _text = new TextField(QStringLiteral("Status"));
    _text->setText(current && current->text ? *current->text : QString());
    _text->setObjectName(QStringLiteral("statusText"));
    textColumn->addWidget(_text);
    fields->addLayout(textColumn, 1);
    column->addLayout(fields);
    column->addSpacing(space::s);

    auto *clearRow = new QHBoxLayout;
    clearRow->setSpacing(space::m);
    clearRow->addWidget(new TextLabel(TextRole::bodyMedium, QStringLiteral("Clear after")));
    _clearAfter = new QComboBox;
    _clearAfter->setObjectName(QStringLiteral("clearAfter"));
    _clearAfter->setAccessibleName(QStringLiteral("Clear after"));
    // Each item carries its enum value as data, so `clearAfter` reads the choice without relying
    // on the label's wording or the item's position.
    for (ClearAfter choice : kClearAfterChoices)
        _clearAfter->addItem(clearAfterLabel(choice), int(choice));
    _clearAfter->setCurrentIndex(0); // always "Don't clear", whatever the current expiry
    clearRow->addWidget(_clearAfter);
    clearRow->addStretch(1);
    column->addLayout(clearRow);

    _clear = addAction(QStringLiteral("Clear"), ButtonVariant::text);
    _clear->setObjectName(QStringLiteral("clearStatus"));
    _cancel = addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _save = addAction(QStringLiteral("Save"), ButtonVariant::filled);
    _save->setObjectName(QStringLiteral("saveButton"));
}

ClearAfter StatusDialog::clearAfter() const
{
    // The data is invalid when no item is selected, and that counts as `dontClear`.
    const QVariant value = _clearAfter->currentData();
    return value.isValid() ? ClearAfter(value.toInt()) : ClearAfter::dontClear;
}

// Overwrites both fields, including anything already typed, but leaves the "Clear after" choice
// alone. Nothing is saved yet, so the user can still edit the preset's text.
void StatusDialog::_applyPreset(const Preset &preset)
{
    _emoji->setText(preset.emoji);
    _text->setText(preset.text);
}

// Turns the fields into an answer without changing the dialog. The expiry is worked out afresh
// from the menu's choice and `now`; the expiry of the status being edited plays no part.
StatusResult StatusDialog::result(const QDateTime &now) const
{
    const QString emoji = _emoji->text().trimmed();
    const QString text = _text->text().trimmed();
    // Saving two blank fields means the same as pressing "Clear": the result holds no status,
    // whatever the menu says. Fields with only spaces count as blank, since both were trimmed
    // above.
    if (emoji.isEmpty() && text.isEmpty())
        return {};
    MemberStatus status;
    // A blank field is stored as no value, not as an empty string. With no emoji and the text "At
    // lunch", the status has a text and an expiry choice but no emoji.
    status.emoji = emoji.isEmpty() ? std::nullopt : std::optional<QString>(emoji);
    status.text = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    status.expiresAt = expiryFrom(clearAfter(), now);
    return {status};
}

// There are two levels of "none" in the answer: an outer none means cancelled, so nothing may be
// changed, while a result with no status inside is a request to clear. `current` is taken by
// value, so the coroutine keeps its own copy.
QCoro::Task<std::optional<StatusResult>> StatusDialog::ask(QWidget *context, std::optional<MemberStatus> current)
{
    auto *dialog = new StatusDialog(current);
    ModalOverlay *overlay = ModalOverlay::show(context, dialog,
                                               {.kind = ModalKind::dialog, .maxWidth = 480, .dismissible = true,
                                                .accessibleName = QStringLiteral("Set a status"),
                                                .initialFocus = dialog->textField()});
    // With no overlay there is nobody to take over the dialog, so it is deleted here and the
    // caller sees the same answer as for a cancel.
    if (!overlay) {
        delete dialog;
        co_return std::nullopt;
    }
    overlay->setDefaultButton(dialog->saveButton());
    // "Clear" closes with an empty `StatusResult`, while "Cancel" closes with no value at all.
    // That difference is what the cast after the wait tests. The overlay is the context object of
    // these connections, so they end with it.
    connect(dialog->clearButton(), &QPushButton::clicked, overlay, [overlay] { overlay->close(StatusResult{}); });
    connect(dialog->cancelButton(), &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    // The fields and the clock are read at the click, not when the dialog opened. Opened at 10:00
    // and saved at 10:05 with "30 minutes", the status expires at 10:35.
    connect(dialog->saveButton(), &QPushButton::clicked, overlay,
            [overlay, dialog] { overlay->close(dialog->result(nowForRecord())); });
    // Kept in a local because the pointer from `any_cast` points into it. The cast matches the
    // exact type, so a close that carries anything other than a `StatusResult` falls through to
    // the final none.
    const std::any answer = co_await overlay->result();
    if (const StatusResult *result = std::any_cast<StatusResult>(&answer))
        co_return *result;
    co_return std::nullopt;
}

// ---- profile page -------------------------------------------------------------------------

struct ProfileScreen::Expiry
{
    // Its value means nothing in itself. `_render` reads it and the timer raises it, which makes
    // the page draw again although no store has changed.
    rx::Observable<int> tick{"ProfileScreen.expiry", 0};
    async::TimerHandle timer;
};

// The widgets stay without user data until the first render.
ProfileScreen::ProfileScreen(QWidget *parent) : QWidget(parent), _expiry(std::make_unique<Expiry>())
{
    setObjectName(QStringLiteral("ProfileScreen"));
    auto *page = new PageScaffold(this, QString(), PageScaffold::Frame::withoutAppBar);
    // The column at most formColumnMaxWidth wide, inside the padding.
    QVBoxLayout *column = page->setColumn(
        {.maxWidth = formColumnMaxWidth + 2 * space::l,
         .padding = QMargins(space::l, space::s, space::l, space::xl),
         .windowColoured = true});
    // These calls create the widgets that the connections below use, so they must come first.
    // Their order is also the order on the page.
    _buildIdentity(column);
    _buildStatusCard(column);
    _buildAboutCard(column);
    _buildAccountCard(column);
    _buildActions(column);
    column->addStretch(1);

    connect(_editProfile, &QPushButton::clicked, this, [] { pushLocation(QStringLiteral("/profile/edit")); });
    connect(_notifications, &QPushButton::clicked, this,
            [] { pushLocation(QStringLiteral("/profile/notifications")); });
    connect(_theme, &QPushButton::clicked, this, [] { pushLocation(QStringLiteral("/profile/theme")); });
    connect(_connectedApps, &QPushButton::clicked, this,
            [] { pushLocation(QStringLiteral("/profile/connections")); });
    // The click handler cannot wait, so it starts the coroutine and returns at once. The page may
    // be gone when the coroutine resumes, which is why the three tasks hold a guarded pointer to
    // it.
    connect(_signOut, &QPushButton::clicked, this,
            [this] { async::spawn(confirmSignOut(), "ProfileScreen._confirmSignOut"); });
    connect(_editStatus, &QPushButton::clicked, this,
            [this] { async::spawn(editStatus(), "ProfileScreen._editStatus"); });
    connect(_clearStatus, &QToolButton::clicked, this,
            [this] { async::spawn(clearStatus(), "ProfileScreen._clearStatus"); });
    // The avatar's colours are the theme's.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        // Before the first show there is nothing to redraw, and the render set up by `showEvent`
        // will use whatever theme is current then.
        if (_bound)
            _render();
    });
}

// The avatar, the name and the nickname, centred.
void ProfileScreen::_buildIdentity(QVBoxLayout *column)
{
    // The "?" is a placeholder until the first render sets the initials.
    _avatar = new MemberAvatar(QStringLiteral("?"), 34);
    _avatar->setObjectName(QStringLiteral("profileAvatar"));
    column->addWidget(_avatar, 0, Qt::AlignHCenter);
    column->addSpacing(space::m);
    _name = new TextLabel(TextRole::titleMedium);
    _name->setObjectName(QStringLiteral("profileName"));
    _name->setWeight(700);
    _name->setAlignment(Qt::AlignCenter);
    _name->setWordWrap(true);
    column->addWidget(_name);
    // The gap is a widget, not layout spacing, so that it can be hidden together with the nickname
    // and leaves no empty strip.
    _nicknameGap = new QWidget;
    _nicknameGap->setFixedHeight(space::xxs);
    column->addWidget(_nicknameGap);
    _nickname = new TextLabel(TextRole::labelMedium);
    _nickname->setObjectName(QStringLiteral("profileNickname"));
    _nickname->setAlignment(Qt::AlignCenter);
    _nickname->setColorRole([](const AppTheme &theme) { return theme.colorScheme.primary; });
    column->addWidget(_nickname);
    column->addSpacing(space::l);
}

// The status with its clear and set buttons.
void ProfileScreen::_buildStatusCard(QVBoxLayout *column)
{
    auto *statusRow = new QWidget;
    auto *statusLine = new QHBoxLayout(statusRow);
    statusLine->setContentsMargins(insets::none);
    statusLine->setSpacing(space::xs);
    _status = new TextLabel(TextRole::bodySmall);
    _status->setObjectName(QStringLiteral("statusLabel"));
    _status->setElideMode(Qt::ElideRight);
    statusLine->addWidget(_status, 1);
    _clearStatus = new IconButton(QStringLiteral("close"), QStringLiteral("Clear status"), IconButtonSize::small);
    _clearStatus->setObjectName(QStringLiteral("clearStatusButton"));
    statusLine->addWidget(_clearStatus);
    _editStatus = new TextButton(QStringLiteral("Set"), ButtonVariant::text);
    _editStatus->setObjectName(QStringLiteral("editStatusButton"));
    statusLine->addWidget(_editStatus);
    column->addWidget(new SectionCard(QStringLiteral("Status"), statusRow));
    column->addSpacing(space::s);
}

// The bio, in a card shown only when there is one.
void ProfileScreen::_buildAboutCard(QVBoxLayout *column)
{
    _bio = new TextLabel(TextRole::bodySmall);
    _bio->setObjectName(QStringLiteral("bioLabel"));
    _bio->setWordWrap(true);
    // The bio is the user's own text, so anything in it that looks like markup is shown as typed
    // and not interpreted.
    _bio->setTextFormat(Qt::PlainText);
    _aboutCard = new SectionCard(QStringLiteral("About"), _bio);
    column->addWidget(_aboutCard);
    // A separate widget for the same reason as the nickname's gap: it disappears along with the
    // card.
    _aboutGap = new QWidget;
    _aboutGap->setFixedHeight(space::s);
    column->addWidget(_aboutGap);
}

// The account's e-mail address.
void ProfileScreen::_buildAccountCard(QVBoxLayout *column)
{
    auto *accountRow = new QWidget;
    auto *accountLine = new QHBoxLayout(accountRow);
    accountLine->setContentsMargins(insets::none);
    accountLine->setSpacing(space::s);
    auto *mail = new VGlyph(QStringLiteral("mail"), 16);
    mail->setColorRole(variantInk);
    accountLine->addWidget(mail, 0, Qt::AlignVCenter);
    _email = new TextLabel(TextRole::bodySmall);
    _email->setObjectName(QStringLiteral("emailLabel"));
    _email->setElideMode(Qt::ElideRight);
    accountLine->addWidget(_email, 1);
    column->addWidget(new SectionCard(QStringLiteral("Account"), accountRow));
    column->addSpacing(space::l);
}

// The buttons to the profile's pages, and sign-out.
void ProfileScreen::_buildActions(QVBoxLayout *column)
{
    _editProfile = rowButton(QStringLiteral("edit"), QStringLiteral("Edit profile"), ButtonVariant::tonal);
    _editProfile->setObjectName(QStringLiteral("editProfileButton"));
    _notifications = rowButton(QStringLiteral("bell"), QStringLiteral("Notifications"), ButtonVariant::outlined);
    _notifications->setObjectName(QStringLiteral("notificationsButton"));
    _theme = rowButton(QStringLiteral("paintbrush"), QStringLiteral("Theme"), ButtonVariant::outlined);
    _theme->setObjectName(QStringLiteral("themeButton"));
    _connectedApps =
        rowButton(QStringLiteral("externalLink"), QStringLiteral("Connected apps"), ButtonVariant::outlined);
    _connectedApps->setObjectName(QStringLiteral("connectedAppsButton"));
    _signOut = rowButton(QStringLiteral("signOut"), QStringLiteral("Sign out"), ButtonVariant::outlined,
                         ButtonTone::error);
    _signOut->setObjectName(QStringLiteral("signOutButton"));
    // The list gives the order on screen. Spacing goes in before each button but the first, so
    // five buttons get four gaps.
    const QList<QPushButton *> actions{_editProfile, _notifications, _theme, _connectedApps, _signOut};
    for (int i = 0; i < actions.size(); ++i) {
        if (i > 0)
            column->addSpacing(space::s);
        column->addWidget(actions[i]);
    }
}

ProfileScreen::~ProfileScreen()
{
    // The bound function captures this page, so it is released before the members it uses are
    // destroyed.
    rx::unbindRender(this);
}

// A page can be shown many times, but `_bound` lets only the first show bind the render. The flag
// is set before binding and is never reset.
void ProfileScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_bound)
        return;
    _bound = true;
    rx::bindRender(this, "ProfileScreen", [this] { _render(); });
}

// Gives none when nobody is signed in, when no workspace is active, when the user is not among its
// members, or when `displayStatus` has nothing to show. `_render` and `editStatus` both go through
// here, so the dialog starts from the same status the page displays.
std::optional<MemberStatus> ProfileScreen::_currentStatus() const
{
    const ScreenContext screen = ScreenContext::of(this);
    const QString uid = screen.peekViewerId();
    const std::optional<Workspace> active = screen.activeWorkspace();
    if (uid.isEmpty() || !active)
        return std::nullopt;
    const auto entry = active->members.find(uid);
    return entry ? entry->displayStatus() : std::nullopt;
}

// Rewrites every label on each run, so nothing from an earlier user or status remains. Each step
// down from the session may be missing: signed out, the page shows "Set up your profile", no
// nickname and a dash for the e-mail.
void ProfileScreen::_render()
{
    const AppTheme &theme = currentTheme();
    const std::optional<AuthSession> session = ScreenContext::of(this).session();
    const std::optional<UserAccount> user = session ? session->user : std::nullopt;
    const std::optional<QString> email = user ? user->email : std::nullopt;
    const PersonNameCard *person = personNameCardOf(user);

    _avatar->setInitials(resolveInitials(email, person));
    _avatar->setPhotoUrl(user && user->profileCard && user->profileCard->photo
                             ? std::optional<QString>(user->profileCard->photo->resourceUrl)
                             : std::nullopt);
    _avatar->setBackgroundColor(theme.colorScheme.primary);
    _avatar->setForegroundColor(theme.colorScheme.onPrimary);
    _avatar->setRingColor(theme.colorScheme.outlineVariant);

    // The name is trimmed, so one made only of spaces also brings up the "Set up your profile"
    // text.
    const QString name = person ? person->displayName().trimmed() : QString();
    _name->setText(name.isEmpty() ? QStringLiteral("Set up your profile") : name);
    const QString nickname = person && person->preferredDisplayName ? *person->preferredDisplayName : QString();
    // Without a nickname the label holds a bare "@", which is never seen because the next line
    // hides it.
    _nickname->setText(QStringLiteral("@") + nickname);
    _nickname->setVisible(!nickname.isEmpty());
    _nicknameGap->setVisible(!nickname.isEmpty());

    _expiry->tick.get(); // read again when the shown status expires
    const std::optional<MemberStatus> status = _currentStatus();
    _status->setText(status ? status->label() : QStringLiteral("No status set"));
    _status->setColorRole(status ? TextLabel::ColorRole() : TextLabel::ColorRole(variantInk));
    _clearStatus->setVisible(status.has_value());
    _editStatus->setText(status ? QStringLiteral("Edit") : QStringLiteral("Set"));
    // The old timer is cancelled before a new one may be set, so at most one is pending. A status
    // that was cleared, or has no expiry, leaves none.
    _expiry->timer.cancel();
    if (status && status->expiresAt) {
        // displayStatus still shows a status at its expiry, so wake a moment after it.
        const qint64 left = nowForRecord().msecsTo(*status->expiresAt) + 1;
        // The wait is in milliseconds: with 750 left until the expiry, the timer is set for 751.
        // An expiry already past gives a negative number, which is raised to 0. When the timer
        // fires, the higher tick runs `_render` again, and `_currentStatus` is asked afresh.
        Expiry *expiry = _expiry.get();
        _expiry->timer = async::timers().singleShot(async::Duration(std::max<qint64>(left, 0)), [expiry] {
            rx::runInAction("ProfileScreen.statusExpired", [expiry] { expiry->tick.set(expiry->tick.peek() + 1); });
        });
    }

    // Only an empty bio hides the card and its gap. The text is not trimmed, unlike the name.
    const QString bio = user && user->profileCard && user->profileCard->bio ? *user->profileCard->bio : QString();
    _bio->setText(bio);
    _aboutCard->setVisible(!bio.isEmpty());
    _aboutGap->setVisible(!bio.isEmpty());
    _email->setText(email ? *email : QStringLiteral("—"));
}

QCoro::Task<> ProfileScreen::editStatus()
{
    // The page can be destroyed while the dialog or the store's update is pending. The guarded
    // pointer then becomes null, so it is checked after each wait before the page is used again.
    QPointer<ProfileScreen> guard(this);
    // The user's id is read before the dialog opens and used for the update afterwards.
    const QString uid = ScreenContext::of(this).peekViewerId();
    if (uid.isEmpty())
        co_return;
    auto asking = StatusDialog::ask(this, _currentStatus());
    const std::optional<StatusResult> answer = co_await std::move(asking);
    // Only a cancelled dialog stops here. An answer without a status goes on, and the store is
    // told to clear it.
    if (!guard || !answer)
        co_return;
    // The store is looked up after the dialog has closed, so it is the one in place at that
    // moment.
    const auto store = ScreenContext::of(guard).store<WorkspaceStore>();
    if (!store)
        co_return;
    auto updating = store->updateMyMemberStatus(uid, answer->status);
    const bool updated = co_await std::move(updating);
    if (!guard)
        co_return;
    if (updated)
        showSnackBar(guard, answer->status ? QStringLiteral("Status updated") : QStringLiteral("Status cleared"),
                     Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Could not update status"));
}

// The short way to clear, without a dialog. It sends the store the same request as "Clear" in the
// status dialog and ends with the same messages.
QCoro::Task<> ProfileScreen::clearStatus()
{
    QPointer<ProfileScreen> guard(this);
    const QString uid = ScreenContext::of(this).peekViewerId();
    const auto store = ScreenContext::of(this).store<WorkspaceStore>();
    if (uid.isEmpty() || !store)
        co_return;
    auto updating = store->updateMyMemberStatus(uid, std::nullopt);
    const bool updated = co_await std::move(updating);
    if (!guard)
        co_return;
    if (updated)
        showSnackBar(guard, QStringLiteral("Status cleared"), Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Could not update status"));
}

QCoro::Task<> ProfileScreen::confirmSignOut()
{
    QPointer<ProfileScreen> guard(this);
    // Sign-out clears this device's preferences, the composers' unsent drafts with them: the
    // question says so before they go.
    QString message = QStringLiteral("You can sign back in any time.");
    const std::shared_ptr<QSettings> preferences = maybeSharedPreferences();
    // Without preferences the count is 0 and the message stays as it is. One draft adds the
    // singular sentence; three add "Your 3 unsent drafts will be discarded."
    if (const int drafts = preferences ? countConversationDrafts(*preferences) : 0; drafts == 1)
        message += QStringLiteral(" Your unsent draft will be discarded.");
    else if (drafts > 1)
        message += QStringLiteral(" Your %1 unsent drafts will be discarded.").arg(drafts);
    auto asking = showConfirmDialog(this, {.title = QStringLiteral("Sign out?"),
                                           .message = message,
                                           .confirmLabel = QStringLiteral("Sign out")});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !guard)
        co_return;
    VeltranaApp *app = VeltranaApp::of(guard);
    if (!app)
        co_return;
    // The push notification service gives up this device's token first, while the user may
    // still delete it. The root gate shows the sign-in screen once the session is empty; a
    // failure is the authentication store's to report.
    const std::shared_ptr<AuthStore> auth = app->authStore();
    // The service is optional; without it the task goes straight to signing out.
    if (PushNotificationService *push = maybePushNotificationService()) {
        auto stopping = push->stop();
        co_await std::move(stopping);
        if (!guard)
            co_return;
    }
    // `auth` is a shared pointer held by this coroutine, so the store outlives the wait. The page
    // is not used after it, since the sign-in screen may have replaced it by then. An exception
    // ends here and does not leave the task.
    try {
        auto signingOut = auth->signOut();
        co_await std::move(signingOut);
    } catch (...) {
    }
}

// The route's state and the widget offered to the factory are both unused: the page is created
// without a parent and reads what it needs from its screen context when it renders.
VELTRANA_ROUTE_PAGE(profile, [](const PageState &, QWidget *) -> QWidget * { return new ProfileScreen; });

} // namespace veltrana
