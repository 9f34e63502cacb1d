/*
 * Shows projects as painted cards in a list that is as tall as its rows, so it has nothing to
 * scroll by itself. The model supplies rows keyed by project id, the delegate asks the view for
 * hover, press, focus and selection and paints one card, and the view turns mouse and keyboard
 * input into signals or an action menu. Nothing here changes a project: opening, editing,
 * archiving and deleting are only emitted as requests. Measuring, painting and hit testing each
 * work out the same geometry, so rowHeight(), paintProjectRow() and menuRect() must change
 * together.
 */
#include "app/screens/projects/project_list.h"

#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// A missing description and an empty one count the same, so neither reserves a second line in
// rowHeight().
bool projectHasDescription(const Project &project)
{
    return project.description && !project.description->isEmpty();
}

// The "Archived" chip is only painted, so the accessible name has to carry the word as well.
QString projectAccessibleName(const Project &project)
{
    return project.archivedAt ? project.name + QStringLiteral(", Archived") : project.name;
}


QString archivedChipText()
{
    return QStringLiteral("Archived");
}

// Used both to measure a row and to paint it; a different font in either place would make the text
// and the row height disagree.
QFont projectNameFont()
{
    return currentTheme().textTheme.bodyLarge().withWeight(600).font();
}

// simplified() turns line breaks and runs of spaces into single spaces, so a description of
// several lines is laid out as one.
QString projectDescription(const Project &project)
{
    return projectHasDescription(project) ? project.description->simplified() : QString();
}

// A card's row: the initials box, the name with the "Archived" chip after it and the
// description under it. The actions button at the card's end is not part of the row.
RowParts projectRowParts(const Project &project)
{
    RowParts parts = RowParts::of(rowStyle::project);
    if (project.archivedAt) {
        // The chip's size is its text plus 16 across and 4 down, rounded up so that the text is
        // never cut. A text 45.2 wide gives 61.2, so 62.
        const QFontMetricsF chip(currentTheme().textTheme.labelSmall().font());
        parts.titleTrailing = QSize(int(std::ceil(chip.horizontalAdvance(archivedChipText()) + 16)),
                                    int(std::ceil(chip.height() + 4)));
    }
    return parts;
}

// The actions button has its own hover and press flags because it lights up separately from the
// rest of the card.
struct ProjectRowState
{
    bool selected = false;
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool menuHovered = false;
    bool menuPressed = false;
};

// The card of one project in `row` (the card and the gap below it).
void paintProjectRow(QPainter &painter, const QRect &row, const Project &project, const ProjectRowState &state)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    const auto &text = theme.textTheme;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // From here on the card's top left corner is (0, 0), whatever row is painted. restore() at the
    // end undoes this for the next row.
    painter.translate(row.topLeft());
    // The row includes the gap below the card, which stays unpainted. rowHeight() adds the same
    // kRowGap that is taken off here.
    const QRectF card(0, 0, row.width(), row.height() - ProjectListView::kRowGap);
    QPainterPath shape;
    shape.addRoundedRect(card, corner::m, corner::m);
    // Falls back to the plain secondary colour when the theme leaves the container colour unset.
    const QColor secondary = scheme.secondaryContainer.isValid() ? scheme.secondaryContainer : scheme.secondary;
    painter.fillPath(shape, state.selected ? withAlphaFactor(secondary, 0.55) : withAlphaFactor(scheme.surface, 0.9));
    // The row's ink and texts stop where the actions button begins, so a long name does not run
    // under it. On a card 300 wide, a kMenuSide of 40 would leave 256.
    const QRectF inkWell = card.adjusted(0, 0, -(4 + ProjectListView::kMenuSide), 0);
    QPainterPath well;
    well.addRoundedRect(inkWell, corner::m, corner::m);
    paintInk(painter, well, scheme.onSurface, inkState(state.hovered, state.pressed));
    if (state.focused)
        drawFocusRing(&painter, shape);

    const QColor color = ProjectListView::projectColor(project);
    const PaintedRow texts = layOutPaintedRow(projectRowParts(project), inkWell.toRect(), project.name,
                                              projectNameFont(), 1, projectDescription(project),
                                              text.bodyMedium().font());
    const QRectF box(texts.frame.leading);
    QPainterPath boxPath;
    boxPath.addRoundedRect(box, corner::s, corner::s);
    painter.fillPath(boxPath, withAlphaFactor(color, 0.16));
    painter.setFont(text.labelMedium().withWeight(700).font());
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, initialsOf(project.name));
    paintRowTexts(painter, texts, scheme.onSurface, scheme.onSurfaceVariant);
    if (project.archivedAt) {
        // Paints into the space that projectRowParts() reserved after the name, so both must test
        // archivedAt in the same way.
        const QRectF chip(texts.boxes.titleTrailing);
        QPainterPath chipPath;
        chipPath.addRoundedRect(chip, chipRadius, chipRadius);
        painter.fillPath(chipPath,
                         scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest : scheme.surface);
        painter.setFont(text.labelSmall().font());
        painter.setPen(scheme.onSurfaceVariant);
        painter.drawText(chip, Qt::AlignCenter, archivedChipText());
    }

    // The actions glyph, with the state layer of a round tool button.
    const QRectF menu(card.width() - 4 - ProjectListView::kMenuSide, (card.height() - ProjectListView::kMenuSide) / 2,
                      ProjectListView::kMenuSide, ProjectListView::kMenuSide);
    QPainterPath menuCircle;
    // The circle is one pixel smaller on each side than the area that menuRect() accepts clicks
    // in.
    menuCircle.addEllipse(menu.adjusted(1, 1, -1, -1));
    paintInk(painter, menuCircle, scheme.onSurface, inkState(state.menuHovered, state.menuPressed));
    const QPointF c = menu.center();
    GlyphRenderer::instance().paint(painter, QRectF(c.x() - 10, c.y() - 10, 20, 20), QStringLiteral("more"),
                                    glyphColors());
    painter.restore();
}

} // namespace

// --- model ---------------------------------------------------------------------------------

ProjectListModel::ProjectListModel(std::function<std::vector<ProjectListRow>()> source, QObject *parent)
    : rx::ListModel<ProjectListRow, QString>(
          "ProjectListModel", std::move(source), [](const ProjectListRow &row) { return row.project.id; },
          [](const ProjectListRow &row, int role) -> QVariant {
              switch (role) {
              case IdRole:
                  return row.project.id;
              case Qt::DisplayRole:
              case Qt::AccessibleTextRole:
                  return projectAccessibleName(row.project);
              case Qt::AccessibleDescriptionRole:
                  return row.project.description.value_or(QString());
              default:
                  return {};
              }
          },
          {{IdRole, "id"}}, parent)
{
}

// Searches from the top and returns -1 for an id that is not in the model.
int ProjectListModel::rowOf(const QString &projectId) const
{
    for (int i = 0; i < rowCount(); ++i)
        if (row(i).project.id == projectId)
            return i;
    return -1;
}

// --- delegate ------------------------------------------------------------------------------

class ProjectListDelegate final : public QStyledItemDelegate
{
public:
    explicit ProjectListDelegate(ProjectListView *view) : QStyledItemDelegate(view), _view(view) {}

    // The height comes from the same function that _fitHeight() adds up, so the rows fill the view
    // exactly.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return {_view->viewport()->width(), ProjectListView::rowHeight(_view->listModel()->row(index.row()).project)};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view's menu row numbers are -1 when no button is hovered or pressed, which matches
        // no index, so these comparisons need no separate check.
        const int row = index.row();
        const Project &project = _view->listModel()->row(row).project;
        const bool menuPressed = _view->_menuPressed == row;
        paintProjectRow(*painter, option.rect, project,
                        {.selected = _view->isSelected(project.id),
                         .hovered = _view->hoveredRow() == row,
                         .pressed = _view->pressedRow() == row,
                         .focused = _view->hasFocus() && _view->currentIndex() == index,
                         .menuHovered = _view->_menuHovered == row,
                         .menuPressed = menuPressed});
    }

private:
    ProjectListView *_view;
};

// --- view ----------------------------------------------------------------------------------

ProjectListView::ProjectListView(QWidget *parent) : ActivatableRowsView(parent)
{
    setUpPaintedList(this, QStringLiteral("projectCards"), QStringLiteral("Projects"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setItemDelegate(new ProjectListDelegate(this));
    _fitHeight();
}

// The old model is disconnected first, or its changes would go on resizing a view that no longer
// shows it. A null model is allowed and gives a height of zero.
void ProjectListView::setListModel(ProjectListModel *model)
{
    if (_model == model)
        return;
    if (_model)
        disconnect(_model, nullptr, this, nullptr);
    _model = model;
    setModel(model);
    if (model) {
        const auto fit = [this] { _fitHeight(); };
        connect(model, &QAbstractItemModel::rowsInserted, this, fit);
        connect(model, &QAbstractItemModel::rowsRemoved, this, fit);
        connect(model, &QAbstractItemModel::rowsMoved, this, fit);
        // A data change can alter the height too, for example when a project gains its first
        // description.
        connect(model, &QAbstractItemModel::dataChanged, this, fit);
        connect(model, &QAbstractItemModel::modelReset, this, fit);
    }
    _fitHeight();
}

// The selection is kept as a project id, apart from the view's current index, so it stays with its
// project when rows move. It changes only colours, so a repaint is enough and no height is fitted.
void ProjectListView::setSelectedId(const std::optional<QString> &projectId)
{
    if (_selectedId == projectId)
        return;
    _selectedId = projectId;
    viewport()->update();
}

int ProjectListView::rowHeight(const Project &project)
{
    const int name = QFontMetrics(projectNameFont()).height();
    const int description =
        projectHasDescription(project) ? QFontMetrics(themeTextTheme().bodyMedium().font()).height() : 0;
    // The veltrana:: prefix is needed because this member hides the free function of the same
    // name. The height does not depend on the view's width, since the name and the description
    // take one line each.
    return veltrana::rowHeight(projectRowParts(project), name, description) + kRowGap;
}

QColor ProjectListView::projectColor(const Project &project)
{
    // The stored number is read as ARGB from its low 32 bits: 0xFF1E88E5 gives alpha 255, red 30,
    // green 136 and blue 229. fromRgba() keeps the alpha, which the plain QColor constructor for a
    // QRgb would ignore.
    if (project.colorValue)
        return QColor::fromRgba(QRgb(quint32(*project.colorValue)));
    return currentTheme().colorScheme.primary;
}

// Makes the view as tall as all its rows together: two rows of 72 and 56 give 128, each with its
// gap included. It must run after every model change, or rows would be cut off or leave a blank
// space.
void ProjectListView::_fitHeight()
{
    int height = 0;
    if (_model)
        for (const ProjectListRow &row : _model->rows())
            height += rowHeight(row.project);
    // These are row numbers, and after a change the same number may belong to another project, so
    // hover and press on the button start afresh.
    _menuHovered = _menuPressed = -1;
    setFixedHeight(height);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

QSize ProjectListView::sizeHint() const
{
    // height() is the value fixed by _fitHeight(), so layouts get the full height of the rows and
    // only the width is a suggestion.
    return {280, height()};
}

QSize ProjectListView::minimumSizeHint() const
{
    return {160, height()};
}

std::vector<Project> ProjectListView::projects() const
{
    std::vector<Project> shown;
    if (_model)
        for (const ProjectListRow &row : _model->rows())
            shown.push_back(row.project);
    return shown;
}

std::optional<Project> ProjectListView::project(const QString &projectId) const
{
    const int row = rowOf(projectId);
    if (row < 0)
        return std::nullopt;
    return _model->row(row).project;
}

// Gives the card without the gap below it, in the view's own coordinates; visualRect() works in
// the viewport's, hence the translation.
QRect ProjectListView::rowRect(const QString &projectId) const
{
    const int row = rowOf(projectId);
    if (row < 0)
        return {};
    const QRect rect = visualRect(_model->index(row));
    return rect.adjusted(0, 0, 0, -kRowGap).translated(viewport()->pos());
}

QRect ProjectListView::menuRect(int row) const
{
    if (!_model || row < 0 || row >= _model->rowCount())
        return {};
    const QRect rect = visualRect(_model->index(row)).translated(viewport()->pos());
    const int cardHeight = rect.height() - kRowGap;
    // QRect::right() is the last pixel inside, so the 1 is added to reach the edge. For a row at x
    // 0, 300 wide, with a kMenuSide of 40, the button starts at 299 + 1 - 4 - 40 = 256, the same
    // place paintProjectRow() draws it.
    return {rect.right() + 1 - 4 - kMenuSide, rect.top() + (cardHeight - kMenuSide) / 2, kMenuSide, kMenuSide};
}

// Takes a point in viewport coordinates, as indexAt() needs, and maps it to the view's for
// menuRect(). Returns -1 anywhere outside a button, also on the rest of a card.
int ProjectListView::_menuRowAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return -1;
    return menuRect(index.row()).contains(viewport()->mapTo(this, point)) ? index.row() : -1;
}

bool ProjectListView::isActivatable(int row) const
{
    return _model && row >= 0 && row < _model->rowCount();
}

void ProjectListView::activateRow(int row)
{
    if (isActivatable(row))
        emit opened(_model->row(row).project);
}

// Reached from the button, the context menu event and the keyboard. Returns null for a row that
// does not exist, and otherwise the menu it has just opened.
ActionMenu *ProjectListView::openMenu(int row)
{
    if (!isActivatable(row))
        return nullptr;
    if (_menu)
        _menu->close(); // one menu at a time; it deletes itself
    // Makes the row current, so the focus ring and the next menu key refer to the card whose menu
    // is open.
    setCurrentIndex(_model->index(row));
    const ProjectListRow &shown = _model->row(row);
    // Copied because the menu's callbacks run later, when the model's rows may have been replaced.
    const Project project = shown.project;
    auto *menu = new ActionMenu(this);
    menu->setObjectName(QStringLiteral("projectCardMenu"));
    // Becomes null if the view is deleted while the menu exists, and the callbacks then emit
    // nothing.
    const QPointer<ProjectListView> self(this);
    menu->addItem(QStringLiteral("edit"), QStringLiteral("Rename & edit"), [self, project] {
        if (self)
            emit self->editRequested(project);
    });
    const bool archived = project.archivedAt.has_value();
    menu->addItem(archived ? QStringLiteral("trayUp") : QStringLiteral("archive"),
                  archived ? QStringLiteral("Unarchive") : QStringLiteral("Archive"), [self, project] {
                      if (self)
                          emit self->archiveToggleRequested(project);
                  });
    if (shown.deletable)
        menu->addItem(
            QStringLiteral("trash"), QStringLiteral("Delete"),
            [self, project] {
                if (self)
                    emit self->deleteRequested(project);
            },
            true);
    _menu = menu;
    // bottomLeft() is still inside the button, so one more pixel down puts the menu directly below
    // it. A button from y 12 with a height of 40 has its bottom at 51, and the menu opens at 52.
    const QRect anchor = menuRect(row);
    menu->popup(mapToGlobal(anchor.bottomLeft() + QPoint(0, 1)));
    return menu;
}

void ProjectListView::mouseMoveEvent(QMouseEvent *event)
{
    ActivatableRowsView::mouseMoveEvent(event);
    const int menuHovered = _menuRowAt(event->position().toPoint());
    // Mouse moves arrive often, so the repaint is done only when the pointer enters or leaves a
    // button or changes to another row's.
    if (menuHovered != _menuHovered) {
        _menuHovered = menuHovered;
        viewport()->update();
    }
}

void ProjectListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int menuRow = _menuRowAt(event->position().toPoint());
        // The press is kept from the base class, so pressing the actions button does not also
        // press the card beneath it.
        if (menuRow >= 0) {
            _menuPressed = menuRow;
            viewport()->update();
            return;
        }
    }
    if (event->button() == Qt::RightButton)
        return; // the context menu event opens the menu
    ActivatableRowsView::mousePressEvent(event);
}

// Works like a normal button: the menu opens only if the left button is released over the same
// row's button that was pressed. Pressing on row 2 and releasing over row 3 opens nothing, and the
// release is still consumed.
void ProjectListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (_menuPressed >= 0) {
        const int pressed = _menuPressed;
        // Cleared before openMenu() is called, so the button is no longer drawn as pressed while
        // its menu is up.
        _menuPressed = -1;
        viewport()->update();
        if (event->button() == Qt::LeftButton && _menuRowAt(event->position().toPoint()) == pressed)
            openMenu(pressed);
        return;
    }
    ActivatableRowsView::mouseReleaseEvent(event);
}

void ProjectListView::leaveEvent(QEvent *event)
{
    ActivatableRowsView::leaveEvent(event);
    _menuHovered = -1;
}

void ProjectListView::contextMenuEvent(QContextMenuEvent *event)
{
    int row = -1;
    // A right click anywhere on a card uses the row under the pointer. A request from the keyboard
    // has no useful position, so it uses the current row.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos()); // viewport coordinates
        row = index.isValid() ? index.row() : -1;
    } else {
        row = currentIndex().isValid() ? currentIndex().row() : -1;
    }
    if (row >= 0) {
        openMenu(row);
        event->accept();
    }
}

void ProjectListView::keyPressEvent(QKeyEvent *event)
{
    // Shift is tested as one bit, so Shift+F10 also works with further modifiers held. Both keys
    // are consumed even when no row is current.
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier)) {
        if (currentIndex().isValid())
            openMenu(currentIndex().row());
        return;
    }
    ActivatableRowsView::keyPressEvent(event);
}

} // namespace veltrana
