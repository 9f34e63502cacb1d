/*
 * Lays out a page's app bar as one row: a leading widget or the router's back button, the title,
 * then the actions. The two spacers around the title are what centres it: _balance() pads the
 * narrower side until both sides are equally wide. _balance() also decides whether the back button
 * shows, so it runs when the bar is shown, when the leading widget, title widget or alignment is
 * set, and when the leading widget changes its size or visibility.
 */
#include "app/shell/widgets/page_app_bar.h"

#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace veltrana {

namespace {

QColor appBarForeground(const AppTheme &theme)
{
    return theme.appBar.foreground.value_or(contrastOn(theme.appBar.background));
}

} // namespace

PageAppBar::PageAppBar(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PageAppBar"));
    setFixedHeight(appBarHeight);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(insets::symmetric(space::xs, space::none));
    _row->setSpacing(space::none);
    _back = new IconButton(QStringLiteral("back"), QStringLiteral("Back"), IconButtonSize::large, this);
    _back->setObjectName(QStringLiteral("backButton"));
    _back->setInk(appBarForeground);
    // The navigation is looked up at the click, so one installed after the bar was built still
    // works; without a pop function the click does nothing.
    connect(_back, &QToolButton::clicked, this, [] {
        if (const DetailBackButton::Navigation &navigation = DetailBackButton::navigation(); navigation.pop)
            navigation.pop();
    });
    _back->hide();
    _row->addWidget(_back, 0, Qt::AlignVCenter);
    _titleStart = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    _row->addItem(_titleStart);
    _title = new TextLabel(TextRole::titleMedium, title, this);
    _title->setWeight(600);
    _title->setElideMode(Qt::ElideRight);
    _title->setAlignment(Qt::AlignCenter);
    _title->setColorRole(appBarForeground);
    _row->addWidget(_title, 1);
    _titleEnd = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    _row->addItem(_titleEnd);
    _actions = new QWidget(this);
    auto *actions = new QHBoxLayout(_actions);
    actions->setContentsMargins(insets::none);
    actions->setSpacing(space::none);
    _row->addWidget(_actions, 0, Qt::AlignVCenter);
}

QToolButton *PageAppBar::backButton() const
{
    // isVisibleTo() asks whether the button would show along with the bar, so the answer also
    // holds before the bar itself is on screen.
    return _back->isVisibleTo(this) ? _back : nullptr;
}

void PageAppBar::addAction(QWidget *action)
{
    _actions->layout()->addWidget(action);
}

void PageAppBar::setLeading(QWidget *leading)
{
    if (_leading == leading)
        return;
    // The bar owns the old widget and destroys it here, so callers must not use it after replacing
    // it.
    delete _leading;
    _leading = leading;
    if (leading) {
        // Index 1 lies between the back button and the start spacer, which keeps the leading
        // widget at the edge and the padding next to the title.
        _row->insertWidget(1, leading, 0, Qt::AlignVCenter);
        leading->installEventFilter(this); // it may change its size (a button that comes and goes)
    }
    _balance();
}

void PageAppBar::setTitleWidget(QWidget *widget)
{
    if (_titleWidget == widget)
        return;
    delete _titleWidget;
    _titleWidget = widget;
    // The text title stays in the row, only hidden, so its index remains a fixed point for placing
    // the replacement and it can come back later.
    const int at = _row->indexOf(_title);
    if (widget)
        _row->insertWidget(at + 1, widget, 1);
    _title->setVisible(!widget);
    _balance();
}

void PageAppBar::setTitleCentred(bool centred)
{
    if (_centred == centred)
        return;
    _centred = centred;
    _title->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    _title->setContentsMargins(centred ? space::none : space::m, space::none, space::none, space::none);
    _balance();
}

void PageAppBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // What the router can go back to may have changed since the bar was built or last shown.
    _balance();
}

bool PageAppBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _leading && (event->type() == QEvent::Resize || event->type() == QEvent::Show
                                || event->type() == QEvent::Hide || event->type() == QEvent::LayoutRequest))
        _balance();
    return QWidget::eventFilter(watched, event);
}

void PageAppBar::_balance()
{
    const DetailBackButton::Navigation &navigation = DetailBackButton::navigation();
    // Must come before the widths are taken, since the start side counts the back button only if
    // it is visible.
    _back->setVisible(!_leading && navigation.canPop && navigation.canPop());
    // The title stays in the middle of the bar whatever is beside it; what leads it stays at
    // the start.
    int start = 0, end = 0;
    if (_centred) {
        start = _leading ? _leading->sizeHint().width() : (_back->isVisibleTo(this) ? _back->width() : 0);
        end = _actions->sizeHint().width();
    }
    // With 48 at the start and 96 at the end, side is 96: the start spacer gets 48 and the end
    // spacer 0. For an uncentred title both sides count as 0, so neither spacer takes room.
    const int side = std::max(start, end);
    _titleStart->changeSize(side - start, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    _titleEnd->changeSize(side - end, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A spacer already in a layout does not report its new size; the layout has to be told.
    _row->invalidate();
}

void PageAppBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().appBar.background);
}

} // namespace veltrana
