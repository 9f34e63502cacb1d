#pragma once

// The full-screen media viewer (the page of the route "/mediaViewer"): a black page with a
// translucent bar holding the back button, paging sideways through stored media, each
// shown as a zoomable picture, a video player or a PDF view ("Unable to preview this item"
// for anything else; "No items" when there is nothing to show).
//
// Paging: the round arrow buttons at the edges (the kit's scrim icon buttons: the previous one
// from the second page on, the next one up to the last), the Left and Right keys, a mouse drag or a sideways touchpad
// scroll; a page change glides over 215 ms. While a picture is zoomed (it reports so) the
// user cannot drag or scroll to another page; the arrows and keys still page, and every page
// change ends the lock. Only the page in view (and, while gliding, its neighbour) is built,
// so a video stops and a download ends once its page is left. Back (the button or Escape)
// pops the page through the RouteService of sl().
//
// Main thread only.

#ifndef Q_MOC_RUN // record headers, which moc cannot read
#include "app/core/models/media.h"
#include "app/ui/media/media_pager_arguments.h"
#endif

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QTimer;
class QVariantAnimation;

namespace veltrana {

class IconButton;
class TextLabel;

class MediaPagerWidget : public QWidget
{
    Q_OBJECT

public:
    // The back button's slot at the bar's start: wider than the bar is high, as on the media
    // viewer's dark bar, so the button sits apart from the title.
    static constexpr int kLeadingWidth = 75;
    static constexpr int kPageAnimationMs = 215;

    // Builds the viewer of one medium (tests may replace it).
    using ViewerFactory = std::function<QWidget *(const VeltranaMedia &medium, MediaPagerWidget *pager)>;

    explicit MediaPagerWidget(MediaPagerWidgetArguments arguments, QWidget *parent = nullptr);
    MediaPagerWidget(MediaPagerWidgetArguments arguments, ViewerFactory factory, QWidget *parent = nullptr);
    ~MediaPagerWidget() override;

    const MediaPagerWidgetArguments &arguments() const { return _arguments; }
    int itemCount() const { return int(_items.size()); }
    int currentIndex() const { return _currentIndex; }
    // The page position (fractional while gliding or dragging).
    double page() const { return _page; }
    bool zoomLocked() const { return _zoomLocked; }
    bool isAnimating() const;

    // The viewer of the current page (null without items).
    QWidget *currentViewer() const;
    // The viewer of a page while it is built, else null.
    QWidget *viewerAt(int index) const;
    // Null while the arrow is not shown.
    QAbstractButton *previousButton() const;
    QAbstractButton *nextButton() const;
    QAbstractButton *backButton() const { return _back; }
    // The "No items" text, or null.
    TextLabel *emptyText() const { return _empty; }

    // What the arrows do: glide to the page below (above) the current position.
    void previousPage();
    void nextPage();
    void animateToPage(int index);
    // The image viewers' report.
    void setZoomLocked(bool locked);

    // The standard viewer of a medium.
    static QWidget *defaultViewer(const VeltranaMedia &medium, MediaPagerWidget *pager);

signals:
    void currentIndexChanged(int index);
    void zoomLockedChanged(bool locked);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _setPage(double page);
    void _settle(double velocityPages);
    void _layoutPages();
    void _layoutChildren();
    void _updateArrows();
    QWidget *_ensurePage(int index);
    QRect _body() const;

    MediaPagerWidgetArguments _arguments;
    ViewerFactory _factory;
    std::vector<VeltranaMedia> _items;
    int _currentIndex = 0;
    double _page = 0;
    bool _zoomLocked = false;
    std::vector<QPointer<QWidget>> _pages;
    QWidget *_bar;
    QAbstractButton *_back;
    QWidget *_pageArea = nullptr;
    TextLabel *_empty = nullptr;
    IconButton *_previous = nullptr;
    IconButton *_next = nullptr;
    QVariantAnimation *_animation;
    QTimer *_scrollEnd;
    std::optional<QPointF> _dragFrom;
    double _dragStartPage = 0;
    qint64 _dragStartedMs = 0;
};

} // namespace veltrana
