#pragma once

// The shell route of a tab with a list and a detail (the messaging and projects tabs), and
// the index page of such a tab.
//
// MasterDetailShell: on a narrow window (LayoutBreakpoints::isWideLayout false) the routed
// child alone; on a wide one a CollapsibleMasterDetail under the memory key whose list pane
// is the WorkspaceHeaderBar over the list the subclass builds (createList) and whose detail
// pane is the routed child. It switches when the window crosses the breakpoint and tells the
// list every new location (locationChanged), so that the list highlights what the detail
// shows. A switch changes only where things are: the list, built at the first wide
// arrangement, stays (hidden while narrow) with everything in it, the routed child is the same
// widget, and the keyboard stays where it was (when that is hidden now: where typing goes in
// the child, else its first tab stop).
//
// MasterDetailIndexPage: the tab's own location; on a wide window the placeholder (the glyph
// and message given), on a narrow one the list the subclass builds (createList). Each is built
// when first needed and kept (hidden) while the other shows.
//
// locationSegmentAfter() reads the id in a location such as "/conversation/<id>/...".
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/shell/router/route_pages.h"
#endif

#include <QPointer>
#include <QWidget>

#include <optional>

namespace veltrana {

class CollapsibleMasterDetail;
class SelectPlaceholder;

// The percent-decoded rest of location after prefix, up to its first "/" or "?"; none when the
// location does not start with prefix or the rest is empty.
std::optional<QString> locationSegmentAfter(const QString &location, const QString &prefix);

class MasterDetailShell : public QWidget, public RoutedPage
{
    Q_OBJECT

public:
    MasterDetailShell(const QString &memoryKey, const QString &location, QWidget *child, QWidget *parent = nullptr);

    void routeChanged(const PageState &state) override;
    bool isWide() const { return _wide; }
    QWidget *child() const { return _child; }
    const QString &location() const { return _location; }

protected:
    // The list of the wide layout for the location (built the first time the window is wide).
    virtual QWidget *createList(const QString &location) = 0;
    // The location changed while the list shows.
    virtual void locationChanged(QWidget *list, const QString &location) = 0;
    // The list of the wide layout, null on a narrow window.
    QWidget *list() const { return _wide ? _list : nullptr; }

    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _arrange();

    QString _memoryKey;
    QString _location;
    QPointer<QWidget> _child;
    CollapsibleMasterDetail *_layout = nullptr;
    QWidget *_list = nullptr;
    bool _wide = false;
};

class MasterDetailIndexPage : public QWidget
{
    Q_OBJECT

public:
    MasterDetailIndexPage(const QString &placeholderGlyph, const QString &placeholderMessage, QWidget *parent = nullptr);
    // The one shown now (the other is null).
    SelectPlaceholder *placeholder() const { return _wide == true ? _placeholder.data() : nullptr; }

protected:
    virtual QWidget *createList() = 0;
    // The list shown on a narrow window, else null.
    QWidget *list() const { return _wide == false ? _list.data() : nullptr; }

    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _arrange();

    QString _glyph;
    QString _message;
    QPointer<SelectPlaceholder> _placeholder;
    QPointer<QWidget> _list;
    std::optional<bool> _wide;
};

} // namespace veltrana
