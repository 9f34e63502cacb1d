/*
 * Shows a small form for a channel's name, topic and description and writes the result back
 * through the MessagesStore. The fields are filled once, in the constructor; a click on Save
 * spawns save(), which checks the name, locks the buttons through _setSaving, awaits the store and
 * unlocks them again. Success closes the dialog, failure leaves it open with the typed text, and
 * either way a snackbar is asked to tell the outcome.
 */
#include "app/screens/conversation_sheets/edit_channel_dialog.h"

#include "app/core/models/shared_records.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/messages_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/multi_line_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

EditChannelDialog::EditChannelDialog(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("EditChannelDialog"));
    // Read once at the start: later changes to the conversation do not overwrite what the user is
    // typing. With no conversation the three fields start empty.
    const std::optional<Conversation> conversation = _store->conversation.peek();
    auto *form = new QWidget;
    QVBoxLayout *fields = dialogFormColumn(form);
    _name = addDialogLineField(fields, QStringLiteral("Name"), QStringLiteral("channelName"));
    _name->setText(conversation ? conversation->name.value_or(QString()) : QString());
    _name->addAction(glyphIcon(QStringLiteral("channel")), QLineEdit::LeadingPosition);
    _nameError = addDialogFieldError(fields, QStringLiteral("Enter a channel name"));
    _nameError->setObjectName(QStringLiteral("channelNameError"));
    _topic = addDialogLineField(fields, QStringLiteral("Topic"), QStringLiteral("channelTopic"));
    _topic->setText(conversation ? conversation->topic.value_or(QString()) : QString());
    addDialogFieldLabel(fields, QStringLiteral("Description"));
    auto *description = new MultiLineField(QStringLiteral("Description"), form);
    description->setObjectName(QStringLiteral("channelDescription"));
    description->setPlainText(conversation ? conversation->description.value_or(QString()) : QString());
    description->setLineRange(1, 4);
    _description = description;
    fields->addWidget(_description);
    // Any edit takes the error away; the name is checked again only on the next save.
    connect(_name, &QLineEdit::textChanged, this, [this] {
        _nameError->hide();
        setFieldError(_name, false);
    });

    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Edit channel")), form, this);
    _cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _save = content->addAction(QStringLiteral("Save"), ButtonVariant::filled);
    _save->setObjectName(QStringLiteral("saveChannel"));
    _loader = addButtonLoader(_save, 18);
    connect(_cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_save, &QPushButton::clicked, this, [this] { async::spawn(save(), "EditChannelDialog.save"); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

void EditChannelDialog::_setSaving(bool saving)
{
    _saving = saving;
    _cancel->setEnabled(!saving);
    _save->setEnabled(!saving);
    _loader->setVisible(saving);
    // The loader takes the place of the caption. The accessible name stays "Save", so the button
    // still has a name for screen readers while its text is empty.
    _save->setText(saving ? QString() : QStringLiteral("Save"));
    _save->setAccessibleName(QStringLiteral("Save"));
}

QCoro::Task<> EditChannelDialog::save()
{
    // Disabled buttons do not stop a direct call of save(), so the flag does: a second call during
    // the await ends at once.
    if (_saving)
        co_return;
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        _nameError->show();
        setFieldError(_name, true);
        _name->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    const QString topicText = _topic->text().trimmed();
    const QString descriptionText = _description->toPlainText().trimmed();
    // Blank text is passed on as no value: " news " becomes "news", while a topic of spaces alone
    // becomes std::nullopt.
    const std::optional<QString> topic = topicText.isEmpty() ? std::nullopt : std::optional<QString>(topicText);
    const std::optional<QString> description =
        descriptionText.isEmpty() ? std::nullopt : std::optional<QString>(descriptionText);
    _setSaving(true);
    // The dialog can be destroyed during the await. The QPointer shows that afterwards, and the
    // local shared_ptr keeps the store alive for its own coroutine; no member may be touched
    // between the await and the check.
    const QPointer<EditChannelDialog> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    const std::optional<QString> newName = name;
    const bool ok = co_await store->updateDetails(newName, topic, description);
    if (!self)
        co_return;
    _setSaving(false);
    // Told in the dialog's window (the opener's), whatever became of the opener meanwhile.
    if (ok) {
        closeModal(self);
        showSnackBar(self, QStringLiteral("Channel updated"), Sound::success);
    } else {
        showSnackBar(self, QStringLiteral("Could not update channel"), Sound::fail);
    }
}

} // namespace veltrana
