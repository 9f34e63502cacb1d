/*
 * Builds the content of the two ready-made dialogs, a yes/no question and a one-line text prompt,
 * and turns the way they end into a coroutine's return value. Both take the same path: compose a
 * DialogContent, hand it to ModalOverlay::show(), connect the buttons to overlay->close() with a
 * typed value, then co_await the result and cast it back. A std::any without the expected type, as
 * left by Escape or a click outside, counts as cancelled. The content has no parent until the
 * overlay takes it, so each function deletes it when no overlay could be made.
 */
#include "app/shell/overlay/dialogs.h"

#include "app/shell/overlay/modal_overlay.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

TextLabel *dialogMessage(const QString &message)
{
    auto *label = new TextLabel(TextRole::bodyMedium, message);
    label->setWordWrap(true);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    return label;
}

TextLabel *dialogTitle(const QString &title)
{
    auto *label = new TextLabel(TextRole::headlineSmall, title);
    label->setWordWrap(true);
    return label;
}

} // namespace

// A null title or body is left out together with the gap below it, so the remaining parts close
// up. The actions row is always created, since addAction() needs it later.
DialogContent::DialogContent(QWidget *title, QWidget *body, QWidget *parent) : QWidget(parent), _body(body)
{
    setObjectName(QStringLiteral("DialogContent"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xl));
    column->setSpacing(space::none);
    if (title) {
        column->addWidget(title);
        column->addSpacing(space::l);
    }
    if (body) {
        column->addWidget(body);
        column->addSpacing(space::xl);
    }
    _actions = new QHBoxLayout;
    _actions->setSpacing(space::s);
    // The stretch goes in before any button, so buttons added later are pushed to the end of the
    // row, in the order of the addAction() calls.
    _actions->addStretch(1);
    column->addLayout(_actions);
}

// An empty message becomes a null body, so the dialog shows no blank line or double gap between
// the title and the actions.
DialogContent::DialogContent(const QString &title, const QString &message, QWidget *parent)
    : DialogContent(dialogTitle(title), message.isEmpty() ? nullptr : dialogMessage(message), parent)
{
}

QPushButton *DialogContent::addAction(const QString &label, ButtonVariant variant, ButtonTone tone)
{
    auto *button = new TextButton(label, variant, tone, this);
    _actions->addWidget(button);
    return button;
}

QCoro::Task<bool> showConfirmDialog(QWidget *context, ConfirmDialogOptions options)
{
    auto *content = new DialogContent(options.title, options.message);
    QPushButton *cancel = content->addAction(options.cancelLabel, ButtonVariant::text);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *confirm = content->addAction(options.confirmLabel, ButtonVariant::filled,
                                              options.destructive ? ButtonTone::error : ButtonTone::normal);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    // Enter presses the default button, Escape cancels. A destructive action is never the
    // default: Enter on a "Delete" question keeps what it would delete.
    QPushButton *safe = options.destructive ? cancel : confirm;
    ModalOverlay *overlay =
        ModalOverlay::show(context, content, {.kind = ModalKind::dialog, .maxWidth = 400, .dismissible = true,
                                              .accessibleName = options.title,
                                              .initialFocus = safe});
    // show() gives null when context is null. The content was then never handed over, so it is
    // deleted here along with its buttons.
    if (!overlay) {
        delete content;
        co_return false;
    }
    // The same button gets the initial focus and the default role, because the overlay lets a
    // focused button answer Enter before it looks at the default one.
    overlay->setDefaultButton(safe);
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->close(false); });
    QObject::connect(confirm, &QPushButton::clicked, overlay, [overlay] { overlay->close(true); });
    // The pointer form of any_cast gives null for an empty value instead of throwing, so a
    // dismissed dialog ends as false, just like close(false).
    const std::any answer = co_await overlay->result();
    const bool *confirmed = std::any_cast<bool>(&answer);
    co_return confirmed && *confirmed;
}

QCoro::Task<std::optional<QString>> askForText(QWidget *context, TextFieldDialogOptions options)
{
    auto *field = new TextField(options.label.isEmpty() ? options.hint : options.label);
    field->setObjectName(QStringLiteral("dialogField"));
    field->setPlaceholderText(options.hint);
    field->setText(options.initial);
    field->setMinimumWidth(fieldMinimumWidth);
    if (options.numeric)
        field->setInputMethodHints(Qt::ImhDigitsOnly);
    // Without a label the field itself is the body; with one, a plain widget stacks the caption
    // over the field and becomes the body. Either way the field ends up inside the content, which
    // the initial focus below requires.
    QWidget *body = field;
    if (!options.label.isEmpty()) {
        body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(insets::none);
        column->setSpacing(captionGap);
        auto *caption = new TextLabel(TextRole::labelMedium, options.label, body);
        caption->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        caption->setBuddy(field);
        column->addWidget(caption);
        column->addWidget(field);
        field->setAccessibleName(options.label);
    }
    auto *content = new DialogContent(dialogTitle(options.title), body);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *confirm = content->addAction(options.confirmLabel, ButtonVariant::filled);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    ModalOverlay *overlay = ModalOverlay::show(context, content,
                                               {.kind = ModalKind::dialog, .maxWidth = 400, .dismissible = true,
                                                .accessibleName = options.title, .initialFocus = field});
    if (!overlay) {
        delete content;
        co_return std::nullopt;
    }
    overlay->setDefaultButton(confirm);
    // The overlay owns the field; the result is read from it when the dialog closes.
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    // The text is copied into the result during the click, while the field still exists; the
    // coroutine resumes later and must not touch the field.
    QObject::connect(confirm, &QPushButton::clicked, overlay, [overlay, field] { overlay->close(field->text()); });
    // Should the same Enter also reach the overlay's default button, nothing is answered twice:
    // close() ignores a second call.
    QObject::connect(field, &QLineEdit::returnPressed, overlay, [overlay, field] { overlay->close(field->text()); });
    const std::any answer = co_await overlay->result();
    // Confirming an empty field returns an optional holding "", while cancelling returns no value,
    // so callers can tell the two apart.
    if (const QString *text = std::any_cast<QString>(&answer))
        co_return *text;
    co_return std::nullopt;
}

} // namespace veltrana
