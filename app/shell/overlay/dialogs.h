#pragma once

// Dialog content for the modal overlay, and the confirmation dialog of destructive actions.
//
// DialogContent: 24 of padding; the title (headline small, or a widget of the caller's, such
// as a row with a glyph); 16 below, the body (a message in body medium and the
// on-surface-variant colour, wrapping, or a widget); 24 below, the actions right-aligned with
// 8 between them.
//
// showConfirmDialog asks with a "Cancel" text button and a filled confirm button (in the
// error colour when destructive), which has the focus: true when confirmed (the button or
// Enter), false when
// cancelled, dismissed with Escape or a click beside it, or when no window was found.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "app/ui/theme/veltrana_style.h"

#include <QString>

#include <optional>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace veltrana {

class DialogContent : public QWidget
{
    Q_OBJECT

public:
    DialogContent(QWidget *title, QWidget *body, QWidget *parent = nullptr);
    DialogContent(const QString &title, const QString &message, QWidget *parent = nullptr);

    // A button at the end of the actions.
    QPushButton *addAction(const QString &label, ButtonVariant variant, ButtonTone tone = ButtonTone::normal);
    QWidget *body() const { return _body; }

private:
    QWidget *_body;
    QHBoxLayout *_actions;
};

struct ConfirmDialogOptions
{
    QString title;
    QString message;
    QString confirmLabel;
    bool destructive = false;
    QString cancelLabel = QStringLiteral("Cancel");
};

QCoro::Task<bool> showConfirmDialog(QWidget *context, ConfirmDialogOptions options);

struct TextFieldDialogOptions
{
    QString title{};
    QString hint{};
    QString initial{};
    QString confirmLabel{};
    // A caption above the field (none when empty).
    QString label{};
    // Asks input methods for digits (a hint: the field takes any text).
    bool numeric = false;
};

// A dialog with one text field (outlined, sentence case), "Cancel" and a filled confirm
// button; Enter in the field confirms. The text as entered, or none when cancelled or
// dismissed.
QCoro::Task<std::optional<QString>> askForText(QWidget *context, TextFieldDialogOptions options);

} // namespace veltrana
