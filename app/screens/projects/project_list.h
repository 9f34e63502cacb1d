#pragma once

// The projects of the projects screen as one painted list.
//
// ProjectListModel follows the projects the screen shows (an rx::ListModel keyed by project
// id: a changed list inserts, moves and removes rows, never resets). ProjectListView paints
// each row as a card: its initials box in the project colour, the name (with the "Archived"
// chip for an archived one) and the description on one elided line, shaded while its board is
// open, hovered or pressed, with the "Project actions" glyph at its end.
//
// A click on a row, Enter, Return or Space opens its board (opened); a click on the actions
// glyph, a right click, the menu key or Shift+F10 opens the row's menu: "Rename & edit",
// "Archive" or "Unarchive", and "Delete" for a deletable one. Rows are all shown: the view is
// as tall as its rows and leaves scrolling to what holds it. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/ui/theme/metrics.h"
#include "lib/rx/qt/list_model.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace veltrana {

class ActionMenu;

struct ProjectListRow
{
    Project project;
    bool deletable = false; // whether the menu offers "Delete"

    bool operator==(const ProjectListRow &) const = default;
};

class ProjectListModel final : public rx::ListModel<ProjectListRow, QString>
{
public:
    enum Role { IdRole = Qt::UserRole + 1 };

    ProjectListModel(std::function<std::vector<ProjectListRow>()> source, QObject *parent = nullptr);
    const ProjectListRow &row(int index) const { return at(index); }
    // The row of the project, or -1.
    int rowOf(const QString &projectId) const;
};

class ProjectListView final : public ActivatableRowsView
{
    Q_OBJECT

public:
    // Below each card: the gap between the project list's cards, this list's alone.
    static constexpr int kRowGap = 6;
    // The actions button at a card's end: a small icon button's box.
    static constexpr int kMenuSide = iconButtonMetrics(IconButtonSize::small).box;

    explicit ProjectListView(QWidget *parent = nullptr);

    // The model (the view does not own it); null leaves the list empty.
    void setListModel(ProjectListModel *model);
    ProjectListModel *listModel() const { return _model; }

    // The project highlighted as open (none: no row).
    void setSelectedId(const std::optional<QString> &projectId);
    bool isSelected(const QString &projectId) const { return _selectedId && *_selectedId == projectId; }

    std::vector<Project> projects() const;
    std::optional<Project> project(const QString &projectId) const;
    int rowOf(const QString &projectId) const { return _model ? _model->rowOf(projectId) : -1; }
    // The card of the project in the view's coordinates (empty when not shown).
    QRect rowRect(const QString &projectId) const;
    // The actions glyph's area of a row's card, in the view's coordinates.
    QRect menuRect(int row) const;
    // Opens the row's actions menu under its glyph (null for a row not shown).
    ActionMenu *openMenu(int row);
    ActionMenu *menu() const { return _menu; }

    void activateRow(int row) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The height of a row (its card and the gap below it).
    static int rowHeight(const Project &project);
    // The colour of the project (its own, else the theme's primary).
    static QColor projectColor(const Project &project);

signals:
    void opened(const Project &project);
    void editRequested(const Project &project);
    void archiveToggleRequested(const Project &project);
    void deleteRequested(const Project &project);

protected:
    bool isActivatable(int row) const override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    friend class ProjectListDelegate;
    int _menuRowAt(const QPoint &point) const;
    void _fitHeight();

    ProjectListModel *_model = nullptr;
    std::optional<QString> _selectedId;
    int _menuHovered = -1;
    int _menuPressed = -1;
    QPointer<ActionMenu> _menu;
};

} // namespace veltrana
