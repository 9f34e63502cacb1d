/*
 * Lays out a row button from a leading widget, a title, an optional subtitle and a trailing
 * widget, placing them itself. _parts() measures the side parts, and the size hints and _layOut()
 * both start from that measure, so asked heights and placed boxes rest on the same numbers. A
 * resize, a new trailing widget or a LayoutRequest runs _layOut() again. The row itself paints
 * just the state layer and focus ring, and only when tappable.
 */
#include "app/ui/kit/list_row.h"

#include "app/ui/kit/text_label.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace veltrana {

ListRow::ListRow(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing)
    : ListRow(leading, title, subtitle, trailing, Options{})
{
}

ListRow::ListRow(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing,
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
        setActingPointer(this);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    if (leading) {
        leading->setParent(this);
        // Presses on the leading widget and the texts fall through to the row; the trailing widget
        // is left to take its own.
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        _leading = leading;
    }
    _title = new TextLabel(options.titleRole, title, this);
    _title->setObjectName(QStringLiteral("rowTitle"));
    if (options.titleWeight)
        _title->setWeight(options.titleWeight);
    if (options.titleLines > 1)
        _title->setMaximumLines(options.titleLines);
    else
        _title->setElideMode(Qt::ElideRight);
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!subtitle.isEmpty()) {
        _subtitle = new TextLabel(TextRole::bodyMedium, subtitle, this);
        _subtitle->setObjectName(QStringLiteral("rowSubtitle"));
        _subtitle->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        if (options.subtitleLines > 1)
            _subtitle->setMaximumLines(options.subtitleLines);
        else
            _subtitle->setElideMode(Qt::ElideRight);
        _subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Comes last, since _layOut() uses _title without a null check.
    setTrailing(trailing);
}

void ListRow::setTrailing(QWidget *trailing)
{
    if (_trailing == trailing)
        return;
    // The row owns its trailing widget. deleteLater() lets a widget be replaced from its own
    // signal handler, and hiding it first keeps it off the row until it is deleted.
    if (_trailing) {
        _trailing->hide();
        _trailing->deleteLater();
    }
    _trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        // setParent() hides a widget, so it has to be shown again; a part meant to stay hidden
        // must be hidden after this call.
        trailing->show();
    }
    updateGeometry();
    _layOut();
}

namespace {

// What a part takes in the row: its size hint within its minimum and maximum; nothing while hidden.
QSize rowPartSize(const QWidget *part)
{
    // isHidden() tells of the part alone; isVisible() would also be false while the row is not on
    // screen yet, and the hints would miss the part.
    if (!part || part->isHidden())
        return {};
    return part->sizeHint().expandedTo(part->minimumSize()).boundedTo(part->maximumSize());
}

// A label with height for width answers for the given width; minimum matters just for one without.
// No label, as in a row without a subtitle, takes 0.
int rowTextHeight(const TextLabel *text, int width, bool minimum)
{
    if (!text)
        return 0;
    if (text->hasHeightForWidth())
        return text->heightForWidth(width);
    return minimum ? text->minimumSizeHint().height() : text->sizeHint().height();
}

} // namespace

RowParts ListRow::_parts() const
{
    RowParts parts;
    parts.leading = rowPartSize(_leading);
    parts.trailing = rowPartSize(_trailing);
    parts.padding = _options.horizontalPadding;
    parts.gap = _options.gap;
    parts.minimumHeight = _options.minimumHeight;
    return parts;
}

int ListRow::_heightForTexts(int textWidth, bool minimum) const
{
    return rowHeight(_parts(), rowTextHeight(_title, textWidth, minimum), rowTextHeight(_subtitle, textWidth, minimum));
}

QSize ListRow::sizeHint() const
{
    const RowParts parts = _parts();
    int texts = _title->sizeHint().width();
    if (_subtitle)
        texts = std::max(texts, _subtitle->sizeHint().width());
    // With padding 16, gap 12, a leading part 24 wide and texts of 100 and 140: 32 + 140 + 24 + 12
    // = 208. An absent or hidden part adds neither width nor gap.
    int width = 2 * parts.padding + texts;
    for (const QSize &part : {parts.leading, parts.trailing})
        if (!part.isEmpty())
            width += part.width() + parts.gap;
    return {width, _heightForTexts(texts, false)};
}

QSize ListRow::minimumSizeHint() const
{
    // Width 0 lets a layout shrink the row below its texts; the height is worked out for the
    // current width.
    return {0, _heightForTexts(rowTextWidth(_parts(), width()), true)};
}

int ListRow::heightForWidth(int width) const
{
    return _heightForTexts(rowTextWidth(_parts(), width), false);
}

bool ListRow::event(QEvent *event)
{
    // A part's size or text changed, or a part was shown or hidden: place them again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        _layOut();
    }
    return QAbstractButton::event(event);
}

void ListRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Texts that wrap need their height again at the new width.
    if (_options.titleLines > 1 || _options.subtitleLines > 1)
        updateGeometry();
    _layOut();
}

void ListRow::_layOut()
{
    const RowParts parts = _parts();
    const RowFrame frame = rowFrame(parts, rect());
    if (_leading && !_leading->isHidden())
        _leading->setGeometry(frame.leading);
    if (_trailing && !_trailing->isHidden())
        _trailing->setGeometry(frame.trailing);
    // The text width is known only after the side parts have taken theirs, and wrapped heights
    // depend on it, so the frame comes before the boxes.
    const int width = frame.texts.width();
    const RowTextBoxes boxes = rowTextBoxes(parts, frame.texts, rowTextHeight(_title, width, false),
                                            rowTextHeight(_subtitle, width, false), !_options.textsCentered);
    _title->setGeometry(boxes.title);
    if (_subtitle)
        _subtitle->setGeometry(boxes.subtitle);
}

void ListRow::paintEvent(QPaintEvent *)
{
    if (!_options.tappable)
        return;
    const AppTheme &theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _options.cornerRadius, _options.cornerRadius);
    paintInk(painter, shape, theme.colorScheme.onSurface, inkState(*this));
    if (hasFocus()) {
        // The ring sits 2 inside the row with corners of at least 8: a corner radius of 0 gives 8,
        // one of 12 stays 12.
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), std::max(8.0, _options.cornerRadius),
                            std::max(8.0, _options.cornerRadius));
        drawFocusRing(&painter, ring);
    }
}

} // namespace veltrana
