/*
 * Holds the small builders and text helpers that the sheets and dialogs share. The column helpers
 * install a layout on a widget the caller passes and return it, and the dialog field helpers then
 * append to that column, taking their parent from it. The two open functions check an address
 * first and start opening it only if the check gives a URL. The message lines are derived from a
 * Message and the session its context widget belongs to.
 */
#include "app/screens/conversation_sheets/sheet_parts.h"

#include "app/core/services/address_rules.h"
#include "app/data/models/message_names.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/markup/message_markup.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include "lib/async/spawn.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltrana {

// --- small pieces -----------------------------------------------------------------------------

CenteredHint::CenteredHint(const QString &glyph, const QString &text, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xxl));
    column->setSpacing(space::m);
    // Equal stretches above and below keep the glyph and text in the middle of whatever height the
    // widget gets.
    column->addStretch(1);
    _glyph = new VGlyph(glyph, 32, std::nullopt, true, this);
    _glyph->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(_glyph, 0, Qt::AlignHCenter);
    _text = new TextLabel(TextRole::bodyMedium, text, this);
    _text->setObjectName(QStringLiteral("hintText"));
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    _text->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(_text);
    column->addStretch(1);
}

void CenteredHint::set(const QString &glyph, const QString &text)
{
    _glyph->setName(glyph);
    _text->setText(text);
}

QString CenteredHint::text() const
{
    return _text->text();
}

QString CenteredHint::glyph() const
{
    return _glyph->name();
}

bool openStoredFileAddress(const QString &address)
{
    // Only an address that storedContentAddress turns into a URL goes on. True means that opening
    // has been started, not that it has succeeded.
    const std::optional<QUrl> url = storedContentAddress(address);
    if (!url)
        return false;
    async::spawn(openMarkupLink(*url), "ConversationSheets.openFile");
    return true;
}

bool openExternalAddress(const QString &address)
{
    // Trimmed first, so spaces around the address do not matter to the check.
    const std::optional<QUrl> url = linkTarget(address.trimmed());
    if (!url)
        return false;
    async::spawn(openMarkupLink(*url), "ConversationSheets.openLink");
    return true;
}

int sheetHeightFor(const QWidget *context)
{
    const QWidget *window = context ? context->window() : nullptr;
    // Truncated to whole pixels: a window 1000 high gives 850, one 801 high gives 680.
    return window ? int(window->height() * 0.85) : 520;
}

QWidget *centredLoaderBox(int size, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new Loader(size, box), 0, Qt::AlignCenter);
    return box;
}

QVBoxLayout *listSheetColumn(QWidget *box, const QString &title)
{
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(space::none, space::xl, space::none, space::l);
    column->setSpacing(space::none);
    auto *heading = new TextLabel(TextRole::titleMedium, title, box);
    heading->setWeight(700);
    heading->setContentsMargins(space::xl, space::none, space::xl, space::s);
    column->addWidget(heading);
    return column;
}

void relayoutOverlayOf(QWidget *content)
{
    // Content that is in no overlay gives null and nothing happens.
    if (ModalOverlay *overlay = ModalOverlay::of(content))
        overlay->updateGeometry();
}

// --- dialog forms ----------------------------------------------------------------------------

QVBoxLayout *dialogFormColumn(QWidget *form)
{
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(insets::none);
    column->setSpacing(captionGap);
    return column;
}

void addDialogFieldLabel(QVBoxLayout *column, const QString &label)
{
    // Three caption gaps below the field before it (the column's spacing on either side of this).
    if (column->count() > 0)
        column->addSpacing(captionGap);
    // The column must already be installed on a widget, as dialogFormColumn() does, for
    // parentWidget() to give the label its parent.
    column->addWidget(new TextLabel(TextRole::labelLarge, label, column->parentWidget()));
}

QLineEdit *addDialogLineField(QVBoxLayout *column, const QString &label, const QString &objectName)
{
    addDialogFieldLabel(column, label);
    auto *field = new TextField(label, column->parentWidget());
    field->setObjectName(objectName);
    column->addWidget(field);
    return field;
}

TextLabel *addDialogFieldError(QVBoxLayout *column, const QString &text)
{
    auto *error = new TextLabel(TextRole::bodySmall, text, column->parentWidget());
    error->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    // Hidden widgets take no room in the layout, so the form grows when the error is shown.
    error->hide();
    column->addWidget(error);
    return error;
}

QString sheetMessagePreview(const Message &message, const QWidget *context)
{
    // A message without a preview is passed on as an empty string.
    return readableMessageLine(message.preview().value_or(QString()), context);
}

QString sheetMessageSubtitle(const Message &message, const QWidget *context)
{
    // Names depend on the active workspace found through context, so the widget has to sit where
    // that lookup works before this is called.
    return messageSenderLabel(message, ScreenContext::of(context).activeWorkspace()) + QStringLiteral(" · ")
           + mediumDayTime(message.createdAt);
}

} // namespace veltrana
