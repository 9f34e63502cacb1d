// The media viewer joins the route table: "/mediaViewer" with MediaPagerWidgetArguments as
// the navigation's extra object (without one the viewer shows "No items").

#include "app/shell/router/route_pages.h"
#include "app/ui/media/media_pager_widget.h"

namespace veltrana {

VELTRANA_ROUTE_PAGE(mediaViewer, [](const PageState &state, QWidget *) -> QWidget * {
    const MediaPagerWidgetArguments *arguments = state.extraAs<MediaPagerWidgetArguments>();
    return new MediaPagerWidget(arguments ? *arguments : MediaPagerWidgetArguments{});
});

} // namespace veltrana
