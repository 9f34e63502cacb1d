/*
 * Builds the two bottom sheets that start a conversation, one that picks teammates for a direct or
 * group message and one that names a new channel, plus the functions that show them. In the first
 * sheet the list of picked uids is the single source: clicks, keys and chips all go through
 * toggle, which redraws title, chips, buttons and check boxes from it. Both sheets hand their
 * input to ConversationsStore in a coroutine, wait for the result, then close and route to the
 * conversation or report failure in a snack bar. What they show from stores is bound on first
 * show, not in the constructors.
 */
#include "app/screens/messaging/new_conversation_sheets.h"

#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/display_names.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/kit/toggle_switch.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/action.h"
#include "lib/rx/qt/bind_render.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace veltrana {

namespace {


// Shared last step of both sheets. Without a router instance it does nothing, so the conversation
// exists but no page opens.
void goToConversation(const Conversation &conversation)
{
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(conversationLocation(conversation.id), conversation);
}

// A member of the list: avatar (radius 20), label, e-mail and the check box.
class CandidateDelegate final : public QStyledItemDelegate
{
public:
    // Keeps a pointer to the sheet's own list of picked uids rather than a copy, so each paint
    // sees the current picks. The list must therefore stay at the same address while the view can
    // paint.
    CandidateDelegate(const QStringList *selected, QListView *view)
        : QStyledItemDelegate(view), _selected(selected), _view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The hint depends on no index, which is what lets the view treat all rows as equal in
        // size. The width follows the viewport, so a row fills the list at any sheet width.
        return QSize(_view->viewport()->width(), rowStyle::memberChoice.minimumHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The theme is read on each paint and not kept, so a repaint after a theme change already
        // uses the new colours.
        const AppTheme &theme = currentTheme();
        const ColorScheme &scheme = theme.colorScheme;
        const QString uid = index.data(Qt::UserRole).toString();
        const QString label = index.data(Qt::DisplayRole).toString();
        const QString email = index.data(Qt::UserRole + 1).toString();
        const QString initials = index.data(Qt::UserRole + 2).toString();
        // The tick comes from the sheet's picks and not from the view's selection, which is
        // switched off.
        const bool checked = _selected->contains(uid);
        // The view paints its rows with one shared painter, so the hint, pen and brush set here
        // must be undone by the restore at the end or they would leak into the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // The highlight and content are inset by 8 on the left and right only: a row 360 wide
        // paints in 344, while the whole 360 still takes the click.
        const QRect rect = option.rect.adjusted(8, 0, -8, 0);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect), corner::m, corner::m);
        paintInk(*painter, shape, scheme.onSurface, inkState(option));
        // The ring marks the row that Space or Enter would toggle, so it shows only while the list
        // itself has the keyboard focus.
        if (_view->hasFocus() && _view->currentIndex() == index)
            drawFocusRing(painter, shape);
        // The check box is declared as the trailing part before the layout runs, so that the label
        // and e-mail are given only the width left beside it.
        RowParts parts = RowParts::of(rowStyle::memberChoice);
        parts.trailing = QSize(checkBoxSize, checkBoxSize);
        const PaintedRow row = layOutPaintedRow(parts, rect, label, theme.textTheme.bodyLarge().font(), 1, email,
                                                theme.textTheme.bodyMedium().font());
        paintMemberAvatar(*painter, QRectF(row.frame.leading), initials, {}, scheme.secondaryContainer,
                          scheme.onSecondaryContainer);
        const QRectF box(row.frame.trailing);
        QPainterPath check;
        check.addRoundedRect(box, corner::xxs, corner::xxs);
        if (checked) {
            painter->fillPath(check, scheme.primary);
            GlyphRenderer::instance().paint(*painter, box.adjusted(1, 1, -1, -1), QStringLiteral("check"),
                                            glyphColors(scheme.onPrimary, true));
        } else {
            // A pen of 2 is centred on the path, so the empty box's outline reaches 1 beyond the
            // box on each side and 1 into it.
            painter->setPen(QPen(scheme.onSurfaceVariant, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(check);
        }
        paintRowTexts(*painter, row, scheme.onSurface, scheme.onSurfaceVariant);
        painter->restore();
    }

private:
    const QStringList *_selected;
    QListView *_view;
};

// Sits between the member model and the list and hides rows that don't match the search field. It
// is never told to sort, so rows keep the order of the source model.
class CandidateFilter final : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Normalises the query once here instead of once per row. The new text must be stored before
    // the invalidation, because that makes the proxy ask filterAcceptsRow again.
    void setQuery(const QString &query)
    {
        _query = query.trimmed().toLower();
        invalidateRowsFilter();
    }

protected:
    // Matches the query anywhere in the label or the e-mail, ignoring case. Typing " Ann " stores
    // "ann", which keeps "Joanna" as well as a member whose e-mail contains "ann". A blank query
    // keeps every row.
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        if (_query.isEmpty())
            return true;
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        return index.data(Qt::DisplayRole).toString().toLower().contains(_query) ||
               index.data(Qt::UserRole + 1).toString().toLower().contains(_query);
    }

private:
    QString _query;
};

} // namespace

// Turns typed text into the stored channel name: ends trimmed, lower case, each run of whitespace
// replaced by one hyphen. "  Design   Team " becomes "design-team". Other characters pass through,
// so "Q&A" becomes "q&a", and blank input gives an empty name, which submit rules out beforehand.
QString channelNameFrom(const QString &typed)
{
    // Static, so the pattern is built once and reused by later calls.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return typed.trimmed().toLower().replace(whitespace, QStringLiteral("-"));
}

// --- new direct message --------------------------------------------------------------------

NewDmSheet::NewDmSheet(QWidget *context, QWidget *parent)
    : QWidget(parent), _screen(ScreenContext::of(context))
{
    setObjectName(QStringLiteral("NewDmSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::l, space::none, space::none);
    column->setSpacing(space::none);

    // Takes the place of the whole body when the workspace offers nobody to pick; _render switches
    // between the two.
    _noTeammates =
        new TextLabel(TextRole::bodyMedium, QStringLiteral("No teammates yet — invite people from Workspace settings."));
    _noTeammates->setObjectName(QStringLiteral("noTeammates"));
    _noTeammates->setAlignment(Qt::AlignCenter);
    _noTeammates->setWordWrap(true);
    _noTeammates->setContentsMargins(insets::all(space::xxl));
    column->addWidget(_noTeammates);

    _body = new QWidget;
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(insets::none);
    body->setSpacing(space::none);
    column->addWidget(_body);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(space::l, space::none, space::l, space::s);
    _title = new TextLabel(TextRole::titleMedium, QStringLiteral("New direct message"));
    _title->setObjectName(QStringLiteral("newDmTitle"));
    _title->setWeight(700);
    _title->setElideMode(Qt::ElideRight);
    header->addWidget(_title, 1);
    _clear = new TextButton(QStringLiteral("Clear"), ButtonVariant::text);
    _clear->setObjectName(QStringLiteral("clearSelection"));
    connect(_clear, &QPushButton::clicked, this, [this] { clearSelection(); });
    header->addWidget(_clear);
    body->addLayout(header);

    auto *searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(insets::symmetric(space::l, space::xs));
    auto *search = new TextField(QStringLiteral("Search teammates"));
    search->setObjectName(QStringLiteral("teammateSearch"));
    search->setPlaceholderText(QStringLiteral("Search teammates…"));
    search->setLeadingGlyph(QStringLiteral("search"));
    _search = search;
    searchRow->addWidget(_search);
    body->addLayout(searchRow);

    _chipsArea = new QScrollArea;
    _chipsArea->setObjectName(QStringLiteral("selectedChips"));
    _chipsArea->setFrameShape(QFrame::NoFrame);
    _chipsArea->setWidgetResizable(true);
    _chipsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _chipsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is one small chip plus the space above and below it in the chip layout, so
    // changing that layout's vertical margin means changing this too. With both scroll bars off,
    // nothing else takes height here.
    _chipsArea->setFixedHeight(chipMetrics(ChipSize::small).height + 2 * space::s);
    _chipsArea->viewport()->setAutoFillBackground(false);
    auto *chipsBox = new QWidget;
    chipsBox->setAutoFillBackground(false);
    _chips = new QHBoxLayout(chipsBox);
    _chips->setContentsMargins(insets::symmetric(space::l, space::s));
    _chips->setSpacing(chipGap);
    // This stretch stays the last item of the layout for good. It pushes the chips to the left,
    // and _renderSelection relies on it when it clears and inserts chips.
    _chips->addStretch(1);
    _chipsArea->setWidget(chipsBox);
    chipsBox->setAutoFillBackground(false); // (setWidget turned it on)
    body->addWidget(_chipsArea);

    _list = new QListView;
    _list->setObjectName(QStringLiteral("teammates"));
    _list->setAccessibleName(QStringLiteral("Teammates"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Picks live in _selected, so the view's own selection would be a second, conflicting state.
    // The current row still moves with the arrow keys, which the key handling needs.
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setMouseTracking(true);
    _list->setUniformItemSizes(true);
    _list->viewport()->setAttribute(Qt::WA_Hover, true);
    _list->viewport()->setAutoFillBackground(false);
    _list->setItemDelegate(new CandidateDelegate(&_selected, _list));
    body->addWidget(_list, 1);
    connect(_list, &QListView::clicked, this,
            [this](const QModelIndex &index) { toggle(index.data(Qt::UserRole).toString()); });
    // The list would otherwise handle Space and Enter itself; the filter lets the sheet turn them
    // into a toggle first.
    _list->installEventFilter(this);

    auto *startRow = new QVBoxLayout;
    startRow->setContentsMargins(space::l, space::s, space::l, space::l);
    _start = new TextButton(QStringLiteral("Start direct message"), ButtonVariant::filled);
    _start->setObjectName(QStringLiteral("startDirectMessage"));
    _start->setMinimumHeight(mainButtonHeight);
    connect(_start, &QPushButton::clicked, this, [this] { async::spawn(open(), "NewDmSheet.open"); });
    startRow->addWidget(_start);
    body->addLayout(startRow);
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The filter is created on first show, so it can still be null here. The cast holds
        // because showEvent only ever stores a CandidateFilter in this field.
        if (_filter)
            static_cast<CandidateFilter *>(_filter)->setQuery(text);
    });
    // Must come last, since it touches the title, buttons, chips and list made above. With no
    // picks yet it hides Clear, the chip row and the start button.
    _renderSelection();
}

// Gives the keyboard the same effect as a click: Space, Return or keypad Enter toggles the current
// row. Returning true keeps the list from also acting on the key. With no current row, for
// instance when the search matches nobody, the key goes on as usual.
bool NewDmSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && _list->currentIndex().isValid()) {
            toggle(_list->currentIndex().data(Qt::UserRole).toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Builds the member model, the filter and the binding on the first show. _members doubles as the
// "already done" mark, so hiding and showing the sheet again neither rebuilds them nor binds
// twice.
void NewDmSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_members)
        return;
    // The roles are a contract inside this file: UserRole is the uid used by clicks, keys and
    // picks, UserRole + 1 the e-mail the filter searches and the row paints, UserRole + 2 the
    // avatar initials. Change them here and in the delegate, filter and handlers together.
    _members = new rx::ListModel<WorkspaceMember, QString>(
        "NewDmSheet.members",
        [screen = _screen] {
            std::vector<WorkspaceMember> out;
            const std::optional<Workspace> workspace = screen.activeWorkspace();
            // No active workspace gives an empty list, which _render then shows as the "No
            // teammates yet" text.
            if (!workspace)
                return out;
            const QString me = screen.viewerId();
            // The viewer is left out because open() adds them to the conversation itself.
            for (const WorkspaceMember &member : workspace->sortedMembers())
                if (member.uid != me)
                    out.push_back(member);
            return out;
        },
        [](const WorkspaceMember &member) { return member.uid; },
        [](const WorkspaceMember &member, int role) -> QVariant {
            switch (role) {
            case Qt::DisplayRole:
                return member.displayLabel();
            case Qt::AccessibleTextRole:
                return member.email ? member.displayLabel() + QStringLiteral(", ") + *member.email
                                    : member.displayLabel();
            case Qt::UserRole:
                return member.uid;
            case Qt::UserRole + 1:
                // A missing e-mail becomes an empty string, which no non-blank query can match.
                return member.email.value_or(QString());
            case Qt::UserRole + 2:
                return initialsOf(member.displayLabel());
            default:
                return {};
            }
        },
        {}, this);
    _filter = new CandidateFilter(this);
    _filter->setSourceModel(_members);
    _list->setModel(_filter);
    rx::bindRender(this, "NewDmSheet", [this] { _render(); });
}

void NewDmSheet::_render()
{
    // Counts the unfiltered model. Counting the filtered one would hide the body, search field
    // included, as soon as a query matched nobody, and the user could not correct it.
    const bool none = !_members || _members->rowCount() == 0;
    _noTeammates->setVisible(none);
    _body->setVisible(!none);
    // Names of chips follow the roster.
    _renderSelection();
}

// Texts of the chips in the order of picking. The closing stretch has no widget, so the cast
// yields null and it is skipped.
QStringList NewDmSheet::chipLabels() const
{
    QStringList labels;
    for (int i = 0; i < _chips->count(); ++i)
        if (auto *chip = qobject_cast<QAbstractButton *>(_chips->itemAt(i)->widget()))
            labels << chip->text();
    return labels;
}

// Uids of the rows that pass the current search, top to bottom; empty until the first show has
// created the filter.
QStringList NewDmSheet::visibleCandidates() const
{
    QStringList uids;
    if (!_filter)
        return uids;
    for (int row = 0; row < _filter->rowCount(); ++row)
        uids << _filter->index(row, 0).data(Qt::UserRole).toString();
    return uids;
}

// The one way a single pick is added or removed. A new pick goes to the end, so chips keep the
// order of picking, and a uid is never listed twice. An empty uid, which an invalid index would
// yield, is ignored.
void NewDmSheet::toggle(const QString &uid)
{
    if (uid.isEmpty())
        return;
    if (_selected.contains(uid))
        _selected.removeAll(uid);
    else
        _selected.append(uid);
    _renderSelection();
}

void NewDmSheet::clearSelection()
{
    _selected.clear();
    _renderSelection();
}

// Redraws everything that depends on the picks, from scratch each time. None or one pick reads
// "New direct message"; three read "New group message (3)" and "Start group message (3)".
void NewDmSheet::_renderSelection()
{
    const qsizetype count = _selected.size();
    _title->setText(count > 1 ? QStringLiteral("New group message (") + QString::number(count) + QStringLiteral(")")
                              : QStringLiteral("New direct message"));
    _start->setText(count > 1 ? QStringLiteral("Start group message (") + QString::number(count) + QStringLiteral(")")
                              : QStringLiteral("Start direct message"));
    _start->setVisible(count > 0);
    // Picks can still change while a conversation is being opened, and this keeps such a redraw
    // from enabling the button again.
    _start->setEnabled(!_opening);
    _clear->setVisible(count > 0);
    _chipsArea->setVisible(count > 0);
    // Removes every item but the stretch: with three chips the count goes 4, 3, 2, 1 and stops.
    while (_chips->count() > 1) {
        QLayoutItem *item = _chips->takeAt(0);
        if (QWidget *chip = item->widget()) {
            chip->hide();
            // This may run inside the click of the very chip being removed, so the chip must
            // outlive the signal. It is hidden now and deleted once control is back in the event
            // loop.
            chip->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from the chip and has to be deleted
        // on its own.
        delete item;
    }
    const std::optional<Workspace> workspace = _screen.peekActiveWorkspace();
    for (const QString &uid : _selected) {
        // Label by preference: trimmed display name, then e-mail, then uid. "Member" remains when
        // there is no workspace or the uid is not among its members.
        QString label = QStringLiteral("Member");
        if (const WorkspaceMember *member = workspace ? workspace->members.find(uid) : nullptr) {
            const QString name = member->displayName.value_or(QString()).trimmed();
            label = !name.isEmpty() ? name : member->email.value_or(uid);
        }
        // A pick: the whole chip removes it.
        auto *chip = new Chip(label, ChipVariant::outlined, ChipSize::small);
        chip->setTrailingGlyph(QStringLiteral("close"));
        chip->setAccessibleName(QStringLiteral("Remove ") + label);
        connect(chip, &QAbstractButton::clicked, this, [this, uid] { toggle(uid); });
        // Inserting before the stretch keeps the order of picking: the first chip lands at index
        // 0, the second at 1.
        _chips->insertWidget(_chips->count() - 1, chip);
    }
    // A pick changes no model data, so the view would not repaint by itself and the check boxes
    // would stay as they were.
    _list->viewport()->update();
    // Showing or hiding the chip row changes the height the sheet needs. There is no overlay yet
    // when the constructor calls this, as the sheet is made before it is shown.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->updateGeometry();
}

// Opens the conversation with the picked members. Everything needed after the wait is copied into
// locals first, because the sheet can be closed and destroyed meanwhile; past the co_await only
// self, screen and app may be used, not members.
QCoro::Task<> NewDmSheet::open()
{
    // _opening turns away a second start while the first still waits.
    if (_selected.isEmpty() || _opening)
        co_return;
    const QPointer<NewDmSheet> self(this);
    const ScreenContext screen = _screen;
    const QString uid = screen.peekViewerId();
    const std::optional<Workspace> workspace = screen.peekActiveWorkspace();
    const auto conversations = screen.store<ConversationsStore>();
    // These checks come before _opening is set, so after a refusal the sheet stays usable and the
    // user can try again.
    if (const QString why = screen.whyActionCannotRun(QStringLiteral("Could not open direct message"));
        !why.isEmpty() || !workspace || !conversations) {
        showSnackBar(this, why.isEmpty() ? QStringLiteral("Could not open direct message") : why);
        co_return;
    }
    _opening = true;
    _start->setEnabled(false);
    // The viewer is entered first, then the picks in their order. Only the viewer's name is
    // resolved with the auth store; the others get a null store, typed by the cast.
    records::OrderedMap<QString, QString> names;
    names.set(uid, resolveDisplayName(uid, &*workspace, screen.authStore().get()));
    for (const QString &member : _selected)
        names.set(member, resolveDisplayName(member, &*workspace, static_cast<const AuthStore *>(nullptr)));
    auto opening = conversations->openDirectMessage(names, uid, workspace->id);
    const std::optional<Conversation> conversation = co_await std::move(opening);
    // The outcome is the session's, told in the window the sheet was in even when it has gone.
    VeltranaApp *app = screen.app();
    if (!self && !app)
        co_return;
    // The sheet closes on success and on failure alike, which is why _opening is never set back to
    // false.
    if (self)
        closeModal(self);
    if (conversation)
        goToConversation(*conversation);
    else
        showSnackBar(self ? static_cast<QWidget *>(self.data()) : app, QStringLiteral("Could not open direct message"));
}

// --- create channel ------------------------------------------------------------------------

CreateChannelSheet::CreateChannelSheet(QWidget *context, QWidget *parent)
    : QWidget(parent), _screen(ScreenContext::of(context))
{
    setObjectName(QStringLiteral("CreateChannelSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xl));
    column->setSpacing(space::none);

    auto *title = new TextLabel(TextRole::titleLarge, QStringLiteral("Create a channel"));
    title->setWeight(700);
    column->addWidget(title);
    column->addSpacing(space::l);

    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Name")));
    column->addSpacing(space::s);
    auto *name = new TextField(QStringLiteral("Name"));
    name->setObjectName(QStringLiteral("channelName"));
    name->setPlaceholderText(QStringLiteral("e.g. general, design-team"));
    name->setLeadingGlyph(QStringLiteral("channel"));
    _name = name;
    column->addWidget(_name);
    _nameError = new TextLabel(TextRole::bodySmall, QStringLiteral("Channel name is required"));
    _nameError->setObjectName(QStringLiteral("channelNameError"));
    _nameError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _nameError->setContentsMargins(space::m, space::xs, space::m, space::none);
    _nameError->hide();
    column->addWidget(_nameError);
    column->addSpacing(space::m);

    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Topic (optional)")));
    column->addSpacing(space::s);
    auto *topic = new TextField(QStringLiteral("Topic (optional)"));
    topic->setObjectName(QStringLiteral("channelTopic"));
    topic->setPlaceholderText(QStringLiteral("What's this channel about?"));
    _topic = topic;
    column->addWidget(_topic);
    column->addSpacing(space::s);

    auto *privacy = new QHBoxLayout;
    privacy->setContentsMargins(insets::symmetric(space::none, space::s));
    privacy->setSpacing(space::l);
    auto *glyph = new VGlyph(QStringLiteral("channel"), 24);
    glyph->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _privateGlyph = glyph;
    privacy->addWidget(glyph, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    _privateTitle = new TextLabel(TextRole::bodyLarge, QStringLiteral("Make private"));
    // Left without text here; _renderPrivacy fills it at the end of the constructor and on each
    // toggle.
    _privateSubtitle = new TextLabel(TextRole::bodyMedium);
    _privateSubtitle->setObjectName(QStringLiteral("privacySubtitle"));
    _privateSubtitle->setWordWrap(true);
    _privateSubtitle->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    texts->addWidget(_privateTitle);
    texts->addWidget(_privateSubtitle);
    privacy->addLayout(texts, 1);
    _private = new ToggleSwitch;
    _private->setObjectName(QStringLiteral("makePrivate"));
    _private->setAccessibleName(QStringLiteral("Make private"));
    privacy->addWidget(_private, 0, Qt::AlignVCenter);
    column->addLayout(privacy);
    connect(_private, &QAbstractButton::toggled, this, [this] { _renderPrivacy(); });
    column->addSpacing(space::m);

    _submit = new TextButton(QStringLiteral("Create channel"), ButtonVariant::filled);
    _submit->setObjectName(QStringLiteral("createChannel"));
    _submit->setMinimumHeight(mainButtonHeight);
    _loader = addButtonLoader(_submit, 20);
    column->addWidget(_submit);
    connect(_submit, &QPushButton::clicked, this, [this] { async::spawn(submit(), "CreateChannelSheet.submit"); });
    // Any edit withdraws the "required" error at once, and it is not judged again until the next
    // submit.
    connect(_name, &QLineEdit::textChanged, this, [this] {
        _nameError->hide();
        setFieldError(_name, false);
    });
    _renderPrivacy();
}

bool CreateChannelSheet::isPrivate() const
{
    return _private->isChecked();
}

// Derives the subtitle and glyph from the switch alone, so the two can't disagree with it. The
// cast holds because the constructor stores a VGlyph in this field.
void CreateChannelSheet::_renderPrivacy()
{
    const bool on = _private->isChecked();
    _privateSubtitle->setText(on ? QStringLiteral("Only invited members can see this channel")
                                 : QStringLiteral("Everyone in the workspace can see this channel"));
    static_cast<VGlyph *>(_privateGlyph)->setName(on ? QStringLiteral("lock") : QStringLiteral("channel"));
}

void CreateChannelSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Focus and binding belong to the first show only; a second binding would run the same render
    // twice.
    if (_bound)
        return;
    _bound = true;
    _name->setFocus(Qt::OtherFocusReason);
    rx::bindRender(this, "CreateChannelSheet.busy", [this] {
        const auto conversations = _screen.store<ConversationsStore>();
        // The busy state belongs to the store, not the sheet. Without a store the button stays
        // enabled, and submit then explains why it can't go on.
        const bool busy = conversations && conversations->busy.get();
        _submit->setEnabled(!busy);
        _loader->setVisible(busy);
        // The text gives way to the loader in the same button. The accessible name is set apart
        // from it, so the button is still announced while its text is empty.
        _submit->setText(busy ? QString() : QStringLiteral("Create channel"));
        _submit->setAccessibleName(QStringLiteral("Create channel"));
    });
}

// Validates, creates the channel and goes to it. A name of only spaces counts as missing, so the
// error shows and focus returns to the field before any store is asked.
QCoro::Task<> CreateChannelSheet::submit()
{
    if (_name->text().trimmed().isEmpty()) {
        _nameError->show();
        setFieldError(_name, true);
        _name->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    // Guards against the sheet being destroyed during the wait below.
    const QPointer<CreateChannelSheet> self(this);
    const ScreenContext screen = _screen;
    const QString uid = screen.peekViewerId();
    const std::optional<Workspace> workspace = screen.peekActiveWorkspace();
    const auto conversations = screen.store<ConversationsStore>();
    if (const QString why = screen.whyActionCannotRun(QStringLiteral("Could not create channel"));
        !why.isEmpty() || !workspace || !conversations) {
        showSnackBar(this, why.isEmpty() ? QStringLiteral("Could not create channel") : why);
        co_return;
    }
    if (conversations->busy.peek())
        co_return; // the button shows the loader of the creation under way
    const QString name = channelNameFrom(_name->text());
    const QString topicText = _topic->text().trimmed();
    // A topic left blank or made of spaces is passed as no topic, not as an empty string.
    const std::optional<QString> topic = topicText.isEmpty() ? std::nullopt : std::optional<QString>(topicText);
    const QString creatorName = resolveDisplayName(uid, &*workspace, screen.authStore().get());
    auto creating = conversations->createChannel(creatorName, isPrivate(), name, topic, uid, *workspace);
    const std::optional<Conversation> channel = co_await std::move(creating);
    // Unlike the direct message sheet, this one ends silently if it has gone: the user is not
    // taken to the channel and hears of no failure.
    if (!self)
        co_return;
    if (channel) {
        closeModal(self);
        goToConversation(*channel);
    } else {
        // On failure the sheet stays open with the typed name, topic and privacy, ready for
        // another attempt.
        showSnackBar(self, QStringLiteral("Could not create channel"));
    }
}

// --- entry points --------------------------------------------------------------------------

ModalOverlay *showNewDmSheet(QWidget *context)
{
    // Without a context widget no sheet is created, and the caller gets null instead of an
    // overlay.
    if (!context)
        return nullptr;
    auto *sheet = new NewDmSheet(context);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("New direct message"),
                                           .initialFocus = sheet->searchField()});
}

ModalOverlay *showCreateChannelSheet(QWidget *context)
{
    if (!context)
        return nullptr;
    auto *sheet = new CreateChannelSheet(context);
    ModalOverlay *overlay = ModalOverlay::show(context, sheet,
                                               ModalOptions{.kind = ModalKind::sheet,
                                                            .accessibleName = QStringLiteral("Create a channel"),
                                                            .initialFocus = sheet->nameField()});
    // Makes the create button the overlay's default one, which the direct message sheet does not
    // do for its start button.
    overlay->setDefaultButton(sheet->submitButton());
    return overlay;
}

} // namespace veltrana
