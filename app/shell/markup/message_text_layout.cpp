/*
 * Turns parsed markup into laid-out paragraphs and code cards that can be painted, measured and
 * hit-tested, and caches the result. Construction fixes the words, names, colours and fonts and
 * numbers the tappable targets in reading order; layout() then breaks lines and stacks the blocks
 * for one width, and has to run before positions are read. Paragraphs carry the target number as
 * the anchor of their text, while a card finds its copy button by geometry. What differs between
 * widgets, such as hover, focus and scroll, comes in with PaintState, so one layout can serve
 * several of them. MessageTextLayouts keeps two caches, one of parsed texts and one of layouts,
 * the second keyed by all that shapes a layout except the width.
 */
#include "app/shell/markup/message_text_layout.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <list>

namespace veltrana {

namespace {

// The anchor of a span is its index in _targets as a decimal number. targetAt() turns it back with
// toInt() and targetRects() compares the strings, so the three must agree.
QString hrefOf(int target)
{
    return QString::number(target);
}

// Keeps each block's shaped glyphs after its layout, so that painting does not shape the
// text again every frame (Qt frees them after a layout unless asked to keep them). A laid-out
// text keeps a few kilobytes more; the cache of layouts is bounded.
void keepShapedGlyphs(QTextDocument &document)
{
    // The flag has to be set before the layout whose glyphs are to be kept, so callers do this
    // before they set the text width.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

QFont monospaced(QFont font)
{
    // The style hint lets Qt choose some fixed-width font when neither family is installed. Size
    // and weight stay those of the font passed in.
    font.setFamilies({QString::fromLatin1(kSplineSansMono), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

// The glyph of a task pill with 2 pixels of space on its right, on the pill's background
// when it has one; drawn once per look.
QImage pillGlyph(qreal size, const QColor &ink, const std::optional<QColor> &background)
{
    static QHash<QString, QImage> images;
    // Without a background the last part is empty, so a plain pill and a tinted one do not share
    // an image.
    const QString key = QString::number(size) + QLatin1Char('/') + ink.name(QColor::HexArgb) + QLatin1Char('/')
                        + (background ? background->name(QColor::HexArgb) : QString());
    if (auto found = images.constFind(key); found != images.constEnd())
        return *found;
    constexpr qreal ratio = 2;
    // The glyph with a pixel of room on either side, as it sits in a line of text.
    QImage image(QSize(int(std::ceil((size + 2) * ratio)), int(std::ceil(size * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(background ? *background : QColor(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    GlyphRenderer::instance().paint(painter, QRectF(0, 0, size, size), QStringLiteral("checkCircle"),
                                    glyphColors(ink));
    painter.end();
    // A plain bound in place of an order of use. Images already given to documents survive the
    // clearing, as QImage shares its data by reference count.
    if (images.size() > 64)
        images.clear();
    images.insert(key, image);
    return image;
}

// The x range of the part [start, end) of a line.
QRectF lineSpan(const QTextLine &line, const QPointF &offset, int start, int end)
{
    // In a right-to-left run the end lies left of the start, hence the smaller x and the absolute
    // width.
    const qreal a = line.cursorToX(start);
    const qreal b = line.cursorToX(end);
    return QRectF(offset.x() + std::min(a, b), offset.y() + line.y(), std::abs(b - a), line.height());
}

} // namespace

struct MessageTextLayout::Paragraph
{
    QTextDocument document;
};

// One code fence with its header. Construction fills in all but the width, which layout() sets;
// only the button and the extent of the boxes depend on that, never the height, as code does not
// wrap.
struct MessageTextLayout::CodeCard
{
    int index = 0;
    QString code;
    std::optional<QString> language;
    int lines = 1;
    QTextDocument body;
    QString caption;
    QString linesText;
    QFont captionFont;
    QFont linesFont;
    QFont buttonFont;
    qreal headerHeight = 0;
    qreal bodyHeight = 0;
    // The longest line without the 12 pixels of padding on either side; codeContentWidth() adds
    // them.
    qreal contentWidth = 0;
    qreal width = 0;

    // The card's glyphs (the language mark, the copy button's): as high as the caption they sit
    // beside, smaller than any glyph of a button on its own.
    static constexpr qreal kGlyph = 13;

    qreal buttonWidth(bool copied) const
    {
        // Padding, glyph, gap, label and padding: 33 pixels plus the label, so the button changes
        // its width with its label.
        return 8 + kGlyph + 4 + QFontMetricsF(buttonFont).horizontalAdvance(copied ? QStringLiteral("Copied")
                                                                                     : QStringLiteral("Copy"))
               + 8;
    }
    qreal buttonHeight() const { return 4 + std::max(kGlyph, QFontMetricsF(buttonFont).height()) + 4; }
    // In card coordinates.
    QRectF buttonRect(bool copied) const
    {
        const qreal w = buttonWidth(copied);
        const qreal h = buttonHeight();
        // Set 6 pixels from the right edge and centred in the header: in a card of 480, a button
        // 70 wide starts at 404.
        return QRectF(width - 6 - w, (headerHeight - h) / 2, w, h);
    }
    // The 1 is the line under the header, which height() counts too and paint() draws.
    QRectF bodyRect() const { return QRectF(0, headerHeight + 1, width, bodyHeight); }
    qreal height() const { return headerHeight + 1 + bodyHeight; }
};

// Holds either a paragraph or a card, never both; code elsewhere tests one pointer and relies on
// the other.
struct MessageTextLayout::Block
{
    std::unique_ptr<Paragraph> paragraph;
    std::unique_ptr<CodeCard> card;
    qreal top = 0;

    qreal height() const
    {
        // A paragraph's height is that of its last text width, so it means something only after
        // layout() has set one.
        return paragraph ? paragraph->document.size().height() : card->height();
    }
};

// The theme and the resolvers are read here once and built into the text formats. A later change
// of name or theme does not reach this object; it takes a new one, which layoutKey() brings about.
MessageTextLayout::MessageTextLayout(const std::vector<MarkupBlock> &blocks, const MessageTextResolvers &resolvers)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    const TextStyle &baseStyle = theme.textTheme.bodyLarge();
    const QFont baseFont = baseStyle.font();

    QTextCharFormat base;
    base.setFont(baseFont);
    base.setForeground(baseStyle.color);

    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    for (const MarkupBlock &markup : blocks) {
        auto block = std::make_unique<Block>();
        if (markup.kind == MarkupBlock::Kind::paragraph) {
            block->paragraph = std::make_unique<Paragraph>();
            QTextDocument &doc = block->paragraph->document;
            doc.setUndoRedoEnabled(false);
            // A document has a margin of its own by default, which would shift the text and add to
            // the measured sizes.
            doc.setDocumentMargin(0);
            doc.setDefaultFont(baseFont);
            doc.setDefaultTextOption(option);
            QTextCursor cursor(&doc);
            cursor.setCharFormat(base);
            const auto anchored = [this](QTextCharFormat format, MessageTextTarget target) {
                format.setAnchor(true);
                // The number is taken before the target is added and so equals its index: with two
                // targets present, the new one is "2" and lands at index 2.
                format.setAnchorHref(hrefOf(int(_targets.size())));
                _addTarget(std::move(target));
                return format;
            };
            for (const MarkupSpan &span : markup.spans) {
                switch (span.kind) {
                case MarkupSpan::Kind::text:
                    cursor.insertText(span.text, base);
                    break;
                case MarkupSpan::Kind::link: {
                    QTextCharFormat link = base;
                    link.setForeground(scheme.primary);
                    link.setFontUnderline(true);
                    cursor.insertText(span.text, anchored(link, {.kind = MessageTextTarget::Kind::link, .url = span.url}));
                    break;
                }
                case MarkupSpan::Kind::code: {
                    QTextCharFormat code = base;
                    code.setFont(monospaced(baseFont));
                    // Only the background is see-through; the text keeps the full colour of the
                    // base format.
                    code.setBackground(withAlphaFactor(scheme.surfaceContainerHighest, 0.7));
                    cursor.insertText(span.text, code);
                    break;
                }
                case MarkupSpan::Kind::bold: {
                    QTextCharFormat bold = base;
                    bold.setFontWeight(700);
                    cursor.insertText(span.text, bold);
                    break;
                }
                case MarkupSpan::Kind::mention: {
                    // Without a resolver, or when it knows no name, the mention reads "@someone"
                    // and can still be tapped.
                    const std::optional<QString> name =
                        resolvers.resolveMemberName ? resolvers.resolveMemberName(span.memberId) : std::nullopt;
                    QTextCharFormat mention = base;
                    mention.setForeground(scheme.primary);
                    mention.setFontWeight(600);
                    mention.setBackground(withAlphaFactor(scheme.primary, 0.12));
                    cursor.insertText(QLatin1Char('@') + name.value_or(QStringLiteral("someone")),
                                      anchored(mention, {.kind = MessageTextTarget::Kind::member,
                                                         .memberId = span.memberId}));
                    break;
                }
                case MarkupSpan::Kind::task: {
                    std::optional<QString> title = resolvers.resolveTaskTitle
                                                       ? resolvers.resolveTaskTitle(span.task.projectId, span.task.taskId)
                                                       : std::nullopt;
                    QTextCharFormat pill = base;
                    pill.setForeground(scheme.primary);
                    pill.setFontWeight(600);
                    std::optional<QColor> background;
                    // The tint and the target come together. Otherwise the pill is coloured text
                    // without an anchor, and targetAt() finds nothing there.
                    if (resolvers.tasksTappable) {
                        background = withAlphaFactor(scheme.primary, 0.12);
                        pill.setBackground(*background);
                        pill = anchored(pill, {.kind = MessageTextTarget::Kind::task, .task = span.task});
                    }
                    // Text of size 16 gives a glyph of 15.2; a style without a size counts as 14
                    // and gives 13.3.
                    const qreal glyphSize = 0.95 * (baseStyle.size > 0 ? baseStyle.size : 14);
                    const QImage glyph = pillGlyph(glyphSize, scheme.primary, background);
                    // Pills of the same look in one paragraph share the resource. The colour can
                    // stay out of the name because a document is built under one theme.
                    const QString name = QStringLiteral("veltrana-pill:%1:%2").arg(glyphSize).arg(background.has_value());
                    doc.addResource(QTextDocument::ImageResource, QUrl(name), glyph);
                    QTextImageFormat image;
                    // Brings the anchor along with the colours, so a tap on the glyph counts as
                    // one on the title.
                    image.merge(pill);
                    image.setName(name);
                    // The 2 extra pixels are the gap built into the image; without them it would
                    // be squeezed.
                    image.setWidth(glyphSize + 2);
                    image.setHeight(glyphSize);
                    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                    cursor.insertImage(image);
                    // A word joiner keeps the glyph on the title's line.
                    cursor.insertText(QChar(0x2060) + title.value_or(QStringLiteral("task")), pill);
                    break;
                }
                }
            }
        } else {
            block->card = std::make_unique<CodeCard>();
            CodeCard &card = *block->card;
            // Counts cards only and differs from the target index: a link before the first card
            // makes that card block 0 but target 1.
            card.index = int(_cards.size());
            card.code = markup.code;
            card.language = markup.language;
            card.lines = markup.lineCount();
            card.caption = markup.language.value_or(QStringLiteral("code")).toUpper();
            if (card.lines > 1)
                card.linesText = QStringLiteral("· %1 lines").arg(card.lines);
            const TextStyle &small = theme.textTheme.labelSmall();
            card.captionFont = monospaced(small.font());
            card.captionFont.setWeight(QFont::Weight(600));
            card.captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
            card.linesFont = card.captionFont;
            card.linesFont.setWeight(QFont::Weight(400));
            card.linesFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
            card.buttonFont = theme.textTheme.labelMedium().font();
            card.buttonFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
            const qreal captionHeight = QFontMetricsF(card.captionFont).height();
            // The tallest of glyph, caption and button decides. A button label 18 high makes a
            // button of 26 and, if that is the tallest, a header of 38.
            card.headerHeight = 6 + std::max({CodeCard::kGlyph, captionHeight, card.buttonHeight()}) + 6;

            QTextDocument &body = card.body;
            body.setUndoRedoEnabled(false);
            body.setDocumentMargin(0);
            const QFont codeFont = monospaced(baseFont);
            body.setDefaultFont(codeFont);
            QTextOption noWrap = option;
            // Long lines run past the card and are reached by scrolling.
            noWrap.setWrapMode(QTextOption::NoWrap);
            body.setDefaultTextOption(noWrap);
            QTextCursor cursor(&body);
            QTextBlockFormat lines;
            lines.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
            // Set before the text goes in, so that the blocks insertText() starts at each newline
            // take over the line height.
            cursor.setBlockFormat(lines);
            QTextCharFormat codeFormat = base;
            codeFormat.setFont(codeFont);
            cursor.insertText(card.code, codeFormat);
            keepShapedGlyphs(body);
            // No fixed width: idealWidth() then gives the longest line, the basis of the scroll
            // range.
            body.setTextWidth(-1);
            card.contentWidth = body.idealWidth();
            // 10 pixels above the code and 12 below; paint() starts the text at the same 10.
            card.bodyHeight = 10 + body.size().height() + 12;
            // The card lives on the heap and its block owns it, so this pointer stays good while
            // _blocks grows.
            _cards.push_back(&card);
            // Added as the blocks are met, so moving through the targets by keyboard follows the
            // text.
            _addTarget({.kind = MessageTextTarget::Kind::copyCode, .codeBlock = card.index});
        }
        _blocks.push_back(std::move(block));
    }
}

MessageTextLayout::~MessageTextLayout() = default;

void MessageTextLayout::_addTarget(MessageTextTarget target)
{
    _targets.push_back(std::move(target));
}

const MessageTextLayout::CodeCard *MessageTextLayout::_card(int codeBlock) const
{
    return codeBlock >= 0 && codeBlock < int(_cards.size()) ? _cards[std::size_t(codeBlock)] : nullptr;
}

void MessageTextLayout::layout(qreal width)
{
    width = std::max<qreal>(width, 1);
    // Makes repeated calls at one width cheap, which matters as each paint and each pointer move
    // passes through here.
    if (width == _width)
        return;
    _width = width;
    qreal y = 0;
    for (std::size_t i = 0; i < _blocks.size(); ++i) {
        Block &block = *_blocks[i];
        if (i > 0)
            y += space::xs; // between blocks
        // The gap goes between blocks and not before the first: after a paragraph 40 high, the
        // next block starts at 40 plus the gap.
        block.top = y;
        if (block.paragraph) {
            keepShapedGlyphs(block.paragraph->document);
            // Must come before the height is added below, since the width decides the number of
            // lines.
            block.paragraph->document.setTextWidth(width);
        }
        else
            block.card->width = width;
        y += block.height();
    }
    _height = y;
}

qreal MessageTextLayout::naturalWidth() const
{
    qreal widest = 0;
    for (const auto &block : _blocks) {
        if (block->paragraph)
            widest = std::max(widest, block->paragraph->document.idealWidth());
        else
            widest = std::max(widest, _width);
    }
    return std::ceil(widest);
}

std::optional<int> MessageTextLayout::targetAt(const QPointF &point) const
{
    for (const auto &block : _blocks) {
        const QPointF local = point - QPointF(0, block->top);
        // The top edge belongs to a block and the bottom edge does not, so a point in the gap
        // between two blocks hits nothing.
        if (local.y() < 0 || local.y() >= block->height())
            continue;
        if (block->paragraph) {
            const QString href = block->paragraph->document.documentLayout()->anchorAt(local);
            if (href.isEmpty())
                return std::nullopt;
            return href.toInt();
        }
        const CodeCard &card = *block->card;
        // Both labels share the right edge, so the union is the wider button. The area that takes
        // the click stays the same while the label changes.
        if (card.buttonRect(true).united(card.buttonRect(false)).contains(local)) {
            for (std::size_t i = 0; i < _targets.size(); ++i) {
                if (_targets[i].kind == MessageTextTarget::Kind::copyCode && _targets[i].codeBlock == card.index)
                    return int(i);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Gives one rectangle for each line a target touches, so a link wrapped once yields two. An
// unknown index gives an empty list. The rectangles are in the layout's coordinates, before any
// origin.
QList<QRectF> MessageTextLayout::targetRects(int target) const
{
    QList<QRectF> rects;
    if (target < 0 || target >= int(_targets.size()))
        return rects;
    const MessageTextTarget &wanted = _targets[std::size_t(target)];
    for (const auto &block : _blocks) {
        const QPointF offset(0, block->top);
        if (block->card) {
            if (wanted.kind == MessageTextTarget::Kind::copyCode && wanted.codeBlock == block->card->index)
                rects << block->card->buttonRect(false).translated(offset);
            continue;
        }
        const QString href = hrefOf(target);
        const QTextDocument &doc = block->paragraph->document;
        for (QTextBlock textBlock = doc.begin(); textBlock.isValid(); textBlock = textBlock.next()) {
            const QTextLayout *layout = textBlock.layout();
            const QPointF position = offset + layout->position();
            for (auto it = textBlock.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorHref() != href)
                    continue;
                // Fragments count from the start of the document, lines from the start of their
                // block. In a block at 20, a fragment at 25 of length 10 covers 5 to 15; a first
                // line of 12 characters takes 5 to 12 and the next one 12 to 15.
                const int start = fragment.position() - textBlock.position();
                const int end = start + fragment.length();
                for (int i = 0; i < layout->lineCount(); ++i) {
                    const QTextLine line = layout->lineAt(i);
                    const int from = std::max(start, line.textStart());
                    const int to = std::min(end, line.textStart() + line.textLength());
                    // Lines the fragment does not reach have an empty overlap and add nothing.
                    if (from < to)
                        rects << lineSpan(line, position, from, to);
                }
            }
        }
    }
    // Neighbouring pieces on one line (a pill's glyph and title) become one rectangle.
    QList<QRectF> merged;
    for (const QRectF &rect : rects) {
        // The tops must agree as well as the edges, so pieces on different lines stay apart.
        if (!merged.isEmpty() && qFuzzyCompare(merged.back().top(), rect.top())
            && std::abs(merged.back().right() - rect.left()) < 0.5) {
            merged.back() = merged.back().united(rect);
        } else {
            merged << rect;
        }
    }
    return merged;
}

int MessageTextLayout::codeBlockCount() const
{
    return int(_cards.size());
}

QString MessageTextLayout::code(int codeBlock) const
{
    const CodeCard *card = _card(codeBlock);
    return card ? card->code : QString();
}

std::optional<QString> MessageTextLayout::language(int codeBlock) const
{
    const CodeCard *card = _card(codeBlock);
    return card ? card->language : std::nullopt;
}

QString MessageTextLayout::codeCaption(int codeBlock) const
{
    const CodeCard *card = _card(codeBlock);
    return card ? card->caption : QString();
}

QRectF MessageTextLayout::codeBodyRect(int codeBlock) const
{
    for (const auto &block : _blocks) {
        if (block->card && block->card->index == codeBlock)
            return block->card->bodyRect().translated(0, block->top);
    }
    // An empty rectangle contains no point, so an unknown block is never hit.
    return {};
}

qreal MessageTextLayout::codeContentWidth(int codeBlock) const
{
    const CodeCard *card = _card(codeBlock);
    // A longest line of 676 makes 700 with the padding; scrolling compares this with the width of
    // the body.
    return card ? 12 + card->contentWidth + 12 : 0;
}

QString MessageTextLayout::shownText() const
{
    QStringList parts;
    for (const auto &block : _blocks) {
        // Takes out what stands for a pill's glyph and the joiner after it, neither of which is
        // readable text. Code is given as written.
        if (block->paragraph)
            parts << block->paragraph->document.toPlainText().remove(QChar::ObjectReplacementCharacter).remove(QChar(0x2060));
        else
            parts << block->card->code;
    }
    return parts.join(QLatin1Char('\n'));
}

// Paints at the width of the last layout() call and changes nothing in the layout. Each block is
// drawn in its own coordinates, so the saves and restores have to stay paired, also on the early
// way out for paragraphs.
void MessageTextLayout::paint(QPainter &painter, const QPointF &origin, const PaintState &state) const
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    const QColor baseColor = theme.textTheme.bodyLarge().color;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(origin);
    for (const auto &block : _blocks) {
        painter.save();
        painter.translate(0, block->top);
        if (block->paragraph) {
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, baseColor);
            block->paragraph->document.documentLayout()->draw(&painter, context);
            painter.restore();
            continue;
        }
        const CodeCard &card = *block->card;
        const QRectF box(0, 0, card.width, card.height());
        QPainterPath outline;
        outline.addRoundedRect(box, corner::m, corner::m);
        // Holds the rounded clip, the scroll offset and the pen for the inside of the card. It is
        // undone before the border, which would otherwise move with the code and lose its edge to
        // the clip.
        painter.save();
        painter.setClipPath(outline);
        painter.fillRect(box, withAlphaFactor(scheme.surfaceContainerHighest, 0.45));
        // Header.
        painter.fillRect(QRectF(0, 0, card.width, card.headerHeight), withAlphaFactor(scheme.surfaceContainerHighest, 0.85));
        painter.fillRect(QRectF(0, card.headerHeight, card.width, 1), scheme.outlineVariant);
        const qreal middle = card.headerHeight / 2;
        qreal x = 12;
        GlyphRenderer::instance().paint(painter, QRectF(x, middle - CodeCard::kGlyph / 2, CodeCard::kGlyph, CodeCard::kGlyph),
                                        QStringLiteral("code"), glyphColors(scheme.primary));
        x += CodeCard::kGlyph + 6;
        const bool copied = state.copiedBlocks.contains(card.index);
        const QRectF button = card.buttonRect(copied);
        const qreal captionRight = button.left() - 4;
        painter.setPen(scheme.onSurfaceVariant);
        const auto drawCaption = [&](const QFont &font, const QString &text) {
            // Draws at x and moves x past what was shown. On a narrow card the language takes the
            // room first, and the line count gets what is left, down to nothing.
            const QFontMetricsF metrics(font);
            const qreal room = std::max<qreal>(0, captionRight - x);
            const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
            painter.setFont(font);
            painter.drawText(QRectF(x, 0, room, card.headerHeight), Qt::AlignVCenter | Qt::AlignLeft, shown);
            x += metrics.horizontalAdvance(shown);
        };
        drawCaption(card.captionFont, card.caption);
        if (!card.linesText.isEmpty()) {
            x += 8;
            drawCaption(card.linesFont, card.linesText);
        }
        // The copy button.
        const QColor ink = copied ? scheme.primary : scheme.onSurfaceVariant;
        // Hover and focus speak in target indices and the card in its own number, so one has to be
        // looked up from the other.
        const int index = [&] {
            for (std::size_t i = 0; i < _targets.size(); ++i) {
                if (_targets[i].kind == MessageTextTarget::Kind::copyCode && _targets[i].codeBlock == card.index)
                    return int(i);
            }
            return -1;
        }();
        // The kit's ink; the keyboard's focus shows at the pressed strength, as there is no ring here.
        QPainterPath buttonShape;
        buttonShape.addRoundedRect(button, corner::s, corner::s);
        paintInk(painter, buttonShape, scheme.onSurface,
                 state.focusedTarget == index ? InkState::pressed : inkState(state.hoveredTarget == index, false));
        GlyphRenderer::instance().paint(
            painter, QRectF(button.left() + 8, button.center().y() - CodeCard::kGlyph / 2, CodeCard::kGlyph, CodeCard::kGlyph),
            copied ? QStringLiteral("check") : QStringLiteral("copy"), glyphColors(ink));
        painter.setPen(ink);
        painter.setFont(card.buttonFont);
        painter.drawText(QRectF(button.left() + 8 + CodeCard::kGlyph + 4, button.top(), button.width(), button.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
        // Body: the code, scrolled sideways.
        const QRectF body = card.bodyRect();
        // Intersected with the rounded outline and not put in its place, so that code cannot paint
        // over the card's lower corners.
        painter.setClipRect(body, Qt::IntersectClip);
        const qreal scroll = std::size_t(card.index) < state.codeScroll.size() ? state.codeScroll[std::size_t(card.index)] : 0;
        // Unscrolled code starts 12 pixels in; a scroll of 220 moves the start to -208, and the
        // clip hides what lies left of the card.
        painter.translate(12 - scroll, body.top() + 10);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, baseColor);
        card.body.documentLayout()->draw(&painter, context);
        painter.restore();
        // Border.
        painter.setPen(QPen(scheme.outlineVariant, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inward puts the 1-pixel pen wholly inside the box.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
        painter.restore();
    }
    painter.restore();
    // Drawn after all blocks, so that no later background covers it. The painter is back at the
    // caller's coordinates by now, so the origin is added by hand.
    if (state.focusedTarget >= 0) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(scheme.primary, 2));
        painter.setBrush(Qt::NoBrush);
        for (const QRectF &rect : targetRects(state.focusedTarget))
            painter.drawRoundedRect(rect.translated(origin).adjusted(-2, -1, 2, 1), corner::xs, corner::xs);
        painter.restore();
    }
}

// ---- The cache ----

namespace {

// Keeps the values used last, up to a capacity. The list holds them with the latest in front, and
// the index leads from a key to its list node. List iterators survive moves and the removal of
// other nodes, which keeps the index right. A returned pointer or reference holds only while its
// entry stays, so callers copy the value at once.
template<typename V>
class LruCache
{
public:
    explicit LruCache(std::size_t capacity) : _capacity(capacity) {}

    V *find(const QString &key)
    {
        auto found = _index.find(key);
        if (found == _index.end())
            return nullptr;
        // Moves the node to the front without copying it; the iterator in the index still points
        // to it. A lookup therefore changes what is dropped next.
        _order.splice(_order.begin(), _order, *found);
        return &(*found)->second;
    }
    V &insert(const QString &key, V value)
    {
        // A key already present gets the new value in place, so the list never holds it twice.
        if (V *existing = find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        _order.emplace_front(key, std::move(value));
        _index.insert(key, _order.begin());
        while (_order.size() > _capacity) {
            // The index entry goes first, because its key is read from the node about to be
            // dropped.
            _index.remove(_order.back().first);
            _order.pop_back();
        }
        return _order.front().second;
    }
    std::size_t size() const { return _order.size(); }
    void clear()
    {
        _index.clear();
        _order.clear();
    }

private:
    std::size_t _capacity;
    std::list<std::pair<QString, V>> _order;
    QHash<QString, typename std::list<std::pair<QString, V>>::iterator> _index;
};

// Parsing depends on the text alone, so these entries outlast changes of names and theme. The
// values are shared and constant: blocks in use stay alive when their entry is dropped. Nothing
// here is locked, so the cache belongs to one thread.
LruCache<std::shared_ptr<const std::vector<MarkupBlock>>> &parsedTexts()
{
    static LruCache<std::shared_ptr<const std::vector<MarkupBlock>>> cache(MessageTextLayouts::kCapacity);
    return cache;
}

LruCache<std::shared_ptr<MessageTextLayout>> &laidOutTexts()
{
    static LruCache<std::shared_ptr<MessageTextLayout>> cache(MessageTextLayouts::kCapacity);
    return cache;
}

// What besides the text decides a layout: the names the resolvers give now, whether pills
// take taps, and the theme.
QString layoutKey(const QString &text, const std::vector<MarkupBlock> &blocks, const MessageTextResolvers &resolvers)
{
    QString key;
    key.reserve(text.size() + 32);
    key += text;
    // A control character parts the text from what follows, and another one below starts each
    // name.
    key += QChar(0x1E);
    key += resolvers.tasksTappable ? QLatin1Char('t') : QLatin1Char('-');
    // A change of theme raises new keys; layouts of the old look are no longer found and drop out
    // as newer ones come in.
    key += QString::number(Theme::instance().generation());
    // Asks the resolvers again on each lookup, thus on each paint and pointer move, so they should
    // be quick. This is also how a new name shows up without any notice to the cache.
    for (const MarkupBlock &block : blocks) {
        for (const MarkupSpan &span : block.spans) {
            std::optional<QString> name;
            if (span.kind == MarkupSpan::Kind::mention && resolvers.resolveMemberName)
                name = resolvers.resolveMemberName(span.memberId);
            else if (span.kind == MarkupSpan::Kind::task && resolvers.resolveTaskTitle)
                name = resolvers.resolveTaskTitle(span.task.projectId, span.task.taskId);
            else if (span.kind != MarkupSpan::Kind::mention && span.kind != MarkupSpan::Kind::task)
                continue;
            key += QChar(0x1F);
            // An unknown name adds only the separator and an empty one adds "=" too, as the first
            // shows the fallback word and the second shows nothing.
            if (name)
                key += QLatin1Char('=') + *name;
        }
    }
    return key;
}

} // namespace

std::shared_ptr<const std::vector<MarkupBlock>> MessageTextLayouts::blocksOf(const QString &text)
{
    auto &cache = parsedTexts();
    if (auto *found = cache.find(text))
        return *found;
    return cache.insert(text, std::make_shared<const std::vector<MarkupBlock>>(parseMessageMarkup(text)));
}

// Finds or builds the layout for the text, names and theme of this moment, then sets its width.
// Texts with the same key share one object, so the width holds only until the next call for that
// key with another one.
std::shared_ptr<MessageTextLayout> MessageTextLayouts::layoutFor(const QString &text,
                                                                 const MessageTextResolvers &resolvers, qreal width)
{
    const auto blocks = blocksOf(text);
    const QString key = layoutKey(text, *blocks, resolvers);
    auto &cache = laidOutTexts();
    std::shared_ptr<MessageTextLayout> layout;
    if (auto *found = cache.find(key))
        layout = *found;
    else
        layout = cache.insert(key, std::make_shared<MessageTextLayout>(*blocks, resolvers));
    // Runs for found layouts as well, since the last user may have had another width.
    layout->layout(width);
    return layout;
}

std::size_t MessageTextLayouts::size()
{
    // Counts the layouts only, not the parsed texts.
    return laidOutTexts().size();
}

void MessageTextLayouts::clear()
{
    // Layouts and blocks that a caller still holds live on until it lets go; later lookups build
    // new ones.
    laidOutTexts().clear();
    parsedTexts().clear();
}

} // namespace veltrana
