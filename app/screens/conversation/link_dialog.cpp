/*
 * Builds the link form, checks the typed address and hands the outcome to a waiting coroutine. The
 * Insert button and Enter in the address field both end in submit(), which either shows the error
 * and keeps the form open or emits submitted. The form never closes itself: showLinkDialog puts it
 * in a modal overlay, turns its two signals into closing that overlay, and awaits the overlay's
 * result.
 */
#include "app/screens/conversation/link_dialog.h"

#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/markup/message_markup.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace veltrana {

namespace {

QWidget *linkDialogTitle()
{
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(insets::none);
    row->setSpacing(space::s);
    row->addWidget(new VGlyph(QStringLiteral("link"), 20), 0, Qt::AlignVCenter);
    auto *text = new TextLabel(TextRole::headlineSmall, QStringLiteral("Insert link"));
    row->addWidget(text, 1, Qt::AlignVCenter);
    return title;
}

} // namespace

// The blank test comes first so that an empty field gets its own message. The parse then runs on
// the normalised text, the same form submit() returns, so what is checked is what is handed out.
std::optional<QString> linkAddressError(const QString &typed)
{
    if (typed.trimmed().isEmpty())
        return QStringLiteral("Enter a URL");
    // Blanks and brackets are allowed: the written link encodes them.
    const QUrl url(normalizeLinkAddress(typed), QUrl::TolerantMode);
    if (!url.isValid() || url.authority().isEmpty())
        return QStringLiteral("Enter a valid URL");
    return std::nullopt;
}

LinkDialog::LinkDialog(const QString &initialLabel, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LinkDialog"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(insets::none);
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Text to display (optional)")));
    column->addSpacing(space::s);
    _label = new TextField(QStringLiteral("Text to display (optional)"));
    _label->setObjectName(QStringLiteral("linkText"));
    _label->setText(initialLabel);
    column->addWidget(_label);
    column->addSpacing(space::m);
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Link URL")));
    column->addSpacing(space::s);
    _url = new TextField(QStringLiteral("Link URL"));
    _url->setObjectName(QStringLiteral("linkUrl"));
    _url->setPlaceholderText(QStringLiteral("example.com/page"));
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    column->addWidget(_url);
    _error = new TextLabel(TextRole::bodySmall);
    _error->setObjectName(QStringLiteral("linkUrlError"));
    _error->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _error->setContentsMargins(space::m, space::xs, space::m, space::none);
    _error->hide();
    column->addWidget(_error);

    auto *content = new DialogContent(linkDialogTitle(), form);
    outer->addWidget(content);
    _cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _insert = content->addAction(QStringLiteral("Insert"), ButtonVariant::filled);
    _insert->setObjectName(QStringLiteral("insertButton"));

    // Both buttons only report: whoever shows the form has to listen to cancelled and submitted to
    // take it down.
    connect(_cancel, &QPushButton::clicked, this, [this] { emit cancelled(); });
    connect(_insert, &QPushButton::clicked, this, [this] { submit(); });
    connect(_url, &QLineEdit::returnPressed, this, [this] { submit(); });
}

// Can be called directly as well as through the button: the caller gets the same value that the
// signal carries.
std::optional<LinkDialogResult> LinkDialog::submit()
{
    const std::optional<QString> error = linkAddressError(_url->text());
    // Visibility, text and the field's error mark are set on every attempt, not just on failure,
    // so a corrected address also clears what the previous attempt left behind.
    _error->setVisible(error.has_value());
    _error->setText(error.value_or(QString()));
    setFieldError(_url, error.has_value());
    if (error) {
        _url->setFocus(Qt::OtherFocusReason);
        return std::nullopt;
    }
    // The label may be empty after trimming and is passed on as such. The result is a local value,
    // so returning it needs nothing from the form once the listeners of submitted have run.
    const LinkDialogResult result{_label->text().trimmed(), normalizeLinkAddress(_url->text())};
    emit submitted(result);
    return result;
}

QCoro::Task<std::optional<LinkDialogResult>> showLinkDialog(QWidget *context, QString initialLabel)
{
    auto *dialog = new LinkDialog(initialLabel);
    ModalOverlay *overlay =
        ModalOverlay::show(context, dialog, {.kind = ModalKind::dialog, .maxWidth = 440, .dismissible = true,
                                             .accessibleName = QStringLiteral("Insert link"),
                                             .initialFocus = dialog->urlField()});
    // Without an overlay nothing would ever answer, and the form was made without a parent, so it
    // is deleted here and the caller gets the same empty answer as for a cancel.
    if (!overlay) {
        delete dialog;
        co_return std::nullopt;
    }
    // The overlay is the context object of both connections, so they end with it and the captured
    // pointer is not used after its destruction.
    QObject::connect(dialog, &LinkDialog::cancelled, overlay, [overlay] { overlay->close(); });
    QObject::connect(dialog, &LinkDialog::submitted, overlay,
                     [overlay](const LinkDialogResult &result) { overlay->close(result); });
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null instead of throwing when the answer is empty or of
    // another type. Closing without a value therefore becomes nullopt, and only submitted leads to
    // a result.
    const auto *result = std::any_cast<LinkDialogResult>(&answer);
    co_return result ? std::optional<LinkDialogResult>(*result) : std::nullopt;
}

} // namespace veltrana
