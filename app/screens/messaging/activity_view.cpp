/*
 * Turns the activity store's rows into a painted list and opens a conversation when one of its
 * rows is activated. ActivityListModel builds its rows through rowsFor, which resolves names,
 * titles, glyphs and photos up front, so ActivityRowDelegate only measures and draws. The
 * delegate's size and paint code share the same fonts, part sizes and padding and have to change
 * together, or texts no longer fit their rows. ActivityListView owns the photo cache the delegate
 * draws from, and signals an activated conversation to ActivityView. ActivityView creates the list
 * when it is first shown inside the app, then switches between list, loader and empty text.
 */
#include "app/screens/messaging/activity_view.h"

#include "app/data/models/message_names.h"
#include "app/screens/messaging/messaging_screen.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/conversations_store.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include "lib/rx/qt/bind_render.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace veltrana {

namespace {


// contentHeight measures with this font and paint draws with it, so a change here moves both
// together.
QFont headerFont()
{
    TextStyle style = currentTheme().textTheme.labelMedium().withWeight(700);
    style.letterSpacing = 0.2;
    return style.font();
}

// Goes to both paintedRowHeight and layOutPaintedRow; a different font in one of them would give
// the sender's name a box that does not match the row's height.
QFont activityNameFont()
{
    return currentTheme().textTheme.labelMedium().withWeight(700).font();
}

// A card's parts: the sender's avatar and texts from the top, the time after the sender's name.
RowParts activityCardParts(const QString &time)
{
    // Measured in labelSmall because paint draws the time in that font; the reserved box would
    // otherwise be too narrow or too wide beside the name.
    const QFontMetrics timeMetrics(currentTheme().textTheme.labelSmall().font());
    RowParts parts = RowParts::of(rowStyle::activity);
    parts.titleTrailing = QSize(timeMetrics.horizontalAdvance(time), timeMetrics.height());
    return parts;
}

// Flattens the store's rows into self-contained list rows, in the store's order. A null context or
// an absent activity store gives an empty list; an absent conversations store still gives rows,
// but without a conversation, so they cannot be opened.
std::vector<ActivityListRow> rowsFor(QWidget *context)
{
    std::vector<ActivityListRow> out;
    const auto activity = context ? ScreenContext::of(context).store<ActivityStore>() : nullptr;
    if (!activity)
        return out;
    const auto conversations = ScreenContext::of(context).store<ConversationsStore>();
    const ScreenContext screen = ScreenContext::of(context);
    const QString viewer = screen.viewerId();
    records::OrderedMap<QString, WorkspaceMember> members;
    if (const std::optional<Workspace> workspace = screen.activeWorkspace())
        members = workspace->members;
    const MemberNameResolver names = memberNamesOf(members);
    const TaskTitleResolver titles = taskTitlesOf(ScreenContext::of(context).store<TaskMentionStore>());
    const std::vector<ActivityRow> rows = activity->rows.get();
    out.reserve(rows.size());
    for (const ActivityRow &row : rows) {
        ActivityListRow item;
        if (const auto *header = std::get_if<ActivityConversationHeader>(&row)) {
            item.kind = ActivityListRow::Kind::header;
            // The time is part of the key because a conversation may head more than one run: runs
            // of c1 ending at 1000 and 5000 give "header:c1:1000" and "header:c1:5000". A header
            // whose newest message changes therefore also changes its key.
            item.key = QStringLiteral("header:") + header->conversationId + QLatin1Char(':') +
                       QString::number(header->lastActivityAt.toMSecsSinceEpoch());
            item.conversation = conversations ? conversations->byId(header->conversationId) : std::nullopt;
            item.time = header->lastActivityAt;
            // The header still needs a line when the conversation is unknown, so it gets a neutral
            // title and glyph. The empty conversation is what later keeps it from reacting to
            // hover and clicks.
            if (!item.conversation) {
                item.glyph = QStringLiteral("at");
                item.title = QStringLiteral("Conversation");
            } else {
                // The type is tested first, so privacy matters for channels only: any other type
                // gets "at", a private channel "lock", another channel "channel".
                item.glyph = item.conversation->type != ConversationType::channel ? QStringLiteral("at")
                             : item.conversation->isPrivate                      ? QStringLiteral("lock")
                                                                                 : QStringLiteral("channel");
                item.title = conversationTitleFor(*item.conversation, viewer, members);
            }
        } else if (const auto *message = std::get_if<ActivityMessage>(&row)) {
            item.kind = ActivityListRow::Kind::message;
            // The prefix keeps message keys apart from header keys, as both kinds share one key
            // space in the model.
            item.key = QStringLiteral("message:") + message->message.id;
            item.message = message->message;
            item.isFirst = message->isFirst;
            item.isLast = message->isLast;
            item.conversation = conversations ? conversations->byId(message->message.conversationId) : std::nullopt;
            item.preview = messageLine(message->message.content.preview().value_or(QString()), names, titles);
            // A sender found in the workspace is shown with the member's current label. The
            // member's photo wins over the one carried by the message, which is used when the
            // member's is absent or empty.
            if (const WorkspaceMember *member = members.find(message->message.senderId)) {
                item.senderLabel = member->displayLabel();
                item.initials = initialsOf(member->displayLabel());
                item.photoUrl = member->photoUrl && !member->photoUrl->isEmpty() ? member->photoUrl
                                                                                 : message->message.senderPhotoUrl;
            } else {
                // Senders who are not among the members fall back to the name stored with the
                // message. The initial is taken from the label after the "Someone" fallback, so it
                // is never computed from an empty name.
                const QString name = message->message.senderName.value_or(QString());
                item.senderLabel = name.isEmpty() ? QStringLiteral("Someone") : name;
                item.initials = initialOf(item.senderLabel);
                item.photoUrl = message->message.senderPhotoUrl;
            }
        } else {
            continue;
        }
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace

// The model gets three functions: one that builds the rows, one that gives a row's key and one
// that answers roles. The context is held in a QPointer, so once that widget is destroyed rowsFor
// receives null and returns no rows.
ActivityListModel::ActivityListModel(QWidget *context, QObject *parent)
    : rx::ListModel<ActivityListRow, QString>(
          "ActivityListModel", [context = QPointer<QWidget>(context)] { return rowsFor(context.data()); },
          [](const ActivityListRow &row) { return row.key; },
          [](const ActivityListRow &row, int role) -> QVariant {
              switch (role) {
              case KeyRole:
                  return row.key;
              case KindRole:
                  return int(row.kind);
              case ConversationIdRole:
                  // An invalid QVariant, not an empty id, tells callers that the conversation is
                  // unknown.
                  return row.conversation ? QVariant(row.conversation->id) : QVariant();
              case Qt::DisplayRole:
              case Qt::AccessibleTextRole:
                  // The same words serve display and accessibility, since the painted texts are
                  // not widgets a screen reader could read. A header reads "title, time" and a
                  // message "sender: preview"; the time label is worked out at each request
                  // against appNow().
                  if (row.kind == ActivityListRow::Kind::header)
                      return row.title + QStringLiteral(", ") + activityTimeLabel(row.time, appNow());
                  return row.senderLabel + QStringLiteral(": ") + row.preview;
              default:
                  return {};
              }
          },
          {{KeyRole, "key"}, {KindRole, "kind"}, {ConversationIdRole, "conversationId"}}, parent)
{
}

// --- rows ----------------------------------------------------------------------------------

class ActivityRowDelegate final : public QStyledItemDelegate
{
public:
    // The view is also the QObject parent, so it outlives the delegate and the raw pointer stays
    // valid.
    explicit ActivityRowDelegate(ActivityListView *view) : QStyledItemDelegate(view), _view(view) {}

    // The row's height without the list's outer top and bottom padding, which sizeHint adds. The
    // header's sum is space::l above, 2 pixels for the highlight, the text line, 2 more for the
    // highlight and space::xs below; paint places its line at the same offset.
    static int contentHeight(const ActivityListRow &row, int width)
    {
        const TextTheme &text = currentTheme().textTheme;
        if (row.kind == ActivityListRow::Kind::header)
            return space::l + 2 + QFontMetrics(headerFont()).height() + 2 + space::xs;
        // The left padding is taken off twice, as paint insets both sides by it. One line for the
        // name and two for the preview must match the layout call in paint. The gap of space::xxs
        // is added below cards inside a run but not below its last card.
        return paintedRowHeight(activityCardParts(timeOfDay(row.message.createdAt)),
                                width - 2 * paintedListPadding.left(), row.senderLabel, activityNameFont(), 1, row.preview, text.bodySmall().font(), 2) +
               (row.isLast ? 0 : space::xxs);
    }

    // The list's outer padding is part of the first and last rows, so a list with a single row
    // gets both. The width comes from the viewport because the preview's wrapping, and with it the
    // height, depends on it.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int width = _view->viewport()->width();
        int height = contentHeight(_view->listModel()->row(index.row()), width);
        if (index.row() == 0)
            height += paintedListPadding.top();
        if (index.row() == _view->listModel()->rowCount() - 1)
            height += paintedListPadding.bottom();
        return QSize(width, height);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ActivityListRow &row = _view->listModel()->row(index.row());
        const AppTheme &theme = currentTheme();
        const ColorScheme &scheme = theme.colorScheme;
        const TextTheme &text = theme.textTheme;
        QRect rect = option.rect;
        // Undoes what sizeHint added: the top padding is cut off here, and setting the height
        // below drops the bottom padding of the last row.
        if (index.row() == 0)
            rect.setTop(rect.top() + paintedListPadding.top());
        // Has to come before the horizontal inset, because contentHeight subtracts that padding
        // itself; with the narrowed width it would be subtracted twice and the preview could wrap
        // differently.
        rect.setHeight(contentHeight(row, rect.width()));
        rect.adjust(paintedListPadding.left(), 0, -paintedListPadding.left(), 0);
        // Rows without a conversation cannot be opened, so they show no hover or press either, in
        // line with isActivatable.
        const bool hovered = _view->hoveredRow() == index.row() && row.conversation;
        const bool pressed = _view->pressedRow() == index.row() && row.conversation;
        const bool focused = _view->hasFocus() && _view->currentIndex() == index;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (row.kind == ActivityListRow::Kind::header) {
            const QFont font = headerFont();
            const int line = QFontMetrics(font).height();
            // Inset by 4 sideways and 2 from above, which is the room the highlight takes back
            // when it grows by the same amounts around the line.
            const QRect inner(rect.left() + 4, rect.top() + space::l + 2, rect.width() - 8, line);
            if (hovered || pressed || focused) {
                QPainterPath path;
                path.addRoundedRect(QRectF(inner.adjusted(-4, -2, 4, 2)), corner::s, corner::s);
                paintInk(*painter, path, scheme.primary, inkState(hovered, pressed));
                if (focused) {
                    painter->setPen(QPen(scheme.primary, 2));
                    painter->drawPath(path);
                }
            }
            GlyphRenderer::instance().paint(*painter, QRectF(inner.left(), inner.center().y() - 6, 13, 13), row.glyph,
                                            glyphColors(scheme.primary, true));
            const QString time = activityTimeLabel(row.time, appNow());
            const QFont timeFont = text.labelSmall().font();
            const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
            const int titleLeft = inner.left() + 13 + 6;
            // The title gets what the glyph, the gaps and the time leave over. With inner from 20
            // to 300 and a time 40 wide, titleLeft is 39 and the title may take 300 - 39 - 8 - 40
            // = 213 pixels. The maximum with 0 covers a list too narrow for any title.
            const int titleWidth = std::max(0, inner.right() - titleLeft - 8 - timeWidth);
            const QString title = elidedLine(row.title, font, titleWidth);
            painter->setFont(font);
            painter->setPen(scheme.primary);
            painter->drawText(QRect(titleLeft, inner.top(), titleWidth, line), Qt::AlignVCenter | Qt::AlignLeft,
                              title);
            // The time follows the title as drawn, after elision, instead of sitting at the right
            // edge: a title 60 wide starting at 39 puts the time at 107.
            const int timeLeft = titleLeft + QFontMetrics(font).horizontalAdvance(title) + 8;
            painter->setFont(timeFont);
            painter->setPen(scheme.onSurfaceVariant);
            painter->drawText(QRect(timeLeft, inner.top(), timeWidth + 1, line), Qt::AlignVCenter | Qt::AlignLeft, time);
        } else {
            // contentHeight included the gap to the next card, so it is taken off the bottom here;
            // otherwise the cards of a run would touch.
            const QRectF card(rect.adjusted(0, 0, 0, row.isLast ? 0 : -space::xxs));
            const auto radii = ActivityListView::cornerRadii(row);
            QPainterPath path;
            // QPainterPath::addRoundedRect takes one pair of radii for all corners, so the outline
            // is traced by hand, clockwise from the top left. Each quadTo uses the square corner
            // as its control point, and the radii are read in the order cornerRadii returns them.
            path.moveTo(card.left() + radii[0], card.top());
            path.lineTo(card.right() - radii[1], card.top());
            path.quadTo(card.right(), card.top(), card.right(), card.top() + radii[1]);
            path.lineTo(card.right(), card.bottom() - radii[2]);
            path.quadTo(card.right(), card.bottom(), card.right() - radii[2], card.bottom());
            path.lineTo(card.left() + radii[3], card.bottom());
            path.quadTo(card.left(), card.bottom(), card.left(), card.bottom() - radii[3]);
            path.lineTo(card.left(), card.top() + radii[0]);
            path.quadTo(card.left(), card.top(), card.left() + radii[0], card.top());
            painter->fillPath(path, withAlphaFactor(scheme.surface, 0.9));
            paintInk(*painter, path, scheme.onSurface, inkState(hovered, pressed));
            if (focused) {
                painter->setPen(QPen(scheme.primary, 2));
                painter->drawPath(path);
            }
            const QString time = timeOfDay(row.message.createdAt);
            // Repeats the arguments of contentHeight, so the texts are laid out under the same
            // limits that set the row's height.
            const PaintedRow texts = layOutPaintedRow(activityCardParts(time), card.toRect(), row.senderLabel,
                                                      activityNameFont(), 1, row.preview, text.bodySmall().font(), 2);
            // The conditional yields a temporary image, whose lifetime the const reference extends
            // to the end of the block. Without a photo address a null image goes to the avatar
            // along with the initials.
            const QImage &photo = row.photoUrl ? _view->_photos->photo(*row.photoUrl) : QImage();
            paintMemberAvatar(*painter, QRectF(texts.frame.leading), row.initials, photo);
            const QRect timeBox = texts.boxes.titleTrailing;
            painter->setFont(text.labelSmall().font());
            painter->setPen(scheme.onSurfaceVariant);
            painter->drawText(timeBox.adjusted(0, 0, 1, 0), Qt::AlignVCenter | Qt::AlignLeft, time);
            paintRowTexts(*painter, texts, scheme.onSurface, scheme.onSurface);
        }
        painter->restore();
    }

private:
    ActivityListView *_view;
};

// A lone message is both first and last and gets 12 at all corners; the first of several gets 12,
// 12, 4, 4 and one in the middle 4 everywhere.
std::array<double, 4> ActivityListView::cornerRadii(const ActivityListRow &row)
{
    const double top = row.isFirst ? 12 : 4;
    const double bottom = row.isLast ? 12 : 4;
    return {top, top, bottom, bottom};
}

ActivityListView::ActivityListView(ActivityListModel *model, QWidget *parent)
    : ActivatableRowsView(parent), _model(model), _photos(std::make_unique<ListPhotos>(this, rowStyle::activity.leading))
{
    setUpPaintedList(this, QStringLiteral("ActivityList"), QStringLiteral("Activity"));
    setModel(model);
    setItemDelegate(new ActivityRowDelegate(this));
}

// Defined here because destroying the unique_ptr needs the complete ListPhotos type, which the
// class declaration does without.
ActivityListView::~ActivityListView() = default;

// The range is checked first, so the model is not asked for a row it does not have, such as -1 for
// none.
bool ActivityListView::isActivatable(int row) const
{
    return row >= 0 && row < _model->rowCount() && _model->row(row).conversation.has_value();
}

// Checks the range itself, since it is public and can be called without isActivatable. The signal
// carries a reference into the model's row, so a receiver that needs the conversation later must
// copy it.
void ActivityListView::activateRow(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    if (const auto &conversation = _model->row(row).conversation)
        emit conversationActivated(*conversation);
}


// --- view ----------------------------------------------------------------------------------

ActivityView::ActivityView(QWidget *parent) : QWidget(parent)
{
    // Sets up only what works without stores; the list waits for _bind. The loader box is added
    // first, and a QStackedLayout shows its first widget until told otherwise.
    setObjectName(QStringLiteral("ActivityView"));
    _stack = new QStackedLayout(this);
    _loaderBox = new QWidget;
    auto *loaderColumn = new QVBoxLayout(_loaderBox);
    _loader = new Loader(20);
    loaderColumn->addWidget(_loader, 0, Qt::AlignCenter);
    _stack->addWidget(_loaderBox);
    _empty = new TextLabel(
        TextRole::bodySmall,
        QStringLiteral("Nothing has been said yet. Messages from every channel and DM you can see land here."));
    _empty->setObjectName(QStringLiteral("activityEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setContentsMargins(insets::all(space::xxl));
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _stack->addWidget(_empty);
}

// Binding waits for the first show because the view may be constructed before it sits under a
// VeltranaApp.
void ActivityView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _bind();
}

void ActivityView::_bind()
{
    // An existing list means binding is done, so later shows do not create a second one. Without
    // an app above the view nothing happens, and the next show tries again.
    if (_list || !VeltranaApp::of(this))
        return;
    // The model's parent is this view, because a Qt item view does not take ownership of its
    // model. The view is also the context the model finds its stores through.
    _list = new ActivityListView(new ActivityListModel(this, this));
    _stack->addWidget(_list);
    connect(_list, &ActivityListView::conversationActivated, this,
            [this](const Conversation &conversation) { openConversationForLayout(this, conversation); });
    rx::bindRender(this, "ActivityView", [this] {
        const auto activity = ScreenContext::of(this).store<ActivityStore>();
        const bool loading = activity && activity->loading.get();
        // Both the model and the store must be empty, so a store that already has rows does not
        // let the empty text flash while the model still has none. Rows on show also win over
        // loading: the loader appears only for an empty feed. Without a store the empty text
        // shows.
        const bool empty = _list->listModel()->rowCount() == 0 && (!activity || activity->rows.get().empty());
        _stack->setCurrentWidget(!empty ? static_cast<QWidget *>(_list) : loading ? _loaderBox : _empty);
    });
}

} // namespace veltrana
