#pragma once

// The waiting screen: on the app background, centred, the logo (96), "Veltrana" in the
// medium headline at weight 700 in the primary colour, the tag line in medium body in the
// on-surface-variant colour, and a loader (24). Nothing on it depends on state. The gate
// shows it under two names: "SplashScreen" at start and "WorkspaceLoadingScreen" while the
// workspaces load.

#include "app/shell/widgets/shared_widgets.h"

namespace veltrana {

class SplashScreen : public AppBackground
{
    Q_OBJECT

public:
    explicit SplashScreen(const QString &key, QWidget *parent = nullptr);
};

// The brand block shared by the splash and sign-in screens: logo, name and tag line.
// nameInPrimary: the name in the primary colour (splash) or the default text colour.
QWidget *brandHeader(int logoSize, bool nameInPrimary, QWidget *parent);

} // namespace veltrana
