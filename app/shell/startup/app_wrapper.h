#pragma once

// The App's outermost widget: it starts the services (AppInitializer) while showing the
// splash screen, then shows the application (VeltranaApp) or, when the start failed, the
// minimal error application. The application's shortest start (AuthStore's) is counted
// from when the services began to start, so that their start runs within it.
//
// The error application is a red page with the "errorCircle" glyph, "Failed to initialize
// app" and a second line: "Please refresh the page." when the services could not even be
// registered (there is no way out but quitting), or the reason and a "Retry" button when
// the backend could not be reached or the services did not start in time. Retry forgets
// every registration and starts again.
//
// The program's entry starts the services once the window's first frame is on screen
// (StartAt::firstFrame), so that the splash screen is not held up by their work; a window
// that shows no frame within kFirstFrameWaitMs (started minimised, say) does not hold them up.
//
// Main thread only; needs Theme::install() to have run.

#ifndef Q_MOC_RUN
#include "app/shell/startup/app_initializer.h"
#include "lib/async/clock.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace veltrana {

class VeltranaApp;

// The minimal error application. With `retry`, shows `problem` and a "Retry" button that
// calls it.
class ErrorApp : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb kBackground = 0xFFB71C1C; // red, shade 900

    explicit ErrorApp(std::optional<QString> problem = std::nullopt, std::function<void()> retry = {},
                      QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class AppWrapper : public QWidget
{
    Q_OBJECT

public:
    enum class State { starting, app, error };
    Q_ENUM(State)

    // How the services are started; the default is AppInitializer::initialize().
    using Starter = std::function<QCoro::Task<StartResult>()>;
    // When the first start begins: on the event loop's first turn, or after the first paint
    // of the window the wrapper is in.
    enum class StartAt { now, firstFrame };
    static constexpr int kFirstFrameWaitMs = 500;

    explicit AppWrapper(Starter starter = {}, QWidget *parent = nullptr, StartAt startAt = StartAt::now);
    ~AppWrapper() override;

    State state() const { return _state; }
    // The page shown: the splash screen, VeltranaApp or the ErrorApp.
    QWidget *page() const { return _page; }
    // Null unless the application is shown.
    VeltranaApp *app() const;

    // Starts again after a failed start (what the Retry button does).
    void retry();

signals:
    void stateChanged(veltrana::AppWrapper::State state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _beginStart();
    static QCoro::Task<> _start(QPointer<AppWrapper> self);
    void _started(StartResult result);
    void _show(QWidget *page, State state);

    Starter _starter;
    std::unique_ptr<VeltranaDependencyManager> _manager;
    QVBoxLayout *_layout;
    QWidget *_page = nullptr;
    State _state = State::starting;
    QPointer<QWidget> _watchedWindow; // until its first paint, with StartAt::firstFrame
    bool _startBegun = false;
    // When this start (or the last retry) began: the application's shortest start counts from it.
    async::TimePoint _startBegan;
};

} // namespace veltrana
