/*
 * Shows a piece of HTML as a widget as high as its text. The source string is kept, and each
 * render sanitizes it and lays it out afresh with the font, palette and style sheet of the current
 * theme, so a new source and a theme change take the same path. Width drives height: the parent
 * layout asks for the height at a width, the document is wrapped there, and a changed document or
 * widget size makes the layout ask again. Painting puts the boxes of quotations and preformatted
 * runs down first and then lets the base class draw the text over them.
 */
#include "app/ui/html/html_text_widget.h"

#include "app/core/analytics/analytics_service.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/services/platform_service.h"
#include "app/ui/html/html_sanitizer.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include "lib/async/spawn.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <functional>

namespace veltrana {

namespace {

// Drops alpha, so a translucent colour has to go through tintOnPage() before it is written into
// the style sheet.
QString cssColor(const QColor &color) { return color.name(QColor::HexRgb); }

// The colour a translucent tint shows on the page (the rich-text engine has no alpha).
QString tintOnPage(const AppTheme &theme, const QColor &tint, double opacity)
{
    return cssColor(lerpColor(theme.colorScheme.surface, tint, opacity));
}

QString htmlStyleSheet(const AppTheme &theme)
{
    const DynamicColors &c = theme.colors;
    const QString text = cssColor(c.textSecondary);
    const QString brand = cssColor(c.brand);
    const QString mono = VeltranaTypography(theme.textTheme).monospace().family;
    // The four-string arg() fills %1 to %4 in one pass; each later arg() fills the lowest marker
    // still left, so their order matters. With the class constants %5 is 16 + 4 + 16 = 36, %6 and
    // %7 are 16 and %8 is 16 + 16 = 32. The boxes painted in paintEvent() lie inside these
    // margins, so both sides must use the same constants.
    return QStringLiteral(
               "body { margin: 0px; padding: 0px; font-size: 14px; line-height: 150%; color: %1; }\n"
               "p { margin-top: 0px; margin-bottom: 8px; font-size: 14px; line-height: 150%; }\n"
               "h1 { font-size: 24px; font-weight: 600; line-height: 130%; margin-top: 24px; margin-bottom: 16px; }\n"
               "h2 { font-size: 20px; font-weight: 600; line-height: 130%; margin-top: 20px; margin-bottom: 12px; }\n"
               "h3 { font-size: 18px; font-weight: 600; line-height: 130%; margin-top: 16px; margin-bottom: 8px; }\n"
               "ul { margin-top: 0px; margin-bottom: 8px; list-style-type: disc; }\n"
               "ol { margin-top: 0px; margin-bottom: 8px; list-style-type: decimal; }\n"
               "li { margin-bottom: 8px; line-height: 150%; }\n"
               "a { color: %2; text-decoration: underline; }\n"
               "strong, b { font-weight: 600; }\n"
               "em, i { font-style: italic; }\n"
               "blockquote { margin-top: 16px; margin-bottom: 16px; margin-left: %5px; margin-right: %6px; }\n"
               "code { background-color: %3; font-family: '%4', monospace; }\n"
               "pre { margin-top: %8px; margin-left: %7px; margin-right: %7px; margin-bottom: %8px; "
               "font-family: '%4', monospace; }\n"
               "hr { margin-top: 16px; margin-bottom: 16px; }\n")
        .arg(text, brand, tintOnPage(theme, c.textSecondary, 0.1), mono)
        .arg(HtmlTextWidget::kQuoteMargin + HtmlTextWidget::kQuoteBar + HtmlTextWidget::kQuotePadding)
        .arg(HtmlTextWidget::kQuoteMargin)
        .arg(HtmlTextWidget::kPrePadding)
        .arg(HtmlTextWidget::kPrePadding + HtmlTextWidget::kPreMarginBottom);
}

} // namespace

HtmlTextWidget::HtmlTextWidget(const QString &html, QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("HtmlTextWidget"));
    // With both switches off the browser neither navigates nor opens anything itself, but it still
    // emits anchorClicked, which leads to openLink().
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Neither the viewport nor the widget fills its background, so the page behind and the boxes
    // of paintEvent() stay visible under the text.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    document()->setIndentWidth(16); // list items sit 16 in from the text
    connect(this, &QTextBrowser::anchorClicked, this, &HtmlTextWidget::openLink);
    connect(&Theme::instance(), &Theme::changed, this, &HtmlTextWidget::_render);
    // The document can change size without the widget being resized, as after a new source; the
    // parent layout then has to ask for the height again.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    _html = html;
    _render();
}

void HtmlTextWidget::setSourceHtml(const QString &html)
{
    _html = html;
    _render();
}

// Rebuilds everything from _html, which holds the text as given, before sanitizing. Runs for the
// first text, for a new one and on each theme change.
void HtmlTextWidget::_render()
{
    const AppTheme &theme = currentTheme();
    QFont font = theme.textTheme.bodyMedium().font();
    font.setPixelSize(14);
    document()->setDefaultFont(font);
    // Must come before setHtml(): Qt applies the default style sheet only to HTML set afterwards,
    // so text already in the document would keep its old colours.
    document()->setDefaultStyleSheet(htmlStyleSheet(theme));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, theme.colors.textSecondary);
    palette.setColor(QPalette::Link, theme.colors.brand);
    // A transparent base keeps the browser from covering the boxes painted beneath the text.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setHtml(sanitizeHtml(_html));
    updateGeometry();
}

QVariant HtmlTextWidget::loadResource(int, const QUrl &) { return {}; }

namespace {

// Where a block's lines lie, in document coordinates: as wide as the text may run, from the
// first line's top to the last line's bottom (the block's margins are outside).
QRectF linesRect(const QTextBlock &block)
{
    const QTextLayout *layout = block.layout();
    // Uniting with a null rectangle gives the other one, so the first line sets the box and later
    // lines extend it.
    QRectF lines;
    for (int i = 0; i < layout->lineCount(); ++i)
        lines = lines.united(layout->lineAt(i).rect());
    // Line rectangles are relative to the block's layout; its position moves them into document
    // coordinates.
    return lines.translated(layout->position());
}

// The boxes the rich-text engine cannot draw itself (it paints a block's background behind its
// text only and knows no padding or side borders): one box per run of consecutive blocks that
// `belongs` accepts, their lines' rectangle grown by `grow`.
std::vector<QRectF> blockBoxes(const QTextDocument *document, const std::function<bool(const QTextBlock &)> &belongs,
                               const QMarginsF &grow)
{
    std::vector<QRectF> boxes;
    bool previous = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // A block without lines has no rectangle to contribute, so it counts as outside and ends
        // the run.
        const bool inside = block.isVisible() && block.layout()->lineCount() > 0 && belongs(block);
        if (inside) {
            const QRectF box = linesRect(block).marginsAdded(grow);
            // Joining also covers the margin between two blocks: a quotation of two paragraphs
            // gets one box with an unbroken bar, while a plain paragraph between two quotations
            // leaves two boxes.
            if (previous && !boxes.empty())
                boxes.back() = boxes.back().united(box);
            else
                boxes.push_back(box);
        }
        previous = inside;
    }
    return boxes;
}

} // namespace

// The text starts 36 from the edge and the box grows 16 + 4 = 20 to the left, so a quotation in
// the page's main column gets its bar at 16, which is kQuoteMargin.
std::vector<QRectF> HtmlTextWidget::quoteRects() const
{
    return blockBoxes(
        document(),
        [](const QTextBlock &block) { return block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0; },
        QMarginsF(kQuoteBar + kQuotePadding, 0, 0, 0));
}

// Non-breakable lines mark a block as preformatted. Growing by 16 on each side uses half of the 32
// margin above and below and leaves 16 clear.
std::vector<QRectF> HtmlTextWidget::preformattedRects() const
{
    return blockBoxes(
        document(), [](const QTextBlock &block) { return block.blockFormat().nonBreakableLines(); },
        QMarginsF(kPrePadding, kPrePadding, kPrePadding, kPrePadding));
}

void HtmlTextWidget::paintEvent(QPaintEvent *event)
{
    const std::vector<QRectF> quotes = quoteRects();
    const std::vector<QRectF> preformatted = preformattedRects();
    if (!quotes.empty() || !preformatted.empty()) {
        const AppTheme &theme = currentTheme();
        // This painter must be gone before the base class paints, since a widget takes one active
        // painter at a time; the block's end destroys it.
        QPainter painter(viewport());
        // The boxes are in document coordinates, the painter in those of the viewport.
        painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        for (const QRectF &box : preformatted)
            painter.fillRect(box, withOpacity(theme.colors.textSecondary, 0.1));
        for (const QRectF &box : quotes) {
            painter.fillRect(box, withOpacity(theme.colors.brand, 0.05));
            painter.fillRect(QRectF(box.left(), box.top(), kQuoteBar, box.height()), theme.colors.brand);
        }
    }
    QTextBrowser::paintEvent(event);
}

// The event and the log line are written for each link, even one that is then not opened because
// its address is empty or no PlatformService is registered.
void HtmlTextWidget::openLink(const QUrl &link)
{
    const QString address = link.toString();
    clickTrack(QString::fromLatin1(kLinkEvent), {{QStringLiteral("url"), address}});
    sharedLogger()->info("Link from html widget tapped: {}", address.toStdString());
    if (address.isEmpty() || !sl().isRegistered<PlatformService>())
        return;
    async::spawn(sl().get<PlatformService>().launch(link));
}

// Const towards callers, yet it rewraps the shared document, which stays at the last width asked
// for.
int HtmlTextWidget::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextDocument *doc = document();
    // At least 1, because Qt reads a text width of -1 as no wrapping at all.
    const int textWidth = std::max(1, width - margins.left() - margins.right());
    // Setting the width lays the text out and may report a new document size, which asks for
    // geometry again; skipping an unchanged width saves that work and lets the exchange settle.
    if (!qFuzzyCompare(doc->textWidth(), qreal(textWidth)))
        doc->setTextWidth(textWidth);
    // Rounded up so that the last line is not cut: a text 100.2 high takes 101.
    return int(std::ceil(doc->size().height())) + margins.top() + margins.bottom();
}

QSize HtmlTextWidget::sizeHint() const
{
    // A widget that has no width yet is measured at 400.
    const int width = this->width() > 0 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

// No minimum width, so a layout may narrow the widget freely, but its height may not fall below
// the text's at the present width.
QSize HtmlTextWidget::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 1))}; }

void HtmlTextWidget::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // The text may briefly be higher than the widget between a new width and the new height; going
    // back to 0 keeps its first line at the top.
    verticalScrollBar()->setValue(0);
    updateGeometry();
}

} // namespace veltrana
