/*
 * Lets the user add, change and delete the labels of a board store's project. The actions send
 * their change to the store and do not touch the rows; the reaction running _render rebuilds the
 * rows when the project's labels differ from those shown. Adding works in the sheet itself,
 * whereas editing and deleting first wait for a dialog. The sheet can be destroyed during any of
 * these waits, so each action holds a guarded pointer to it and checks that before using members
 * again. A store call that answers false becomes a snack bar.
 */
#include "app/screens/projects/label_editor_sheet.h"

#include "app/screens/projects/projects_widgets.h"
#include "app/screens/task_details/task_details_hooks.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/stores/board_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/layout_widgets.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"
#include "lib/rx/reaction.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// A label's colour dot at the start of its row: this editor's alone, larger than the 8 of a task
// row's label dots so the colour being edited reads at a glance.
constexpr int kLabelDotSize = 18;

// What the edit dialog closes with. It travels through std::any, so the type given to close and
// the type asked for after the wait must be exactly this one.
struct LabelEdit
{
    QString name;
    std::int64_t colorValue = 0;
};

std::vector<std::int64_t> labelPalette()
{
    return {kLabelPalette.begin(), kLabelPalette.end()};
}

// "Edit label": the name and the colour; none when cancelled or dismissed.
QCoro::Task<std::optional<LabelEdit>> askForLabelEdit(QWidget *context, TaskLabel label)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    auto *caption = new TextLabel(TextRole::labelMedium, QStringLiteral("Name"), body);
    caption->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(caption);
    column->addSpacing(captionGap);
    auto *name = new TextField(QStringLiteral("Name"), body);
    name->setText(label.name);
    name->setObjectName(QStringLiteral("labelName"));
    name->setMinimumWidth(fieldMinimumWidth);
    caption->setBuddy(name);
    column->addWidget(name);
    column->addSpacing(space::m);
    auto *swatches = new ColorSwatchRow(labelPalette(), 30, 10, body);
    swatches->setChosen(label.colorValue);
    column->addWidget(swatches);

    auto *title = new TextLabel(TextRole::headlineSmall, QStringLiteral("Edit label"));
    auto *content = new DialogContent(title, body);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *save = content->addAction(QStringLiteral("Save"), ButtonVariant::filled);
    save->setObjectName(QStringLiteral("confirmButton"));
    ModalOverlay *overlay = ModalOverlay::show(context, content,
                                               {.kind = ModalKind::dialog, .maxWidth = 400, .dismissible = true,
                                                .accessibleName = QStringLiteral("Edit label"), .initialFocus = name});
    if (!overlay) {
        // Without an overlay nothing has taken the content over, so it is deleted here together
        // with the field and the swatches inside it.
        delete content;
        co_return std::nullopt;
    }
    overlay->setDefaultButton(save);
    const std::int64_t initialColor = label.colorValue;
    // Shared by the Save button and the Return key, so both follow the same rule for blank names.
    // It copies the pointers and the colour, because it runs after this function has been
    // suspended.
    const auto finish = [overlay, name, swatches, initialColor] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty())
            return; // a blank name keeps the dialog open
        // The name is saved trimmed, so " Bug " becomes "Bug". With no swatch chosen the label
        // keeps the colour it had.
        overlay->close(LabelEdit{trimmed, swatches->chosen().value_or(initialColor)});
    };
    // Closes without a value, which the code after the wait reads as no edit. The overlay is the
    // context object of all three connections, so they end with it.
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    QObject::connect(save, &QPushButton::clicked, overlay, finish);
    QObject::connect(name, &QLineEdit::returnPressed, overlay, finish);
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null instead of throwing when the answer holds no
    // LabelEdit, as after Cancel. The pointer leads into answer, which is why that is kept in a
    // local variable.
    if (const LabelEdit *edit = std::any_cast<LabelEdit>(&answer))
        co_return *edit;
    co_return std::nullopt;
}

} // namespace

// --- row -----------------------------------------------------------------------------------

LabelEditorRow::LabelEditorRow(const TaskLabel &label, QWidget *parent) : QWidget(parent), _label(label)
{
    setObjectName(QStringLiteral("labelRow"));
    setAccessibleName(label.name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kLabelDotSize + listRowGap, space::xs, space::none, space::xs); // the dot is painted in the leading room
    row->setSpacing(space::none);
    _name = new TextLabel(TextRole::bodyLarge, label.name, this);
    _name->setElideMode(Qt::ElideRight);
    row->addWidget(_name, 1, Qt::AlignVCenter);
    _edit = new IconButton(QStringLiteral("edit"), QStringLiteral("Edit"), IconButtonSize::medium, this);
    _edit->setObjectName(QStringLiteral("editLabel"));
    row->addWidget(_edit, 0, Qt::AlignVCenter);
    auto *remove = new IconButton(QStringLiteral("trash"), QStringLiteral("Delete"), IconButtonSize::medium, this);
    remove->setObjectName(QStringLiteral("deleteLabel"));
    remove->setTone(ButtonTone::error);
    _delete = remove;
    row->addWidget(_delete, 0, Qt::AlignVCenter);
    setMinimumHeight(listRowMinimumHeight);
}

void LabelEditorRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The colour is stored in 64 bits, of which the low 32 are used as alpha, red, green and blue.
    // 0xFF336699 is thus an opaque colour with red 0x33, green 0x66 and blue 0x99.
    painter.setBrush(QColor::fromRgba(QRgb(quint32(_label.colorValue))));
    // Dividing by 2.0 keeps half pixels: a row 48 high puts the dot at 15, one 49 high at 15.5.
    painter.drawEllipse(QRectF(0, (height() - kLabelDotSize) / 2.0, kLabelDotSize, kLabelDotSize));
}

// --- sheet ---------------------------------------------------------------------------------

LabelEditorSheet::LabelEditorSheet(std::shared_ptr<BoardStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("LabelEditorSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::l));
    column->setSpacing(space::none);
    auto *title = new TextLabel(TextRole::titleMedium, QStringLiteral("Labels"), this);
    column->addWidget(title);
    column->addSpacing(space::m);

    _empty = new TextLabel(TextRole::bodySmall, QStringLiteral("No labels yet."), this);
    _empty->setObjectName(QStringLiteral("noLabels"));
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _empty->setContentsMargins(insets::symmetric(space::none, space::s));
    column->addWidget(_empty);
    auto *rowsBox = new QWidget(this);
    _rows = new QVBoxLayout(rowsBox);
    _rows->setContentsMargins(insets::none);
    _rows->setSpacing(space::none);
    column->addWidget(rowsBox);

    column->addWidget(new Divider(this, space::none, space::xl));
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("New label"), this));
    column->addSpacing(space::s);
    _name = new TextField(QStringLiteral("Label name"), this);
    _name->setObjectName(QStringLiteral("newLabelName"));
    _name->setPlaceholderText(QStringLiteral("Label name"));
    column->addWidget(_name);
    connect(_name, &QLineEdit::returnPressed, this, [this] { async::spawn(addLabel(), "LabelEditorSheet.add"); });
    column->addSpacing(space::m);
    _swatches = new ColorSwatchRow(labelPalette(), 30, 10, this);
    // A colour is chosen from the start, so a label can be added by typing only a name.
    _swatches->setChosen(kLabelPalette.front());
    column->addWidget(_swatches);
    column->addSpacing(space::m);
    _add = new TextButton(QStringLiteral("Add label"), ButtonVariant::filled, this);
    _add->setIcon(glyphIcon(QStringLiteral("add")));
    _add->setObjectName(QStringLiteral("addLabel"));
    column->addWidget(_add, 0, Qt::AlignLeft);
    connect(_add, &QPushButton::clicked, this, [this] { async::spawn(addLabel(), "LabelEditorSheet.add"); });

    // Comes last because _render uses the empty text and the rows layout made above. It also does
    // the first filling of the rows, as the constructor does not call _render itself.
    _watch = rx::autorun("LabelEditorSheet", [this] { _render(); });
}

LabelEditorSheet::~LabelEditorSheet()
{
    // Stops the reaction before the members and child widgets that _render uses are destroyed.
    _watch.dispose();
}

// Without a project the label list is empty, the same as for a project that has no labels.
void LabelEditorSheet::_render()
{
    const std::optional<Project> &project = _store->project.get();
    const QList<TaskLabel> labels = project ? project->labels : QList<TaskLabel>();
    // Set before the comparison below, so that the text is right also when the rows need no
    // rebuilding.
    _empty->setVisible(labels.isEmpty());
    if (labels == _shown)
        return;
    _shown = labels;
    // takeAt hands the layout item to the caller, and deleting the item does not delete its
    // widget, so both are dealt with. The old row is hidden at once, while deleteLater waits for
    // the event loop; a row whose button is still handling a click is not destroyed under it.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const TaskLabel &label : labels) {
        auto *row = new LabelEditorRow(label);
        const QString id = label.id;
        // The handler keeps its own copy of the label, so the dialog starts from the name and
        // colour this row was built with.
        connect(row->editButton(), &QToolButton::clicked, this, [this, label] {
            async::spawn(editLabel(label), "LabelEditorSheet.edit");
        });
        connect(row->deleteButton(), &QToolButton::clicked, this, [this, label] {
            async::spawn(deleteLabel(label), "LabelEditorSheet.delete");
        });
        // The row is created without a parent; adding it to the layout makes it a child of the box
        // that holds the rows.
        _rows->addWidget(row);
    }
    // The number of rows decides the sheet's height, so an overlay around it is told to measure
    // again. During the run started by the constructor the sheet has not been put into one yet.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->updateGeometry();
}

QList<LabelEditorRow *> LabelEditorSheet::rows() const
{
    return widgetsOfLayout<LabelEditorRow>(_rows);
}

// Reached from the button and from Return in the name field. A blank name is ignored without a
// message.
QCoro::Task<> LabelEditorSheet::addLabel()
{
    const QString name = _name->text().trimmed();
    if (name.isEmpty())
        co_return;
    const QPointer<LabelEditorSheet> self(this);
    // A reference of its own keeps the store alive through the wait, even if the sheet and its
    // _store go meanwhile. The name and colour are read before the wait for the same reason.
    const std::shared_ptr<BoardStore> store = _store;
    const std::int64_t color = _swatches->chosen().value_or(kLabelPalette.front());
    QCoro::Task<bool> adding = store->addProjectLabel(name, color);
    const bool added = co_await std::move(adding);
    if (!self)
        co_return;
    // The field is cleared only on success, so after a failure the typed name is still there to
    // send again. The chosen colour stays in both cases.
    if (added)
        _name->clear();
    else
        showSnackBar(self, QStringLiteral("Could not add label"));
}

// Takes the label by value, since the handler that passed it belongs to a row that may be rebuilt
// while the dialog is open.
QCoro::Task<> LabelEditorSheet::editLabel(TaskLabel label)
{
    const QPointer<LabelEditorSheet> self(this);
    QCoro::Task<std::optional<LabelEdit>> asking = askForLabelEdit(this, label);
    const std::optional<LabelEdit> edit = co_await std::move(asking);
    // Checked before _store is read: the sheet may have been closed while the dialog was open. An
    // absent edit means that the dialog was left without saving.
    if (!self || !edit)
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    const QString name = edit->name;
    QCoro::Task<bool> renaming = store->renameProjectLabel(label.id, name, edit->colorValue);
    const bool renamed = co_await std::move(renaming);
    // The change itself does not depend on the sheet; only the message does, so a failure after
    // the sheet has gone is not shown.
    if (self && !renamed)
        showSnackBar(self, QStringLiteral("Could not update label"));
}

// Asks first and calls the store only after a yes. As in editLabel, the sheet is checked after
// each of the two waits, and the store is held separately during the second.
QCoro::Task<> LabelEditorSheet::deleteLabel(TaskLabel label)
{
    const QPointer<LabelEditorSheet> self(this);
    QCoro::Task<bool> asking = showConfirmDialog(
        this, {.title = QStringLiteral("Delete label?"),
               .message = QStringLiteral("\"%1\" will be removed from the catalog and from every task that uses it.")
                              .arg(label.name),
               .confirmLabel = QStringLiteral("Delete"),
               .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> deleting = store->deleteProjectLabel(label.id);
    const bool deleted = co_await std::move(deleting);
    if (self && !deleted)
        showSnackBar(self, QStringLiteral("Could not delete label"));
}

// Returns null without creating a sheet when the context or the store is missing. The sheet is
// made before the overlay because the options need its name field for the initial focus.
ModalOverlay *showLabelEditorSheet(QWidget *context, std::shared_ptr<BoardStore> store)
{
    if (!context || !store)
        return nullptr;
    auto *sheet = new LabelEditorSheet(std::move(store));
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet, .accessibleName = QStringLiteral("Labels"),
                                           .initialFocus = sheet->nameField()});
}

// "Manage" in the task details' labels section opens this sheet.
static const bool labelEditorHook = TaskDetailsHooks::setLabelEditor(
    [](QWidget *context, const std::shared_ptr<BoardStore> &store) { showLabelEditorSheet(context, store); });

} // namespace veltrana
