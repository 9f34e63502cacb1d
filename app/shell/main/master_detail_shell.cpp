#include "app/shell/main/master_detail_shell.h"

#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/main/workspace_header.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/router_view.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/widgets/focus_chain.h"

#include <QUrl>
#include <QVBoxLayout>

namespace veltrana {

std::optional<QString> locationSegmentAfter(const QString &location, const QString &prefix)
{
    if (!location.startsWith(prefix))
        return std::nullopt;
    QString rest = location.mid(prefix.size());
    const qsizetype cut = rest.indexOf(QLatin1Char('/'));
    if (cut >= 0)
        rest.truncate(cut);
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    if (query >= 0)
        rest.truncate(query);
    if (rest.isEmpty())
        return std::nullopt;
    return QUrl::fromPercentEncoding(rest.toUtf8());
}

namespace {

// Keeps the keyboard where it was while `area` rearranges its panes (the window crossed the
// breakpoint): made before the change, it gives the focus back at its end to the widget that
// had it when that still shows, else to where typing goes in the area, else to the area's
// first tab stop. It does nothing when the focus was outside the area (a sheet over it).
class MasterDetailFocusKeeper
{
public:
    explicit MasterDetailFocusKeeper(QWidget *area) : _area(area)
    {
        QWidget *focus = area->window() ? area->window()->focusWidget() : nullptr;
        if (focus && isInside(focus, area))
            _focus = focus;
    }
    MasterDetailFocusKeeper(const MasterDetailFocusKeeper &) = delete;
    MasterDetailFocusKeeper &operator=(const MasterDetailFocusKeeper &) = delete;

    ~MasterDetailFocusKeeper()
    {
        if (!_focus || !_area)
            return;
        if (_focus->isVisible() && _focus->isEnabled() && _focus->focusPolicy() != Qt::NoFocus) {
            _focus->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (QWidget *target = RouterView::typingTargetOnTop(_area->window()); target && isInside(target, _area)) {
            target->setFocus(Qt::OtherFocusReason);
            return;
        }
        focusFirstIn(_area);
    }

private:
    QPointer<QWidget> _area;
    QPointer<QWidget> _focus;
};

} // namespace

// --- shell ---------------------------------------------------------------------------------

MasterDetailShell::MasterDetailShell(const QString &memoryKey, const QString &location, QWidget *child,
                                     QWidget *parent)
    : QWidget(parent), _memoryKey(memoryKey), _location(location), _child(child)
{
    child->setParent(this);
}

void MasterDetailShell::routeChanged(const PageState &state)
{
    _location = state.path.isEmpty() ? state.uri : state.path;
    if (_list)
        locationChanged(_list, _location);
}

void MasterDetailShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _arrange();
}

void MasterDetailShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _arrange();
}

void MasterDetailShell::_arrange()
{
    if (!_child)
        return;
    const bool wide = VeltranaApp::of(this) && LayoutBreakpoints::isWideLayout(this);
    if (wide != _wide) {
        // Only the panes' places change: the list, the routed child and every widget in them
        // live on with their state (an open sheet keeps its way to the stores through them).
        const MasterDetailFocusKeeper keeper(this);
        _wide = wide;
        if (wide && !_layout) {
            auto *master = new QWidget;
            auto *column = new QVBoxLayout(master);
            column->setContentsMargins(insets::none);
            column->setSpacing(space::none);
            column->addWidget(new WorkspaceHeaderBar);
            _list = createList(_location);
            column->addWidget(_list, 1);
            _layout = new CollapsibleMasterDetail(_memoryKey, master, _child, this);
        } else if (wide) {
            _layout->adoptDetail();
            locationChanged(_list, _location);
        } else {
            _child->setParent(this);
        }
        // (_layout exists from the first wide arrangement on, the only way into this branch.)
        _layout->setGeometry(rect());
        _layout->setVisible(wide);
        _child->show();
    }
    if (_wide)
        _layout->setGeometry(rect());
    else
        _child->setGeometry(rect());
}

// --- index page ----------------------------------------------------------------------------

MasterDetailIndexPage::MasterDetailIndexPage(const QString &placeholderGlyph, const QString &placeholderMessage,
                                             QWidget *parent)
    : QWidget(parent), _glyph(placeholderGlyph), _message(placeholderMessage)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
}

void MasterDetailIndexPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _arrange();
}

void MasterDetailIndexPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _arrange();
}

void MasterDetailIndexPage::_arrange()
{
    if (!window() || !VeltranaApp::of(this))
        return;
    const bool wide = LayoutBreakpoints::isWideLayout(this);
    if (_wide == wide)
        return;
    _wide = wide;
    // Both stay once built (an open sheet keeps its way to the stores through the list); only
    // the one for this width shows.
    const MasterDetailFocusKeeper keeper(this);
    if (wide && !_placeholder) {
        _placeholder = new SelectPlaceholder(_glyph, _message);
        layout()->addWidget(_placeholder);
    } else if (!wide && !_list) {
        _list = createList();
        layout()->addWidget(_list);
    }
    if (_placeholder)
        _placeholder->setVisible(wide);
    if (_list)
        _list->setVisible(!wide);
}

} // namespace veltrana
