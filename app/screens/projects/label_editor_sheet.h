#pragma once

// The label catalogue of one board, in a sheet: "Labels" with one row per label (its colour,
// its name, "Edit" and "Delete"), or "No labels yet."; then "New label" with the name field,
// the eight colours and "Add label". Every change is a BoardStore action and the rows redraw
// from the store's project.
//
// Adding: a blank name adds nothing; after a success the name field is emptied and the
// chosen colour stays for the next label; a failure shows "Could not add label". Editing asks
// in the "Edit label" dialog (a blank name keeps it open); deleting asks "Delete label?"
// first, since the label also leaves every task that carries it. Failures show "Could not
// update label" and "Could not delete label"; the sheet stays open. Each row acts on its own
// label id, also when two labels look the same.
//
// Nothing happens after an await once the sheet is gone. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "lib/rx/reaction.h"

#include <QCoro/QCoroTask>
#endif

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veltrana {

class BoardStore;
class ColorSwatchRow;
class ModalOverlay;
class TextLabel;

inline constexpr std::array<std::int64_t, 8> kLabelPalette{0xFFE53935, 0xFFFB8C00, 0xFFFBC02D, 0xFF43A047,
                                                           0xFF00ACC1, 0xFF1E88E5, 0xFF8E24AA, 0xFF6D4C41};

// One label of the catalogue: the colour dot, the name and the two actions.
class LabelEditorRow final : public QWidget
{
    Q_OBJECT

public:
    LabelEditorRow(const TaskLabel &label, QWidget *parent = nullptr);
    const TaskLabel &label() const { return _label; }
    QToolButton *editButton() const { return _edit; }
    QToolButton *deleteButton() const { return _delete; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TaskLabel _label;
    TextLabel *_name;
    QToolButton *_edit;
    QToolButton *_delete;
};

class LabelEditorSheet final : public QWidget
{
    Q_OBJECT

public:
    LabelEditorSheet(std::shared_ptr<BoardStore> store, QWidget *parent = nullptr);
    ~LabelEditorSheet() override;

    QList<LabelEditorRow *> rows() const;
    TextLabel *emptyText() const { return _empty; }
    QLineEdit *nameField() const { return _name; }
    ColorSwatchRow *swatches() const { return _swatches; }
    QPushButton *addButton() const { return _add; }

    QCoro::Task<> addLabel();
    QCoro::Task<> editLabel(TaskLabel label);
    QCoro::Task<> deleteLabel(TaskLabel label);

private:
    void _render();

    std::shared_ptr<BoardStore> _store;
    QVBoxLayout *_rows;
    TextLabel *_empty;
    QLineEdit *_name;
    ColorSwatchRow *_swatches;
    QPushButton *_add;
    QList<TaskLabel> _shown;
    rx::Disposer _watch;
};

ModalOverlay *showLabelEditorSheet(QWidget *context, std::shared_ptr<BoardStore> store);

} // namespace veltrana
