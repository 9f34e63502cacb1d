/*
 * Paints the rows of the sheets' lists without a widget per row. sheetListView() ties a QListView
 * to a model and a SheetListDelegate; the view asks sizeHint() for a row's height and paint() for
 * its picture, and both read the row through the model's roles. Asset rows have a fixed height,
 * while a search result is as tall as its wrapped text, so both methods must measure it with the
 * same text, query and width. One off-screen label serves the result rows in turn, so it is
 * refilled before each use.
 */
#include "app/screens/conversation_sheets/sheet_list_delegate.h"

#include "app/screens/conversation_sheets/sheet_list_model.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace veltrana {

namespace {

// A search result: its glyph and its highlighted text (up to 3 lines) over the subtitle, from
// the top of the row.
RowParts sheetResultParts()
{
    return RowParts::of(rowStyle::searchResult);
}

int sheetResultSubtitleHeight()
{
    return QFontMetrics(currentTheme().textTheme.bodySmall().font()).height();
}

// Paints the rows of a SheetListModel: search results (a glyph, the highlighted text up to 3
// lines, the subtitle) or assets (a 44 box or picture, title, subtitle, the external link
// glyph).
class SheetListDelegate final : public QStyledItemDelegate
{
public:
    SheetListDelegate(QListView *view, bool assets, std::function<QString()> query)
        : QStyledItemDelegate(view), _view(view), _assets(assets), _query(std::move(query)),
          _photos(view, rowStyle::sheetEntry.leading)
    {
        // The label is only measured and rendered into the list's painter; this attribute keeps it
        // from appearing as a window of its own.
        _text.setAttribute(Qt::WA_DontShowOnScreen);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // At least 120, so a viewport with little or no size does not wrap the text into a sliver.
        const int width = std::max(120, _view->viewport()->width());
        if (_assets)
            return {width, rowStyle::sheetEntry.minimumHeight};
        // _query may be empty, as it is for lists made without one, and calling an empty
        // std::function throws; hence the test.
        _text.setText(index.data(SheetListModel::titleRole).toString(), _query ? _query() : QString());
        Q_UNUSED(option);
        const RowParts parts = sheetResultParts();
        return {width, rowHeight(parts, _text.heightForWidth(rowTextWidth(parts, width)), sheetResultSubtitleHeight())};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AppTheme &theme = currentTheme();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // One pixel comes off the top and bottom, leaving two between neighbouring rows: a 64 high
        // row gets a 62 high shape. The width is untouched, so text wraps here as it did in
        // sizeHint().
        const QRectF box = QRectF(option.rect).adjusted(0, 1, 0, -1);
        QPainterPath shape;
        shape.addRoundedRect(box, corner::m, corner::m);
        if (_assets)
            paintInk(*painter, shape, theme.colorScheme.onSurface, inkState(option));
        // The current row of the list that has the keyboard.
        if (option.state & QStyle::State_HasFocus)
            drawFocusRing(painter, shape);
        const QString title = index.data(SheetListModel::titleRole).toString();
        const QString subtitle = index.data(SheetListModel::subtitleRole).toString();
        const QString glyph = index.data(SheetListModel::glyphRole).toString();
        const QColor muted = theme.colorScheme.onSurfaceVariant;
        if (_assets) {
            RowParts parts = RowParts::of(rowStyle::sheetEntry);
            parts.trailing = QSize(rowTrailingGlyphSize, rowTrailingGlyphSize); // the "open outside" glyph
            QFont titleFont = theme.textTheme.bodyLarge().font();
            titleFont.setWeight(QFont::DemiBold);
            const PaintedRow row = layOutPaintedRow(parts, box.toRect(), title, titleFont, 1, subtitle,
                                                    theme.textTheme.bodyMedium().font());
            const QRectF lead(row.frame.leading);
            QPainterPath leadShape;
            leadShape.addRoundedRect(lead, corner::s, corner::s);
            const bool image = index.data(SheetListModel::imageRole).toBool();
            // A null picture falls through to the filled box with a glyph below, as does a row
            // that is no image.
            const QImage &photo = image ? _photos.photo(index.data(SheetListModel::addressRole).toString()) : _none;
            if (image && !photo.isNull()) {
                painter->save();
                painter->setClipPath(leadShape);
                // Covers the box and keeps the proportions: a 200 by 100 picture in a 44 square
                // becomes 88 by 44, and centring it lets the clip cut 22 from each side.
                const QSizeF size = QSizeF(photo.size()).scaled(lead.size(), Qt::KeepAspectRatioByExpanding);
                painter->drawImage(QRectF(lead.center() - QPointF(size.width() / 2, size.height() / 2), size), photo);
                painter->restore();
            } else {
                painter->fillPath(leadShape, image ? theme.colorScheme.surfaceContainerHighest
                                                   : theme.colorScheme.secondaryContainer);
                const QColor ink = image ? muted : theme.colorScheme.onSecondaryContainer;
                // Half of the glyph's 20 is taken from the centre on both axes.
                painter->drawPixmap(QPointF(lead.center().x() - 10, lead.center().y() - 10),
                                    GlyphRenderer::instance().pixmap(glyph, 20, painter->device()->devicePixelRatioF(),
                                                                     glyphColors(ink, true)));
            }
            paintRowTexts(*painter, row, theme.colorScheme.onSurface, muted);
            GlyphRenderer::instance().paint(*painter, QRectF(row.frame.trailing), QStringLiteral("externalLink"),
                                            glyphColors(muted, true));
        } else {
            const RowParts parts = sheetResultParts();
            const RowFrame frame = rowFrame(parts, box.toRect());
            const int textWidth = frame.texts.width();
            // sizeHint() or another row may have used the label last, so the text is set again
            // before it is measured.
            _text.setText(title, _query ? _query() : QString());
            const int textHeight = _text.heightForWidth(textWidth);
            const RowTextBoxes boxes = rowTextBoxes(parts, frame.texts, textHeight, sheetResultSubtitleHeight());
            painter->drawPixmap(QPointF(frame.leading.topLeft()),
                                GlyphRenderer::instance().pixmap(glyph, rowStyle::searchResult.leading,
                                                                 painter->device()->devicePixelRatioF(),
                                                                 glyphColors(theme.colorScheme.onSurface, true)));
            // render() draws the widget at its current size, so it has to be resized to the
            // measured one first.
            _text.resize(textWidth, textHeight);
            painter->save();
            painter->translate(boxes.title.topLeft());
            // DrawChildren alone leaves out the window background, so what is already painted on
            // the row stays visible.
            _text.render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
            painter->restore();
            const QFont subtitleFont = theme.textTheme.bodySmall().font();
            painter->setFont(subtitleFont);
            painter->setPen(muted);
            painter->drawText(boxes.subtitle, Qt::AlignLeft,
                              QFontMetricsF(subtitleFont).elidedText(subtitle, Qt::ElideRight, textWidth));
        }
        painter->restore();
    }

private:
    QListView *_view;
    bool _assets;
    std::function<QString()> _query;
    mutable HighlightedText _text{QString(), QString()};
    mutable ListPhotos _photos;
    QImage _none;
};

} // namespace

QListView *sheetListView(const QString &name, const QString &accessibleName, SheetListModel *model, bool assets,
                         std::function<QString()> query, QWidget *parent)
{
    auto *view = new QListView(parent);
    setUpPaintedList(view, name, accessibleName);
    view->setModel(model);
    // The view does not take ownership of a delegate through this call; it deletes this one as its
    // parent.
    view->setItemDelegate(new SheetListDelegate(view, assets, std::move(query)));
    view->viewport()->setAttribute(Qt::WA_Hover, true);
    return view;
}

} // namespace veltrana
