#pragma once

// A small HTML document (the privacy policy) drawn with the application's fixed style sheet.
//
// The text goes through sanitizeHtml() first (html_sanitizer.h), and the view never loads a
// resource of any kind, so a document cannot make it fetch a remote picture, style sheet or
// script. The widget does not scroll by itself: it is as high as its text at its width
// (heightForWidth), for a page's scroll area to hold it.
//
// A clicked link (or one activated with Tab and Enter) is recorded as the click event
// "HTML Link Tapped" with its "url", logged ("Link from html widget tapped: " and the link)
// and opened outside the App through the PlatformService of sl(), which opens only http,
// https and mailto addresses; a refusal reaches the handler of uncaught errors.
//
// The style follows the theme: body text 14 with line height 1.5 in `textSecondary`,
// headings 24, 20 and 18 in weight 600, links in `brand` underlined, quotes and code on
// tinted backgrounds. Main thread only.

#include <QRectF>
#include <QTextBrowser>

#include <vector>

namespace veltrana {

class HtmlTextWidget : public QTextBrowser
{
    Q_OBJECT

public:
    static constexpr const char *kLinkEvent = "HTML Link Tapped";
    // A quotation: 16 outside, a bar 4 wide in `brand`, 16 between the bar and the text.
    static constexpr int kQuoteMargin = 16;
    static constexpr int kQuoteBar = 4;
    static constexpr int kQuotePadding = 16;
    // Preformatted text: 16 of padding on every side on a tint, 16 clear of its neighbours (the
    // rich-text engine lets a block's margin overlap its neighbour's, so the padding is added to it).
    static constexpr int kPrePadding = 16;
    static constexpr int kPreMarginBottom = 16;

    explicit HtmlTextWidget(const QString &html, QWidget *parent = nullptr);

    void setSourceHtml(const QString &html);

    // What a click on a link does.
    void openLink(const QUrl &link);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The boxes of the quotations (their bar at the left edge), in document coordinates.
    std::vector<QRectF> quoteRects() const;
    // The boxes of the preformatted blocks (text and padding), in document coordinates.
    std::vector<QRectF> preformattedRects() const;

    // Nothing is ever loaded: pictures, style sheets and any other resource stay empty.
    QVariant loadResource(int type, const QUrl &name) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _render();

    QString _html;
};

} // namespace veltrana
