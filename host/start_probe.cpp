/*
 * Ends the process at the first paint of a widget class chosen through the environment.
 * installStartProbe hangs one event filter on the application, which sees paint events before the
 * widgets do, marks the first window paint and the first match, and then queues the exit on the
 * event loop.
 */
#include "host/start_probe.h"

#include "lib/support/start_marks.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <unistd.h>

namespace veltrana::host {

namespace {

class FirstPaintWatch final : public QObject
{
public:
    FirstPaintWatch(QByteArray className, QObject *parent)
        : QObject(parent)
        , _className(std::move(className))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        if (!_windowPainted && static_cast<QWidget *>(watched)->isWindow()) {
            _windowPainted = true;
            markStartStage("first-window-paint");
        }
        // _seen keeps further paints that arrive before the queued exit from scheduling a second
        // one.
        if (!_seen && _matches(watched)) {
            _seen = true;
            markStartStage("watched-paint");
            // The paint is delivered after this filter; the window's contents reach the
            // screen when the event loop next turns. End there, skipping every teardown.
            QTimer::singleShot(0, [] {
                markStartStage("end");
                ::_exit(0);
            });
        }
        return false;
    }

private:
    bool _matches(QObject *watched) const
    {
        // The cast relies on eventFilter having let only widgets through.
        if (_className == "1")
            return static_cast<QWidget *>(watched)->isWindow();
        // Matches subclasses too, by their meta-object names, namespace included.
        return watched->inherits(_className.constData());
    }

    QByteArray _className;
    bool _seen = false;
    bool _windowPainted = false;
};

} // namespace

void installStartProbe(QApplication &app)
{
    const char *value = std::getenv(kStartProbeVariable);
    if (value == nullptr || *value == '\0')
        return;
    app.installEventFilter(new FirstPaintWatch(QByteArray(value), &app));
}

} // namespace veltrana::host
