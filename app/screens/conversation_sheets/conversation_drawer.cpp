/*
 * Builds the side menu of a conversation once, then refreshes its texts and badges from the
 * MessagesStore in _render. The constructor creates the header and five rows through _addEntry,
 * which records them in _entries; _render walks that list and tells the rows apart by object name,
 * while entry, entryLabels and badgeOf look at the visible text. showConversationDrawer is the way
 * in: it starts the asset listening, then puts a new drawer into a modal overlay. A click on a row
 * closes that overlay first and then opens the sheet over the screen that opened the drawer.
 */
#include "app/screens/conversation_sheets/conversation_drawer.h"

#include "app/data/models/message_names.h"
#include "app/screens/conversation/conversation_hooks.h"
#include "app/screens/conversation_sheets/bookmarks_sheet.h"
#include "app/screens/conversation_sheets/conversation_details_sheet.h"
#include "app/screens/conversation_sheets/files_and_links_sheet.h"
#include "app/screens/conversation_sheets/pinned_messages_sheet.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/badge.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace veltrana {

namespace {

using SheetOpener = std::function<void(QWidget *context, const std::shared_ptr<MessagesStore> &)>;

// The direct message test comes first, so a direct message marked private still gets "at" and not
// "lock". With no conversation the result is "channel", the same glyph the constructor starts
// with.
QString drawerGlyphFor(const std::optional<Conversation> &conversation)
{
    if (conversation && conversation->type == ConversationType::directMessage)
        return QStringLiteral("at");
    if (conversation && conversation->isPrivate)
        return QStringLiteral("lock");
    return QStringLiteral("channel");
}

} // namespace

ConversationDrawer::ConversationDrawer(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("ConversationDrawer"));
    // As high as its entries, at the top of the full-height drawer.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::none, space::none, space::s);
    column->setSpacing(space::none);

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(space::l, space::l, space::l, space::m);
    headerColumn->setSpacing(captionGap);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(space::s);
    _glyph = new VGlyph(QStringLiteral("channel"), 18, std::nullopt, true, header);
    _glyph->setColorRole([](const AppTheme &theme) { return theme.colorScheme.primary; });
    titleRow->addWidget(_glyph, 0, Qt::AlignTop);
    _title = new TextLabel(TextRole::titleSmall, QStringLiteral("…"), header);
    _title->setObjectName(QStringLiteral("drawerTitle"));
    _title->setWeight(700);
    _title->setWordWrap(true);
    titleRow->addWidget(_title, 1);
    headerColumn->addLayout(titleRow);
    _topic = new TextLabel(TextRole::bodySmall, QString(), header);
    _topic->setObjectName(QStringLiteral("drawerTopic"));
    _topic->setWordWrap(true);
    _topic->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    headerColumn->addWidget(_topic);
    column->addWidget(header);
    column->addWidget(new Divider(this));
    column->addSpacing(space::xs);

    column->addWidget(_addEntry(QStringLiteral("folder"), QStringLiteral("Files & links"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showFilesAndLinksSheet(where, s); }));
    column->addWidget(_addEntry(QStringLiteral("pin"), QStringLiteral("Pinned messages"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showPinnedMessagesSheet(where, s); }));
    column->addWidget(_addEntry(QStringLiteral("bookmark"), QStringLiteral("Bookmarks"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showBookmarksSheet(where, s); }));
    column->addWidget(_addEntry(QStringLiteral("info"), QStringLiteral("Conversation details"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showConversationDetailsSheet(where, s); }));
    column->addSpacing(space::xs);
    column->addWidget(new Divider(this, space::l));
    column->addSpacing(space::xs);
    // Members has no sheet of its own: it opens the same details sheet as the entry above the
    // divider.
    column->addWidget(_addEntry(QStringLiteral("people"), QStringLiteral("Members"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showConversationDetailsSheet(where, s); }));

    // Bound last, because _render uses _glyph, _title, _topic and the rows in _entries, and these
    // are not set before the lines above have run.
    rx::bindRender(this, "ConversationDrawer", [this] { _render(); });
}

// The call order is also the order of entryLabels. The row has no parent here; the caller adds it
// to the drawer's layout, which makes the drawer its parent. _entries holds plain pointers and
// owns nothing.
ListRow *ConversationDrawer::_addEntry(const QString &glyph, const QString &label, SheetOpener open)
{
    auto *icon = new VGlyph(glyph, 20, std::nullopt, true);
    icon->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    ListRow::Options options;
    options.titleRole = TextRole::bodyMedium;
    options.horizontalPadding = 16;
    options.gap = 12;
    options.minimumHeight = 40;
    auto *row = new ListRow(icon, label, QString(), nullptr, options);
    // The object name is the row's fixed key for _render, since the visible text of the details
    // row can change. A label changed in the constructor must change in _render too, or the row
    // gets no badge.
    row->setObjectName(label);
    connect(row, &QAbstractButton::clicked, this, [this, open] {
        // Copied to locals so that nothing after closeModal reads the drawer's members. The
        // shared_ptr keeps the store alive for the sheet; the QPointer is null once the opening
        // screen is gone, and then no sheet opens.
        const QPointer<QWidget> context = _context;
        const std::shared_ptr<MessagesStore> store = _store;
        closeModal(this);
        if (context)
            open(context, store);
    });
    _entries.push_back(row);
    return row;
}

void ConversationDrawer::_render()
{
    const std::optional<Conversation> conversation = _store->conversation.get();
    const QString viewer = ScreenContext::of(_context).viewerId();
    _glyph->setName(drawerGlyphFor(conversation));
    _title->setText(conversation
                        ? conversationTitleFor(*conversation, viewer, ScreenContext::of(_context).activeWorkspace())
                        : QStringLiteral("…"));
    const QString topic = conversation ? conversation->topic.value_or(QString()) : QString();
    _topic->setText(topic);
    _topic->setVisible(!topic.isEmpty());

    // A null result stands for no badge. With count 0 the flag decides: badge(0, false) is null
    // and badge(0, true) shows "0", while badge(3, false) shows "3".
    const auto badge = [](qsizetype count, bool always) -> QWidget * {
        return count > 0 || always ? new Badge(QString::number(count), BadgeTone::quiet) : nullptr;
    };
    const qsizetype assets = qsizetype(_store->assets.items().size());
    // True also with no conversation, so the text below asks for both: a loaded channel gets
    // "Channel details", while nothing loaded or another type keeps "Conversation details".
    const bool isChannel = !conversation || conversation->type == ConversationType::channel;
    for (ListRow *row : _entries) {
        const QString label = row->objectName();
        if (label == QStringLiteral("Files & links"))
            row->setTrailing(badge(assets, false));
        else if (label == QStringLiteral("Pinned messages"))
            row->setTrailing(badge(conversation ? conversation->pinnedMessageIds.size() : 0, false));
        else if (label == QStringLiteral("Bookmarks"))
            row->setTrailing(badge(conversation ? conversation->bookmarks.size() : 0, false));
        else if (label == QStringLiteral("Members"))
            row->setTrailing(badge(conversation ? conversation->memberIds.size() : 0, true));
        else if (label == QStringLiteral("Conversation details")) {
            const QString text = isChannel && conversation ? QStringLiteral("Channel details")
                                                           : QStringLiteral("Conversation details");
            // The text is held in three places that must agree: row->text() is what entry and
            // entryLabels use, the title label is what shows, and the accessible name is what
            // screen readers announce.
            row->setText(text);
            row->titleLabel()->setText(text);
            row->setAccessibleName(text);
        }
    }
}

QString ConversationDrawer::titleText() const
{
    return _title->text();
}

// isVisible is false while the drawer itself is not on screen, so a label with text counts as
// well; the topic can be read before the drawer is shown.
QString ConversationDrawer::topicText() const
{
    return _topic->isVisible() || !_topic->text().isEmpty() ? _topic->text() : QString();
}

// Compares the text as it reads now: with a channel loaded "Channel details" is found and
// "Conversation details" gives null.
ListRow *ConversationDrawer::entry(const QString &label) const
{
    for (ListRow *row : _entries)
        if (row->text() == label)
            return row;
    return nullptr;
}

QStringList ConversationDrawer::entryLabels() const
{
    QStringList labels;
    for (ListRow *row : _entries)
        labels << row->text();
    return labels;
}

QString ConversationDrawer::badgeOf(const QString &label) const
{
    const ListRow *row = entry(label);
    const auto *badge = row ? dynamic_cast<const Badge *>(row->trailing()) : nullptr;
    return badge ? badge->text() : QString();
}

ModalOverlay *showConversationDrawer(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    // The files and links are only listened to once somebody opens the drawer (or the details).
    store->ensureAssetsListening();
    auto *drawer = new ConversationDrawer(context, store);
    // The conversation screen's end drawer: it slides in over the screen that opened it.
    return ModalOverlay::show(context, drawer,
                              ModalOptions{.kind = ModalKind::endDrawer,
                                           .accessibleName = QStringLiteral("Conversation menu"),
                                           .initialFocus = nullptr,
                                           .area = context});
}

namespace {

// The initializer runs with this file's other statics, so the hook is set without an explicit
// call. The lambda drops the overlay pointer that showConversationDrawer returns.
const bool kConversationDrawerRegistered = ConversationHooks::setDrawer(
    [](QWidget *context, const std::shared_ptr<MessagesStore> &store) { showConversationDrawer(context, store); });

} // namespace

} // namespace veltrana
