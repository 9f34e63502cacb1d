/*
 * Turns one row of the conversation's message list into a tile, then paints that tile. Layout runs
 * first: a builder that lives for one call walks down the row with a running y, appends drawing
 * items and tap targets in the tile's own coordinates, and sets the height at the end. The
 * place... helpers each draw one part at the given position and return the height it took, which
 * the caller adds to y. Painting then goes through the items in the order they were added, so what
 * is added later lies on top. Whatever changes without a new layout (pictures, audio progress,
 * text state, the spinner) is read from the paint state at that moment and not kept in the tile.
 */
#include "app/screens/conversation/message_tile.h"

#include "app/core/storage/file_types.h"
#include "app/data/models/message_names.h"
#include "app/shell/widgets/avatars.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

using G = MessageTileGeometry;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// A weight of 0 and an absent letter spacing both mean that the style's own value stays. The
// changes go to a copy, so the theme's style is untouched.
QFont styleFont(const TextStyle &style, int weight = 0, bool italic = false, std::optional<qreal> letterSpacing = {})
{
    TextStyle s = style;
    if (weight)
        s.weight = weight;
    if (letterSpacing)
        s.letterSpacing = letterSpacing;
    QFont font = s.font();
    font.setItalic(italic);
    return font;
}

qreal lineHeight(const QFont &font)
{
    return std::ceil(QFontMetricsF(font).height());
}

// Rounded up for the same reason as the line height: a slot sized from 41.3 becomes 42, and a
// label that should just fit is not elided for a fraction of a pixel.
qreal textWidth(const QFont &font, const QString &text)
{
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

// Collects what a row draws and where it takes taps.
struct TileBuilder
{
    MessageTile tile;
    // The three references are initialised in the order they are declared: scheme and text are
    // read out of theme, so theme has to stay above them.
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    const TextTheme &text = theme.textTheme;

    void box(const QRectF &rect, const QColor &fill, const QColor &border = {}, qreal radius = 0,
             qreal leftBorder = 0)
    {
        tile.items.emplace_back(TileBox{rect, fill, border, radius, leftBorder});
    }
    void label(const QRectF &rect, const QString &s, const QFont &font, const QColor &color,
               int flags = Qt::AlignLeft | Qt::AlignVCenter)
    {
        tile.items.emplace_back(TileText{rect, s, font, color, flags});
    }
    void glyph(const QRectF &rect, const QString &name, const QColor &ink)
    {
        tile.items.emplace_back(TileGlyph{rect, name, ink});
    }
    void target(MessageTileTarget t) { tile.targets.push_back(std::move(t)); }

    // Lines of wrapped text (at most maxLines, 0: all), drawn from topLeft; their height.
    qreal lines(const QPointF &topLeft, const QString &s, const QFont &font, const QColor &color, qreal width,
                int maxLines, int flags = Qt::AlignLeft)
    {
        // Each line becomes an item of its own over the full width, so a horizontal flag such as
        // centring works line by line. The returned height comes from the same wrap that placed
        // the lines, so what follows starts right below the last one.
        const WrappedText wrapped = wrapText(s, font, width, maxLines);
        qreal y = topLeft.y();
        for (const QString &line : wrapped.lines) {
            label(QRectF(topLeft.x(), y, width, wrapped.lineHeight), line, font, color, flags | Qt::AlignVCenter);
            y += wrapped.lineHeight;
        }
        return wrapped.height();
    }
    // Measures without drawing, for boxes that shrink to their text. It rounds up so that text
    // wrapped again at the result has no less room than the width measured here.
    qreal wrappedWidth(const QString &s, const QFont &font, qreal width, int maxLines) const
    {
        return std::ceil(wrapText(s, font, width, maxLines).width);
    }
};

// One item of a row of fixed items (the sender line): a width and how to place it.
struct LineItem
{
    // The natural width; placeLine may reduce it for the first item of a line, so place has to
    // draw into the slot it is handed and not rely on the width worked out here.
    qreal width = 0;
    qreal gapBefore = 0;
    std::function<void(TileBuilder &, const QRectF &)> place;
};

// The badge of the assistant and of apps: a glyph, 2 of gap and a label in a bordered box.
LineItem badgeItem(const TileBuilder &b, const QString &glyph, const QString &labelText, const QColor &color,
                   int weight, bool bordered)
{
    // The font and the width are worked out now, and the lambda keeps copies of them, since it
    // runs only after this function has returned.
    const QFont font = styleFont(b.text.labelSmall(), weight);
    // Padding, glyph, gap, label, padding. A label 20 wide gives 42; inside the box it starts at
    // 17 (5 + 10 + 2) and gets 42 - 22 = 20, its full width again. The numbers in the lambda have
    // to change together with these.
    const qreal w = 5 + 10 + 2 + textWidth(font, labelText) + 5;
    return {w, 6, [=](TileBuilder &tb, const QRectF &slot) {
                const qreal h = std::max<qreal>(10, lineHeight(font)) + 2;
                const QRectF box(slot.left(), slot.center().y() - h / 2, w, h);
                tb.box(box, withAlpha(color, 0.15), bordered ? withAlpha(color, 0.3) : QColor(), 4);
                tb.glyph(QRectF(box.left() + 5, box.center().y() - 5, 10, 10), glyph, color);
                tb.label(QRectF(box.left() + 17, box.top(), box.width() - 22, box.height()), labelText, font, color);
            }};
}

LineItem textItem(const QString &s, const QFont &font, const QColor &color, qreal gapBefore)
{
    // The slot is as wide as the whole text and the text is not elided here, so this item suits
    // the fixed places of a line. The sender's name, which may shrink, replaces the place function
    // with one that elides.
    const qreal w = textWidth(font, s);
    return {w, gapBefore, [=](TileBuilder &tb, const QRectF &slot) { tb.label(slot, s, font, color); }};
}

LineItem glyphItem(const QString &name, qreal size, const QColor &ink, qreal gapBefore)
{
    return {size, gapBefore, [=](TileBuilder &tb, const QRectF &slot) {
                tb.glyph(QRectF(slot.left(), slot.center().y() - size / 2, size, size), name, ink);
            }};
}

// Lays out items in a line from x at y, the first (flexible) item shrinking to what is left
// of width; returns the line's height.
qreal placeLine(TileBuilder &b, qreal x, qreal y, qreal width, qreal height, std::vector<LineItem> items)
{
    // Adds up the gaps and widths of all items but the first. With a width of 300 and 140 taken by
    // the others, a first item of 200 shrinks to 160; one of 100 keeps its 100. The first item's
    // own gap is not counted, so callers give it a gap of 0.
    qreal fixed = 0;
    for (std::size_t i = 1; i < items.size(); ++i)
        fixed += items[i].gapBefore + items[i].width;
    // Only the first item gives way, and it stops at 0 instead of going negative when the others
    // fill the line by themselves.
    if (!items.empty())
        items[0].width = std::max<qreal>(0, std::min(items[0].width, width - fixed));
    for (auto &item : items) {
        x += item.gapBefore;
        item.place(b, QRectF(x, y, item.width, height));
        x += item.width;
    }
    return height;
}

QString fileMetaLine(const MessageFile &file)
{
    // Either part may be missing, so the separator comes from the join and appears only between
    // two parts. With neither, the result is empty, and the callers below take that to mean that
    // there is no second line.
    QStringList parts;
    const QString extension = fileExtensionOf(file.name).toUpper();
    if (!extension.isEmpty())
        parts << extension;
    if (const auto size = formatFileSize(file.sizeBytes))
        parts << *size;
    return parts.join(QStringLiteral(" · "));
}

bool isVideoFile(const MessageFile &file)
{
    // The image flag wins over the content type and the name: a file flagged as an image is not a
    // video whatever it is called.
    return !file.isImage && (isVideoContentType(file.contentType) || isVideoFileName(file.name));
}

bool isAudioFile(const MessageFile &file)
{
    // Video is ruled out before the audio flag is looked at, so a file flagged as audio whose name
    // or type says video counts as video. This way a file belongs to one group at most, and
    // placeFiles draws it once.
    return !file.isImage && !isVideoFile(file)
           && (file.isAudio || isAudioContentType(file.contentType) || isAudioFileName(file.name));
}

// The name and the extension-and-size line of a file, from topLeft, at most width wide;
// their height.
qreal fileMeta(TileBuilder &b, const QPointF &topLeft, qreal width, const MessageFile &file)
{
    // Draws exactly the lines that fileMetaWidth and fileMetaHeight measure. Cards are sized from
    // those two before this runs, so a change of font, weight or letter spacing here has to be
    // made there as well, or the text no longer fits its card.
    const QFont nameFont = styleFont(b.text.bodyMedium(), 500);
    const qreal nameHeight = lineHeight(nameFont);
    b.label(QRectF(topLeft.x(), topLeft.y(), width, nameHeight), elidedLine(file.name, nameFont, width), nameFont,
            b.scheme.onSurface);
    const QString meta = fileMetaLine(file);
    if (meta.isEmpty())
        return nameHeight;
    const QFont metaFont = styleFont(b.text.labelSmall(), 0, false, 0.4);
    const qreal metaHeight = lineHeight(metaFont);
    b.label(QRectF(topLeft.x(), topLeft.y() + nameHeight, width, metaHeight), elidedLine(meta, metaFont, width),
            metaFont, b.scheme.onSurfaceVariant);
    return nameHeight + metaHeight;
}

qreal fileMetaWidth(const TileBuilder &b, const MessageFile &file)
{
    // The natural width, before any eliding: the caller limits the card, and fileMeta then elides
    // to the room that is left.
    const qreal name = textWidth(styleFont(b.text.bodyMedium(), 500), file.name);
    const QString meta = fileMetaLine(file);
    return std::max(name, meta.isEmpty() ? 0 : textWidth(styleFont(b.text.labelSmall(), 0, false, 0.4), meta));
}

qreal fileMetaHeight(const TileBuilder &b, const MessageFile &file)
{
    const qreal name = lineHeight(styleFont(b.text.bodyMedium(), 500));
    return fileMetaLine(file).isEmpty() ? name : name + lineHeight(styleFont(b.text.labelSmall(), 0, false, 0.4));
}

// The files of a message from (x, y), at most width wide; the height they take.
qreal placeFiles(TileBuilder &b, qreal x, qreal y, qreal width, const FilesMessageContent &content)
{
    const QList<MessageFile> &files = content.files;
    // The groups hold indices into content.files, not copies. The cards are drawn group by group
    // (pictures, videos, audio, others), but their targets carry the index in the message's own
    // order, which the receiver of a tap needs to find the file.
    std::vector<int> pictures, videos, audios, others;
    for (int i = 0; i < files.size(); ++i) {
        const MessageFile &file = files[i];
        if (file.isImage)
            pictures.push_back(i);
        else if (isVideoFile(file))
            videos.push_back(i);
        else if (isAudioFile(file))
            audios.push_back(i);
        else
            others.push_back(i);
    }
    const qreal top = y;
    // Pictures: one at 240 x 180, several at 120 x 120, wrapped with 6 between.
    if (!pictures.empty()) {
        QSizeF size = pictures.size() == 1 ? G::kSinglePicture : G::kGridPicture;
        // A picture wider than the column shrinks in proportion: 240 x 180 in a width of 120
        // becomes 120 x 90. The division cannot be by zero, because the picture's width is greater
        // than the column's here.
        if (size.width() > width)
            size = QSizeF(width, std::floor(size.height() * width / size.width()));
        qreal px = x;
        qreal rowTop = y;
        for (int index : pictures) {
            // The first picture of a row is placed without a check, so a narrow column cannot
            // cause an endless run of empty rows. The half pixel forgives fractions: three squares
            // of 120 with gaps of 6 need 372 and still fit a width of 371.5, while at 371 the
            // third one wraps.
            if (px > x && px + size.width() > x + width + 0.5) {
                px = x;
                rowTop += size.height() + 6;
            }
            const QRectF rect(QPointF(px, rowTop), size);
            b.tile.items.emplace_back(TilePicture{rect, files[index].url, 8, false});
            b.target({.kind = MessageTileTarget::Kind::picture, .rect = rect, .file = index});
            px += size.width() + 6;
        }
        // From the top of the last row, not from px: a full or half-filled last row takes the same
        // height, and no gap is left below it.
        y = rowTop + size.height();
    }
    // Videos: a card 240 wide with the thumbnail over a dark backdrop and the play glyph.
    for (int index : videos) {
        const MessageFile &file = files[index];
        // Each card keeps 4 above itself, also when it is the first thing in the message, and the
        // returned height includes it.
        y += 4;
        const qreal w = std::min(G::kVideoWidth, width);
        const qreal metaHeight = fileMetaHeight(b, file);
        const QRectF card(x, y, w, G::kVideoMediaHeight + 6 + metaHeight + 8);
        b.box(card, withAlpha(b.scheme.surfaceContainerHighest, 0.7), b.scheme.outlineVariant, 10);
        const QRectF media(x, y, w, G::kVideoMediaHeight);
        // Backdrop, thumbnail and play glyph are added in this order because items are painted in
        // order. The last argument of the picture marks it as a thumbnail: until its image is
        // there nothing is drawn for it, and the backdrop shows without a spinner.
        b.box(media, withAlpha(b.scheme.inverseSurface, 0.85), {}, 10);
        if (file.thumbnailUrl && !file.thumbnailUrl->isEmpty())
            b.tile.items.emplace_back(TilePicture{media, *file.thumbnailUrl, 10, true});
        b.glyph(QRectF(media.center().x() - 22, media.center().y() - 22, 44, 44), QStringLiteral("playCircle"),
                b.scheme.onInverseSurface);
        fileMeta(b, QPointF(x + 10, y + G::kVideoMediaHeight + 6), w - 20, file);
        b.target({.kind = MessageTileTarget::Kind::video, .rect = card, .file = index});
        y = card.bottom();
    }
    // Audio: the play button, the name, the progress bar, the time and the size.
    for (int index : audios) {
        const MessageFile &file = files[index];
        y += 4;
        const qreal w = std::min(G::kAudioMaxWidth, width);
        const QFont nameFont = styleFont(b.text.labelMedium(), 700);
        const QFont smallFont = styleFont(b.text.labelSmall());
        // The column's parts from top to bottom: the name, 4 of gap, the bar of 4, 4 of gap, the
        // time. The steps of cy below follow the same sum, and the card is at least as high as the
        // button of 36 needs.
        const qreal column = lineHeight(nameFont) + 4 + 4 + 4 + lineHeight(smallFont);
        const qreal inner = std::max<qreal>(36, column);
        const QRectF card(x, y, w, 8 + inner + 8);
        b.box(card, withAlpha(b.scheme.surfaceContainerHighest, 0.55), b.scheme.outlineVariant, 12);
        const QRectF button(x + 10, card.center().y() - 18, 36, 36);
        const qreal cx = button.right() + 10;
        const qreal cw = std::max<qreal>(0, card.right() - 10 - cx);
        qreal cy = card.center().y() - column / 2;
        const QString name = file.name.isEmpty() ? QStringLiteral("Audio") : file.name;
        // Keeps 6 of gap and 12 for the music glyph free behind the name, so the glyph follows the
        // name directly and still ends inside the column: in a column of 200 the name gets 182 at
        // most.
        const qreal nameWidth = std::min(textWidth(nameFont, name), std::max<qreal>(0, cw - 6 - 12));
        b.label(QRectF(cx, cy, nameWidth, lineHeight(nameFont)), elidedLine(name, nameFont, nameWidth), nameFont,
                b.scheme.onSurface);
        b.glyph(QRectF(cx + nameWidth + 6, cy + lineHeight(nameFont) / 2 - 6, 12, 12), QStringLiteral("music"),
                b.scheme.primary);
        cy += lineHeight(nameFont) + 4;
        const QRectF bar(cx, cy, cw, 4);
        cy += 4 + 4;
        const QRectF time(cx, cy, cw, lineHeight(smallFont));
        // The item holds the places, the address and the size text, but no playing state. The
        // painter asks for that by address each time, so progress needs a repaint and not a new
        // layout.
        b.tile.items.emplace_back(TileAudio{button, bar, time, file.url, formatFileSize(file.sizeBytes).value_or(QString())});
        b.target({.kind = MessageTileTarget::Kind::audioButton, .rect = button, .file = index});
        // The bar takes taps over a comfortable height.
        b.target({.kind = MessageTileTarget::Kind::audioBar, .rect = bar.adjusted(0, -6, 0, 6), .file = index});
        y = card.bottom();
    }
    // Other files: the glyph in its tinted square and the name with the size.
    for (int index : others) {
        const MessageFile &file = files[index];
        y += 4;
        const qreal metaWidth = fileMetaWidth(b, file);
        // The card hugs its text up to two limits, the fixed maximum and the column. Around the
        // text go 10 of padding, the square of 34, 10 of gap and 10 of padding, so a text 100 wide
        // gives a card of 164.
        const qreal w = std::min({G::kFileMaxWidth, width, 10 + 34 + 10 + metaWidth + 10});
        const qreal inner = std::max<qreal>(34, fileMetaHeight(b, file));
        const QRectF card(x, y, w, 8 + inner + 8);
        b.box(card, withAlpha(b.scheme.surfaceContainerHighest, 0.6), b.scheme.outlineVariant, 10);
        const QRectF square(x + 10, card.center().y() - 17, 34, 34);
        b.box(square, withAlpha(b.scheme.primary, 0.14), {}, 8);
        b.glyph(QRectF(square.center().x() - 9, square.center().y() - 9, 18, 18), fileGlyphFor(file.name),
                b.scheme.primary);
        const qreal metaX = square.right() + 10;
        const qreal metaHeight = fileMetaHeight(b, file);
        fileMeta(b, QPointF(metaX, card.center().y() - metaHeight / 2), std::max<qreal>(0, card.right() - 10 - metaX),
                 file);
        b.target({.kind = MessageTileTarget::Kind::file, .rect = card, .file = index});
        y = card.bottom();
    }
    // The height from the top as it was on entry, the gaps above cards included; a message with no
    // files gives 0.
    return y - top;
}

MessageTextResolvers textResolvers(const Message &message, const MessageTileSource &source)
{
    // The mentions the message itself carries. They are copied into the resolver, while source is
    // captured by reference and so has to outlive the resolvers. Other kinds of content leave the
    // list empty, and their task titles come from the source alone.
    QList<TaskMention> own;
    if (const auto *text = message.content.as<TextMessageContent>())
        own = text->taskMentions;
    else if (const auto *files = message.content.as<FilesMessageContent>())
        own = files->taskMentions;
    MessageTextResolvers resolvers;
    resolvers.resolveMemberName = [&source](const QString &uid) { return source.memberName(uid); };
    resolvers.resolveTaskTitle = [own, &source](const QString &projectId,
                                                const QString &taskId) -> std::optional<QString> {
        // A title carried by the message wins over the source's. The match is on the task id only,
        // and a mention without a title is passed over, so that the source is still asked.
        for (const TaskMention &mention : own)
            if (mention.taskId == taskId && mention.title)
                return mention.title;
        return source.taskTitle(projectId, taskId);
    };
    resolvers.tasksTappable = true;
    return resolvers;
}

// The message's text in its markup at (x, y), at most width wide; its height.
qreal placeText(TileBuilder &b, qreal x, qreal y, qreal width, const QString &text, const Message &message,
                const MessageTileSource &source)
{
    // The layout works in its own coordinates from (0, 0); origin moves both its painting and its
    // target rectangles into the tile.
    auto layout = MessageTextLayouts::layoutFor(text, textResolvers(message, source), width);
    const QPointF origin(x, y);
    b.tile.items.emplace_back(TileRichText{layout, origin});
    // A tile has room for one text. That is enough because each branch of placeContent places at
    // most one: the message text, a caption or a comment. A second call for the same tile would
    // replace the first one here, though both would be painted.
    b.tile.text = layout;
    b.tile.textOrigin = origin;
    // A link broken over two lines has two rectangles and so gives two targets with the same
    // index; a tap on either half acts on the same link.
    for (int i = 0; i < int(layout->targets().size()); ++i)
        for (const QRectF &rect : layout->targetRects(i))
            b.target({.kind = MessageTileTarget::Kind::text, .rect = rect.translated(origin), .textTarget = i});
    return layout->size().height();
}

qreal placeTaskCard(TileBuilder &b, qreal x, qreal y, qreal width, const TaskRefMessageContent &task)
{
    const QFont captionFont = styleFont(b.text.labelSmall(), 700);
    QFont titleFont = styleFont(b.text.bodyMedium());
    titleFont.setStrikeOut(task.isComplete);
    const QString caption = task.projectName && !task.projectName->isEmpty()
                                ? QStringLiteral("Task · ") + *task.projectName
                                : QStringLiteral("Task");
    // What the card's own parts leave for text: 48 less than the width, so 252 of 300, and never
    // below 0.
    const qreal columnMax = std::max<qreal>(0, width - 10 - 20 - 8 - 10);
    const qreal captionWidth = std::min(columnMax, 12 + 4 + textWidth(captionFont, caption));
    const qreal titleWidth = b.wrappedWidth(task.title, titleFont, columnMax, 0);
    const qreal column = std::max(captionWidth, titleWidth);
    // Wrapped at the greatest width for the card's height, but drawn further down at column, the
    // width the card shrinks to. Both wraps have to break at the same places for the height to
    // fit, which is why the column is not narrower than the measured title.
    const WrappedText title = wrapText(task.title, titleFont, columnMax, 0);
    const qreal columnHeight = lineHeight(captionFont) + 2 + title.height();
    // The card is as wide as the longer of caption and title, and as high as the text column, or
    // as the glyph of 20 if that is higher.
    const QRectF card(x, y, 10 + 20 + 8 + column + 10, 10 + std::max<qreal>(20, columnHeight) + 10);
    b.box(card, withAlpha(b.scheme.surfaceContainerHighest, 0.5), b.scheme.outlineVariant, 10);
    b.glyph(QRectF(x + 10, y + 10, 20, 20), task.isComplete ? QStringLiteral("checkCircleFill") : QStringLiteral("checkCircle"),
            task.isComplete ? completedTaskGreen() : b.scheme.onSurfaceVariant);
    const qreal cx = x + 10 + 20 + 8;
    const qreal captionHeight = lineHeight(captionFont);
    b.glyph(QRectF(cx, y + 10 + captionHeight / 2 - 6, 12, 12), QStringLiteral("checkCircle"), b.scheme.primary);
    b.label(QRectF(cx + 16, y + 10, std::max<qreal>(0, column - 16), captionHeight),
            elidedLine(caption, captionFont, std::max<qreal>(0, column - 16)), captionFont, b.scheme.primary);
    b.lines(QPointF(cx, y + 10 + captionHeight + 2), task.title, titleFont, b.scheme.onSurface, column, 0);
    b.target({.kind = MessageTileTarget::Kind::taskCard, .rect = card});
    return card.height();
}

// The content of a message from (x, y); its height.
// A system line names its sender as the sender was called when it was written: it shows the
// name the sender has now.
QString systemLineText(const Message &message, const SystemMessageContent &system, const MessageTileSource &source)
{
    return withNameNow(system.text, message.senderName, source.memberName(message.senderId));
}

qreal placeContent(TileBuilder &b, qreal x, qreal y, qreal width, const Message &message,
                   const MessageTileSource &source)
{
    // Checked before the kind of content, so a deleted message shows the same short line whatever
    // it held, and none of its text, files or targets reach the tile.
    if (message.deletedAt) {
        const QFont font = styleFont(b.text.bodySmall(), 0, true);
        const qreal h = std::max<qreal>(14, lineHeight(font));
        b.glyph(QRectF(x, y + h / 2 - 7, 14, 14), QStringLiteral("noSign"), b.scheme.onSurfaceVariant);
        b.label(QRectF(x + 20, y, std::max<qreal>(0, width - 20), h),
                elidedLine(QString::fromLatin1(kDeletedMessagePreview), font, width - 20), font,
                b.scheme.onSurfaceVariant);
        return h;
    }
    if (const auto *text = message.content.as<TextMessageContent>())
        return placeText(b, x, y, width, text->text, message, source);
    if (const auto *files = message.content.as<FilesMessageContent>()) {
        qreal h = placeFiles(b, x, y, width, *files);
        // The position passed to placeText uses h from before the addition, so the caption starts
        // 6 below the files. Files 100 high and a caption of 20 give 100 + 6 + 20 = 126. The task
        // comment below works the same way.
        if (files->caption && !files->caption->isEmpty())
            h += 6 + placeText(b, x, y + h + 6, width, *files->caption, message, source);
        return h;
    }
    if (const auto *task = message.content.as<TaskRefMessageContent>()) {
        qreal h = placeTaskCard(b, x, y, width, *task);
        if (task->comment && !task->comment->isEmpty())
            h += 6 + placeText(b, x, y + h + 6, width, *task->comment, message, source);
        return h;
    }
    if (const auto *system = message.content.as<SystemMessageContent>())
        return b.lines(QPointF(x, y), systemLineText(message, *system, source), styleFont(b.text.bodyMedium()),
                       b.scheme.onSurface, width, 0);
    // Content of none of these kinds draws nothing and takes no height; the row keeps whatever
    // stands around it.
    return 0;
}

qreal placeReactions(TileBuilder &b, qreal x, qreal y, qreal width, const Message &message, const QString &viewer)
{
    const QFont font = styleFont(b.text.labelSmall());
    const qreal h = 3 + lineHeight(font) + 3;
    // The viewer's own reaction, if there is one; the chip with the same emoji gets the
    // highlighted colours.
    const std::optional<QString> mine = message.reactionOf(viewer);
    qreal cx = x;
    qreal rowTop = y;
    for (const auto &[emoji, count] : message.reactionCounts()) {
        const QString label = emoji + QLatin1Char(' ') + QString::number(count);
        const qreal w = 8 + textWidth(font, label) + 8;
        // The same wrapping rule as for pictures: the first chip of a row is always placed, even
        // when it is wider than the column, and half a pixel is forgiven.
        if (cx > x && cx + w > x + width + 0.5) {
            cx = x;
            rowTop += h + 4;
        }
        const QRectF chip(cx, rowTop, w, h);
        const bool own = mine && *mine == emoji;
        b.box(chip, own ? b.scheme.primaryContainer : withAlpha(b.scheme.surfaceContainerHighest, 0.7),
              own ? b.scheme.primary : b.scheme.outlineVariant, 12);
        b.label(chip, label, font, own ? b.scheme.onPrimaryContainer : b.scheme.onSurface, Qt::AlignCenter);
        b.target({.kind = MessageTileTarget::Kind::reaction, .rect = chip, .emoji = emoji});
        cx += w + 4;
    }
    // Counts the last row even if no chip was placed, so the caller must not come here without
    // reactions to show.
    return rowTop + h - y;
}

qreal placeReplyQuote(TileBuilder &b, qreal x, qreal y, qreal width, const RepliedMessage &reply,
                      const MessageTileSource &source)
{
    const QFont nameFont = styleFont(b.text.labelSmall(), 700);
    const QFont previewFont = styleFont(b.text.bodySmall());
    // A webhook is named by the name its message carries, as its own row names it.
    const std::optional<QString> known = VeltranaAiBot::isSyntheticSender(reply.senderId)
                                             ? VeltranaAiBot::displayNameFor(reply.senderId, reply.senderName)
                                             : source.memberName(reply.senderId);
    // The name known now comes first, then the one stored with the reply, then a neutral word. A
    // stored name that is empty counts as missing.
    const QString name = known.value_or(reply.senderName && !reply.senderName->isEmpty() ? *reply.senderName
                                                                                         : QStringLiteral("Someone"));
    const qreal inner = std::max<qreal>(0, width - 3 - 8 - 8);
    // The stored preview is the replied text in its markup: shown with names, links as words.
    const QString previewText = messageLine(
        reply.preview, [&source](const QString &uid) { return source.memberName(uid); },
        [&source](const QString &projectId, const QString &taskId) { return source.taskTitle(projectId, taskId); });
    const WrappedText preview = wrapText(previewText, previewFont, inner, 2);
    // The quote shrinks to the longer of the name and the preview's widest line, and does not grow
    // beyond the inner width.
    const qreal contentWidth = std::min(inner, std::max(textWidth(nameFont, name), std::ceil(preview.width)));
    const qreal h = 6 + lineHeight(nameFont) + 2 + preview.height() + 6;
    const QRectF quote(x, y, 3 + 8 + contentWidth + 8, h);
    b.box(quote, withAlpha(b.scheme.surfaceContainerHighest, 0.5), {}, 8, 3);
    b.label(QRectF(x + 11, y + 6, contentWidth, lineHeight(nameFont)), elidedLine(name, nameFont, contentWidth), nameFont,
            b.scheme.primary);
    // Wrapped at inner, the width used for measuring, and not at the narrower contentWidth: the
    // lines then break exactly as they did when the quote's height was worked out.
    b.lines(QPointF(x + 11, y + 6 + lineHeight(nameFont) + 2), previewText, previewFont, b.scheme.onSurface, inner, 2);
    // The 6 below the quote separate it from the content and belong to the returned height, not to
    // the drawn box.
    return h + 6;
}

qreal placeSenderLine(TileBuilder &b, qreal x, qreal y, qreal width, const MessageListRow &row,
                      const MessageTileSource &source, const QString &name, bool pinned, bool edited)
{
    const Message &message = *row.message;
    const QFont nameFont = styleFont(b.text.labelMedium(), 800);
    const QFont smallFont = styleFont(b.text.labelSmall());
    const QFont italicFont = styleFont(b.text.labelSmall(), 0, true);
    std::vector<LineItem> items;
    // The name goes first because placeLine shrinks only the first item: on a narrow row the name
    // is elided, while the badges, the time and the marks keep their full width.
    items.push_back(textItem(name, nameFont, b.scheme.onSurface, 0));
    const qreal nameNatural = items.back().width;
    // Replaces the plain drawing with one that elides to the slot it gets. The builder is captured
    // by reference, which holds because the items are placed before this function returns.
    items.back().place = [name, nameFont, &b](TileBuilder &tb, const QRectF &slot) {
        tb.label(slot, elidedLine(name, nameFont, slot.width()), nameFont, b.scheme.onSurface);
    };
    // One badge at most says what kind of sender this is, and the assistant's comes before the
    // webhook's. The badge for a scheduled message is separate and may stand next to either.
    if (message.isAiBot)
        items.push_back(badgeItem(b, QStringLiteral("starFill"), QStringLiteral("AI"), b.scheme.primary, 800, true));
    else if (VeltranaAiBot::isWebhookSender(message.senderId))
        items.push_back(badgeItem(b, QStringLiteral("link"), QStringLiteral("APP"), b.scheme.primary, 800, true));
    if (message.scheduledAt)
        items.push_back(
            badgeItem(b, QStringLiteral("calendar"), QStringLiteral("Scheduled"), b.scheme.secondary, 700, false));
    if (const auto emoji = source.statusEmoji(message.senderId)) {
        QFont emojiFont = smallFont;
        emojiFont.setPixelSize(12);
        items.push_back(textItem(*emoji, emojiFont, b.scheme.onSurface, 4));
    }
    items.push_back(textItem(timeOfDay(message.createdAt), smallFont, b.scheme.onSurfaceVariant, 8));
    if (edited)
        items.push_back(textItem(QStringLiteral("(edited)"), italicFont, b.scheme.onSurfaceVariant, 6));
    if (pinned)
        items.push_back(glyphItem(QStringLiteral("pinFill"), 12, b.scheme.primary, 6));
    if (row.pending)
        items.push_back(textItem(QStringLiteral("Sending…"), italicFont, b.scheme.onSurfaceVariant, 6));
    // High enough for the name and for a badge, whose box is 2 higher than its small text; the 12
    // is the size of the pin glyph. Items centre themselves in this height.
    const qreal h = std::max(lineHeight(nameFont), std::max<qreal>(12, lineHeight(smallFont)) + 2);
    placeLine(b, x, y, width, h, std::move(items));
    // Synthetic senders get no target here and none on the avatar, so a tap on them does not ask
    // for a profile.
    if (!VeltranaAiBot::isSyntheticSender(message.senderId))
        b.target({.kind = MessageTileTarget::Kind::sender,
                  .rect = QRectF(x, y, std::min(nameNatural, width), h)});
    return h + 2;
}

// Without the sender line: "(edited)", the pin and "Sending…" when any applies.
qreal placeRunMarks(TileBuilder &b, qreal x, qreal y, qreal width, bool pinned, bool edited, bool pending)
{
    // A row without marks takes no height at all, so the messages of a run stay close together.
    if (!pinned && !edited && !pending)
        return 0;
    const QFont italicFont = styleFont(b.text.labelSmall(), 0, true);
    std::vector<LineItem> items;
    // An empty first item takes the role of the one that shrinks, so placeLine leaves the real
    // marks at their full width.
    items.push_back({0, 0, [](TileBuilder &, const QRectF &) {}});
    if (edited)
        items.push_back(textItem(QStringLiteral("(edited)"), italicFont, b.scheme.onSurfaceVariant, 0));
    // A mark gets a gap only when another stands before it; the first one starts flush with the
    // text below.
    if (pinned)
        items.push_back(glyphItem(QStringLiteral("pinFill"), 12, b.scheme.primary, edited ? 6 : 0));
    if (pending)
        items.push_back(textItem(QStringLiteral("Sending…"), italicFont, b.scheme.onSurfaceVariant,
                                 edited || pinned ? 6 : 0));
    const qreal h = std::max<qreal>(12, lineHeight(italicFont));
    placeLine(b, x, y, width, h, std::move(items));
    return h + 2;
}

} // namespace

QString messageSenderName(const Message &message, const MessageTileSource &source)
{
    // A synthetic sender is named from its id and the name its message carries, without asking the
    // member list. For others the current member name wins, so old messages follow a change of
    // name; the stored name serves when the source has none, and an empty name counts as none in
    // both places.
    if (VeltranaAiBot::isSyntheticSender(message.senderId))
        return VeltranaAiBot::displayNameFor(message.senderId, message.senderName).value_or(QStringLiteral("Someone"));
    if (auto name = source.memberName(message.senderId); name && !name->isEmpty())
        return *name;
    if (message.senderName && !message.senderName->isEmpty())
        return *message.senderName;
    return QStringLiteral("Someone");
}

std::optional<MessageTileTarget> MessageTile::targetAt(const QPointF &point) const
{
    // Later targets lie over earlier ones (text targets over nothing, the bar over its card).
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
        if (it->rect.contains(point))
            return *it;
    return std::nullopt;
}

qreal loadingRowHeight()
{
    // 16 above and below a spinner of 18, together 50. loadingSpinnerRect uses the same numbers,
    // so the two have to change together.
    return 16 + 18 + 16;
}

QRectF loadingSpinnerRect(qreal width)
{
    // Centred across the width and 16 from the top: in a row 100 wide it spans 41 to 59.
    return QRectF(width / 2 - 9, 16, 18, 18);
}

MessageTile layoutMessageTile(const MessageListRow &row, qreal width, const MessageTileSource &source)
{
    TileBuilder b;
    // The loading row has no message, so it has to be dealt with before the message is
    // dereferenced below. Its tile has a height but no items and no targets.
    if (row.kind == MessageListRow::Kind::loading) {
        b.tile.height = loadingRowHeight();
        return std::move(b.tile);
    }
    const Message &message = *row.message;
    const qreal left = paintedListPadding.left();
    const qreal inner = std::max<qreal>(0, width - paintedListPadding.left() - paintedListPadding.right());
    qreal y = 0;
    if (row.dividerDate) {
        // The divider is part of the first message's row, not a row of its own, so everything
        // below it starts lower by its height.
        b.tile.items.emplace_back(TileDivider{QRectF(left, y, inner, DateDivider::height()), *row.dividerDate});
        y += DateDivider::height();
    }

    // A system line returns from here: it gets no avatar, sender line, quote or reactions, and no
    // targets. The 8 above and below count towards its height.
    if (const auto *system = message.content.as<SystemMessageContent>()) {
        // The centred system line, 8 above and below.
        const QString text =
            message.deletedAt ? QString::fromLatin1(kDeletedMessagePreview) : systemLineText(message, *system, source);
        y += 8;
        y += b.lines(QPointF(left, y), text, styleFont(b.text.labelSmall()), b.scheme.onSurfaceVariant, inner, 0,
                     Qt::AlignHCenter);
        y += 8;
        b.tile.height = std::ceil(y);
        return std::move(b.tile);
    }

    const bool pinned = source.isPinned(message.id);
    // A deleted message is not marked as edited, since the text the mark would refer to is no
    // longer shown.
    const bool edited = message.editedAt && !message.deletedAt;
    const QString name = messageSenderName(message, source);
    y += row.showHeader ? space::m : space::xxs;
    const qreal rowTop = y;
    // The text column starts right of the avatar's place in rows without an avatar too, so the
    // messages of a run line up under the first one.
    const qreal x = left + G::kAvatarColumn + space::s;
    const qreal columnWidth = std::max<qreal>(0, left + inner - x);
    // Only the content and the quote are held to the greatest content width; the sender line and
    // the reactions may use the whole column.
    const qreal contentWidth = std::min(columnWidth, G::kContentMaxWidth);

    if (row.showHeader) {
        const QRectF circle(left, rowTop, G::kAvatarColumn, G::kAvatarColumn);
        const QString initials = VeltranaAiBot::isBot(message.senderId) ? QStringLiteral("AI") : initialOf(name);
        b.tile.items.emplace_back(TileAvatar{circle, initials, source.photoUrl(message.senderId, message)});
        if (!VeltranaAiBot::isSyntheticSender(message.senderId))
            b.target({.kind = MessageTileTarget::Kind::sender, .rect = circle});
        y += placeSenderLine(b, x, y, columnWidth, row, source, name, pinned, edited);
    } else {
        y += placeRunMarks(b, x, y, columnWidth, pinned, edited, row.pending);
    }
    // A deleted message loses its quote and its reactions as well as its content.
    if (message.repliedMessage && !message.deletedAt)
        y += placeReplyQuote(b, x, y, contentWidth, *message.repliedMessage, source);
    y += placeContent(b, x, y, contentWidth, message, source);
    // Both checks are needed: placeReactions returns the height of one row even when there is no
    // chip to place, which would leave an empty strip below the message.
    if (!message.deletedAt && !message.reactions.empty() && !message.reactionCounts().empty())
        y += 4 + placeReactions(b, x, y + 4, columnWidth, message, source.viewerUid());
    // A short message must not end above its avatar. With an avatar of 36 and only 30 of text
    // beside it, the row grows to 36; otherwise the next row would overlap the circle.
    if (row.showHeader)
        y = std::max(y, rowTop + G::kAvatarColumn);
    b.tile.height = std::ceil(y);
    // Moved explicitly: the tile is a member of the local builder, and a plain return would copy
    // its items and targets.
    return std::move(b.tile);
}

void paintMessageTile(QPainter &painter, const QPointF &origin, const MessageTile &tile, const MessageListRow &row,
                      MessageTilePaintState &state)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    // Device pixels per logical pixel, 1 when the painter has no device. Pictures are requested in
    // device pixels to stay sharp: 240 x 180 at a ratio of 1.5 asks for 360 x 270.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    // From here on all coordinates are the tile's own, so the same tile can be painted wherever
    // its row stands after scrolling.
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto pixelSize = [ratio](const QRectF &rect) {
        return QSize(int(std::lround(rect.width() * ratio)), int(std::lround(rect.height() * ratio)));
    };
    for (const TileItem &item : tile.items) {
        if (const auto *box = std::get_if<TileBox>(&item)) {
            // A pen 1 wide is centred on its path. Moving the path in by half a pixel keeps the
            // whole border inside the box: for a box from 0 to 100 it runs at 0.5 to 99.5. A box
            // without a border fills its full rectangle.
            const QRectF r = box->border.isValid() ? box->rect.adjusted(0.5, 0.5, -0.5, -0.5) : box->rect;
            painter.setPen(box->border.isValid() ? QPen(box->border, 1) : QPen(Qt::NoPen));
            painter.setBrush(box->fill);
            painter.drawRoundedRect(r, box->radius, box->radius);
            if (box->leftBorderWidth > 0) {
                // A bar along the left edge, inside the rounded corners.
                QPainterPath shape;
                shape.addRoundedRect(box->rect, box->radius, box->radius);
                painter.save();
                // Clipped to the rounded shape, since a plain rectangle would stick out at the two
                // left corners.
                painter.setClipPath(shape);
                painter.fillRect(QRectF(box->rect.left(), box->rect.top(), box->leftBorderWidth, box->rect.height()),
                                 scheme.primary);
                painter.restore();
            }
        } else if (const auto *text = std::get_if<TileText>(&item)) {
            painter.setFont(text->font);
            painter.setPen(text->color);
            painter.drawText(text->rect, text->flags, text->text);
        } else if (const auto *glyph = std::get_if<TileGlyph>(&item)) {
            GlyphRenderer::instance().paint(painter, glyph->rect, glyph->name, glyphColors(glyph->ink));
        } else if (const auto *rich = std::get_if<TileRichText>(&item)) {
            // The state is looked up by the row's message id, so row has to be the one the tile
            // was laid out from. A loading row has no message, but it has no items either and does
            // not get here.
            rich->layout->paint(painter, rich->origin, state.textState(row.message->id));
        } else if (const auto *avatar = std::get_if<TileAvatar>(&item)) {
            // Without a photo, or while there is no image for it yet, a null image is passed on
            // together with the initials.
            std::optional<QImage> photo;
            if (avatar->photoUrl && !avatar->photoUrl->isEmpty())
                photo = state.picture(*avatar->photoUrl, pixelSize(avatar->circle));
            paintMemberAvatar(painter, avatar->circle, avatar->initials, photo.value_or(QImage()));
        } else if (const auto *picture = std::get_if<TilePicture>(&item)) {
            const std::optional<QImage> image = state.picture(picture->url, pixelSize(picture->rect));
            QPainterPath shape;
            shape.addRoundedRect(picture->rect, picture->radius, picture->radius);
            // Three cases: an image is drawn clipped to the rounded corners; a picture without one
            // gets a plain ground with a photo glyph if loading failed, else a spinner; a
            // thumbnail without one draws nothing, and the backdrop painted before it stays
            // visible.
            if (image) {
                painter.save();
                painter.setClipPath(shape);
                painter.drawImage(picture->rect, *image);
                painter.restore();
            } else if (!picture->thumbnail) {
                painter.fillPath(shape, scheme.surfaceContainerHighest);
                const QRectF centre(picture->rect.center().x() - 9, picture->rect.center().y() - 9, 18, 18);
                if (state.pictureFailed(picture->url))
                    GlyphRenderer::instance().paint(painter, centre.adjusted(-3, -3, 3, 3), QStringLiteral("photo"),
                                                    glyphColors(scheme.onSurfaceVariant));
                else
                    paintSpinner(painter, centre, VeltranaProgressPalette::fromColorScheme(scheme), state.spinnerPhase());
            }
        } else if (const auto *divider = std::get_if<TileDivider>(&item)) {
            DateDivider::paint(painter, divider->rect, divider->date);
        } else if (const auto *audio = std::get_if<TileAudio>(&item)) {
            const MessageTilePaintState::Audio play = state.audio(audio->url);
            painter.setPen(Qt::NoPen);
            painter.setBrush(play.failed ? scheme.surfaceContainerHighest : scheme.primary);
            painter.drawEllipse(audio->button);
            const QRectF icon(audio->button.center().x() - 8, audio->button.center().y() - 8, 16, 16);
            // Loading is checked first, then failure, then playing; the play glyph is what
            // remains. Only the circle's colour looks at failure alone.
            if (play.loading) {
                paintSpinner(painter, icon, VeltranaProgressPalette::monochrome(), state.spinnerPhase());
            } else if (play.failed) {
                GlyphRenderer::instance().paint(painter, icon, QStringLiteral("errorCircle"), glyphColors(scheme.error));
            } else if (play.playing) {
                // Two bars: pause (the glyph set has none), their ends rounded by a pixel like a stroke's.
                painter.setBrush(scheme.onPrimary);
                // The icon of 16 x 16 shrinks to 12 x 14. The bars, 4 wide each, run from 1 to 5
                // and from 7 to 11 in it, leaving 2 between them.
                const QRectF pause = icon.adjusted(2, 1, -2, -1);
                painter.drawRoundedRect(QRectF(pause.left() + 1, pause.top(), 4, pause.height()), 1, 1);
                painter.drawRoundedRect(QRectF(pause.right() - 5, pause.top(), 4, pause.height()), 1, 1);
            } else {
                GlyphRenderer::instance().paint(painter, icon, QStringLiteral("play"), glyphColors(scheme.onPrimary));
            }
            // The bar: the track, then the played part.
            painter.setBrush(withAlpha(scheme.outlineVariant, 0.5));
            painter.drawRoundedRect(audio->bar, corner::xxs, corner::xxs);
            // A duration that is not known yet is 0 and gives 0 instead of a division by zero, and
            // the clamp keeps a position past the end inside the bar. At 30 of 120 seconds the
            // value is 0.25, which fills 50 of a bar 200 wide.
            const double value = play.durationMs > 0 ? std::clamp(double(play.positionMs) / double(play.durationMs), 0.0, 1.0)
                                                     : 0.0;
            if (value > 0) {
                painter.setBrush(scheme.primary);
                painter.drawRoundedRect(QRectF(audio->bar.left(), audio->bar.top(), audio->bar.width() * value, 4), corner::xxs, corner::xxs);
            }
            const QFont small = theme.textTheme.labelSmall().font();
            painter.setFont(small);
            // Stays as it is until a duration is known; a failure replaces it, even when the
            // duration is known.
            QString time = QStringLiteral("Audio");
            QColor timeColor = scheme.onSurfaceVariant;
            if (play.failed) {
                time = QStringLiteral("Could not play");
                timeColor = scheme.error;
            } else if (play.durationMs > 0) {
                time = minutesSecondsDuration(std::chrono::milliseconds(play.positionMs)) + QStringLiteral(" / ") +
                       minutesSecondsDuration(std::chrono::milliseconds(play.durationMs));
                timeColor = scheme.onSurface;
            }
            painter.setPen(timeColor);
            painter.drawText(audio->time, Qt::AlignLeft | Qt::AlignVCenter, time);
            // The size shares the rectangle with the time, one aligned left and the other right,
            // so no width has to be divided between them.
            if (!audio->size.isEmpty()) {
                painter.setPen(scheme.onSurfaceVariant);
                painter.drawText(audio->time, Qt::AlignRight | Qt::AlignVCenter, audio->size);
            }
        }
    }
    painter.restore();
}

} // namespace veltrana
