#include "app/shell/widgets/page_scaffold.h"

#include "app/shell/widgets/page_app_bar.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/responsive_scaffold_wrapper.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltrana {

QScrollArea *makePageScrollArea(QWidget *content, bool windowColoured)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // After setWidget, which turns the content's own fill (in the window's colour) on.
    content->setAutoFillBackground(windowColoured);
    return scroll;
}

PageColumnParts makePageColumn(const PageColumn &options)
{
    PageColumnParts parts;
    parts.column = new QWidget;
    const bool inRow = options.maxWidth > 0 || options.centredVertically;
    QWidget *placed = inRow ? new QWidget : parts.column;
    // The scroll area measures what it takes (it sizes it to its hint). It takes the content
    // before the row is laid around the column: measured there, the still empty column's size
    // would stay in the row's layout, since a column not shown yet tells its row nothing when
    // the page fills it, and the page would take the empty column's size as its own (a window
    // shown at the page's size came out 200 x 100).
    parts.widget = options.scrolls ? makePageScrollArea(placed, options.windowColoured) : placed;
    parts.layout = new QVBoxLayout(parts.column);
    parts.layout->setContentsMargins(options.padding);
    parts.layout->setSpacing(space::none);
    if (inRow) {
        // The column takes the width first, up to its most; the two sides share the rest.
        auto *row = new QHBoxLayout(placed);
        row->setContentsMargins(insets::none);
        row->setSpacing(space::none);
        if (options.maxWidth > 0)
            parts.column->setMaximumWidth(options.maxWidth);
        parts.column->setParent(placed);
        parts.column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
        row->addWidget(parts.column, 0, options.centredVertically ? Qt::AlignVCenter : Qt::Alignment());
        row->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    }
    return parts;
}

PageScaffold::PageScaffold(QWidget *screen, const QString &title, Frame frame) : QWidget(screen)
{
    setObjectName(QStringLiteral("PageScaffold"));
    if (screen) {
        auto *fill = new QVBoxLayout(screen);
        fill->setContentsMargins(insets::none);
        fill->setSpacing(space::none);
        fill->addWidget(this);
    }
    auto *own = new QVBoxLayout(this);
    own->setContentsMargins(insets::none);
    own->setSpacing(space::none);
    QWidget *page = this;
    if (frame == Frame::boxedOnWide) {
        page = new QWidget;
        // As tall as the card may be on wide windows: the content takes what the bar leaves.
        page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        own->addWidget(new ResponsiveScaffoldWrapper(page, this));
    }
    _column = page == this ? own : new QVBoxLayout(page);
    _column->setContentsMargins(insets::none);
    _column->setSpacing(space::none);
    if (frame != Frame::withoutAppBar) {
        _bar = new PageAppBar(title, page);
        _column->addWidget(_bar);
    }
}

void PageScaffold::setBody(QWidget *body)
{
    if (_body == body)
        return;
    delete _body;
    _body = body;
    if (body)
        _column->addWidget(body, 1);
}

QVBoxLayout *PageScaffold::setColumn(const PageColumn &options)
{
    const PageColumnParts parts = makePageColumn(options);
    setBody(parts.widget);
    return parts.layout;
}

void PageScaffold::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().colorScheme.surface);
}

} // namespace veltrana
