/*
 * Collects a title and an address and turns them into a ChannelBookmark. Cancel closes the modal
 * here, but Add is left unconnected: whoever shows the dialog handles that click, calls
 * validated() and closes the dialog when done.
 */
#include "app/screens/conversation_sheets/add_bookmark_dialog.h"

#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace veltrana {

QString bookmarkAddress(const QString &typed)
{
    const QString url = typed.trimmed();
    if (url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://")))
        return url;
    return QStringLiteral("https://") + url;
}

AddBookmarkDialog::AddBookmarkDialog(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AddBookmarkDialog"));
    auto *form = new QWidget;
    QVBoxLayout *fields = dialogFormColumn(form);
    _title = addDialogLineField(fields, QStringLiteral("Title"), QStringLiteral("bookmarkTitle"));
    _titleError = addDialogFieldError(fields, QStringLiteral("Title is required"));
    _url = addDialogLineField(fields, QStringLiteral("URL"), QStringLiteral("bookmarkUrl"));
    _url->setPlaceholderText(QStringLiteral("https://…"));
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    _urlError = addDialogFieldError(fields, QStringLiteral("URL is required"));
    // Typing takes the error away at once; it comes back only when validated() runs again.
    connect(_title, &QLineEdit::textChanged, this, [this] {
        _titleError->hide();
        setFieldError(_title, false);
    });
    connect(_url, &QLineEdit::textChanged, this, [this] {
        _urlError->hide();
        setFieldError(_url, false);
    });

    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Add bookmark")), form, this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _add = content->addAction(QStringLiteral("Add"), ButtonVariant::filled);
    _add->setObjectName(QStringLiteral("addBookmarkConfirm"));
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

// Both fields are judged before returning, so two empty fields show two errors together. The same
// calls also clear the error of a field that has since been filled. Input is trimmed first, so a
// title of three spaces counts as empty.
std::optional<ChannelBookmark> AddBookmarkDialog::validated()
{
    const QString title = _title->text().trimmed();
    const QString url = _url->text().trimmed();
    _titleError->setVisible(title.isEmpty());
    setFieldError(_title, title.isEmpty());
    _urlError->setVisible(url.isEmpty());
    setFieldError(_url, url.isEmpty());
    if (title.isEmpty() || url.isEmpty())
        return std::nullopt;
    // The id is a fresh random UUID on each successful call, so call this once per bookmark to be
    // added: a second call gives the same text under another id.
    return ChannelBookmark{QUuid::createUuid().toString(QUuid::WithoutBraces), title, bookmarkAddress(url),
                           std::nullopt};
}

} // namespace veltrana
