/*
 * Shows the incoming webhooks of a conversation and lets those who may manage them create and
 * revoke entries. The list, the busy and loading flags and the last failure stay in an
 * IntegrationsStore made for this sheet; `_render()` reads them and rebuilds card, list and help
 * text from scratch. Loading, creating and revoking follow one order: start the store call,
 * render, await, check that the sheet still exists, render again. A successful creation or
 * revocation ends with a fresh load. The sheet itself keeps the newly created webhook, whose URL
 * stays on a card until it is dismissed, replaced or revoked.
 */
#include "app/screens/conversation_sheets/integrations_sheet.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/display_names.h"
#include "app/stores/integrations_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/glyph_box.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/section_header.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"

#include "lib/async/spawn.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Continues the text "POST " plus the listing's base address, which is why it starts with a slash.
// The empty line separates the header from the JSON body, as in a real HTTP request.
const char *const kHowToPostExample =
    "/<token>\nContent-Type: application/json\n\n{\"text\": \"Deploy #42 succeeded\", \"author\": \"CI\"}";

// A channel without a name gives a bare "#"; every type other than channel reads "Direct message".
QString conversationLabelOf(const Conversation &conversation)
{
    return conversation.type == ConversationType::channel
               ? QStringLiteral("#") + conversation.name.value_or(QString())
               : QStringLiteral("Direct message");
}

// A rounded box painted behind its layout: fill, optional 1-wide border.
class WebhookBox final : public QWidget
{
public:
    // The colours come as functions of the theme and are asked for at each paint, so a repaint
    // after a theme change picks up the new ones. `fill` must be callable; an empty `border`
    // leaves the outline out.
    WebhookBox(std::function<QColor(const AppTheme &)> fill, std::function<QColor(const AppTheme &)> border,
               QWidget *parent = nullptr)
        : QWidget(parent), _fill(std::move(fill)), _border(std::move(border))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppTheme &theme = currentTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A 1-wide pen is centred on its path, so the path is moved in by half a unit to keep the
        // whole stroke inside the widget: at a width of 100 the path runs from 0.5 to 99.5 and the
        // stroke covers 0 to 100.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner::s, corner::s);
        painter.fillPath(shape, _fill(theme));
        if (_border) {
            painter.setPen(QPen(_border(theme), 1));
            painter.drawPath(shape);
        }
    }

private:
    std::function<QColor(const AppTheme &)> _fill;
    std::function<QColor(const AppTheme &)> _border;
};

TextLabel *monospaceText(const QString &text, QWidget *parent)
{
    auto *label = new TextLabel(TextRole::bodySmall, text, parent);
    // The system's fixed font brings its own size, so the size of the label's text role is copied
    // onto it before it replaces the label's font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(label->font().pointSizeF());
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Joins the parts that apply. Hint "ab12", creator "Ana", no posts and no last use give "ab12… ·
// by Ana · never used"; with 3 posts and a last use it becomes "ab12… · by Ana · 3 posts · last "
// and the time. A count of zero is left out, and a count of 1 drops the plural "s".
QString webhookSubtitle(const ConversationWebhook &webhook, const QString &creatorName)
{
    QStringList parts;
    parts << webhook.tokenHint + QStringLiteral("…");
    parts << QStringLiteral("by ") + creatorName;
    if (webhook.messageCount > 0)
        parts << QString::number(webhook.messageCount) + QStringLiteral(" post")
                     + (webhook.messageCount == 1 ? QString() : QStringLiteral("s"));
    if (!webhook.lastUsedAt)
        parts << QStringLiteral("never used");
    else {
        parts << QStringLiteral("last ") + shortDayTime(*webhook.lastUsedAt);
    }
    return parts.join(QStringLiteral(" · "));
}

// --- the sheet ------------------------------------------------------------------------------------

IntegrationsSheet::IntegrationsSheet(QWidget *context, Conversation conversation, QWidget *parent)
    : QWidget(parent), _context(context), _conversation(std::move(conversation)),
      _store(IntegrationsStore::create(_conversation.workspaceId, _conversation.id))
{
    // The store takes its ids from `_conversation`, since the parameter has already been moved
    // from at that point. This needs `_conversation` to be declared before `_store` in the class.
    setObjectName(QStringLiteral("IntegrationsSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xl));
    column->setSpacing(space::none);

    auto *header = new QHBoxLayout;
    header->setSpacing(space::m);
    header->addWidget(new GlyphBox(QStringLiteral("link"), 20, GlyphBoxTone::primary, this), 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(space::none);
    auto *title = new TextLabel(TextRole::titleMedium, QStringLiteral("Incoming webhooks"), this);
    title->setWeight(700);
    titles->addWidget(title);
    auto *label = new TextLabel(TextRole::bodySmall, conversationLabelOf(_conversation), this);
    label->setElideMode(Qt::ElideRight);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    titles->addWidget(label);
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addSpacing(space::s);
    auto *intro = new TextLabel(TextRole::bodySmall,
                                QStringLiteral("A webhook is a secret URL. Anything that can POST JSON to it (CI, "
                                               "monitoring, a script) posts a message here."),
                                this);
    intro->setWordWrap(true);
    intro->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(intro);
    column->addSpacing(space::l);

    // An empty layout that holds the card's place between the intro and the list. It takes up no
    // gap of its own: the space below the card is added and removed together with the card.
    _cardSlot = new QVBoxLayout;
    _cardSlot->setContentsMargins(insets::none);
    _cardSlot->setSpacing(space::none);
    column->addLayout(_cardSlot);

    auto *section = new QHBoxLayout;
    section->addWidget(new SectionHeader(QStringLiteral("Active webhooks"), this), 1);
    auto *newButton = new TextButton(QStringLiteral("New webhook"), ButtonVariant::text, this);
    newButton->setObjectName(QStringLiteral("newWebhook"));
    newButton->setIcon(glyphIcon(QStringLiteral("add")));
    newButton->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    connect(newButton, &QPushButton::clicked, this, [this] { async::spawn(create(), "IntegrationsSheet.create"); });
    // Kept because each render decides anew whether the button is visible and enabled.
    _new = newButton;
    section->addWidget(newButton);
    column->addLayout(section);
    column->addSpacing(space::s);

    // The list gets a widget of its own, so the parentless rows and notices made in
    // `_renderBody()` become its children as soon as they are added to the layout.
    auto *bodyBox = new QWidget(this);
    _body = new QVBoxLayout(bodyBox);
    _body->setContentsMargins(insets::none);
    _body->setSpacing(space::none);
    column->addWidget(bodyBox);

    _howTo = new QWidget(this);
    auto *howTo = new QVBoxLayout(_howTo);
    howTo->setContentsMargins(space::none, space::l, space::none, space::none);
    howTo->setSpacing(captionGap);
    howTo->addWidget(new SectionHeader(QStringLiteral("How to post"), _howTo));
    auto *box = new WebhookBox([](const AppTheme &theme) { return theme.colorScheme.surfaceContainerLowest; },
                               [](const AppTheme &theme) { return theme.colorScheme.outlineVariant; }, _howTo);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(insets::all(space::m));
    // Starts empty because the base address is known only from a loaded listing; `_render()` fills
    // it in.
    _howToText = monospaceText(QString(), box);
    _howToText->setObjectName(QStringLiteral("howToPost"));
    boxLayout->addWidget(_howToText);
    howTo->addWidget(box);
    // The negative spacer pulls the note closer to the box than `captionGap` alone would place it.
    howTo->addSpacing(-space::xxs);
    auto *tokenNote = new TextLabel(
        TextRole::labelSmall,
        QStringLiteral("The token is only shown when a webhook is created. Lose it and you create a new one."), _howTo);
    tokenNote->setWordWrap(true);
    tokenNote->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    howTo->addWidget(tokenNote);
    column->addWidget(_howTo);

    // Has to stay the last step: the task runs up to its first suspension inside this call, and
    // its render already uses `_new`, `_body`, `_cardSlot` and the help widgets.
    async::spawn(load(), "IntegrationsSheet.load"); // renders at once, with the list loading
}

// A destructor cannot await, so the disposal runs on as a task of its own. Coroutines still
// waiting on the store hold their own shared pointer to it and check a QPointer before they touch
// the sheet again.
IntegrationsSheet::~IntegrationsSheet()
{
    _forgetCreated();
    async::spawn(_store->dispose());
}

// Like the three getters below, asks the store on each call and keeps no copy, so the answer can
// differ before and after an await.
bool IntegrationsSheet::loading() const
{
    return _store->loading.peek();
}

bool IntegrationsSheet::busy() const
{
    return _store->busy.peek();
}

bool IntegrationsSheet::failed() const
{
    return bool(_store->exception.peek());
}

// Passes on a reference into the store. Read it within one render and do not hold it across an
// await, since a load may replace the listing.
const std::optional<ConversationWebhooksListing> &IntegrationsSheet::listing() const
{
    return _store->listing.peek();
}

// Does nothing when no webhook is held. A card already on screen stays until the next `_render()`,
// so a caller that leaves the sheet open has to render afterwards.
void IntegrationsSheet::_forgetCreated()
{
    // The address lives nowhere else: overwrite it before letting it go.
    if (_created)
        _created->url.fill(QLatin1Char(' '));
    _created.reset();
}

QString IntegrationsSheet::shownUrl() const
{
    return _created ? _created->url : QString();
}

// Rebuilds everything that depends on the store or on `_created`, and has to run after each change
// to either, as the widgets do not follow the store by themselves.
void IntegrationsSheet::_render()
{
    _renderCreatedCard();
    const std::optional<ConversationWebhooksListing> &result = listing();
    // False as long as there is no listing, so "New webhook" stays hidden until a listing grants
    // the right.
    const bool canManage = result && result->canManage;
    _new->setVisible(canManage);
    _new->setEnabled(!busy());
    _renderBody(canManage);
    // The help needs a webhook to post to, so it is hidden while loading, after a failure and for
    // an empty list, even if the store still holds an earlier listing. `any` also implies that
    // `result` is set, which the base address below relies on.
    const bool any = !loading() && !failed() && result && !result->webhooks.isEmpty();
    _howTo->setVisible(any);
    _howToText->setText(any ? QStringLiteral("POST ") + result->baseUrl + QString::fromUtf8(kHowToPostExample)
                            : QString());
    // The first render runs inside the constructor, before the sheet is shown in an overlay, hence
    // the check. Later renders change the sheet's height and ask the overlay to lay itself out
    // again.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->updateGeometry();
}

// The new webhook's card, replaced on every render and absent once it is forgotten.
void IntegrationsSheet::_renderCreatedCard()
{
    if (_card) {
        _cardSlot->removeWidget(_card);
        // Hidden at once, because `deleteLater()` waits for the event loop and the old card would
        // otherwise still be seen next to a new one. The deletion itself must wait: "Dismiss" sits
        // in this card, and its click may be what is running now.
        _card->hide();
        _card->deleteLater();
        _card = nullptr;
        // These buttons are children of the card and go with it.
        _copyUrl = _copyCurl = _dismiss = nullptr;
        // `removeWidget()` took out only the card. The spacer below it is still there, and without
        // this loop each replaced card would leave another gap behind. Items taken from a layout
        // belong to the caller.
        while (QLayoutItem *item = _cardSlot->takeAt(0))
            delete item;
    }
    if (_created) {
        _cardSlot->addWidget(_buildCreatedCard());
        _cardSlot->addSpacing(space::l);
    }
}

// The card with the new webhook's URL, "Copy URL", "Copy curl example" and "Dismiss".
QWidget *IntegrationsSheet::_buildCreatedCard()
{
    // Reads `_created` without a check, so it may be called only while a webhook is held.
    auto *card = new WebhookBox(
        [](const AppTheme &theme) { return withAlphaFactor(theme.colorScheme.primaryContainer, 0.35); },
        [](const AppTheme &theme) { return withAlphaFactor(theme.colorScheme.primary, 0.4); }, this);
    card->setObjectName(QStringLiteral("newWebhookCard"));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(insets::all(space::m));
    cardColumn->setSpacing(space::s);
    auto *top = new QHBoxLayout;
    auto *ready = new TextLabel(TextRole::bodySmall,
                                QStringLiteral("\"") + _created->name
                                    + QStringLiteral("\" is ready. Copy the URL now: it is not shown again."),
                                card);
    ready->setWeight(600);
    ready->setWordWrap(true);
    top->addWidget(ready, 1);
    auto *dismiss = new IconButton(QStringLiteral("close"), QStringLiteral("Dismiss"), IconButtonSize::small, card);
    // Clears the URL from the sheet only. No store call is made, so the webhook itself stays in
    // the list and can still be revoked there.
    connect(dismiss, &QToolButton::clicked, this, [this] {
        _forgetCreated();
        _render();
    });
    _dismiss = dismiss;
    top->addWidget(dismiss, 0, Qt::AlignTop);
    cardColumn->addLayout(top);
    auto *url = monospaceText(_created->url, card);
    url->setObjectName(QStringLiteral("webhookUrl"));
    cardColumn->addWidget(url);
    auto *buttons = new WrapLayout;
    buttons->setSpacing(space::s);
    auto *copyUrl = new TextButton(QStringLiteral("Copy URL"), ButtonVariant::tonal, card);
    copyUrl->setObjectName(QStringLiteral("copyUrl"));
    copyUrl->setIcon(glyphIcon(QStringLiteral("copy")));
    copyUrl->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    auto *copyCurl = new TextButton(QStringLiteral("Copy curl example"), ButtonVariant::outlined, card);
    copyCurl->setObjectName(QStringLiteral("copyCurl"));
    copyCurl->setIcon(glyphIcon(QStringLiteral("copy")));
    copyCurl->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    // The handler captures the sheet rather than the URL and reads `_created` at the click, so it
    // adds no further copy of the address and copies nothing once the webhook is forgotten. The
    // clipboard is set first; only the message needs the opening screen.
    connect(copyUrl, &QPushButton::clicked, this, [this] {
        if (!_created)
            return;
        QGuiApplication::clipboard()->setText(_created->url);
        if (_context)
            showSnackBar(_context, QStringLiteral("Webhook URL copied"));
    });
    connect(copyCurl, &QPushButton::clicked, this, [this] {
        if (!_created)
            return;
        QGuiApplication::clipboard()->setText(_created->curlExample());
        if (_context)
            showSnackBar(_context, QStringLiteral("curl example copied"));
    });
    buttons->addWidget(copyUrl);
    buttons->addWidget(copyCurl);
    cardColumn->addLayout(buttons);
    _copyUrl = copyUrl;
    _copyCurl = copyCurl;
    _card = card;
    return card;
}

// The list's place: a loader, a notice (with "Retry" after a failed load) or a tile for each
// webhook.
void IntegrationsSheet::_renderBody(bool canManage)
{
    // Deleting a layout item does not delete its widget, so both are released. The widgets wait
    // for the event loop because "Retry" lives here: its click starts `load()`, which renders
    // while that click is still being delivered.
    while (QLayoutItem *item = _body->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // These point at widgets that have just been dropped, so they are reset before the new content
    // is chosen.
    _tiles.clear();
    _notice = nullptr;
    _retry = nullptr;
    const std::optional<ConversationWebhooksListing> &result = listing();
    // The order decides what wins: loading hides an earlier failure, and a failure hides an
    // earlier listing. A listing is looked at only when neither applies.
    if (loading()) {
        auto *box = new QWidget;
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(insets::symmetric(space::none, space::xl));
        row->addWidget(new Loader(20, box), 0, Qt::AlignCenter);
        _body->addWidget(box);
    } else if (failed()) {
        auto *retry = new TextButton(QStringLiteral("Retry"), ButtonVariant::text);
        retry->setObjectName(QStringLiteral("retryWebhooks"));
        connect(retry, &QPushButton::clicked, this, [this] { async::spawn(load(), "IntegrationsSheet.retry"); });
        _retry = retry;
        _addNotice(QStringLiteral("Could not load the webhooks."), retry);
    } else if (!result || result->webhooks.isEmpty()) {
        // Also reached when there is no listing at all; `canManage` is then false and the second
        // text shows.
        _addNotice(canManage ? QStringLiteral("No webhooks yet. Create one to get a URL you can post to.")
                             : QStringLiteral("No webhooks yet. The channel's creator or a workspace admin can add one."),
                   nullptr);
    } else {
        const ScreenContext screen = ScreenContext::of(_context);
        const std::optional<Workspace> workspace = screen.activeWorkspace();
        // The workspace and the auth store are held in locals for the whole loop, because the name
        // lookup gets only raw pointers to them. Without an active workspace it gets null. Names
        // are looked up again on each render.
        const std::shared_ptr<AuthStore> auth = screen.authStore();
        for (const ConversationWebhook &webhook : result->webhooks) {
            const QString creator = resolveDisplayName(webhook.createdBy, workspace ? &*workspace : nullptr, auth.get());
            ListRow *tile = _buildWebhookTile(webhook, creator, canManage);
            _tiles.push_back(tile);
            _body->addWidget(tile);
        }
    }
}

// A line of text in the list's place, with an optional action beside it.
void IntegrationsSheet::_addNotice(const QString &text, QAbstractButton *action)
{
    // The action comes without a parent and is handed to the box through the layout, so the next
    // render removes it together with the notice.
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(insets::symmetric(space::none, space::s));
    _notice = new TextLabel(TextRole::bodySmall, text, box);
    _notice->setObjectName(QStringLiteral("webhookNotice"));
    _notice->setWordWrap(true);
    _notice->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    row->addWidget(_notice, 1);
    if (action)
        row->addWidget(action);
    _body->addWidget(box);
}

// A webhook's tile: its name, who made it and when, and "Revoke" for those who may manage.
ListRow *IntegrationsSheet::_buildWebhookTile(const ConversationWebhook &webhook, const QString &creator, bool canManage)
{
    // Stays null for those who may not manage, which gives a row with no trailing button.
    QWidget *revoke = nullptr;
    if (canManage) {
        auto *button = new IconButton(QStringLiteral("trash"), QStringLiteral("Revoke"), IconButtonSize::small);
        button->setTone(ButtonTone::error);
        // Fixed when the tile is built, so a change of the busy state reaches the button only
        // through another render.
        button->setEnabled(!busy());
        // The webhook is captured by value because the store may replace its listing while this
        // tile is still on screen. `this->` is needed since the local variable `revoke` hides the
        // method.
        connect(button, &QToolButton::clicked, this,
                [this, webhook] { async::spawn(this->revoke(webhook), "IntegrationsSheet.revoke"); });
        revoke = button;
    }
    ListRow::Options options;
    options.titleRole = TextRole::bodyMedium;
    options.subtitleLines = 2;
    options.minimumHeight = 48;
    // The row itself does not react to clicks; revoking goes through the trailing button alone.
    options.tappable = false;
    auto *icon = new VGlyph(QStringLiteral("link"), 18, std::nullopt, true);
    auto *tile = new ListRow(icon, webhook.name, webhookSubtitle(webhook, creator), revoke, options);
    tile->subtitleLabel()->setRole(TextRole::labelSmall);
    tile->setObjectName(QStringLiteral("webhook:") + webhook.id);
    return tile;
}

// Empty while the loader or the tiles are showing.
QString IntegrationsSheet::noticeText() const
{
    return _notice ? _notice->text() : QString();
}

// The pointers hold only until the next render, which drops all tiles and builds new ones.
std::vector<ListRow *> IntegrationsSheet::tiles() const
{
    return _tiles;
}

// Null for a row outside the list and for a tile without a trailing button, as `qobject_cast`
// passes null through.
QAbstractButton *IntegrationsSheet::revokeButton(int row) const
{
    return row >= 0 && row < int(_tiles.size()) ? qobject_cast<QAbstractButton *>(_tiles[std::size_t(row)]->trailing())
                                                : nullptr;
}

// Asks whether the help would show within the sheet, so the answer is right even before the sheet
// itself is on screen, when `isVisible()` would be false.
QString IntegrationsSheet::howToPostText() const
{
    return _howTo->isVisibleTo(this) ? _howToText->text() : QString();
}

// Hands back neither the list nor a failure: the second render reads both from the store.
QCoro::Task<> IntegrationsSheet::load()
{
    // Loads may overlap (one after a creation or a revocation while another still waits):
    // the store keeps only the newest one's answer, whichever arrives last.
    const QPointer<IntegrationsSheet> self(this);
    // A local shared pointer keeps the store alive over the await, even if the sheet is destroyed
    // meanwhile.
    const std::shared_ptr<IntegrationsStore> store = _store;
    // The call is started before the render and awaited after it. A QCoro task runs at once up to
    // its first suspension, so the render sees the flags the store has set by then; awaiting
    // directly would leave the old state on screen until the answer came.
    QCoro::Task<> loadingList = store->load();
    _render();
    co_await std::move(loadingList);
    if (self)
        _render();
}

QCoro::Task<> IntegrationsSheet::create()
{
    // Leaves before the dialog opens, so no second name is asked for while another change is under
    // way.
    if (busy())
        co_return;
    const QPointer<IntegrationsSheet> self(this);
    const QPointer<QWidget> context = _context;
    if (!context)
        co_return;
    auto *dialog = new NewWebhookDialog;
    ModalOverlay *overlay =
        ModalOverlay::show(context, dialog,
                           ModalOptions{.kind = ModalKind::dialog,
                                        .accessibleName = QStringLiteral("New incoming webhook"),
                                        .initialFocus = dialog->nameField()});
    overlay->setDefaultButton(dialog->createButton());
    const std::any answer = co_await overlay->result();
    // The pointer form of `any_cast` gives null instead of throwing when the dialog closed without
    // a string. "Cancel", a blank name and a name of spaces thus all end in an empty `name` and
    // create nothing.
    const auto *typed = std::any_cast<QString>(&answer);
    const QString name = typed ? typed->trimmed() : QString();
    if (name.isEmpty() || !self)
        co_return;
    const std::shared_ptr<IntegrationsStore> store = _store;
    auto creating = store->createWebhook(name);
    _render();
    StoreOutcome<CreatedConversationWebhook> outcome = co_await std::move(creating);
    // The outcome belongs to this coroutine and never reached `_created`, so the destructor could
    // not clear its URL; that is done here.
    if (!self) {
        if (outcome.value)
            outcome.value->url.fill(QLatin1Char(' '));
        co_return;
    }
    if (!outcome.value) {
        QString message = QStringLiteral("Could not create the webhook");
        // Rethrowing is the way to learn the type of the stored exception. A VeltranaException
        // with a text such as "Limit reached" shows that text; an empty message or another type
        // keeps the general sentence. An outcome without a value must carry a failure, since
        // `std::rethrow_exception` may not be given null.
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const VeltranaException &failure) {
            if (!failure.message().empty())
                message = QString::fromStdString(failure.message());
        } catch (...) {
        }
        if (context)
            showSnackBar(context, message);
        // Needed after a failure too, to bring the buttons back from their busy state.
        _render();
        co_return;
    }
    // An earlier webhook may still be on its card, and its URL is cleared before the new one takes
    // its place. The render then shows the new card before the list is loaded again, so the URL
    // does not wait for that answer or depend on its success.
    _forgetCreated();
    _created = std::move(outcome.value);
    _render();
    co_await load();
}

// Takes the webhook by value so that the coroutine owns it across its awaits; the tile whose
// button started it may be gone after the next render.
QCoro::Task<> IntegrationsSheet::revoke(ConversationWebhook webhook)
{
    if (busy())
        co_return;
    const QPointer<IntegrationsSheet> self(this);
    const QPointer<QWidget> context = _context;
    if (!context)
        co_return;
    ConfirmDialogOptions options{
        .title = QStringLiteral("Revoke \"") + webhook.name + QStringLiteral("\"?"),
        .message = QStringLiteral("Anything still posting to this URL will start getting errors. Messages it already "
                                  "posted stay in the conversation."),
        .confirmLabel = QStringLiteral("Revoke"),
        .destructive = false,
        .cancelLabel = QStringLiteral("Keep"),
    };
    auto asking = showConfirmDialog(context, std::move(options));
    const bool confirmed = co_await std::move(asking);
    // Declining, or closing the sheet while the question is open, ends here without a store call.
    if (!confirmed || !self)
        co_return;
    const std::shared_ptr<IntegrationsStore> store = _store;
    const QString webhookId = webhook.id;
    auto revoking = store->revokeWebhook(webhookId);
    _render();
    const bool revoked = co_await std::move(revoking);
    if (!self)
        co_return;
    if (!revoked && context)
        showSnackBar(context, QStringLiteral("Could not revoke the webhook"));
    // The card goes only if it shows the webhook just revoked: with A on the card, revoking B
    // leaves it and revoking A removes it. This comes before the render, so card and list change
    // together.
    if (revoked && _created && _created->id == webhookId)
        _forgetCreated();
    _render();
    if (revoked)
        co_await load();
}

// --- the name dialog -------------------------------------------------------------------------------

NewWebhookDialog::NewWebhookDialog(QWidget *parent) : QWidget(parent)
{
    // Closes with the trimmed name from "Create" or Enter, and with no value from "Cancel". An
    // empty name is not held back here; `create()` ignores it.
    setObjectName(QStringLiteral("NewWebhookDialog"));
    auto *form = new QWidget;
    QVBoxLayout *fields = dialogFormColumn(form);
    _name = addDialogLineField(fields, QStringLiteral("Name"), QStringLiteral("webhookName"));
    _name->setPlaceholderText(QStringLiteral("e.g. GitHub Actions, Sentry, Deploys"));
    _name->setMaxLength(kMaxName);
    auto *helpRow = new QHBoxLayout;
    auto *help = new TextLabel(TextRole::bodySmall,
                               QStringLiteral("Posts appear under this name unless they set their own author."), form);
    help->setWordWrap(true);
    help->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    helpRow->addWidget(help, 1);
    // The starting text, since `textChanged` has not fired for the still empty field. Later counts
    // use `kMaxName`, so the 60 written here has to agree with it.
    _counter = new TextLabel(TextRole::bodySmall, QStringLiteral("0/60"), form);
    _counter->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    helpRow->addWidget(_counter, 0, Qt::AlignTop);
    fields->addLayout(helpRow);
    connect(_name, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The size counts UTF-16 units, so a character outside the basic plane, such as most
        // emoji, adds two.
        _counter->setText(QString::number(text.size()) + QStringLiteral("/") + QString::number(kMaxName));
        // Each word starts with a capital, as typed.
        QString capitalised = text;
        // Only a space starts a new word: "git hub-ci" becomes "Git Hub-ci". Each character is
        // replaced by exactly one, so the length and the caret's index stay valid.
        for (qsizetype i = 0; i < capitalised.size(); ++i)
            if ((i == 0 || capitalised[i - 1].isSpace()) && capitalised[i].isLower())
                capitalised[i] = capitalised[i].toUpper();
        // `setText()` fires `textChanged` again, and this handler runs nested. That pass finds
        // nothing left to change and stops here; without the comparison it would call itself
        // endlessly.
        if (capitalised != text) {
            // `setText()` moves the caret to the end, so its place is saved and put back;
            // otherwise typing in the middle of a name would jump.
            const int caret = _name->cursorPosition();
            _name->setText(capitalised);
            _name->setCursorPosition(caret);
        }
    });

    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("New incoming webhook")),
                                      form, this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _create = content->addAction(QStringLiteral("Create"), ButtonVariant::filled);
    _create->setObjectName(QStringLiteral("createWebhook"));
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_create, &QPushButton::clicked, this, [this] { closeModal(this, _name->text().trimmed()); });
    connect(_name, &QLineEdit::returnPressed, this, [this] { closeModal(this, _name->text().trimmed()); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

// Returns null without building a sheet when there is no screen to show it over, so callers have
// to allow for null.
ModalOverlay *showIntegrationsSheet(QWidget *context, const Conversation &conversation)
{
    if (!context)
        return nullptr;
    auto *sheet = new IntegrationsSheet(context, conversation);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Incoming webhooks"),
                                           .initialFocus = nullptr});
}

} // namespace veltrana
