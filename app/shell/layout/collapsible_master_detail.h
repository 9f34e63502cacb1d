#pragma once

// The two-pane layout of the messaging and projects shells on wide windows: the list (master)
// beside the open item (detail), with a handle between them to resize the list, which
// collapses when dragged narrower than 190 or double-clicked (or, from the keyboard, with the
// handle focused: Left and Right resize by 16, Enter or Space collapses). A collapsed list
// comes back only through a "Show list" button.
//
// Widths, for the available width W: the list is at most M = max(240, min(480, W - 360)) and
// at least 240 wide; the stored width is shown clamped to that range. Each changed step of a
// drag is remembered, as is the collapsed state, per memory key ("messaging", "projects"), by
// MasterPaneMemory: in memory for the process and in the preferences ("masterPane.width:" and
// "masterPane.collapsed:" + key) across restarts; without stored values the list is
// masterPaneDefaultWidth (320) wide and shown.
//
// Widgets inside find the layout's MasterDetailScope (MasterDetailScope::maybeOf): whether
// the list is collapsed, and a toggle. ShowListButton and HideListButton follow it by
// themselves: each shows its "sidebar" glyph only while it applies (the show button while the
// list is collapsed, the hide button while it is shown) and is an empty box otherwise.
//
// Main thread only.

#include "app/ui/kit/icon_button.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace veltrana {

class MasterPaneMemory
{
public:
    static MasterPaneMemory &instance();

    double widthFor(const QString &key);
    bool collapsedFor(const QString &key);
    // Stores what is given and differs from what is known (and writes it to the preferences).
    void record(const QString &key, std::optional<double> width, std::optional<bool> collapsed = std::nullopt);
    // Forgets what is held in memory (as a new process would); the preferences stay.
    void forgetInMemory();

private:
    QHash<QString, double> _widths;
    QHash<QString, bool> _collapsed;
};

class CollapsibleMasterDetail;

class MasterDetailScope : public QObject
{
    Q_OBJECT

public:
    explicit MasterDetailScope(CollapsibleMasterDetail *layout);

    bool collapsed() const;
    void toggle();

    // The scope of the nearest enclosing layout, or null.
    static MasterDetailScope *maybeOf(const QWidget *context);

signals:
    void collapsedChanged(bool collapsed);

private:
    CollapsibleMasterDetail *_layout;
};

// The strip between the panes (8 wide): a 1-pixel line in the disabled colour that grows to
// 3 pixels in the primary colour while the pointer is over it (or it has focus), over 120 ms.
class MasterResizeHandle : public QWidget
{
    Q_OBJECT

public:
    // The handle's own strip: wide enough to take the pointer, narrow enough to read as the
    // line between the panes.
    static constexpr int kWidth = 8;

    explicit MasterResizeHandle(QWidget *parent = nullptr);
    bool isActive() const { return _active; }

signals:
    void dragStarted();
    void dragged(double dx);
    void collapseRequested();
    void stepRequested(double dx);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _setActive(bool active);

    bool _active = false;
    bool _hovered = false;
    double _lastX = 0;
    double _activeness = 0;
    QVariantAnimation *_animation;
};

class CollapsibleMasterDetail : public QWidget
{
    Q_OBJECT

public:
    // The layout's own rules for the list's width (see the top of this file): the least and
    // most a list can be, what stays for the open item, where a drag collapses the list and a
    // key's step.
    static constexpr int kMinMasterWidth = 240;
    static constexpr int kMaxMasterWidth = 480;
    static constexpr int kDetailReserve = 360;
    static constexpr int kCollapseBelow = 190;
    static constexpr int kKeyStep = 16;

    CollapsibleMasterDetail(const QString &memoryKey, QWidget *master, QWidget *detail, QWidget *parent = nullptr);

    // M for an available width.
    static int maxMasterWidth(int available);

    QString memoryKey() const { return _key; }
    MasterDetailScope *scope() const { return _scope; }
    QWidget *master() const { return _master; }
    QWidget *detail() const { return _detail; }
    MasterResizeHandle *handle() const { return _handle; }
    bool isCollapsed() const { return _collapsed; }
    // The width the list is shown at now.
    int shownWidth() const;
    void setCollapsed(bool collapsed);
    // Takes the detail back after it was shown elsewhere meanwhile (alone, on a narrow window).
    void adoptDetail();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _layout();
    void _dragTo(double width);

    QString _key;
    QWidget *_master;
    QWidget *_detail;
    MasterDetailScope *_scope;
    MasterResizeHandle *_handle = nullptr;
    double _width;
    bool _collapsed;
    double _dragWidth = 0;
};

// Base of the two buttons: finds the scope of the layout it is in and follows it.
class MasterDetailButton : public IconButton
{
    Q_OBJECT

public:
    // Whether the button applies now (and draws its glyph).
    bool isActive() const { return _active; }

protected:
    MasterDetailButton(bool showsWhenCollapsed, IconButtonSize size, const QString &tooltip, QWidget *parent);
    bool event(QEvent *event) override;

private:
    void _attach();
    void _update();

    bool _showsWhenCollapsed;
    QPointer<MasterDetailScope> _scope;
    bool _active = false;
};

// "Show list": while the list is collapsed (an app bar's action, large).
class ShowListButton : public MasterDetailButton
{
    Q_OBJECT

public:
    explicit ShowListButton(QWidget *parent = nullptr);
    // A button when context is inside a layout whose list is collapsed, else null.
    static ShowListButton *maybeOf(const QWidget *context);
};

// "Hide list": while the list is shown (medium, beside the header's bell).
class HideListButton : public MasterDetailButton
{
    Q_OBJECT

public:
    explicit HideListButton(QWidget *parent = nullptr);
};

} // namespace veltrana
