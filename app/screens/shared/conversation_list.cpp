/*
 * Turns the workspace's conversations into one flat list of keyed rows, paints them and handles
 * the pointer and keyboard on them. The model's source gathers an input from the stores,
 * buildConversationListRows() makes tiles, headers, hints, gaps, a loader and an expander from it,
 * and the delegate hands each row to ConversationTilePainter. The painter's rectangles also serve
 * the view's hit tests, so what is drawn and what can be pressed must change together. The view
 * reports choices and moves through signals and leaves acting on them to its owner. Between press
 * and release it remembers either a pressed row or a dragged favourite.
 */
#include "app/screens/shared/conversation_list.h"

#include "app/shell/helpers/readable_messages.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/theme/ink.h"

#include "app/data/models/message_names.h"
#include "app/screens/shared/conversation_sections.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/conversation_read_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/presence_store.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace veltrana {

namespace {

// This list's own rows beside its conversations, sized for it alone: the room between two
// sections, a section's header and its "Show more" row, the loader row at its end.
constexpr int kSectionGap = 18;
constexpr int kHeaderHeight = 36;
constexpr int kExpanderHeight = 36;
constexpr int kLoaderRowHeight = 52;
// A section header's action: a small icon button's box.
constexpr int kHeaderButton = iconButtonMetrics(IconButtonSize::small).box;
constexpr int kHandleSide = 18 + 12; // the drag handle's glyph and its hit area around it

// Weight 0 keeps the style's own weight, and an unset spacing keeps its own spacing. Measuring and
// painting both take their fonts from here, so a text is drawn in the size it was measured in.
QFont tileFont(const TextStyle &style, int weight = 0, std::optional<qreal> letterSpacing = {})
{
    TextStyle s = weight ? style.withWeight(weight) : style;
    if (letterSpacing)
        s.letterSpacing = letterSpacing;
    return s.font();
}

// The key has to differ from that of the other rows, since the model tells rows apart by it; hence
// a name for each gap.
ConversationListRow gapRow(const QString &key, int height)
{
    ConversationListRow row;
    row.kind = ConversationListRow::Kind::gap;
    row.key = key;
    row.gapHeight = height;
    return row;
}

ConversationListRow hintRow(ConversationSection section, const QString &text)
{
    ConversationListRow row;
    row.kind = ConversationListRow::Kind::hint;
    row.key = QStringLiteral("hint:") + QString::number(int(section));
    row.section = section;
    row.text = text;
    return row;
}

// The section is part of the key, so a conversation that moves from Channels to Unread becomes
// another row, and showing it in two sections would not give the same key twice. To find a tile
// whatever its section, use tileRowOf().
QString tileKey(ConversationSection section, const QString &id)
{
    return QStringLiteral("tile:") + QString::number(int(section)) + QLatin1Char(':') + id;
}

// What every conversation's tile row holds: its key, section, conversation, unread state and
// the time of its last message.
ConversationListRow conversationTileRow(const Conversation &conversation, ConversationSection section, bool unread)
{
    ConversationListRow row;
    row.kind = ConversationListRow::Kind::tile;
    row.key = tileKey(section, conversation.id);
    row.section = section;
    row.conversation = conversation;
    row.unread = unread;
    row.time = tileTime(conversation.lastMessageAt, appNow());
    return row;
}

// An empty text is the sign for a round icon button: actionRect() and paint() both choose the
// button's shape by it. The add actions get there through the default case.
QString headerButtonText(ConversationListRow::HeaderAction action)
{
    switch (action) {
    case ConversationListRow::HeaderAction::editFavorites:
        return QStringLiteral("Edit");
    case ConversationListRow::HeaderAction::doneFavorites:
        return QStringLiteral("Done");
    default:
        return {};
    }
}

// The count is read in the collapsed state alone; with 5 hidden channels the text is "Show all
// channels (5 more)".
QString expanderText(const ConversationListRow &row)
{
    return row.expanded ? QStringLiteral("Show fewer channels")
                        : QStringLiteral("Show all channels (") + QString::number(row.hiddenCount) +
                              QStringLiteral(" more)");
}

// The ring is drawn 1 pixel inside the shape, with a radius smaller by the same 1, so both curves
// keep one centre. A box 32 high with radius 16 gets a ring 30 high with radius 15.
void focusRing(QPainter &painter, const QRectF &rect, double radius)
{
    QPainterPath shape;
    shape.addRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    drawFocusRing(&painter, shape);
}

void paintGlyph(QPainter &painter, const QRectF &rect, const QString &name, const QColor &ink)
{
    GlyphRenderer::instance().paint(painter, rect, name, glyphColors(ink, true));
}

// Who wrote the last message, as the summary's sender id names them: a member by their current
// name, the assistant or a webhook as the backend posts them, anyone else as "Someone". The
// stored sender name is free text any participant writes, so it names only a webhook (whose
// summaries the backend alone writes); no sender id, no name.
QString summarySenderLabel(const Conversation &conversation, const MemberNameResolver &names)
{
    const QString senderId = conversation.lastMessageSenderId.value_or(QString());
    if (senderId.isEmpty())
        return {};
    // Tested before the member lookup, because such senders are not looked up as members and would
    // end as "Someone".
    if (VeltranaAiBot::isSyntheticSender(senderId))
        return VeltranaAiBot::displayNameFor(senderId, conversation.lastMessageSenderName).value_or(QString());
    // The resolver may be unset, may not know the id, or may give a blank name; all three end in
    // "Someone".
    const std::optional<QString> name = names ? names(senderId) : std::nullopt;
    return name && !name->trimmed().isEmpty() ? name->trimmed() : QStringLiteral("Someone");
}

// A tile's parts: the leading box or avatar, the drag handle's glyph or the time at the end,
// and the unread mark before the title.
RowParts tileParts(const ConversationListRow &row, const QFont &timeFont)
{
    const ConversationTileMetrics m = conversationTileMetrics();
    RowParts parts = RowParts::of(row.subtitle.isEmpty() ? rowStyle::conversationOneLine : rowStyle::conversation);
    // The handle takes the place of the time, so a favourite being edited shows no time. A row
    // with neither has no trailing part.
    if (row.dragHandle)
        parts.trailing = QSize(kHandleSide, kHandleSide);
    else if (!row.time.isEmpty())
        parts.trailing = QSize(QFontMetrics(timeFont).horizontalAdvance(row.time), QFontMetrics(timeFont).height());
    // The mark has a slot of its own before the title, so the title has less room in an unread
    // tile.
    if (row.unread)
        parts.titleLeading = QSize(m.unreadDotSize, m.unreadDotSize);
    return parts;
}

} // namespace

ConversationTileMetrics conversationTileMetrics()
{
    return {};
}

ConversationListRow conversationHeaderRow(ConversationSection section, const QString &title,
                                          ConversationListRow::HeaderAction action)
{
    ConversationListRow row;
    row.kind = ConversationListRow::Kind::header;
    // The key holds the section alone, so there can be one header for each section.
    row.key = QStringLiteral("header:") + QString::number(int(section));
    row.section = section;
    row.text = title;
    row.action = action;
    return row;
}

ConversationListRow channelTileRow(const Conversation &conversation, ConversationSection section, bool unread,
                                   const MemberNameResolver &names, const TaskTitleResolver &titles)
{
    ConversationListRow row = conversationTileRow(conversation, section, unread);
    const QString name = conversation.name.value_or(QString());
    row.title = name.isEmpty() ? QStringLiteral("channel") : name;
    // A sender label and a preview join as "Anna: hello", and without a label the preview stands
    // alone. A channel with no preview shows its topic, and with no topic either the subtitle is
    // empty, which makes tileParts() choose the one-line style.
    if (conversation.lastMessagePreview && !conversation.lastMessagePreview->isEmpty()) {
        const QString sender = summarySenderLabel(conversation, names);
        const QString preview = messageLine(*conversation.lastMessagePreview, names, titles);
        row.subtitle = sender.isEmpty() ? preview : sender + QStringLiteral(": ") + preview;
    } else {
        row.subtitle = conversation.topic.value_or(QString());
    }
    return row;
}

ConversationListRow directMessageTileRow(const Conversation &conversation, ConversationSection section,
                                         const QString &myUid,
                                         const records::OrderedMap<QString, WorkspaceMember> &members,
                                         std::optional<PresenceType> presence, bool unread,
                                         const MemberNameResolver &names, const TaskTitleResolver &titles)
{
    ConversationListRow row = conversationTileRow(conversation, section, unread);
    row.title = conversationTitleFor(conversation, myUid, members);
    row.subtitle = messageLine(conversation.lastMessagePreview.value_or(QString()), names, titles);
    // More than two members make a group, which is painted with a shared glyph and so gets no
    // photo and no presence. presenceFor() below uses the same limit.
    row.group = conversation.memberIds.size() > 2;
    row.initial = initialOf(row.title);
    if (!row.group) {
        row.presence = presence;
        // The partner is the first member who is not the viewer. In a conversation with oneself
        // the loop finds nobody, and the viewer's own photo is used.
        QString partner = myUid;
        for (const QString &id : conversation.memberIds)
            if (id != myUid) {
                partner = id;
                break;
            }
        if (const WorkspaceMember *member = members.find(partner))
            row.photoUrl = member->photoUrl;
    }
    return row;
}

std::vector<ConversationListRow> buildConversationListRows(const ConversationListInput &input)
{
    using Action = ConversationListRow::HeaderAction;
    // Decides the section, not the mark. The conversation in keptInUnread counts as unread here
    // after it has been read, so its tile does not jump away the moment it is opened.
    const auto inUnreadSection = [&input](const Conversation &conversation) {
        return (input.isUnread && input.isUnread(conversation)) || conversation.id == input.keptInUnread;
    };
    const ConversationSections sections =
        buildConversationSections(input.channels, input.directMessages, input.favorites, inUnreadSection);
    // Picks the partner the way directMessageTileRow() does, so photo and presence belong to the
    // same person.
    auto partnerOf = [&](const Conversation &conversation) {
        for (const QString &id : conversation.memberIds)
            if (id != input.myUid)
                return id;
        return input.myUid;
    };
    auto presenceFor = [&](const Conversation &conversation) -> std::optional<PresenceType> {
        if (conversation.memberIds.size() > 2)
            return std::nullopt;
        // With no lookup or no answer a two-person conversation counts as offline. Null is kept
        // for groups, which have no presence at all.
        const auto presence = input.presenceOf ? input.presenceOf(partnerOf(conversation)) : std::nullopt;
        return presence.value_or(PresenceType::offline);
    };
    const MemberNameResolver names = memberNamesOf(input.members);
    // Channels take the first path and ignore withPresence; the names resolver is made once above
    // and shared by all tiles.
    auto tileOf = [&](const Conversation &conversation, ConversationSection section, bool unread, bool withPresence) {
        if (conversation.type == ConversationType::channel)
            return channelTileRow(conversation, section, unread, names, input.taskTitleOf);
        return directMessageTileRow(conversation, section, input.myUid, input.members,
                                    withPresence ? presenceFor(conversation) : std::nullopt, unread, names,
                                    input.taskTitleOf);
    };

    std::vector<ConversationListRow> rows;
    // The list's top and bottom padding are rows too, so row 0 is never a tile and numbers of rows
    // are not numbers of conversations.
    rows.push_back(gapRow(QStringLiteral("pad:top"), paintedListPadding.top()));
    if (!sections.unread.empty()) {
        rows.push_back(conversationHeaderRow(ConversationSection::unread, QStringLiteral("Unread"), Action::none));
        // The mark is asked for again from isUnread alone, so a conversation kept here after
        // reading stays in this section but loses its dot and its heavy title.
        for (const Conversation &conversation : sections.unread)
            rows.push_back(tileOf(conversation, ConversationSection::unread,
                                  input.isUnread && input.isUnread(conversation), true));
        rows.push_back(gapRow(QStringLiteral("gap:unread"), kSectionGap));
    }
    if (!sections.favorites.empty()) {
        // A single favourite cannot be reordered, so its header has no button. From two on it
        // offers Edit, or Done while editing.
        const Action action = sections.favorites.size() < 2 ? Action::none
                              : input.editingFavorites      ? Action::doneFavorites
                                                            : Action::editFavorites;
        rows.push_back(conversationHeaderRow(ConversationSection::favorites, QStringLiteral("Favorites"), action));
        for (const Conversation &conversation : sections.favorites) {
            // Favourites are built without an unread mark and without presence. The null presence
            // makes paint() leave out the dot on the avatar.
            ConversationListRow row = tileOf(conversation, ConversationSection::favorites, false, false);
            row.dragHandle = input.editingFavorites;
            rows.push_back(std::move(row));
        }
        rows.push_back(gapRow(QStringLiteral("gap:favorites"), kSectionGap));
    }
    // Pushed even when the section is empty, unlike Unread and Favorites, because its button is
    // how a first channel gets added.
    rows.push_back(
        conversationHeaderRow(ConversationSection::channels, QStringLiteral("Channels"), Action::addChannel));
    // The loader shows only while there is neither a channel nor a favourite to look at; a later
    // load with tiles on show does not bring it back.
    if (input.loading && sections.channels.empty() && sections.favorites.empty()) {
        ConversationListRow loader;
        loader.kind = ConversationListRow::Kind::loader;
        // ConversationListView::_placeLoader() finds the row by this exact key, so the two strings
        // must stay equal.
        loader.key = QStringLiteral("loader:channels");
        rows.push_back(loader);
    } else if (input.channels.empty() && std::none_of(input.favorites.begin(), input.favorites.end(),
                                                      [](const Conversation &conversation) {
                                                          return conversation.type == ConversationType::channel;
                                                      })) {
        // Only a workspace without any channel: one that is unread shows in its own section.
        rows.push_back(hintRow(ConversationSection::channels,
                               QStringLiteral("No channels yet. Create one to get the team talking.")));
    }
    const std::vector<Conversation> visible = visibleChannels(sections.channels, input.showAllChannels);
    for (const Conversation &conversation : visible)
        rows.push_back(tileOf(conversation, ConversationSection::channels, false, true));
    // Up to 3 channels need no expander. Beyond that the row stays in both states, since it is
    // also the way to fold the list again.
    if (sections.channels.size() > 3) {
        ConversationListRow expander;
        expander.kind = ConversationListRow::Kind::expander;
        expander.key = QStringLiteral("expander:channels");
        expander.expanded = input.showAllChannels;
        // Taken from what visibleChannels() left out: of 8 channels with 3 visible, 5 are hidden.
        expander.hiddenCount = int(sections.channels.size() - visible.size());
        rows.push_back(expander);
    }
    rows.push_back(gapRow(QStringLiteral("gap:channels"), kSectionGap));
    rows.push_back(
        conversationHeaderRow(ConversationSection::directMessages, QStringLiteral("Direct messages"),
                              Action::addDirectMessage));
    // The same rule as for channels, except that there is no loader here, so the hint may show
    // while the conversations still load.
    if (input.directMessages.empty() && std::none_of(input.favorites.begin(), input.favorites.end(),
                                                     [](const Conversation &conversation) {
                                                         return conversation.type != ConversationType::channel;
                                                     })) {
        // Only a workspace without any direct message: one that is unread shows in its own section.
        rows.push_back(hintRow(ConversationSection::directMessages, QStringLiteral("No direct messages yet.")));
    }
    for (const Conversation &conversation : sections.directMessages)
        rows.push_back(tileOf(conversation, ConversationSection::directMessages, false, true));
    rows.push_back(gapRow(QStringLiteral("pad:bottom"), paintedListPadding.bottom()));
    return rows;
}

// --- model -------------------------------------------------------------------------------

namespace {
// Declared ahead because fromStores() below calls it before its definition; both unnamed
// namespaces in this file are the same one.
ConversationListInput conversationListInputOf(QWidget *context);
} // namespace

ConversationListModel::ConversationListModel(InputSource source, QObject *parent)
    : rx::ListModel<ConversationListRow, QString>(
          "ConversationListModel",
          [this, source = std::move(source)] {
              // The source fills in the stores' data, and the two values that belong to the list's
              // own state are written over it, so a source need not set them.
              ConversationListInput input = source();
              input.showAllChannels = ConversationListState::showAllChannels.get();
              input.keptInUnread = ConversationListState::keptInUnread.get();
              return buildConversationListRows(input);
          },
          [](const ConversationListRow &row) { return row.key; },
          [](const ConversationListRow &row, int role) { return _data(row, role); },
          {{KeyRole, "key"},
           {KindRole, "kind"},
           {ConversationIdRole, "conversationId"},
           {UnreadRole, "unread"},
           {SectionRole, "section"}},
          parent)
{
}

ConversationListModel::InputSource ConversationListModel::fromStores(QWidget *widget)
{
    // The model may ask for rows after the widget is gone. The guarded pointer is then null, and
    // the source returns a default input instead of touching a deleted widget.
    return [context = QPointer<QWidget>(widget)] { return conversationListInputOf(context.data()); };
}

namespace {
ConversationListInput conversationListInputOf(QWidget *context)
{
    ConversationListInput input;
    const auto conversations = context ? ScreenContext::of(context).store<ConversationsStore>() : nullptr;
    // Without a widget or a conversations store the default input goes back as it is, and the
    // builder still makes its fixed rows from it.
    if (!conversations)
        return input;
    const auto reads = ScreenContext::of(context).store<ConversationReadStore>();
    const auto presence = ScreenContext::of(context).store<PresenceStore>();
    const auto workspaces = ScreenContext::of(context).store<WorkspaceStore>();
    input.myUid = ScreenContext::of(context).viewerId();
    input.favorites = conversations->favoriteConversations.get();
    // These two lists leave out the pinned conversations, which arrive in favorites. That is why
    // the builder looks through both before it shows a hint.
    input.channels = conversations->unpinnedChannels.get();
    input.directMessages = conversations->unpinnedDirectMessages.get();
    input.editingFavorites = conversations->editingFavorites.get();
    input.loading = conversations->loading.get();
    const QString uid = input.myUid;
    // Both lookups hold their store and the uid by value, as they are called after this function
    // has returned. With no read store nothing counts as unread.
    input.isUnread = [reads, uid](const Conversation &conversation) {
        return reads && reads->isUnread(conversation, uid);
    };
    input.presenceOf = [presence](const QString &member) -> std::optional<PresenceType> {
        // Null here becomes offline in the builder, so a missing presence store shows two-person
        // conversations as offline.
        if (!presence)
            return std::nullopt;
        return presence->presenceOf(member);
    };
    // With no active workspace the members stay empty, and names and photos fall back to what the
    // row functions do for unknown people.
    if (workspaces)
        if (const std::optional<Workspace> workspace = workspaces->activeWorkspaceLive.get())
            input.members = workspace->members;
    input.taskTitleOf = taskTitlesOf(ScreenContext::of(context).store<TaskMentionStore>());
    return input;
}
} // namespace

QVariant ConversationListModel::_data(const ConversationListRow &row, int role)
{
    switch (role) {
    case KeyRole:
        return row.key;
    case KindRole:
        return int(row.kind);
    case ConversationIdRole:
        // Rows that are not tiles give an invalid value, which tells them from a tile whose id is
        // empty.
        return row.isTile() ? QVariant(row.conversation.id) : QVariant();
    case UnreadRole:
        return row.unread;
    case SectionRole:
        return int(row.section);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (row.kind) {
        case ConversationListRow::Kind::tile: {
            // The parts join in the order they are seen, leaving out empty ones, as in "Unread:
            // design, Anna: hello, 10:24". The word at the front carries what sighted users read
            // from the dot.
            QString text = row.unread ? QStringLiteral("Unread: ") + row.title : row.title;
            if (!row.subtitle.isEmpty())
                text += QStringLiteral(", ") + row.subtitle;
            if (!row.time.isEmpty())
                text += QStringLiteral(", ") + row.time;
            return text;
        }
        case ConversationListRow::Kind::header:
        case ConversationListRow::Kind::hint:
            return row.text;
        case ConversationListRow::Kind::expander:
            return expanderText(row);
        case ConversationListRow::Kind::loader:
            return QStringLiteral("Loading");
        case ConversationListRow::Kind::gap:
            return {};
        }
        return {};
    default:
        return {};
    }
}

int ConversationListModel::rowOf(const QString &key) const
{
    // Row numbers hold only until the rows change, so code that has to follow a row across a
    // change keeps its key and looks it up here again. -1 means there is no such row.
    const auto &all = rows();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].key == key)
            return int(i);
    return -1;
}

int ConversationListModel::tileRowOf(const QString &conversationId) const
{
    const auto &all = rows();
    // Searches from the top and returns the first tile, so if a conversation had tiles in two
    // sections, the upper one would win.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].isTile() && all[i].conversation.id == conversationId)
            return int(i);
    return -1;
}

// --- painter -----------------------------------------------------------------------------

int ConversationTilePainter::heightOf(const ConversationListRow &row, int width)
{
    // Each height has to agree with what paint() draws for that kind, with the same fonts and
    // insets, or texts are cut off or leave a gap.
    switch (row.kind) {
    case ConversationListRow::Kind::gap:
        return row.gapHeight;
    case ConversationListRow::Kind::header:
        return kHeaderHeight;
    case ConversationListRow::Kind::expander:
        return kExpanderHeight;
    case ConversationListRow::Kind::loader:
        return kLoaderRowHeight;
    case ConversationListRow::Kind::hint: {
        const QFont font = tileFont(currentTheme().textTheme.bodySmall());
        // The text has the row's width less the list padding and one space::s on both sides, as in
        // paint(). The floor of 40 keeps the wrap width positive while the view is still very
        // narrow.
        const WrappedText text =
            wrapText(row.text, font, std::max(40, width - 2 * paintedListPadding.left() - 2 * space::s), 0);
        return int(std::ceil(text.height())) + 2 * space::s;
    }
    case ConversationListRow::Kind::tile: {
        const TextTheme &text = currentTheme().textTheme;
        // An unread title is heavier, and its font may have another height, so the weight is
        // chosen here exactly as in paint().
        const int title = QFontMetrics(tileFont(text.bodyLarge(), row.unread ? 800 : 600)).height();
        // One line is counted however long the text is; paint() turns line breaks into spaces to
        // match.
        const int subtitle = row.subtitle.isEmpty() ? 0 : QFontMetrics(tileFont(text.bodyMedium())).height();
        return rowHeight(tileParts(row, tileFont(text.labelSmall())), title, subtitle);
    }
    }
    // Reached only by a value outside the enum, as each kind returns above.
    return 0;
}

QRect ConversationTilePainter::actionRect(const QRect &rect, const ConversationListRow &row)
{
    // The empty rectangle contains no point, so the callers' hit tests fail by themselves for rows
    // without a button.
    if (row.kind != ConversationListRow::Kind::header || row.action == ConversationListRow::HeaderAction::none)
        return {};
    // QRect::right() is the last pixel inside, which is why 1 is added where the left edge is
    // worked out. With right at 291 and a width of 60 the button starts at 232 and covers 232 to
    // 291.
    const int right = rect.right() - paintedListPadding.left();
    const int top = rect.top() + (rect.height() - kHeaderButton) / 2;
    const QString text = headerButtonText(row.action);
    if (text.isEmpty())
        return QRect(right - kHeaderButton + 1, top, kHeaderButton, kHeaderButton);
    const QFontMetrics metrics(tileFont(currentTheme().textTheme.labelLarge()));
    // Leaves 8 pixels on both sides of the label.
    const int width = metrics.horizontalAdvance(text) + 16;
    return QRect(right - width + 1, top, width, kHeaderButton);
}

QRect ConversationTilePainter::handleRect(const QRect &rect, const ConversationListRow &row)
{
    if (!row.isTile() || !row.dragHandle)
        return {};
    const QRect inner = rect.adjusted(paintedListPadding.left(), 0, -paintedListPadding.left(), 0);
    // Lays the row out from the same parts as paint(), so the area that starts a drag is the
    // trailing box the glyph is drawn in.
    return rowFrame(tileParts(row, tileFont(currentTheme().textTheme.labelSmall())), inner).trailing;
}

QRect ConversationTilePainter::expanderRect(const QRect &rect, const ConversationListRow &row)
{
    if (row.kind != ConversationListRow::Kind::expander)
        return {};
    const QFontMetrics metrics(tileFont(currentTheme().textTheme.labelLarge()));
    // From left to right: 12 before the glyph, 16 for the glyph, 8 between, the label, 12 after
    // it. A label of 150 gives 198. In a narrow list the width is cut to the row's, and paint()
    // shortens the label.
    const int width = 12 + 16 + 8 + metrics.horizontalAdvance(expanderText(row)) + 12;
    const int side = paintedListPadding.left();
    return QRect(rect.left() + side, rect.top() + 2, std::min(width, rect.width() - 2 * side), rect.height() - 4);
}

void ConversationTilePainter::paint(QPainter &painter, const QRect &rect, const ConversationListRow &row,
                                    const State &state)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    const TextTheme &text = theme.textTheme;
    // Pen, brush, font and render hint are changed below, and the painter is shared with the rows
    // that follow, so its state is put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect inner = rect.adjusted(paintedListPadding.left(), 0, -paintedListPadding.left(), 0);

    const InkState ink = inkState(state.hovered, state.pressed);
    auto paintHoverBox = [&](const QRectF &box, double radius) {
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        paintInk(painter, path, scheme.onSurface, ink);
    };

    switch (row.kind) {
    // The loader is a real widget which the view lays over its row, so its row stays as empty as a
    // gap.
    case ConversationListRow::Kind::gap:
    case ConversationListRow::Kind::loader:
        break;
    case ConversationListRow::Kind::header: {
        const QRect button = actionRect(rect, row);
        // The title starts 8 inside and ends 4 before the button. With inner.left() at 8 and the
        // button at 200, it starts at 16 and is 180 wide, so it ends at 196.
        const QRect titleRect(inner.left() + 8, inner.top(), (button.isEmpty() ? inner.right() : button.left()) -
                                                                 inner.left() - 12,
                              inner.height());
        const QFont font = tileFont(text.labelSmall(), 0, 0.8);
        painter.setFont(font);
        painter.setPen(scheme.onSurfaceVariant);
        // Shortened with the same spaced font and after the change to upper case, since both make
        // the text wider.
        painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                         elidedLine(row.text.toUpper(), font, titleRect.width()));
        if (!button.isEmpty()) {
            const QString label = headerButtonText(row.action);
            if (label.isEmpty()) {
                QPainterPath circle;
                circle.addEllipse(QRectF(button));
                paintInk(painter, circle, scheme.onSurfaceVariant, ink);
                paintGlyph(painter, QRectF(button.center().x() - 9.5, button.center().y() - 9.5, 20, 20),
                           QStringLiteral("add"), scheme.onSurfaceVariant);
            } else {
                paintHoverBox(QRectF(button), button.height() / 2.0);
                painter.setFont(tileFont(text.labelLarge()));
                painter.setPen(scheme.primary);
                painter.drawText(button, Qt::AlignCenter, label);
            }
            if (state.focused)
                focusRing(painter, QRectF(button), button.height() / 2.0);
        }
        break;
    }
    case ConversationListRow::Kind::hint: {
        const QFont font = tileFont(text.bodySmall());
        // Has to wrap at the width that heightOf() used, as the row's height was set from that
        // number of lines.
        const WrappedText wrapped = wrapText(row.text, font, inner.width() - 2 * space::s, 0);
        painter.setPen(scheme.onSurfaceVariant);
        paintWrappedText(painter, wrapped, QPointF(inner.left() + space::s, inner.top() + space::s));
        break;
    }
    case ConversationListRow::Kind::expander: {
        const QRect button = expanderRect(rect, row);
        paintHoverBox(QRectF(button), button.height() / 2.0);
        const double glyphTop = button.center().y() - 7.5;
        paintGlyph(painter, QRectF(button.left() + 12, glyphTop, 16, 16),
                   row.expanded ? QStringLiteral("chevronUpDown") : QStringLiteral("more"), scheme.primary);
        const QFont font = tileFont(text.labelLarge());
        painter.setFont(font);
        painter.setPen(scheme.primary);
        // Takes off what expanderRect() added around the label and gives 2 back, so rounding does
        // not shorten a label that fits. A button of 198 leaves 152 for a label measured at 150.
        const QRect label(button.left() + 12 + 16 + 8, button.top(), button.width() - (12 + 16 + 8) - 12 + 2,
                          button.height());
        painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, elidedLine(expanderText(row), font, label.width()));
        if (state.focused)
            focusRing(painter, QRectF(button), button.height() / 2.0);
        break;
    }
    case ConversationListRow::Kind::tile: {
        const ConversationTileMetrics m = conversationTileMetrics();
        const QRectF box(inner);
        QPainterPath shape;
        shape.addRoundedRect(box, m.cornerRadius, m.cornerRadius);
        // The layers go from back to front: selection, hover or press ink, focus ring, and then
        // the contents, so the texts and glyphs stay on top.
        if (state.selected)
            painter.fillPath(shape, withAlphaFactor(scheme.secondaryContainer, m.selectedAlpha));
        paintInk(painter, shape, scheme.onSurface, ink);
        if (state.focused)
            focusRing(painter, box, m.cornerRadius);

        const QFont titleFont = tileFont(text.bodyLarge(), row.unread ? 800 : 600);
        const QFont subtitleFont = tileFont(text.bodyMedium());
        const QFont timeFont = tileFont(text.labelSmall());
        QString subtitle = row.subtitle;
        // A message may hold line breaks, but the row's height has room for one line of subtitle.
        subtitle.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const PaintedRow tile =
            layOutPaintedRow(tileParts(row, timeFont), inner, row.title, titleFont, 1, subtitle, subtitleFont);

        // Leading box.
        const QRectF lead(tile.frame.leading);
        // Three looks share the leading box: a rounded square for a channel, with a lock and other
        // colours when it is private, a circle with a glyph for a group, and an avatar for one
        // person.
        if (row.conversation.type == ConversationType::channel) {
            const bool locked = row.conversation.isPrivate;
            QPainterPath square;
            square.addRoundedRect(lead, corner::s, corner::s);
            painter.fillPath(square, locked ? scheme.tertiaryContainer : scheme.secondaryContainer);
            paintGlyph(painter, QRectF(lead.center().x() - 8, lead.center().y() - 8, 16, 16),
                       locked ? QStringLiteral("lock") : QStringLiteral("channel"),
                       locked ? scheme.onTertiaryContainer : scheme.onSecondaryContainer);
        } else if (row.group) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(scheme.secondaryContainer);
            painter.drawEllipse(lead);
            paintGlyph(painter, QRectF(lead.center().x() - 9, lead.center().y() - 9, 18, 18), QStringLiteral("people"),
                       scheme.onSecondaryContainer);
        } else {
            paintMemberAvatar(painter, lead, row.initial, state.photo, scheme.primaryContainer,
                              scheme.onPrimaryContainer);
            if (state.photo.isNull()) {
                // The brand's primary container is the surface itself: a hairline keeps the
                // circle visible.
                painter.setPen(QPen(scheme.outlineVariant, 1));
                painter.setBrush(Qt::NoBrush);
                // Pulled in by half a pixel, so the line of width 1 stays inside the avatar's box.
                painter.drawEllipse(lead.adjusted(0.5, 0.5, -0.5, -0.5));
            }
            // Two conditions hide the dot: a row without presence, such as a favourite, and a
            // presence for which there is no colour.
            if (row.presence)
                if (const auto color = MemberAvatar::presenceColor(*row.presence)) {
                    const double radius = rowStyle::conversation.leading / 2.0;
                    const double border = MemberAvatar::presenceBorderWidth(radius);
                    const double diameter = MemberAvatar::presenceDotDiameter(radius);
                    // The outline is centred on the dot's edge, so half of it lies outside; moving
                    // the dot in by that half makes it end at the avatar's box. In a box of 40
                    // with diameter 10 and border 2 the dot spans 29 to 39 and its outline reaches
                    // 40.
                    const QRectF dot(lead.right() - diameter - border / 2, lead.bottom() - diameter - border / 2,
                                     diameter, diameter);
                    painter.setPen(QPen(scheme.surface, border));
                    painter.setBrush(*color);
                    painter.drawEllipse(dot);
                }
        }

        // Trailing: the drag handle, else the time, in the middle of the row.
        const QRect trailing = tile.frame.trailing;
        // Tested in the same order as in tileParts(), which reserved the trailing box for the one
        // or the other.
        if (row.dragHandle) {
            paintGlyph(painter, QRectF(trailing.center().x() - 8.5, trailing.center().y() - 8.5, 18, 18),
                       QStringLiteral("menu"), scheme.onSurfaceVariant);
        } else if (!trailing.isEmpty()) {
            painter.setFont(timeFont);
            painter.setPen(scheme.onSurfaceVariant);
            painter.drawText(QRect(trailing.left(), inner.top(), trailing.width(), inner.height()),
                             Qt::AlignVCenter | Qt::AlignRight, row.time);
        }

        // The unread mark before the title, in the middle of its line.
        if (row.unread) {
            QRectF dot(0, 0, m.unreadDotSize, m.unreadDotSize);
            // Going through QRectF keeps half pixels, which the whole-number centre of a QRect
            // would drop. The slot gives the dot its column and the title gives it its height on
            // the row.
            dot.moveCenter(QPointF(QRectF(tile.boxes.titleLeading).center().x(), QRectF(tile.boxes.title).center().y()));
            painter.setPen(Qt::NoPen);
            painter.setBrush(scheme.primary);
            painter.drawEllipse(dot);
        }
        paintRowTexts(painter, tile, scheme.onSurface, scheme.onSurfaceVariant);
        break;
    }
    }
    painter.restore();
}

// --- view --------------------------------------------------------------------------------

class ConversationListDelegate final : public QStyledItemDelegate
{
public:
    explicit ConversationListDelegate(ConversationListView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // A row is as wide as the viewport, and a hint's height depends on that width, so the
        // sizes are out of date after a resize until the items are laid out again.
        const int width = _view->viewport()->width();
        return QSize(width, ConversationTilePainter::heightOf(_view->listModel()->row(index.row()), width));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ConversationListRow &row = _view->listModel()->row(index.row());
        ConversationTilePainter::State state;
        // No tile with a drag handle shows as selected, in step with activateRow(), which does not
        // open such tiles.
        state.selected =
            row.isTile() && !row.dragHandle && _view->_selected && *_view->_selected == row.conversation.id;
        state.hovered = _view->_hovered == index.row() && row.kind != ConversationListRow::Kind::hint;
        state.pressed = _view->_pressed == index.row();
        state.focused = _view->hasFocus() && _view->currentIndex() == index;
        if (row.isTile() && row.photoUrl)
            state.photo = _view->_photos->photo(*row.photoUrl);
        QRect rect = option.rect;
        // Fades the row being dragged; the opacity is set back before the drop line, which is
        // drawn at full strength.
        if (_view->_dragFrom == index.row())
            painter->setOpacity(0.5);
        ConversationTilePainter::paint(*painter, rect, row, state);
        painter->setOpacity(1);
        if (_view->_dragFrom >= 0 && _view->_dragOver == index.row() && _view->_dragOver != _view->_dragFrom) {
            // The line lies where the favourite would land: below the target when it moves down,
            // above it when it moves up. Dragged from row 3 over row 5 it is at the bottom of 5,
            // over row 2 at the top of 2.
            const int y = _view->_dragOver > _view->_dragFrom ? rect.bottom() : rect.top();
            const int side = paintedListPadding.left();
            painter->fillRect(QRect(rect.left() + side, y - 1, rect.width() - 2 * side, 2),
                              currentTheme().colorScheme.primary);
        }
    }

private:
    ConversationListView *_view;
};

ConversationListView::ConversationListView(ConversationListModel *model, QWidget *parent)
    : QListView(parent), _model(model), _longPress(new QTimer(this)), _loader(new Loader(20, viewport())),
      _photos(std::make_unique<ListPhotos>(this, rowStyle::conversation.leading))
{
    setUpPaintedList(this, QStringLiteral("ConversationList"), QStringLiteral("Conversations"));
    setModel(model);
    setItemDelegate(new ConversationListDelegate(this));
    // The keyboard stops at what a click acts on: tiles, headers with a button, the expander.
    new RowStops(this, [this](int row) {
        if (row < 0 || row >= _model->rowCount())
            return false;
        const ConversationListRow &item = _model->row(row);
        return item.isTile() || item.kind == ConversationListRow::Kind::expander ||
               (item.kind == ConversationListRow::Kind::header &&
                item.action != ConversationListRow::HeaderAction::none);
    });
    // The loader is a child of the viewport, so the rectangles from visualRect() fit it unchanged.
    // It stays hidden until _placeLoader() finds its row.
    _loader->hide();
    _longPress->setSingleShot(true);
    _longPress->setInterval(kLongPressMs);
    connect(_longPress, &QTimer::timeout, this, [this] {
        // The rows may have changed since the press, so the number is checked again before it is
        // used.
        if (_pressed >= 0 && _pressed < _model->rowCount() && _model->row(_pressed).isTile() &&
            !_model->row(_pressed).dragHandle) {
            // A copy, because whoever handles the signal may cause the rows to be rebuilt.
            const Conversation conversation = _model->row(_pressed).conversation;
            // Clearing the pressed row makes the release that follows do nothing, so a long press
            // opens the menu without also opening the conversation.
            _pressed = -1;
            viewport()->update();
            emit conversationMenuRequested(conversation);
        }
    });
    // The loader's row may come, go or be pushed to another place by these changes, and the widget
    // does not follow it by itself.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { _placeLoader(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { _placeLoader(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { _placeLoader(); });
}

ConversationListView::~ConversationListView() = default;

void ConversationListView::setSelectedConversationId(const std::optional<QString> &id)
{
    if (_selected == id)
        return;
    // Changes the painting alone: the keyboard's current row and the scroll position stay as they
    // are. A null id means nothing is selected.
    _selected = id;
    viewport()->update();
}

int ConversationListView::_favoriteIndexOf(int row) const
{
    if (row < 0 || row >= _model->rowCount() || !_model->row(row).isTile() ||
        _model->row(row).section != ConversationSection::favorites)
        return -1;
    int index = 0;
    // Counts the favourite tiles above the row. If the rows are padding, header, A, B, then B is
    // row 3 and has index 1. Tiles of other sections, the Unread ones above included, are left
    // out.
    for (int i = 0; i < row; ++i)
        if (_model->row(i).isTile() && _model->row(i).section == ConversationSection::favorites)
            ++index;
    return index;
}

void ConversationListView::activateRow(int row)
{
    // Callers may pass -1 for no current row, as the keyboard handler does.
    if (row < 0 || row >= _model->rowCount())
        return;
    const ConversationListRow &item = _model->row(row);
    switch (item.kind) {
    case ConversationListRow::Kind::tile: {
        // While the favourites are being edited their tiles can be moved but not opened.
        if (item.dragHandle)
            break;
        const Conversation conversation = item.conversation; // the rows may change below
        // Opened, it is read: it stays where it is while the pointer or the keyboard is here.
        _model->keepInUnread(item.section == ConversationSection::unread ? std::optional<QString>(conversation.id)
                                                                          : std::nullopt);
        // Sent after the conversation has been marked to stay in Unread. In the other order, a
        // receiver that marks it as read could make its tile leave the section first.
        emit conversationActivated(conversation);
        break;
    }
    case ConversationListRow::Kind::header:
        if (item.action != ConversationListRow::HeaderAction::none)
            emit headerActionTriggered(item.action);
        break;
    case ConversationListRow::Kind::expander:
        emit expanderToggled();
        break;
    default:
        break;
    }
}

void ConversationListView::dropFavorite(int row, int targetRow)
{
    // The signal speaks of places among the favourites, not of rows. A target outside the
    // favourites, or the favourite's own place, sends nothing.
    const int from = _favoriteIndexOf(row);
    const int to = _favoriteIndexOf(targetRow);
    if (from < 0 || to < 0 || from == to)
        return;
    emit favoriteMoved(from, to);
}

void ConversationListView::_setHovered(int row)
{
    if (_hovered == row)
        return;
    _hovered = row;
    viewport()->update();
}

void ConversationListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    _pressPos = event->position().toPoint();
    if (!index.isValid() || event->button() != Qt::LeftButton) {
        // Empty space and the other buttons keep the standard behaviour. A left press on a row
        // does not get there, which is why the current row is set by hand below.
        QListView::mousePressEvent(event);
        return;
    }
    const ConversationListRow &row = _model->row(index.row());
    const QRect rect = visualRect(index);
    setCurrentIndex(index);
    if (row.dragHandle && ConversationTilePainter::handleRect(rect, row).contains(_pressPos)) {
        _dragFrom = index.row();
        // Starts on its own row, so letting go without having moved makes both places equal and
        // moves nothing.
        _dragOver = index.row();
        viewport()->update();
        return;
    }
    // A tile reacts over its whole row, while a header and the expander react only where their
    // button is drawn.
    const bool hit = (row.isTile()) ||
                     (row.kind == ConversationListRow::Kind::header &&
                      ConversationTilePainter::actionRect(rect, row).contains(_pressPos)) ||
                     (row.kind == ConversationListRow::Kind::expander &&
                      ConversationTilePainter::expanderRect(rect, row).contains(_pressPos));
    if (hit) {
        _pressed = index.row();
        // No long press while editing, as tiles with a handle have no menu.
        if (row.isTile() && !row.dragHandle)
            _longPress->start();
        viewport()->update();
    }
}

void ConversationListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (_dragFrom >= 0) {
        // Rows outside the favourites give -1, as does empty space, so the line stays at the last
        // favourite the pointer passed.
        if (_favoriteIndexOf(index.row()) >= 0 && _dragOver != index.row()) {
            _dragOver = index.row();
            viewport()->update();
        }
        return;
    }
    // A pointer that has moved further than a drag distance is no longer holding still, so the
    // menu is called off. The press itself stays, and a release on the same row still activates
    // it.
    if (_longPress->isActive() && (pos - _pressPos).manhattanLength() > QApplication::startDragDistance())
        _longPress->stop();
    int hovered = -1;
    if (index.isValid()) {
        const ConversationListRow &row = _model->row(index.row());
        const QRect rect = visualRect(index);
        // Follows the rule for presses, except that tiles being edited show no hover, since a
        // click does not open them.
        if ((row.isTile() && !row.dragHandle) ||
            (row.kind == ConversationListRow::Kind::header &&
             ConversationTilePainter::actionRect(rect, row).contains(pos)) ||
            (row.kind == ConversationListRow::Kind::expander &&
             ConversationTilePainter::expanderRect(rect, row).contains(pos)))
            hovered = index.row();
    }
    setActingPointer(this, hovered >= 0);
    _setHovered(hovered);
}

void ConversationListView::mouseReleaseEvent(QMouseEvent *event)
{
    // Stopped before anything else, so the menu cannot open after the button is up.
    _longPress->stop();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (_dragFrom >= 0) {
        const int from = _dragFrom;
        // Let go outside the favourites, the drop goes to the last favourite marked, which is
        // where the line was drawn.
        const int over = _favoriteIndexOf(index.row()) >= 0 ? index.row() : _dragOver;
        // The drag ends before the move is announced, so a rebuild of the rows started by the
        // receiver does not meet row numbers of the old order.
        _dragFrom = _dragOver = -1;
        viewport()->update();
        dropFavorite(from, over);
        return;
    }
    const int pressed = _pressed;
    _pressed = -1;
    viewport()->update();
    // A click counts only when press and release meet on the same row. After a long press the
    // remembered row is already -1, and the release ends here.
    if (pressed < 0 || !index.isValid() || index.row() != pressed || event->button() != Qt::LeftButton)
        return;
    activateRow(pressed);
}

void ConversationListView::leaveEvent(QEvent *event)
{
    QListView::leaveEvent(event);
    _setHovered(-1);
    // The pointer is gone, so the conversation that was opened and kept may now leave the Unread
    // section. This happens even when the list still has the focus.
    _model->keepInUnread(std::nullopt);
}

void ConversationListView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    // With the pointer still over the list the kept tile stays; leaveEvent() lets go of it later.
    if (!underMouse())
        _model->keepInUnread(std::nullopt);
}

void ConversationListView::contextMenuEvent(QContextMenuEvent *event)
{
    // Opened by the keyboard, the menu belongs to the current row, whatever lies under the
    // pointer.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid())
        return;
    const ConversationListRow &row = _model->row(index.row());
    if (row.isTile() && !row.dragHandle)
        emit conversationMenuRequested(row.conversation);
}

void ConversationListView::keyPressEvent(QKeyEvent *event)
{
    // Up and Down alone are the row stops' (the constructor's); Alt with them moves a favourite.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // The builder gives handles to favourites in editing alone, so this one test covers both the
    // section and the mode.
    const bool moveFavorite = event->modifiers().testFlag(Qt::AltModifier) && current >= 0 &&
                              _model->row(current).dragHandle;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Returns without calling the base class, which would move the current row on its own
        // account.
        if (!moveFavorite)
            return;
        const int target = current + (event->key() == Qt::Key_Up ? -1 : 1);
        // At the first or last favourite the neighbour is a header, a gap or another section's
        // tile, and the key does nothing.
        if (_favoriteIndexOf(target) >= 0) {
            // The receiver may reorder the rows during the signal, so the favourite is found again
            // by its key and the current row goes with it. Repeated presses then keep moving the
            // same one.
            const QString key = _model->row(current).key;
            dropFavorite(current, target);
            if (const int moved = _model->rowOf(key); moved >= 0)
                setCurrentIndex(_model->index(moved));
        }
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With no current row this passes -1, which activateRow() ignores.
        activateRow(current);
        return;
    case Qt::Key_Menu:
        if (current >= 0 && _model->row(current).isTile() && !_model->row(current).dragHandle)
            emit conversationMenuRequested(_model->row(current).conversation);
        return;
    case Qt::Key_F10:
        // Shift+F10 is the usual second key for a context menu. F10 without Shift does nothing and
        // is not passed on.
        if (event->modifiers().testFlag(Qt::ShiftModifier) && current >= 0 && _model->row(current).isTile() &&
            !_model->row(current).dragHandle)
            emit conversationMenuRequested(_model->row(current).conversation);
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void ConversationListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    scheduleDelayedItemsLayout(); // hints wrap at the width
    _placeLoader();
}

void ConversationListView::updateGeometries()
{
    // The base class settles the layout and the scroll bars first, so the loader is placed by the
    // new rectangles.
    QListView::updateGeometries();
    _placeLoader();
}

void ConversationListView::_placeLoader()
{
    // The builder makes this row only while it has nothing else to show for the channels, so not
    // finding it is the usual case and hides the widget.
    const int row = _model->rowOf(QStringLiteral("loader:channels"));
    if (row < 0) {
        _loader->hide();
        return;
    }
    const QRect rect = visualRect(_model->index(row));
    // Centres the 20 by 20 widget in its row by taking half its size off the middle.
    _loader->setGeometry(rect.center().x() - 10, rect.center().y() - 10, 20, 20);
    _loader->show();
}

} // namespace veltrana
