/*
 * Runs the start-up of the services behind a splash screen and swaps in the application or an
 * error page when the result arrives. The constructor leads to _beginStart(), at once or after the
 * first paint, which spawns the _start() coroutine; that awaits the starter and passes its result
 * to _started(), which picks the page. retry() goes back into _start() from the error page.
 * _show() sets _page and _state together, and app() relies on that pairing for its cast.
 */
#include "app/shell/startup/app_wrapper.h"

#include "app/core/locator/sl.h"
#include "app/shell/root/splash_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/shortest_start.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"

#include "lib/async/spawn.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrana {

namespace {

QLabel *whiteText(const QString &text, int pixelSize, int alpha, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, alpha));
    label->setPalette(palette);
    return label;
}

} // namespace

ErrorApp::ErrorApp(std::optional<QString> problem, std::function<void()> retry, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ErrorApp"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xl));
    column->setSpacing(space::none);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    column->addStretch(1);
    column->addWidget(new VGlyph(QStringLiteral("errorCircle"), 64, QColor(Qt::white), false, this), 0,
                      Qt::AlignHCenter);
    column->addSpacing(space::l);
    auto *title = whiteText(QStringLiteral("Failed to initialize app"), 20, 255, this);
    title->setObjectName(QStringLiteral("errorTitle"));
    column->addWidget(title);
    column->addSpacing(space::s);
    // The reason is shown only when there is also a way to retry. A problem without retry, or
    // retry without a problem, gets the fixed sentence, while the button below depends on retry
    // alone.
    const QString detail = retry && problem ? *problem : QStringLiteral("Please refresh the page.");
    // 0xB3 is 179 of 255, so this line has about 70 % opacity under a fully opaque title.
    auto *message = whiteText(detail, 14, 0xB3, this);
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message);
    if (retry) {
        column->addSpacing(space::xl);
        auto *button = new QPushButton(QStringLiteral("Retry"), this);
        button->setObjectName(QStringLiteral("retryButton"));
        setActingPointer(button);
        // The start-up failure's own white button, wider than its word so it reads as the way on.
        button->setMinimumSize(120, textButtonHeight);
        // Half the minimum height as radius rounds the ends. The first arg() fills %1 and the
        // second %2, so their order matters.
        button->setStyleSheet(QStringLiteral("QPushButton { background: #FFFFFF; color: #B71C1C; border: none;"
                                             " border-radius: %1px; padding: 0 %2px; font-weight: 600; }"
                                             "QPushButton:hover { background: #FFEBEE; }"
                                             "QPushButton:focus { border: 2px solid #FFCDD2; }")
                                  .arg(textButtonHeight / 2)
                                  .arg(space::xl));
        connect(button, &QPushButton::clicked, this, [retry] { retry(); });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

void ErrorApp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kBackground));
}

AppWrapper::AppWrapper(Starter starter, QWidget *parent, StartAt startAt)
    : QWidget(parent), _starter(std::move(starter)), _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("AppWrapper"));
    // An empty starter is replaced here, so _start() can call it unchecked.
    if (!_starter)
        _starter = [] { return AppInitializer::initialize(); };
    _layout->setContentsMargins(insets::none);
    // Taken before the splash screen is built, so with StartAt::firstFrame the wait for the paint
    // counts towards the shortest start too.
    _startBegan = async::clock().now();
    _show(new SplashScreen(QStringLiteral("SplashScreen")), State::starting);
    if (startAt == StartAt::firstFrame) {
        // The frame is on screen once the event loop turns after its paint.
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
        // Races with the paint seen in eventFilter(); whichever comes first starts the services,
        // and _startBegun turns the other into a no-op.
        QTimer::singleShot(kFirstFrameWaitMs, this, [this] { _beginStart(); });
        return;
    }
    _beginStart();
}

bool AppWrapper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Paint) {
        _watchedWindow->removeEventFilter(this);
        _watchedWindow = nullptr;
        // A filter sees the event before its target does, so starting here would come ahead of the
        // paint. The zero timer puts it off until the event loop turns again.
        QTimer::singleShot(0, this, [this] { _beginStart(); });
    }
    return QWidget::eventFilter(watched, event);
}

void AppWrapper::_beginStart()
{
    if (_startBegun)
        return;
    _startBegun = true;
    // Still set when the timer won the race: the filter is no longer needed.
    if (_watchedWindow) {
        _watchedWindow->removeEventFilter(this);
        _watchedWindow = nullptr;
    }
    async::spawn(_start(QPointer<AppWrapper>(this)), "AppWrapper.start");
}

// Members are destroyed before the QWidget base deletes its children, so a page left to Qt would
// outlive _manager.
AppWrapper::~AppWrapper()
{
    // The application's stores use the services: they go first.
    delete _page;
    _page = nullptr;
}

VeltranaApp *AppWrapper::app() const
{
    return _state == State::app ? static_cast<VeltranaApp *>(_page) : nullptr;
}

// Static, with a guarded pointer, because the wrapper may be destroyed while the starter is
// awaited. QCoro tasks run at once up to their first suspension, so self is still valid for the
// first line and needs the check only after the co_await.
QCoro::Task<> AppWrapper::_start(QPointer<AppWrapper> self)
{
    auto starting = self->_starter();
    StartResult result = co_await std::move(starting);
    if (!self)
        co_return;
    self->_started(std::move(result));
}

void AppWrapper::_started(StartResult result)
{
    _manager = std::move(result.manager);
    // No manager means no retry function either, so this page has no button. With a manager and a
    // problem, the manager is kept until retry() drops it.
    if (!_manager) {
        _show(new ErrorApp, State::error);
        return;
    }
    if (result.retryableProblem) {
        _show(new ErrorApp(result.retryableProblem, [this] { retry(); }), State::error);
        return;
    }
    // The shortest start counts from when the services began to start, not from now.
    const ShortestStartFrom shortestStart(_startBegan);
    _show(new VeltranaApp, State::app);
}

void AppWrapper::retry()
{
    // Ignores calls while a start is running or the application is shown, so two starts cannot
    // overlap through here.
    if (_state != State::error)
        return;
    _startBegan = async::clock().now();
    _show(new SplashScreen(QStringLiteral("SplashScreen")), State::starting);
    // Nothing holds a service once the application is gone: start from an empty locator.
    _manager.reset();
    sl().resetForTests();
    // Spawned directly because _beginStart() returns at once after the first start.
    async::spawn(_start(QPointer<AppWrapper>(this)), "AppWrapper.start");
}

void AppWrapper::_show(QWidget *page, State state)
{
    if (_page) {
        _layout->removeWidget(_page);
        _page->hide();
        _page->deleteLater(); // it may be the Retry button's page, still in its click
    }
    _page = page;
    _page->setParent(this);
    _layout->addWidget(_page);
    _page->show();
    _state = state;
    // Emitted last, so that slots already find the new page and state.
    emit stateChanged(state);
}

} // namespace veltrana
