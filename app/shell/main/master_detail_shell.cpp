#include "app/shell/main/master_detail_shell.h"

#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/main/workspace_header.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/theme/metrics.h"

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
    if (wide && !_layout) {
        auto *master = new QWidget;
        auto *column = new QVBoxLayout(master);
        column->setContentsMargins(insets::none);
        column->setSpacing(space::none);
        column->addWidget(new WorkspaceHeaderBar);
        _list = createList(_location);
        column->addWidget(_list, 1);
        _layout = new CollapsibleMasterDetail(_memoryKey, master, _child, this);
        _layout->show();
    } else if (!wide && _layout) {
        _child->setParent(this);
        _child->show();
        _layout->hide();
        _layout->deleteLater();
        _layout = nullptr;
        _list = nullptr;
    }
    if (_layout)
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
    for (QWidget *old : {static_cast<QWidget *>(_placeholder.data()), _list.data()})
        if (old) {
            old->hide();
            old->deleteLater();
        }
    if (wide) {
        _placeholder = new SelectPlaceholder(_glyph, _message);
        layout()->addWidget(_placeholder);
    } else {
        _list = createList();
        layout()->addWidget(_list);
    }
}

} // namespace veltrana
