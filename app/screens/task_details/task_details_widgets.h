#pragma once

// The small pieces the sections of the task details are built from: the section caption row,
// the chips (the kit's chip, with a member avatar in front), the drop-down chip of the field
// row, the check rows of the pickers and the date picker dialog. They paint with the theme in
// effect.
//
// Main thread only.

#include "app/ui/kit/chip.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/widgets/layout_widgets.h"

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QAbstractButton>
#include <QColor>
#include <QDate>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLayout;
class QToolButton;

namespace veltrana {

struct AppTheme;
class MemberAvatar;
class TextLabel;

// A caption in the small label style, on-surface-variant, letter spacing 0.8, with the
// section's action (when given) at the right of the row.
class SectionCaption : public QWidget
{
    Q_OBJECT

public:
    SectionCaption(const QString &text, QWidget *parent = nullptr);
    TextLabel *label() const { return _label; }
    void setText(const QString &text);
    // Puts the widget at the right end of the row (after the ones already there).
    void addAction(QWidget *action);

private:
    TextLabel *_label;
    QHBoxLayout *_row;
};

// A compact text button with a glyph before the label (the sections' "Add", "Assign" ...).
QAbstractButton *sectionTextButton(const QString &glyph, int glyphSize, const QString &label, QWidget *parent);
// The muted line of a section without entries (small body style, wrapped; "emptyText").
TextLabel *detailsEmptyLine(const QString &text, QWidget *parent);

// The chips of the details (a board, an attachment, an assignee, a label, a date): the kit's
// large outlined chip (tonal where it is flat), with an avatar of a member before its label.
class DetailsChip : public Chip
{
    Q_OBJECT

public:
    explicit DetailsChip(const QString &label, QWidget *parent = nullptr);

    MemberAvatar *setLeadingAvatar(const QString &initials, const std::optional<QString> &photoUrl);
};

// The drop-down chip of the field row: the caption, a drop-down of the items (the hint "Set"
// while nothing is chosen) and the chip's glyph, in the frame of the kit's neutral tonal chip
// (its height the large chip's); the drop-down takes the focus.
class DropdownChip : public QWidget
{
    Q_OBJECT

public:
    DropdownChip(const QString &caption, const QString &glyph, QWidget *parent = nullptr);

    // Replaces the items; current is the index shown (-1: the hint).
    void setItems(const QStringList &labels, int current);
    void setGlyphInk(std::optional<QColor> ink);
    QComboBox *comboBox() const { return _combo; }

signals:
    // The user chose the item at index (also the current one).
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QComboBox *_combo;
    QWidget *_glyph;
    QString _glyphName;
};

// A row of a picker sheet: the kit's list row with the leading widget, the title (bold while
// checked) and a 24 x 24 check circle at its end, tinted with the primary colour while checked,
// and the whole row in a light primary tint; radius 12.
class PickerCheckRow : public ListRow
{
    Q_OBJECT

public:
    PickerCheckRow(QWidget *leading, const QString &title, QWidget *parent = nullptr);
    void setMarked(bool marked);
    bool isMarked() const { return _marked; }
    QString title() const { return text(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _marked = false;
};

// A tile of a choosing sheet or dialog: the kit's list row with a leading glyph, the title and
// a subtitle, 64 high.
ListRow *detailsListTile(const QString &glyph, const QString &title, const QString &subtitle);

// A sheet that lists tiles under a bold heading and closes with the index of the tile
// tapped (none when dismissed).
QCoro::Task<std::optional<int>> chooseFromTiles(QWidget *context, const QString &heading,
                                                const QList<ListRow *> &tiles, bool asDialog = false);

// The date picker: a month calendar from first to last, on initial; "Cancel" and "OK" (Enter
// or a double click on a day also choose it). The chosen day, or none when dismissed.
QCoro::Task<std::optional<QDate>> pickTaskDate(QWidget *context, QDate initial, QDate first, QDate last);

// The 12 x 12 (or diameter) round dot in a label's colour.
class ColourDot : public QWidget
{
    Q_OBJECT

public:
    ColourDot(const QColor &colour, int diameter, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour;
};

} // namespace veltrana
