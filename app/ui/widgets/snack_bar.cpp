/*
 * Shows one message bar at a time at the bottom of a window, with an optional action button and a
 * sound. A showSnackBar() call starts the sound, finds or creates the SnackBarHost of the
 * context's window and hands it the content, which a new SnackBar then owns. The host places the
 * bar: _targetGeometry() works out where it rests, _place() shifts it for the entrance, and
 * relayout() repeats this after a window resize or a change to a kept-clear widget. Timer, action,
 * Escape and replacement all end a bar through hideCurrent().
 */
#include "app/ui/kit/text_button.h"
#include "app/ui/widgets/snack_bar.h"

#include "app/core/audio/audio_service.h"
#include "app/core/locator/sl.h"
#include "app/core/models/shared_records.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/button_ink.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "lib/async/spawn.h"

#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>

#include <algorithm>
#include <vector>

namespace veltrana {

namespace {

constexpr int kPaddingX = 16;
constexpr int kPaddingY = 14;
constexpr int kMinHeight = 48;
constexpr int kFloatingMargin = 15;
constexpr int kFloatingBottom = 10;
constexpr int kFloatingMaxWidth = 640;
constexpr int kEntranceMs = 250;
// Dynamic property set by keepClear() and searched for by _targetGeometry(), so no list of
// kept-clear widgets has to be maintained and a destroyed one drops out by itself.
constexpr const char *kKeepClearProperty = "veltranaSnackBarKeepsClear";

// Places the snackbar of a kept-clear widget's window again when the widget shows, hides,
// moves or changes size.
class KeepClearWatcher final : public QObject
{
public:
    static KeepClearWatcher &instance()
    {
        static auto *watcher = new KeepClearWatcher;
        return *watcher;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Takes its arguments by value: they live in the coroutine's frame, which still needs them after
// playSound() has returned.
QCoro::Task<> playOnce(std::shared_ptr<AudioService> audio, QString asset)
{
    try {
        co_await audio->playAssetAudioOneShot(asset);
    } catch (...) {
        // The audio service logged it; a sound never stands in the way of the message.
    }
}

void playSound(Sound sound)
{
    if (!sl().isRegistered<AudioService>())
        return;
    std::shared_ptr<AudioService> audio;
    try {
        audio = sl().getShared<AudioService>();
    } catch (...) {
        return; // not ready yet: no sound
    }
    async::spawn(playOnce(std::move(audio), QString::fromLatin1(soundAssetPath(sound).data(),
                                                                   qsizetype(soundAssetPath(sound).size()))));
}

} // namespace

SimpleSnackBarContent::SimpleSnackBarContent(const QString &message, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _label = new TextLabel(TextRole::bodyMedium, message, this);
    // Wrapping makes the row's height depend on its width, which is what SnackBar::heightFor()
    // asks for.
    _label->setWordWrap(true);
    _label->setColorRole([](const AppTheme &theme) { return theme.colors.background; });
    _label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(_label, 1);
}

QString SimpleSnackBarContent::message() const { return _label->text(); }

SnackBar::SnackBar(QWidget *content, SnackBarOptions options, QWidget *parent)
    : QWidget(parent), _content(content), _options(std::move(options))
{
    setAttribute(Qt::WA_StyledBackground, false);
    setObjectName(QStringLiteral("snackBar"));
    // Hands the content to the bar, which deletes it with itself. setParent() also hides a widget,
    // hence the show().
    _content->setParent(this);
    _content->show();
    if (!_options.actionLabel.isEmpty()) {
        _action = new TextButton(_options.actionLabel, ButtonVariant::text, this);
        connect(_action, &QPushButton::clicked, this, &SnackBar::actionTriggered);
    }
}

// Measures the content at the width that padding and action leave. At width 640 with an action 80
// wide that is 640 - 32 - 88 = 520; content 40 high there makes a bar of 40 + 28 = 68, while 20 or
// less gives the minimum of 48.
int SnackBar::heightFor(int width) const
{
    int inner = width - 2 * kPaddingX;
    if (_action)
        inner -= _action->sizeHint().width() + 8;
    const int contentHeight = _content->hasHeightForWidth() ? _content->heightForWidth(std::max(inner, 1))
                                                              : _content->sizeHint().height();
    return std::max(kMinHeight, contentHeight + 2 * kPaddingY);
}

void SnackBar::resizeEvent(QResizeEvent *)
{
    int right = width() - kPaddingX;
    if (_action) {
        const QSize hint = _action->sizeHint();
        // The button reaches 8 into the right padding, which leaves 8 between it and the content.
        // At width 640 with a button 80 wide it spans 552 to 632, and the content 16 to 544.
        _action->setGeometry(right - hint.width() + 8, (height() - hint.height()) / 2, hint.width(), hint.height());
        right -= hint.width();
    }
    _content->setGeometry(kPaddingX, kPaddingY, std::max(0, right - kPaddingX), std::max(0, height() - 2 * kPaddingY));
}

void SnackBar::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    // The action in the colour of the snackbar's text, which reads on its background in either
    // theme (the quiet buttons' own ink is meant for the page).
    if (_action && _action->property(kButtonInkProperty).value<QColor>() != theme.colors.background) {
        // Set only on a difference: an unconditional update() here could have each paint ask for
        // another.
        _action->setProperty(kButtonInkProperty, theme.colors.background);
        _action->update();
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(_options.background.value_or(theme.colors.emphasis));
    if (_options.floating)
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    else
        p.drawRect(rect());
}

SnackBarHost::SnackBarHost(QWidget *window) : QObject(window), _window(window)
{
    setObjectName(QStringLiteral("snackBarHost"));
    window->installEventFilter(this);
}

bool KeepClearWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        // The call is queued, so the bar is placed after the event has been handled, and it is
        // dropped if the host is destroyed before then. maybeOf() creates no host for a window
        // that has none.
        if (SnackBarHost *host = SnackBarHost::maybeOf(qobject_cast<QWidget *>(watched)))
            QMetaObject::invokeMethod(host, [host] { host->relayout(); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void SnackBarHost::keepClear(QWidget *widget)
{
    if (!widget || widget->property(kKeepClearProperty).toBool())
        return;
    widget->setProperty(kKeepClearProperty, true);
    widget->installEventFilter(&KeepClearWatcher::instance());
}

SnackBarHost *SnackBarHost::maybeOf(const QWidget *context)
{
    if (!context)
        return nullptr;
    return context->window()->findChild<SnackBarHost *>(QStringLiteral("snackBarHost"), Qt::FindDirectChildrenOnly);
}

SnackBarHost *SnackBarHost::of(QWidget *context)
{
    if (!context)
        return nullptr;
    // A widget not yet put into its window counts as its own window, and the host would be
    // attached to that widget; call this once the context is in place.
    QWidget *window = context->window();
    if (auto *host = window->findChild<SnackBarHost *>(QStringLiteral("snackBarHost"), Qt::FindDirectChildrenOnly))
        return host;
    return new SnackBarHost(window);
}

SnackBar *SnackBarHost::show(QWidget *content, const SnackBarOptions &options)
{
    hideCurrent();
    auto *bar = new SnackBar(content, options, _window);
    _current = bar;
    // The action runs before the bar is hidden and may itself show another snackbar; the
    // comparison then leaves the new one alone.
    connect(bar, &SnackBar::actionTriggered, this, [this, bar] {
        if (bar->options().action)
            bar->options().action();
        if (_current == bar)
            hideCurrent();
    });
    bar->raise();
    bar->show();
    if (motion::animationsEnabled()) {
        if (!_entrance) {
            _entrance = new QVariantAnimation(this);
            _entrance->setStartValue(0.0);
            _entrance->setEndValue(1.0);
            _entrance->setEasingCurve(QEasingCurve::OutCubic);
            connect(_entrance, &QVariantAnimation::valueChanged, this,
                    [this](const QVariant &v) { _place(v.toDouble()); });
        }
        _entrance->setDuration(motion::scaled(kEntranceMs));
        _place(0);
        _entrance->start();
    } else {
        _place(1);
    }
    if (!options.persistent) {
        _timer = async::timers().singleShot(options.duration, [this, guard = QPointer<SnackBar>(bar)] {
            if (guard && _current == guard)
                hideCurrent();
        });
    }
    emit snackBarShown(bar);
    emit bannerMoved();
    return bar;
}

void SnackBarHost::hideCurrent()
{
    _timer.cancel();
    if (_entrance)
        _entrance->stop();
    if (SnackBar *bar = _current) {
        // Cleared before the signals, so that a listener asking bannerRect() or isShowing()
        // already finds no bar.
        _current = nullptr;
        bar->hide();
        // Deleted later because the call may come from the bar's own action button, whose click is
        // still being handled.
        bar->deleteLater();
        emit snackBarHidden();
        emit bannerMoved();
    }
}

QRect SnackBarHost::bannerRect() const
{
    if (!_current || !_current->options().persistent || !_current->options().floating)
        return {};
    return _targetGeometry();
}

QRect SnackBarHost::_targetGeometry() const
{
    if (!_current)
        return {};
    const QRect area = _window->rect();
    if (_current->options().floating) {
        const int width = std::min(area.width() - 2 * kFloatingMargin, kFloatingMaxWidth);
        const int height = _current->heightFor(width);
        // QRect::bottom() is the last row inside and center() rounds down, hence both + 1. In a
        // 1000 x 700 window a bar 48 high gets width 640, x = 499 - 320 + 1 = 180 and y = 699 + 1
        // - 10 - 48 = 642, which leaves 180 on both sides and 10 below.
        QRect target(area.center().x() - width / 2 + 1, area.bottom() + 1 - kFloatingBottom - height, width, height);
        // Above what it must keep clear of, the lowest of those first.
        std::vector<QRect> clear;
        for (const QWidget *widget : _window->findChildren<QWidget *>())
            if (widget->property(kKeepClearProperty).toBool() && widget->isVisible())
                clear.emplace_back(widget->mapTo(_window, QPoint(0, 0)), widget->size());
        // Moving up past one widget can bring the bar onto a higher one, which therefore has to be
        // tested later in the loop. A bar 48 high at y = 642 that meets a widget with its top at
        // 640 gets its bottom at 630; if it then overlaps one with its top at 590, the bottom goes
        // to 580.
        std::sort(clear.begin(), clear.end(), [](const QRect &a, const QRect &b) { return a.top() > b.top(); });
        for (const QRect &obstacle : clear)
            if (target.intersects(obstacle))
                target.moveBottom(obstacle.top() - kFloatingBottom);
        return target;
    }
    const int height = _current->heightFor(area.width());
    return {0, area.bottom() + 1 - height, area.width(), height};
}

void SnackBarHost::_place(double shown)
{
    if (!_current)
        return;
    QRect target = _targetGeometry();
    // Slides up from below the window's edge.
    const int hiddenOffset = _window->height() - target.top();
    // With a window 700 high and a target top of 642 the offset is 58: shown 0 puts the top at
    // 700, just out of sight, 0.5 at 671 and 1 at 642.
    target.translate(0, int(std::lround(hiddenOffset * (1 - shown))));
    _current->setGeometry(target);
}

void SnackBarHost::relayout()
{
    if (!_current)
        return;
    // A running entrance keeps its progress, so that a resize during it doesn't make the bar jump
    // to its final place.
    _place(_entrance && _entrance->state() == QAbstractAnimation::Running ? _entrance->currentValue().toDouble() : 1);
    emit bannerMoved();
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        relayout();
    // Escape that nothing inside the window took.
    if (watched == _window && event->type() == QEvent::KeyPress && _current) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            hideCurrent();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void showSnackBar(QWidget *context, QWidget *content, Sound sound)
{
    playSound(sound);
    // Takes ownership of content in either case: the bar gets it, or without a context it is
    // deleted.
    if (SnackBarHost *host = SnackBarHost::of(context))
        host->show(content);
    else
        delete content;
}

void showSnackBar(QWidget *context, QWidget *content) { showSnackBar(context, content, Sound::fail); }

void showSnackBar(QWidget *context, const QString &message, Sound sound)
{
    showSnackBar(context, new SimpleSnackBarContent(message), sound);
}

void showSnackBar(QWidget *context, const QString &message) { showSnackBar(context, message, Sound::fail); }

QCoro::Task<bool> reportFailure(QPointer<QWidget> context, QCoro::Task<bool> action, QString failure)
{
    // The widget may be destroyed during the wait, which clears the QPointer, so context is tested
    // only afterwards. An exception from action leaves here at once and shows no snackbar.
    const bool done = co_await std::move(action);
    if (!done && context)
        showSnackBar(context, failure);
    co_return done;
}

void spawnReportingFailure(QWidget *context, QCoro::Task<bool> action, QString failure, std::string logContext)
{
    async::spawn(reportFailure(context, std::move(action), std::move(failure)), std::move(logContext));
}

} // namespace veltrana
