#include "app/ui/html/html_text_widget.h"

#include "app/core/analytics/analytics_service.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/app_logger.h"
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

#include <cmath>

namespace veltrana {

namespace {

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
               "pre { background-color: %3; margin-bottom: 16px; font-family: '%4', monospace; }\n"
               "hr { margin-top: 16px; margin-bottom: 16px; }\n")
        .arg(text, brand, tintOnPage(theme, c.textSecondary, 0.1), mono)
        .arg(HtmlTextWidget::kQuoteMargin + HtmlTextWidget::kQuoteBar + HtmlTextWidget::kQuotePadding)
        .arg(HtmlTextWidget::kQuoteMargin);
}

} // namespace

HtmlTextWidget::HtmlTextWidget(const QString &html, QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("HtmlTextWidget"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    document()->setIndentWidth(16); // list items sit 16 in from the text
    connect(this, &QTextBrowser::anchorClicked, this, &HtmlTextWidget::openLink);
    connect(&Theme::instance(), &Theme::changed, this, &HtmlTextWidget::_render);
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

void HtmlTextWidget::_render()
{
    const AppTheme &theme = currentTheme();
    QFont font = theme.textTheme.bodyMedium().font();
    font.setPixelSize(14);
    document()->setDefaultFont(font);
    document()->setDefaultStyleSheet(htmlStyleSheet(theme));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, theme.colors.textSecondary);
    palette.setColor(QPalette::Link, theme.colors.brand);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setHtml(sanitizeHtml(_html));
    updateGeometry();
}

QVariant HtmlTextWidget::loadResource(int, const QUrl &) { return {}; }

std::vector<QRectF> HtmlTextWidget::quoteRects() const
{
    // The rich-text engine draws a block's background behind its text only and knows no
    // side borders, so a quotation's box (its bar, padding and text) is drawn here.
    std::vector<QRectF> boxes;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const qreal inset = kQuoteBar + kQuotePadding;
    bool previousQuoted = false;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const bool quoted = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0;
        if (quoted) {
            // The block's rectangle spans its margins; its text starts after the left one.
            const QRectF area = layout->blockBoundingRect(block);
            const QTextBlockFormat format = block.blockFormat();
            const qreal textLeft = area.left() + format.leftMargin();
            const QRectF box(textLeft - inset, area.top(), area.width() - format.leftMargin() - format.rightMargin() + inset,
                             area.height());
            if (previousQuoted && !boxes.empty())
                boxes.back() = boxes.back().united(box);
            else
                boxes.push_back(box);
        }
        previousQuoted = quoted;
    }
    return boxes;
}

void HtmlTextWidget::paintEvent(QPaintEvent *event)
{
    const std::vector<QRectF> quotes = quoteRects();
    if (!quotes.empty()) {
        const AppTheme &theme = currentTheme();
        QPainter painter(viewport());
        painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        for (const QRectF &box : quotes) {
            painter.fillRect(box, withOpacity(theme.colors.brand, 0.05));
            painter.fillRect(QRectF(box.left(), box.top(), kQuoteBar, box.height()), theme.colors.brand);
        }
    }
    QTextBrowser::paintEvent(event);
}

void HtmlTextWidget::openLink(const QUrl &link)
{
    const QString address = link.toString();
    clickTrack(QString::fromLatin1(kLinkEvent), {{QStringLiteral("url"), address}});
    appLogger().info("Link from html widget tapped: {}", address.toStdString());
    if (address.isEmpty() || !sl().isRegistered<PlatformService>())
        return;
    async::spawn(sl().get<PlatformService>().launch(link));
}

int HtmlTextWidget::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextDocument *doc = document();
    const int textWidth = std::max(1, width - margins.left() - margins.right());
    if (!qFuzzyCompare(doc->textWidth(), qreal(textWidth)))
        doc->setTextWidth(textWidth);
    return int(std::ceil(doc->size().height())) + margins.top() + margins.bottom();
}

QSize HtmlTextWidget::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize HtmlTextWidget::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 1))}; }

void HtmlTextWidget::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    verticalScrollBar()->setValue(0);
    updateGeometry();
}

} // namespace veltrana
