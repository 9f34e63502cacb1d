#include "app/screens/conversation_sheets/sheet_parts.h"

#include "app/core/services/address_rules.h"
#include "app/ui/markup/message_markup.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/format/formatting.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/text_label.h"

#include "lib/async/spawn.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltrana {

// --- SheetRow -------------------------------------------------------------------------------

SheetRow::SheetRow(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing)
    : SheetRow(leading, title, subtitle, trailing, Options{})
{
}

SheetRow::SheetRow(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing,
                   Options options)
    : _options(options)
{
    setText(title);
    setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A layout that asks for heights by width reads the row's own layout and only keeps it
    // at the row's minimum height, not at minimumSizeHint().
    setMinimumHeight(options.minimumHeight);
    if (options.tappable) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(options.horizontalPadding, 6, options.horizontalPadding, 6);
    _row->setSpacing(options.gap);
    if (leading) {
        leading->setParent(this);
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        _row->addWidget(leading, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(insets::none);
    texts->setSpacing(space::xxs);
    _title = new TextLabel(options.titleRole, title, this);
    _title->setObjectName(QStringLiteral("rowTitle"));
    if (options.titleWeight)
        _title->setWeight(options.titleWeight);
    if (options.titleLines > 1)
        _title->setWordWrap(true);
    else
        _title->setElideMode(Qt::ElideRight);
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(_title);
    if (!subtitle.isEmpty()) {
        _subtitle = new TextLabel(TextRole::bodyMedium, subtitle, this);
        _subtitle->setObjectName(QStringLiteral("rowSubtitle"));
        _subtitle->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        if (options.subtitleLines > 1)
            _subtitle->setWordWrap(true);
        else
            _subtitle->setElideMode(Qt::ElideRight);
        _subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(_subtitle);
    }
    _row->addLayout(texts, 1);
    setTrailing(trailing);
}

void SheetRow::setTrailing(QWidget *trailing)
{
    if (_trailing == trailing)
        return;
    if (_trailing) {
        _row->removeWidget(_trailing);
        _trailing->hide();
        _trailing->deleteLater();
    }
    _trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        _row->addWidget(trailing, 0, Qt::AlignVCenter);
        trailing->show();
    }
}

QSize SheetRow::sizeHint() const
{
    const QSize hint = _row->sizeHint();
    return {hint.width(), std::max(hint.height(), _options.minimumHeight)};
}

QSize SheetRow::minimumSizeHint() const
{
    return {0, std::max(_row->minimumSize().height(), _options.minimumHeight)};
}

int SheetRow::heightForWidth(int width) const
{
    const int height = _row->hasHeightForWidth() ? _row->totalHeightForWidth(width) : _row->sizeHint().height();
    return std::max(height, _options.minimumHeight);
}

void SheetRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Texts that wrap need their height again at the new width.
    if (_options.titleLines > 1 || _options.subtitleLines > 1)
        updateGeometry();
}

void SheetRow::paintEvent(QPaintEvent *)
{
    if (!_options.tappable)
        return;
    const AppTheme &theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _options.cornerRadius, _options.cornerRadius);
    if (underMouse() || isDown())
        painter.fillPath(shape, theme.hoverColor);
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), std::max(8.0, _options.cornerRadius),
                            std::max(8.0, _options.cornerRadius));
        drawFocusRing(&painter, ring);
    }
}

// --- small pieces -----------------------------------------------------------------------------

CenteredHint::CenteredHint(const QString &glyph, const QString &text, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xxl));
    column->setSpacing(space::m);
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
    const std::optional<QUrl> url = storedContentAddress(address);
    if (!url)
        return false;
    async::spawn(openMarkupLink(*url), "ConversationSheets.openFile");
    return true;
}

bool openExternalAddress(const QString &address)
{
    const std::optional<QUrl> url = linkTarget(address.trimmed());
    if (!url)
        return false;
    async::spawn(openMarkupLink(*url), "ConversationSheets.openLink");
    return true;
}

int sheetHeightFor(const QWidget *context)
{
    const QWidget *window = context ? context->window() : nullptr;
    return window ? int(window->height() * 0.85) : 520;
}

QWidget *centredLoaderBox(int size, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new Loader(size, box), 0, Qt::AlignCenter);
    return box;
}

void clearSheetLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void relayoutOverlayOf(QWidget *content)
{
    if (ModalOverlay *overlay = ModalOverlay::of(content))
        overlay->updateGeometry();
}

QString sheetMessagePreview(const Message &message)
{
    return message.preview().value_or(QString());
}

QString sheetMessageSubtitle(const Message &message)
{
    const QString sender = message.senderName.value_or(QString());
    return (sender.isEmpty() ? QStringLiteral("Someone") : sender) + QStringLiteral(" · ")
           + mediumDayTime(message.createdAt);
}

} // namespace veltrana
