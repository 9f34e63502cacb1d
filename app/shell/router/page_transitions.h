#pragma once

// How pages come and go: the transition of each kind of page, chosen by the layout, and the
// painted player that animates a change of pages.
//
// Kinds of page (the route table gives each route one):
//   tab        no transition;
//   pushed     fade on a wide layout, the Cupertino-style slide otherwise;
//   detail     no transition on a wide layout, else as pushed (the slide);
//   responsive windows narrower than 710: as pushed; otherwise slide-up, not opaque (the page
//              below stays visible under a barrier of the theme's contrast colour at 21 %).
//
// TransitionPlayer animates snapshots, never live widgets: the change is grabbed before and
// after it happens (and the moving page alone for a slide-up), and the player paints them over
// the navigator until the animation ends, then gets out of the way. Fade runs 250 ms with
// cubic(0.25, 0.1, 0.25, 1.0) in and cubic(0.0, 0.0, 0.58, 1.0) out; slide-up 250 ms, from one
// height below and from 80 % opacity, along the first curve; the Cupertino slide 500 ms from
// the right edge with the page below moving a third of the way left and an edge shadow
// (linear-to-ease-out forward, ease-in-to-linear back). Frames come from Qt's shared animation
// clock (60 per second). With animations switched off (motion::setAnimationsEnabled(false),
// as tests and screenshots do) every change shows at once. Main thread only.

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace veltrana {

enum class TransitionType { cupertino, fade, slideUp, none };

enum class PageKind { tab, pushed, detail, responsive };

struct PageTransition
{
    TransitionType type = TransitionType::none;
    bool opaque = true;
    std::optional<QColor> barrierColor{};
    bool operator==(const PageTransition &) const = default;
};

// fade on a wide layout, cupertino otherwise.
TransitionType pushTransitionOf(const QWidget *context);
// Barrier absent and opaque unless given.
PageTransition generatePage(TransitionType type, std::optional<QColor> barrierColor = std::nullopt,
                            bool opaque = true);
PageTransition tabPage(const QWidget *context);
PageTransition pushedPage(const QWidget *context);
PageTransition detailPage(const QWidget *context);
PageTransition responsivePage(const QWidget *context);
PageTransition transitionFor(PageKind kind, const QWidget *context);

class TransitionPlayer : public QWidget
{
    Q_OBJECT

public:
    enum class Direction { forward, reverse };

    struct Frames
    {
        QPixmap before;          // the navigator before the change
        QPixmap after;           // the navigator after it
        QPixmap movingPage;      // slide-up only: the page that slides, alone
        QRect movingPageRect;    // where that page sits in the navigator
    };

    explicit TransitionPlayer(QWidget *parent);

    // Plays a change over the parent's whole area: a page coming (forward) or going (reverse).
    // Finishes a running one first. Nothing is played for `none` or with animations off.
    void play(const PageTransition &transition, Direction direction, Frames frames);
    // Ends the running animation at once.
    void finish();
    bool isRunning() const;
    // The progress of the running animation, 0 to 1 (for tests).
    double progress() const { return _t; }

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *_animation;
    PageTransition _transition;
    Direction _direction = Direction::forward;
    Frames _frames;
    double _t = 0;
};

} // namespace veltrana
