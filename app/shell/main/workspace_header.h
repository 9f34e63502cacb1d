#pragma once

// The workspace header: the active workspace's name and avatar with the menu to switch,
// create, configure and reorder workspaces and to open invitations (WorkspaceSwitcher), the
// bell that leads to the activity page (ActivityBell), and the bar that holds both
// (WorkspaceHeaderBar: 56 high, 12 and 2 of padding left and right, a 1-pixel bottom border
// in the outline-variant colour; the switcher, the bell and the "Hide list" button of the
// master-detail layout around it).
//
// The widgets take no parameters: they find the session's stores from where they are placed
// (ScreenContext::of), once shown, and follow them. Main thread only.

#include "app/ui/kit/icon_button.h"
#include "app/ui/theme/metrics.h"

#include <QToolButton>
#include <QWidget>

class QHBoxLayout;

namespace veltrana {

class TextLabel;
class VGlyph;
class WorkspaceAvatar;
class ActionMenu;

// The face: the active workspace's avatar (28) and name (title medium, 600, shrinking with an
// ellipsis), or "Veltrana" without one, then the "chevronUpDown" glyph (18); the tooltip
// "Switch workspace". Pressing opens the menu under it: one entry per workspace (its avatar,
// its name, the active one checked), a divider, "Reorder workspaces" (with more than one),
// "Workspace settings", "New workspace" and "Invitations (N)" (with invitations waiting).
class WorkspaceSwitcher : public QToolButton
{
    Q_OBJECT

public:
    explicit WorkspaceSwitcher(QWidget *parent = nullptr);

    QString shownName() const;
    // Builds and opens the menu (what a press does); returns it for tests.
    ActionMenu *openMenu();
    // Makes the workspace with the id active and goes to "/messaging", unless it is the active
    // one already or is not in the list.
    void selectWorkspace(const QString &workspaceId);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();

    QHBoxLayout *_row;
    WorkspaceAvatar *_avatar;
    TextLabel *_name;
    VGlyph *_chevron;
    bool _bound = false;
};

// The "bell" glyph with the unread badge of the notifications (when there is one: the button's
// badge); the tooltip "Activity"; pressing pushes the activity page.
class ActivityBell : public IconButton
{
    Q_OBJECT

public:
    explicit ActivityBell(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool _bound = false;
};

class WorkspaceHeaderBar : public QWidget
{
    Q_OBJECT

public:
    explicit WorkspaceHeaderBar(QWidget *parent = nullptr);
    WorkspaceSwitcher *switcher() const { return _switcher; }
    ActivityBell *bell() const { return _bell; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WorkspaceSwitcher *_switcher;
    ActivityBell *_bell;
};

} // namespace veltrana
