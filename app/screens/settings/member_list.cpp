/*
 * Builds one display record per workspace member, then measures, paints and handles input for the
 * list of them. memberListRows makes the records; the model offers them under item roles, while
 * the delegate and the view read the records directly. Height, painting and the menu's hit area
 * all go through memberRowParts and the shared fonts, so a change to a row's parts has to be made
 * there to keep them in step. The view sums the row heights into its own height and only reports
 * what the user chose, by member uid, through its signals.
 */
#include "app/screens/settings/member_list.h"

#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/role_chip.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// The actions glyph at the end of a manageable row and its hit area: a medium icon button's.
constexpr IconButtonMetrics kMemberMenu = iconButtonMetrics(IconButtonSize::medium);
// The status emoji after a member's name: the size of the name's capitals, not of a glyph.
constexpr int kMemberEmojiPixels = 14;

// The row fonts and their line heights under the theme in effect.
struct MemberRowFonts
{
    QFont title;
    QFont email;
    QFont status;
    QFont emoji;
    // Kept unrounded; the measuring and layout code rounds each line up to whole pixels before
    // adding it.
    double titleHeight = 0;
    double emailHeight = 0;
    double statusHeight = 0;
};

// Returns a reference to one shared set, refilled in place on the first call after the theme's
// generation changes. Values read from it hold only until then, so callers fetch it anew for each
// measurement or paint.
const MemberRowFonts &memberRowFonts()
{
    static MemberRowFonts fonts;
    static std::optional<quint64> madeFor;
    const quint64 generation = Theme::instance().generation();
    // An empty madeFor differs from every generation, so the first call fills the set too.
    if (madeFor != generation) {
        const TextTheme &text = currentTheme().textTheme;
        fonts.title = text.bodyLarge().font();
        fonts.email = text.bodyMedium().font();
        fonts.status = text.bodySmall().font();
        fonts.status.setItalic(true);
        // Starts from the name's font, so the emoji keeps everything but the size.
        fonts.emoji = fonts.title;
        fonts.emoji.setPixelSize(kMemberEmojiPixels);
        fonts.titleHeight = QFontMetricsF(fonts.title).height();
        fonts.emailHeight = QFontMetricsF(fonts.email).height();
        fonts.statusHeight = QFontMetricsF(fonts.status).height();
        madeFor = generation;
    }
    return fonts;
}

QString memberAccessibleText(const MemberListRow &row)
{
    QStringList parts{row.title};
    parts << row.subtitleLines();
    parts << workspaceRoleName(row.role);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// A member gives promote and remove, an admin demote and remove, and any other role remove alone.
// Whether the row has a menu at all is decided earlier, by canManageMember.
std::vector<MemberMenuEntry> memberMenuEntries(WorkspaceRole role)
{
    std::vector<MemberMenuEntry> entries;
    if (role == WorkspaceRole::member)
        entries.push_back(MemberMenuEntry::promote);
    if (role == WorkspaceRole::admin)
        entries.push_back(MemberMenuEntry::demote);
    entries.push_back(MemberMenuEntry::remove);
    return entries;
}

QString memberMenuText(MemberMenuEntry entry)
{
    switch (entry) {
    case MemberMenuEntry::promote:
        return QStringLiteral("Make admin");
    case MemberMenuEntry::demote:
        return QStringLiteral("Revoke admin");
    // Leaves the switch for the shared return below, so an entry added to the enum without a case
    // here would also read "Remove from workspace".
    case MemberMenuEntry::remove:
        break;
    }
    return QStringLiteral("Remove from workspace");
}

bool canManageMember(const Workspace &workspace, const QString &viewerUid, const WorkspaceMember &member)
{
    // Either sign is enough: the role on the member's record or the workspace naming the uid as
    // its owner. An owner whose record carries another role is therefore still kept from being
    // managed.
    const bool memberIsOwner = member.role == WorkspaceRole::owner || workspace.isOwner(member.uid);
    return workspace.canAdminister(viewerUid) && !memberIsOwner && member.uid != viewerUid;
}

// The order, e-mail before status, is the one memberRowLayout uses, so the accessible text reads
// as the row looks.
QStringList MemberListRow::subtitleLines() const
{
    QStringList lines;
    if (!email.isEmpty())
        lines << email;
    if (!statusText.isEmpty())
        lines << statusText;
    return lines;
}

// Keeps the order of sortedMembers. With `administer` false no row is manageable, whatever
// canManageMember says; with an empty `presenceOf` everyone counts as offline.
std::vector<MemberListRow> memberListRows(const Workspace &workspace, const QString &viewerUid, bool administer,
                                          const std::function<PresenceType(const QString &uid)> &presenceOf)
{
    std::vector<MemberListRow> rows;
    const std::vector<WorkspaceMember> members = workspace.sortedMembers();
    rows.reserve(members.size());
    for (const WorkspaceMember &member : members) {
        MemberListRow row;
        row.uid = member.uid;
        row.title = member.displayLabel() + (member.uid == viewerUid ? QStringLiteral(" (You)") : QString());
        const std::optional<MemberStatus> status = member.displayStatus();
        // Emoji and status text are trimmed, so a status of blanks alone becomes empty and takes
        // up no room in the row.
        if (status && status->emoji)
            row.emoji = status->emoji->trimmed();
        if (member.email)
            row.email = *member.email;
        if (status && status->text)
            row.statusText = status->text->trimmed();
        row.role = member.role;
        row.manageable = administer && canManageMember(workspace, viewerUid, member);
        // Made from the plain label rather than the title, which keeps the " (You)" suffix out of
        // the initials.
        row.initials = initialsOf(member.displayLabel());
        row.photoUrl = member.photoUrl;
        row.presence = presenceOf ? presenceOf(member.uid) : PresenceType::offline;
        rows.push_back(std::move(row));
    }
    return rows;
}

MemberListModel::MemberListModel(std::function<std::vector<MemberListRow>()> source, QObject *parent)
    : rx::ListModel<MemberListRow, QString>(
          "MemberListModel", std::move(source), [](const MemberListRow &row) { return row.uid; },
          [](const MemberListRow &row, int role) -> QVariant {
              switch (role) {
              case Qt::DisplayRole:
                  return row.title;
              case Qt::AccessibleTextRole:
                  return memberAccessibleText(row);
              case Qt::AccessibleDescriptionRole:
                  // The hint appears only where the menu key has a menu to open.
                  return row.manageable ? QStringLiteral("Member actions: menu key") : QString();
              case UidRole:
                  return row.uid;
              case RoleNameRole:
                  return workspaceRoleName(row.role);
              case ManageableRole:
                  return row.manageable;
              case SubtitleRole:
                  return row.subtitleLines();
              default:
                  return {};
              }
          },
          {}, parent)
{
}

int MemberListModel::rowOf(const QString &uid) const
{
    const auto &all = rows();
    const auto found = std::find_if(all.begin(), all.end(), [&](const MemberListRow &row) { return row.uid == uid; });
    return found == all.end() ? -1 : int(found - all.begin());
}

namespace {

// The e-mail and status lines under the name, their gap between them.
int memberDetailHeight(const MemberListRow &row, const MemberRowFonts &fonts)
{
    // Each line is rounded up on its own, as memberRowLayout does when it steps down. Lines of
    // 16.4 and 14.2 take 17 + 15 = 32 plus the gap; rounding their sum would give 31 and leave the
    // status line a pixel short. The gap counts only when both lines are there.
    int height = row.email.isEmpty() ? 0 : int(std::ceil(fonts.emailHeight));
    if (!row.statusText.isEmpty())
        height += (height > 0 ? rowStyle::member.textGap : 0) + int(std::ceil(fonts.statusHeight));
    return height;
}

// A member's row: the avatar, the name with the status emoji after it over the e-mail and
// status lines, and the role chip with the actions glyph (on rows with a menu) at the end.
RowParts memberRowParts(const MemberListRow &row, const MemberRowFonts &fonts)
{
    RowParts parts = RowParts::of(rowStyle::member);

    const QSizeF chip = roleChipSize(row.role);
    parts.trailing = QSize(int(std::ceil(chip.width())), int(std::ceil(chip.height())));
    // Room for the chip, half a row gap and the glyph's hit box. With a chip 52.3 wide, a gap of
    // 12 and a box of 40, for example, that is 53 + 6 + 40 = 99.
    if (row.manageable)
        parts.trailing = QSize(parts.trailing.width() + rowStyle::member.gap / 2 + kMemberMenu.box,
                               std::max(parts.trailing.height(), kMemberMenu.box));
    if (!row.emoji.isEmpty())
        parts.titleTrailing = QSize(int(std::ceil(QFontMetricsF(fonts.emoji).horizontalAdvance(row.emoji))),
                                    int(std::ceil(fonts.titleHeight)));
    return parts;
}

} // namespace

// Takes no width, because each text stays on one line and is cut off when too long. Resizing the
// view therefore leaves the row heights as they are.
int memberRowHeight(const MemberListRow &row)
{
    const MemberRowFonts &fonts = memberRowFonts();
    return rowHeight(memberRowParts(row, fonts), int(std::ceil(fonts.titleHeight)), memberDetailHeight(row, fonts));
}

// Serves both the painting and menuRect, so the glyph is clicked where it is drawn. The boxes are
// in the coordinates of `rect`; those of parts the row lacks stay empty.
MemberRowLayout memberRowLayout(const MemberListRow &row, const QRect &rect)
{
    const MemberRowFonts &fonts = memberRowFonts();
    const RowParts parts = memberRowParts(row, fonts);
    const RowFrame frame = rowFrame(parts, rect);
    const int titleWidth = int(std::ceil(QFontMetricsF(fonts.title).horizontalAdvance(row.title)));
    const RowTextBoxes boxes = rowTextBoxes(parts, frame.texts, int(std::ceil(fonts.titleHeight)),
                                            memberDetailHeight(row, fonts), false, titleWidth);
    MemberRowLayout out;
    out.avatar = QRectF(frame.leading);
    out.title = QRectF(boxes.title);
    if (!row.emoji.isEmpty())
        out.emoji = QRectF(boxes.titleTrailing);
    const QRect trailing = frame.trailing;
    // QRect::right() is one less than the true edge, hence the + 1. A trailing area at 300 that is
    // 99 wide has right() 398, so a box of 40 starts at 359, just after the chip's 53 and a half
    // gap of 6.
    if (row.manageable)
        out.menu = QRectF(trailing.right() + 1 - kMemberMenu.box,
                          trailing.top() + (trailing.height() - kMemberMenu.box) / 2, kMemberMenu.box, kMemberMenu.box);
    const QSizeF chip = roleChipSize(row.role);
    out.chip = QRectF(QPointF(trailing.left(), trailing.top() + (trailing.height() - chip.height()) / 2), chip);
    // Moves down past the e-mail only if there is one, so a status without an e-mail takes the
    // first line.
    double y = boxes.subtitle.top();
    if (!row.email.isEmpty()) {
        out.email = QRectF(boxes.subtitle.left(), y, boxes.subtitle.width(), fonts.emailHeight);
        y += std::ceil(fonts.emailHeight) + rowStyle::member.textGap;
    }
    if (!row.statusText.isEmpty())
        out.status = QRectF(boxes.subtitle.left(), y, boxes.subtitle.width(), fonts.statusHeight);
    return out;
}

// Looks records up by the index's row in the view's own model, so the view has to show that model
// directly, without a sorting or filtering proxy between them.
class MemberRowDelegate final : public QStyledItemDelegate
{
public:
    explicit MemberRowDelegate(MemberListView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return QSize(_view->viewport()->width(), memberRowHeight(_view->listModel()->row(index.row())));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const MemberListRow &row = _view->listModel()->row(index.row());
        const AppTheme &theme = currentTheme();
        const ColorScheme &scheme = theme.colorScheme;
        const MemberRowFonts &fonts = memberRowFonts();
        const MemberRowLayout layout = memberRowLayout(row, option.rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const bool hovered = _view->hoveredRow() == index.row();
        const bool pressed = _view->pressedRow() == index.row();
        QPainterPath shape;
        // Inset by a pixel on every side, so the highlights of two touching rows stay 2 pixels
        // apart.
        shape.addRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), corner::s, corner::s);
        paintInk(*painter, shape, scheme.onSurface, inkState(hovered, pressed));
        if (_view->hasFocus() && _view->currentIndex() == index)
            drawFocusRing(painter, shape);

        // Without a photo address this is a null image, handed on together with the initials. The
        // conditional yields a temporary, which the const reference keeps alive until the painting
        // ends.
        const QImage &photo = row.photoUrl ? _view->_photos->photo(*row.photoUrl) : QImage();
        paintMemberAvatar(*painter, layout.avatar, row.initials, photo);
        if (const auto color = MemberAvatar::presenceColor(row.presence)) {
            const double radius = layout.avatar.width() / 2;
            const double d = MemberAvatar::presenceDotDiameter(radius);
            painter->setPen(QPen(scheme.surface, MemberAvatar::presenceBorderWidth(radius)));
            // The dot sits in the lower right corner of the avatar's box: with an avatar from 10
            // to 50 and a diameter of 12 it spans 38 to 50. The pen is centred on that outline, so
            // half of the border falls outside it.
            painter->setBrush(*color);
            painter->drawEllipse(QRectF(layout.avatar.right() - d, layout.avatar.bottom() - d, d, d));
        }

        const auto line = [&](const QFont &font, const QColor &color, const QRectF &box, const QString &text) {
            painter->setFont(font);
            painter->setPen(color);
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
        };
        line(fonts.title, scheme.onSurface, layout.title, row.title);
        // Drawn without shortening, as its box was measured from the emoji's own width.
        if (!row.emoji.isEmpty()) {
            painter->setFont(fonts.emoji);
            painter->setPen(scheme.onSurface);
            painter->drawText(layout.emoji, Qt::AlignLeft | Qt::AlignVCenter, row.emoji);
        }
        if (!row.email.isEmpty())
            line(fonts.email, scheme.onSurfaceVariant, layout.email, row.email);
        if (!row.statusText.isEmpty())
            line(fonts.status, scheme.onSurfaceVariant, layout.status, row.statusText);

        paintRoleChip(*painter, layout.chip, row.role);
        if (!layout.menu.isEmpty()) {
            // Centres the glyph in its larger hit box; a glyph of 24 in a box of 40 would leave 8
            // on each side.
            const QRectF glyph(layout.menu.center().x() - kMemberMenu.glyph / 2.0,
                               layout.menu.center().y() - kMemberMenu.glyph / 2.0, kMemberMenu.glyph, kMemberMenu.glyph);
            GlyphRenderer::instance().paint(*painter, glyph, QStringLiteral("more"),
                                            glyphColors(scheme.onSurfaceVariant, true));
        }
        painter->restore();
    }

private:
    MemberListView *_view;
};

// The model must not be null and has to outlive its use here, since the view reads it directly and
// does not take ownership.
MemberListView::MemberListView(MemberListModel *model, QWidget *parent)
    : ActivatableRowsView(parent), _model(model), _photos(std::make_unique<ListPhotos>(this, rowStyle::member.leading))
{
    setUpPaintedList(this, QStringLiteral("memberList"), QStringLiteral("Members"));
    // As tall as its rows: the page's scroll area scrolls it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setItemDelegate(new MemberRowDelegate(this));
    setModel(model);
    // Moves need no handler: reordering rows leaves the sum of their heights unchanged.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, [this] { _fitHeight(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { _fitHeight(); });
    // A changed row may gain or lose its e-mail or status line.
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { _fitHeight(); });
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        // New fonts change the row heights, so the items are laid out again as well as the view
        // resized.
        scheduleDelayedItemsLayout();
        _fitHeight();
    });
    _fitHeight();
}

MemberListView::~MemberListView() = default;

void MemberListView::_fitHeight()
{
    int height = 0;
    // Uses the same function as the delegate's sizeHint; if the two differed, rows would be cut
    // off or a blank strip would follow the last one.
    for (const MemberListRow &row : _model->rows())
        height += memberRowHeight(row);
    if (height == _height)
        return;
    // Stored before the calls below, because they make the layout ask sizeHint again and that
    // answers with this value.
    _height = height;
    setFixedHeight(height);
    updateGeometry();
}

QSize MemberListView::sizeHint() const
{
    return QSize(ActivatableRowsView::sizeHint().width(), _height);
}

// An index out of range, such as the -1 of an invalid current index, gives an empty rectangle,
// which popUpMenu takes as "no menu".
QRect MemberListView::menuRect(int row) const
{
    if (row < 0 || row >= _model->rowCount())
        return {};
    return memberRowLayout(_model->row(row), rowRect(row)).menu.toAlignedRect();
}

ActionMenu *MemberListView::popUpMenu(int row)
{
    const QRect anchor = menuRect(row);
    if (anchor.isEmpty())
        return nullptr;
    if (_menu)
        _menu->close();
    // A copy, and the action captures the uid rather than the row number, so the choice still
    // names the right member if rows shift while the menu is open.
    const MemberListRow member = _model->row(row);
    auto *menu = new ActionMenu(this);
    for (MemberMenuEntry entry : memberMenuEntries(member.role))
        menu->addItem(QString(), memberMenuText(entry), [this, uid = member.uid, entry] { emit menuChosen(uid, entry); },
                      entry == MemberMenuEntry::remove);
    _menu = menu;
    menu->popup(viewport()->mapToGlobal(anchor.bottomLeft()));
    return menu;
}

void MemberListView::activateRow(int row)
{
    if (row >= 0 && row < _model->rowCount())
        emit opened(_model->row(row).uid);
}

bool MemberListView::isActivatable(int row) const
{
    return row >= 0 && row < _model->rowCount();
}

void MemberListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() &&
        menuRect(index.row()).contains(event->position().toPoint())) {
        // Comes before the menu opens: it runs currentChanged, which may scroll the page, and
        // popUpMenu must map the glyph's position to the screen after that.
        setCurrentIndex(index);
        popUpMenu(index.row());
        return;
    }
    ActivatableRowsView::mousePressEvent(event);
}

void MemberListView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier)) {
        // The key is used up even when the current row has no menu or there is no current row.
        popUpMenu(currentIndex().row());
        return;
    }
    ActivatableRowsView::keyPressEvent(event);
}

void MemberListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    ActivatableRowsView::currentChanged(current, previous);
    // The list does not scroll itself: the page's scroll area brings the current row into sight.
    if (!current.isValid())
        return;
    // Stops at the nearest scroll area around the list; outside of one, nothing scrolls.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
            if (QWidget *page = scroll->widget()) {
                const QRect row = visualRect(current);
                const QPoint top = viewport()->mapTo(page, row.topLeft());
                // Aims at the row's middle with a margin of half its height plus 8. A row 60 high
                // at 300 gives the point 330 and a margin of 38, so 292 to 368 comes into sight:
                // the whole row and 8 pixels on either side, if the area is tall enough.
                scroll->ensureVisible(top.x(), top.y() + row.height() / 2, 0, row.height() / 2 + 8);
            }
            return;
        }
}

} // namespace veltrana
