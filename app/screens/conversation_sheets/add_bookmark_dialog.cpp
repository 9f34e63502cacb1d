#include "app/screens/conversation_sheets/add_bookmark_dialog.h"

#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/text_label.h"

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
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(insets::none);
    fields->setSpacing(6);
    fields->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Title"), form));
    _title = new QLineEdit(form);
    _title->setObjectName(QStringLiteral("bookmarkTitle"));
    _title->setAccessibleName(QStringLiteral("Title"));
    _title->setMinimumHeight(48);
    fields->addWidget(_title);
    _titleError = new TextLabel(TextRole::bodySmall, QStringLiteral("Title is required"), form);
    _titleError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _titleError->hide();
    fields->addWidget(_titleError);
    fields->addSpacing(6);
    fields->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("URL"), form));
    _url = new QLineEdit(form);
    _url->setObjectName(QStringLiteral("bookmarkUrl"));
    _url->setAccessibleName(QStringLiteral("URL"));
    _url->setPlaceholderText(QStringLiteral("https://…"));
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    _url->setMinimumHeight(48);
    fields->addWidget(_url);
    _urlError = new TextLabel(TextRole::bodySmall, QStringLiteral("URL is required"), form);
    _urlError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _urlError->hide();
    fields->addWidget(_urlError);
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
    return ChannelBookmark{QUuid::createUuid().toString(QUuid::WithoutBraces), title, bookmarkAddress(url),
                           std::nullopt};
}

} // namespace veltrana
