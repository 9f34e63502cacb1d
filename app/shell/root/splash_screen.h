#pragma once

// The waiting screen: on the app background, centred, the logo (96), "Veltrana" in the
// medium headline at weight 700 in the primary colour, the tag line in medium body in the
// on-surface-variant colour, and a loader (24). Nothing on it depends on state. The gate
// shows it under two names: "SplashScreen" at start and "WorkspaceLoadingScreen" while the
// workspaces load.

#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/theme/prepared_text_request.h"

#include <vector>

namespace veltrana {

class SplashScreen : public AppBackground
{
    Q_OBJECT

public:
    explicit SplashScreen(const QString &key, QWidget *parent = nullptr);
};

// The splash's name and tag line in their fonts, for the program's start to draw ahead
// (start_font_preparation.h): a splash made after that shows those drawings, laying out no
// text itself. Needs the application object.
std::vector<PreparedTextRequest> splashScreenTexts();

// The brand block shared by the splash and sign-in screens: logo, name and tag line.
// nameInPrimary: the name in the primary colour (splash) or the default text colour.
QWidget *brandHeader(int logoSize, bool nameInPrimary, QWidget *parent);

} // namespace veltrana
