#pragma once

// The sheet in which the user drags the workspaces into the order the switcher shows:
// "Reorder workspaces", "Drag to set the order of the switcher.", then the workspaces (avatar
// 32, name, and the "menu" glyph at the right as the drag handle). A drag starts only on a
// handle; a drop asks WorkspaceStore::reorderWorkspaces with the row dragged and the row it
// was dropped before (the row count for the end), which moves it and saves the order; the list
// follows the store. From the keyboard, Alt or Control with Up or Down moves the current
// workspace by one place. The sheet itself saves nothing.

#ifndef Q_MOC_RUN
#include "app/data/models/workspace.h"
#include "lib/rx/qt/list_model.h"

#include <QCoro/QCoroTask>
#endif

#include <QListView>
#include <QWidget>

#include <memory>

namespace veltrana {

class WorkspaceStore;

// The workspaces of the store as rows that can be dragged (a MIME type of their own carrying
// the workspace id; never row numbers).
class WorkspaceOrderModel : public rx::ListModel<Workspace, QString>
{
public:
    static constexpr const char *kMimeType = "application/x-veltrana-workspace-id";

    explicit WorkspaceOrderModel(std::shared_ptr<WorkspaceStore> store, QObject *parent = nullptr);

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // Moves the workspace at oldIndex before the row newIndex (rows counted before it moves).
    void reorder(int oldIndex, int newIndex);

private:
    std::weak_ptr<WorkspaceStore> _store;
};

class WorkspaceOrderList : public QListView
{
    Q_OBJECT

public:
    explicit WorkspaceOrderList(WorkspaceOrderModel *model, QWidget *parent = nullptr);
    WorkspaceOrderModel *orderModel() const { return _model; }
    // The handle's rectangle in a row.
    QRect handleRect(const QRect &row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    WorkspaceOrderModel *_model;
    bool _pressOnHandle = false;
};

class ReorderWorkspacesContent : public QWidget
{
    Q_OBJECT

public:
    explicit ReorderWorkspacesContent(std::shared_ptr<WorkspaceStore> store, QWidget *parent = nullptr);
    WorkspaceOrderList *list() const { return _list; }

private:
    WorkspaceOrderList *_list;
};

// Opens the sheet over the context's window; completes when it closes.
QCoro::Task<> showReorderWorkspacesSheet(QWidget *context);

} // namespace veltrana
