// The media viewer joins the route table: "/mediaViewer" with MediaPagerWidgetArguments as
// the navigation's extra object. Without media to show (a location typed or linked without
// its arguments) the location is not a page: the not-found page shows instead.

#include "app/shell/router/route_pages.h"
#include "app/ui/media/media_pager_widget.h"

namespace veltrana {

VELTRANA_ROUTE_PAGE(mediaViewer, [](const PageState &state, QWidget *) -> QWidget * {
    const MediaPagerWidgetArguments *arguments = state.extraAs<MediaPagerWidgetArguments>();
    if (!arguments || arguments->media.empty())
        return nullptr;
    return new MediaPagerWidget(*arguments);
});

} // namespace veltrana
