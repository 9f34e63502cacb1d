/*
 * Lets the user pick one conversation for a task, with an optional note, and hands the pair back
 * to the caller; sending it is left to that caller. showShareTaskSheet puts a ShareTaskSheet in a
 * modal overlay and awaits the overlay's result, which share() fills and Cancel leaves without a
 * target. The sheet's state is three observed values: the filter text, the chosen conversation and
 * whether the channels are unfolded. _rows turns the stores' conversations into rows for the
 * model, and _render picks the page to show and updates the footer. Clicks in the list come back
 * as signals that only change those values.
 */
#include "app/screens/projects/share_task_sheet.h"

#include "app/screens/projects/projects_widgets.h"
#include "app/screens/shared/conversation_sections.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/conversations_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/multi_line_field.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The list of conversations grows with its rows up to this height and scrolls beyond it: this
// sheet's own limit, which keeps its note and its buttons in view on a low screen.
constexpr int kShareListMaxHeight = 420;

// The empty space that closes a section. A section adds one such row at most, so the section's
// number is enough to keep the keys of the gaps distinct.
ConversationListRow shareGapRow(ConversationSection section)
{
    ConversationListRow row;
    row.kind = ConversationListRow::Kind::gap;
    row.key = QStringLiteral("gap:") + QString::number(int(section));
    row.section = section;
    row.gapHeight = space::m;
    return row;
}

} // namespace

// --- list ----------------------------------------------------------------------------------

class ShareTaskRowDelegate final : public QStyledItemDelegate
{
public:
    // The view is both the owner of the delegate and the source of its state: the rows, the chosen
    // id, the hovered and pressed rows and the focus are read from it at paint time, so a repaint
    // of the viewport is enough to show a change.
    explicit ShareTaskRowDelegate(ShareTaskListView *view) : QStyledItemDelegate(view), _view(view) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ConversationListRow &row = _view->_model->at(index.row());
        ConversationTilePainter::State state;
        // Only a tile carries a conversation to compare, so headers, gaps and the expander are
        // never drawn as chosen. The view's own id is used because its Qt selection is switched
        // off.
        state.selected = row.isTile() && _view->_selected && row.conversation.id == *_view->_selected;
        state.hovered = _view->hoveredRow() == index.row();
        state.pressed = _view->pressedRow() == index.row();
        state.focused = _view->hasFocus() && _view->currentIndex() == index;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        ConversationTilePainter::paint(*painter, option.rect, row, state);
        if (state.selected) {
            // The check is 20 square and ends short of the row's right edge, centred on its
            // height. In a row 400 wide that starts at 0, right() is 399, so the check starts at
            // 371. It is painted after the tile, in the place of the time that _rows clears.
            const QRect check(option.rect.right() - 8 - 20, option.rect.center().y() - 10, 20, 20);
            GlyphRenderer::instance().paint(*painter, check, QStringLiteral("checkCircleFill"),
                                            glyphColors(currentTheme().colorScheme.primary, true));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // A row's height depends on its width, so the viewport's real width is measured rather
        // than the one in the option. The width is the viewport's inner one, already without the
        // margins set by the view.
        const int width = _view->viewport()->width();
        return {width, ConversationTilePainter::heightOf(_view->_model->at(index.row()), width)};
    }

private:
    ShareTaskListView *_view;
};

ShareTaskListView::ShareTaskListView(ShareTaskRowsModel *model, QWidget *parent)
    : ActivatableRowsView(parent), _model(model)
{
    setObjectName(QStringLiteral("shareTaskList"));
    setAccessibleName(QStringLiteral("Conversations"));
    setModel(model);
    setItemDelegate(new ShareTaskRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chosen conversation lives in _selected, set by the sheet. Qt's own selection would be a
    // second state that a click changes without the sheet knowing.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    // Headers, tiles, gaps and the expander differ in height; uniform sizes would let the view
    // measure one row and use it for all.
    setUniformItemSizes(false);
    // Lays the rows out again on a resize, which they need because their heights are computed from
    // the viewport's width.
    setResizeMode(QListView::Adjust);
    // The bottom margin is counted again in sizeHint, so the two have to change together.
    setViewportMargins(space::m, space::none, space::m, space::m);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

// Only a repaint: the mark is painted by the delegate and changes neither the rows nor their
// heights. No signal is emitted, so _render can call this each time it runs without starting a
// loop.
void ShareTaskListView::setSelectedConversationId(const std::optional<QString> &id)
{
    _selected = id;
    viewport()->update();
}

// Headers and gaps take no action. The range is checked before the row is read, so -1 or a row
// that has gone since gives false.
bool ShareTaskListView::isActivatable(int row) const
{
    if (row < 0 || row >= _model->rowCount())
        return false;
    const ConversationListRow::Kind kind = _model->at(row).kind;
    return kind == ConversationListRow::Kind::tile || kind == ConversationListRow::Kind::expander;
}

// Turns a row into one of two signals and changes nothing itself; the sheet answers
// conversationChosen with select and expanderToggled by flipping _showAllChannels.
void ShareTaskListView::activateRow(int row)
{
    if (!isActivatable(row))
        return;
    const ConversationListRow &shown = _model->at(row);
    if (shown.kind == ConversationListRow::Kind::expander)
        emit expanderToggled();
    else
        emit conversationChosen(shown.conversation);
}

QSize ShareTaskListView::sizeHint() const
{
    // No more than the rows need (and the margin under them), up to the list's limit.
    int height = space::m;
    // Each height comes from the delegate's sizeHint, so the sum follows the rows as they are now.
    // _render calls updateGeometry to have it asked for again.
    for (int i = 0; i < _model->rowCount(); ++i)
        height += sizeHintForRow(i);
    // Rows and margin of 300 together give a height of 300; 600 gives 420, and the rest scrolls.
    // The 420 for the width is a separate number and does not follow kShareListMaxHeight.
    return {420, std::min(kShareListMaxHeight, height)};
}

// --- sheet ---------------------------------------------------------------------------------

ShareTaskSheet::ShareTaskSheet(QWidget *context, const QString &taskTitle, const QString &userId,
                               TaskDetailsHooks::Members members, QWidget *parent)
    : QWidget(parent), _context(context), _userId(userId), _members(std::move(members))
{
    setObjectName(QStringLiteral("ShareTaskSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::l, space::none, space::none);
    column->setSpacing(space::none);

    // The parts are added from top to bottom. Only the list has a stretch, so it takes up spare
    // height while the heading, filter and footer keep theirs.
    _buildHeading(column, taskTitle);
    _buildFilter(column);
    column->addWidget(_buildList(), 1);
    column->addWidget(new Divider(this));
    _buildFooter(column);

    // Bound last, because _render uses the stack, the model, the list, the share button and the
    // choice label, which the build methods above create.
    rx::bindRender(this, "ShareTaskSheet", [this] { _render(); });
}

// "Share task to…" over the task's title.
void ShareTaskSheet::_buildHeading(QVBoxLayout *column, const QString &taskTitle)
{
    auto *heading = new QVBoxLayout;
    heading->setContentsMargins(space::xl, space::none, space::xl, space::s);
    heading->setSpacing(space::xxs);
    auto *title = new TextLabel(TextRole::titleMedium, QStringLiteral("Share task to…"), this);
    title->setWeight(700);
    heading->addWidget(title);
    auto *taskLine = new TextLabel(TextRole::bodySmall, taskTitle, this);
    taskLine->setObjectName(QStringLiteral("shareTaskTitle"));
    taskLine->setElideMode(Qt::ElideRight);
    taskLine->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    heading->addWidget(taskLine);
    column->addLayout(heading);
}

// The field that filters the conversations, with its clear button inside its end.
void ShareTaskSheet::_buildFilter(QVBoxLayout *column)
{
    auto *filterRow = new QVBoxLayout;
    filterRow->setContentsMargins(space::l, space::none, space::l, space::s);
    auto *filter = new TextField(QStringLiteral("Filter conversations"), this);
    filter->setObjectName(QStringLiteral("shareFilter"));
    filter->setPlaceholderText(QStringLiteral("Filter conversations"));
    filter->setLeadingGlyph(QStringLiteral("search"));
    _filter = filter;
    // Keeps 32 free at the right end, so that long text does not run under the clear button.
    _filter->setTextMargins(0, 0, 32, 0);
    _clearFilter = new IconButton(QStringLiteral("close"), QStringLiteral("Clear"), IconButtonSize::small, _filter);
    _clearFilter->setObjectName(QStringLiteral("clearShareFilter"));
    _clearFilter->hide();
    filterRow->addWidget(_filter);
    column->addLayout(filterRow);
    // The one place where the filter text enters the sheet's state. _rows and _render read _query,
    // not the field, so a change to the text by code reaches them as typing does.
    connect(_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query.set(text);
        _clearFilter->setVisible(!text.isEmpty());
        // The button is a plain child of the field, outside any layout, so it is placed by hand: 6
        // from the right edge and centred in height. With a field 500 wide and a button 24 wide, x
        // is 500 - 24 - 6 = 470.
        _clearFilter->move(_filter->width() - _clearFilter->width() - 6, (_filter->height() - _clearFilter->height()) / 2);
    });
    // Clearing the field fires textChanged, which empties _query and hides this button. The focus
    // is then given back to the field, so the user can type on.
    connect(_clearFilter, &QToolButton::clicked, this, [this] {
        _filter->clear();
        _filter->setFocus(Qt::OtherFocusReason);
    });
}

// The conversations to choose from (or the loader, or why there are none).
QWidget *ShareTaskSheet::_buildList()
{
    auto *listBox = new QWidget(this);
    // Three pages share this space: the loader, the empty text and the list. _render alone chooses
    // between them.
    _stack = new QStackedLayout(listBox);
    _loaderBox = new QWidget(listBox);
    auto *loaderLayout = new QVBoxLayout(_loaderBox);
    loaderLayout->setContentsMargins(insets::all(space::xxl));
    loaderLayout->addWidget(new Loader(20, _loaderBox), 0, Qt::AlignCenter);
    _stack->addWidget(_loaderBox);
    // No member holds this page: _render and emptyText find it as the parent of _empty, so the
    // label has to stay its direct child.
    auto *emptyBox = new QWidget(listBox);
    auto *emptyLayout = new QVBoxLayout(emptyBox);
    emptyLayout->setContentsMargins(insets::all(space::xxl));
    _empty = new TextLabel(TextRole::bodySmall, QString(), emptyBox);
    _empty->setObjectName(QStringLiteral("shareEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    emptyLayout->addWidget(_empty, 0, Qt::AlignVCenter); // the whole width, so the text wraps only where it must
    _stack->addWidget(emptyBox);
    // The model takes its rows from _rows and tells them apart by their key. It is made before the
    // list because the list keeps a pointer to it and measures its rows.
    _model = new ShareTaskRowsModel(
        "ShareTaskSheet.rows", [this] { return _rows(); }, [](const ConversationListRow &row) { return row.key; },
        [](const ConversationListRow &row, int role) -> QVariant {
            // Serves assistive tools and Qt's own look-ups by text. The delegate paints from the
            // row itself, so a change here does not alter what is drawn.
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
                return row.isTile() ? row.title : row.text;
            return {};
        },
        {}, this);
    _list = new ShareTaskListView(_model, listBox);
    _stack->addWidget(_list);
    connect(_list, &ShareTaskListView::conversationChosen, this, &ShareTaskSheet::select);
    // peek reads the value without observing it, which is what a click handler needs; the set is
    // what brings the change to the rows.
    connect(_list, &ShareTaskListView::expanderToggled, this,
            [this] { _showAllChannels.set(!_showAllChannels.peek()); });
    return listBox;
}

// The optional note, the chosen conversation, and Cancel and Share.
void ShareTaskSheet::_buildFooter(QVBoxLayout *column)
{
    auto *footer = new QVBoxLayout;
    footer->setContentsMargins(insets::symmetric(space::l, space::m));
    footer->setSpacing(space::none);
    auto *note = new MultiLineField(QStringLiteral("Add a note (optional)"), this);
    note->setObjectName(QStringLiteral("shareNote"));
    note->setPlaceholderText(QStringLiteral("Add a note (optional)"));
    note->setLineRange(2, 2);
    _note = note;
    footer->addWidget(_note);
    footer->addSpacing(space::s);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(space::none);
    // Takes the width the buttons leave and elides, so a long conversation name cannot push Cancel
    // and Share out of the row.
    _choice = new TextLabel(TextRole::bodySmall, QString(), this);
    _choice->setObjectName(QStringLiteral("shareChoice"));
    _choice->setElideMode(Qt::ElideRight);
    actions->addWidget(_choice, 1, Qt::AlignVCenter);
    _cancel = new TextButton(QStringLiteral("Cancel"), ButtonVariant::text, this);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    actions->addWidget(_cancel);
    actions->addSpacing(space::s);
    _share = new TextButton(QStringLiteral("Share"), ButtonVariant::filled, this);
    _share->setObjectName(QStringLiteral("shareButton"));
    actions->addWidget(_share);
    footer->addLayout(actions);
    column->addLayout(footer);
    // Closes without a value, so showShareTaskSheet finds no target in the result and returns
    // nullopt.
    connect(_cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_share, &QPushButton::clicked, this, &ShareTaskSheet::share);
}

// The render callback holds this sheet and uses its members, so it is unbound before they are
// destroyed.
ShareTaskSheet::~ShareTaskSheet()
{
    rx::unbindRender(this);
}

// Builds the whole list anew each time: read the stores, filter, split into sections, then write a
// header, the tiles and a gap for each section that has something in it. The sections come in a
// fixed order: unread, favorites, channels, direct messages. Without a context there are no stores
// to read and the list is empty.
std::vector<ConversationListRow> ShareTaskSheet::_rows()
{
    std::vector<ConversationListRow> rows;
    if (!_context)
        return rows;
    const ConversationListInput input = ConversationListModel::fromStores(_context)();
    const QString query = _query.get();
    // Filters before the split into sections, so a section whose conversations all fail the query
    // is empty and loses its header and gap too.
    const auto matching = [&](const std::vector<Conversation> &all) {
        std::vector<Conversation> kept;
        for (const Conversation &conversation : all)
            if (conversationMatchesQuery(conversation, query, _userId))
                kept.push_back(conversation);
        return kept;
    };
    // isUnread may be unset; then each conversation counts as read.
    const ConversationSections sections = buildConversationSections(
        matching(input.channels), matching(input.directMessages), matching(input.favorites),
        [&](const Conversation &conversation) { return input.isUnread && input.isUnread(conversation); });
    // The first member who is not the user, whose presence the tile shows. With members {me, ann}
    // it gives ann; a conversation with no one else in it falls back to the user's own id.
    const auto partnerOf = [&](const Conversation &conversation) {
        for (const QString &id : conversation.memberIds)
            if (id != _userId)
                return id;
        return _userId;
    };
    const MemberNameResolver names = memberNamesOf(_members);
    const auto tileOf = [&](const Conversation &conversation, ConversationSection section, bool unread) {
        ConversationListRow row =
            conversation.type == ConversationType::channel
                ? channelTileRow(conversation, section, unread, names, input.taskTitleOf)
                : directMessageTileRow(conversation, section, _userId, _members,
                                       input.presenceOf ? input.presenceOf(partnerOf(conversation)) : std::nullopt,
                                       unread, names, input.taskTitleOf);
        row.time.clear(); // the check of the chosen row takes that place
        return row;
    };
    // The unread flag is given for the section as a whole and not asked again for each
    // conversation: true for Unread, false for the other three.
    const auto section = [&](ConversationSection which, const QString &title, const std::vector<Conversation> &all,
                             bool unread) {
        if (all.empty())
            return;
        rows.push_back(conversationHeaderRow(which, title));
        for (const Conversation &conversation : all)
            rows.push_back(tileOf(conversation, which, unread));
        // Folding is only for the unfiltered list. While there is filter text the matching
        // channels all stay visible, so a match cannot hide behind the expander. Three channels or
        // fewer get no expander.
        if (which == ConversationSection::channels && query.isEmpty() && all.size() > 3) {
            const bool showAll = _showAllChannels.get();
            const std::vector<Conversation> visible = visibleChannels(all, showAll);
            // Takes back the tiles just added, one per channel, and leaves the header in place.
            // With 5 channels the rows shrink by 5; if visibleChannels then gives 3, three tiles
            // are added again and the expander reports 5 - 3 = 2 hidden.
            rows.resize(rows.size() - all.size());
            for (const Conversation &conversation : visible)
                rows.push_back(tileOf(conversation, which, unread));
            ConversationListRow expander;
            expander.kind = ConversationListRow::Kind::expander;
            expander.key = QStringLiteral("expander:channels");
            expander.expanded = showAll;
            expander.hiddenCount = int(all.size() - visible.size());
            rows.push_back(expander);
        }
        rows.push_back(shareGapRow(which));
    };
    section(ConversationSection::unread, QStringLiteral("Unread"), sections.unread, true);
    section(ConversationSection::favorites, QStringLiteral("Favorites"), sections.favorites, false);
    section(ConversationSection::channels, QStringLiteral("Channels"), sections.channels, false);
    section(ConversationSection::directMessages, QStringLiteral("Direct messages"), sections.directMessages, false);
    return rows;
}

// Brings the page, the mark in the list and the footer in line with the state. The values it needs
// are read with get(), so that a change to one runs it again. _showAllChannels is read although
// its value is not used here: unfolding the channels changes the list's height, which the end of
// this method has to announce.
void ShareTaskSheet::_render()
{
    const auto conversations = _context ? ScreenContext::of(_context).store<ConversationsStore>() : nullptr;
    const bool loading = conversations && conversations->loading.get();
    const QString query = _query.get();
    const bool empty = _model->rowCount() == 0;
    (void)_showAllChannels.get();
    // The loader shows only while there is nothing else to show; rows already there stay visible
    // during a load. Without a store, loading counts as false and the empty text appears.
    if (empty && loading) {
        _stack->setCurrentWidget(_loaderBox);
    } else if (empty) {
        // A filter of spaces alone counts as no filter for this message, so it does not say that
        // nothing matches a blank.
        _empty->setText(query.trimmed().isEmpty() ? QStringLiteral("No channels or messages to share to yet.")
                                                  : QStringLiteral("Nothing matches “") + query + QStringLiteral("”."));
        _stack->setCurrentWidget(_empty->parentWidget());
    } else {
        _stack->setCurrentWidget(_list);
    }
    const std::optional<Conversation> chosen = _selected.get();
    _list->setSelectedConversationId(chosen ? std::optional<QString>(chosen->id) : std::nullopt);
    // The button follows the choice, not the visible rows: a chosen conversation that the filter
    // hides stays chosen, is still named in the footer and can be shared to.
    _share->setEnabled(chosen.has_value());
    if (chosen) {
        _choice->setText(QStringLiteral("To ") + chosen->titleFor(_userId));
        _choice->setWeight(700);
        _choice->setColorRole([](const AppTheme &theme) { return theme.colorScheme.primary; });
    } else {
        _choice->setText(QStringLiteral("Pick a conversation"));
        _choice->setWeight(0);
        _choice->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    }
    // The list's size hint depends on its rows, and the layout does not ask for it again unless
    // told.
    _list->updateGeometry();
    // The sheet is built before it is given to an overlay, so there may be none yet. The overlay's
    // update waits for the next turn of the event loop, after the change to the list, and as the
    // timer's context object the overlay cancels the call if it is destroyed first.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        QTimer::singleShot(0, overlay, [overlay] { overlay->updateGeometry(); });
}

// Asks the stack which page is up, because the label keeps its last text after another page has
// replaced it.
QString ShareTaskSheet::emptyText() const
{
    return _stack->currentWidget() == _empty->parentWidget() ? _empty->text() : QString();
}

// The rows as short texts in order, such as "header:Channels", "tile:" with a title, and
// "expander:2" for two hidden channels. Gaps are left out.
QStringList ShareTaskSheet::rowSummary() const
{
    QStringList summary;
    for (int i = 0; i < _model->rowCount(); ++i) {
        const ConversationListRow &row = _model->at(i);
        switch (row.kind) {
        case ConversationListRow::Kind::header:
            summary << QStringLiteral("header:") + row.text;
            break;
        case ConversationListRow::Kind::tile:
            summary << QStringLiteral("tile:") + row.title;
            break;
        case ConversationListRow::Kind::expander:
            summary << QStringLiteral("expander:") + QString::number(row.hiddenCount);
            break;
        default:
            break;
        }
    }
    return summary;
}

// Choosing the chosen conversation again clears the choice. The ids are compared, not the whole
// conversations, so one whose other data has changed since still counts as the same.
void ShareTaskSheet::select(const Conversation &conversation)
{
    const std::optional<Conversation> &chosen = _selected.peek();
    if (chosen && chosen->id == conversation.id)
        _selected.set(std::nullopt);
    else
        _selected.set(conversation);
}

// Does nothing without a choice, whoever calls it. A note of blanks becomes nullopt, while "  hi "
// is passed on as "hi". The value given to closeModal has to be exactly a ShareTaskTarget, since
// showShareTaskSheet looks for that type.
void ShareTaskSheet::share()
{
    const std::optional<Conversation> chosen = _selected.peek();
    if (!chosen)
        return;
    const QString note = _note->toPlainText().trimmed();
    closeModal(this, ShareTaskTarget{*chosen, note.isEmpty() ? std::nullopt : std::optional<QString>(note)});
}

// Ends with a target only when Share closed the sheet. A null context, an overlay that could not
// be shown, and a close without a target each give nullopt, so the caller has one case to handle
// for "no choice".
QCoro::Task<std::optional<ShareTaskTarget>> showShareTaskSheet(QWidget *context, QString taskTitle, QString userId,
                                                               TaskDetailsHooks::Members members)
{
    if (!context)
        co_return std::nullopt;
    auto *sheet = new ShareTaskSheet(context, taskTitle, userId, std::move(members));
    // The overlay starts with the focus in the filter field, so the user can type a name at once.
    ModalOverlay *overlay =
        ModalOverlay::show(context, sheet,
                           ModalOptions{.kind = ModalKind::sheet, .maxWidth = 560,
                                        .accessibleName = QStringLiteral("Share task to…"),
                                        .initialFocus = sheet->filterField()});
    if (!overlay)
        co_return std::nullopt;
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null, not an exception, when the answer is empty or holds
    // another type. The target is copied out before the answer goes away.
    if (const ShareTaskTarget *target = std::any_cast<ShareTaskTarget>(&answer))
        co_return *target;
    co_return std::nullopt;
}

// "Share to channel" in the task details' menu picks its conversation through this sheet.
static const bool shareTaskHook = TaskDetailsHooks::setShareTask(
    [](QWidget *context, QString taskTitle, QString userId,
       TaskDetailsHooks::Members members) -> QCoro::Task<std::optional<ShareTaskTarget>> {
        // Runs when the task details invoke the hook; the registration itself happens during
        // static initialisation. The arguments are moved into the by-value parameters of the
        // coroutine, which keeps them alive while it waits for the sheet to close.
        return showShareTaskSheet(context, std::move(taskTitle), std::move(userId), std::move(members));
    });

} // namespace veltrana
