#pragma once

// Snackbars: the one way a screen reports an outcome in a short message at the bottom of
// its window.
//
// showSnackBar() plays the sound (the failure sound unless told otherwise) without waiting
// for it, hides the snackbar on screen at once and shows the new one on the emphasis colour
// for 4 s. Each window has one SnackBarHost (created on first use), so a new snackbar always
// replaces the one shown. The display time runs on the injectable timers (lib/async).
//
// A floating snackbar stays clear of the widgets that ask for it (keepClear: a conversation's
// composer), rising above them while they show, so that a click meant for them never lands on
// it. Escape that nothing in the window took hides the snackbar on screen (a persistent one
// included). A persistent floating snackbar (a banner that stays until acted on) is told to
// the widgets that make room for it (bannerRect(), bannerMoved): a message list ends its
// rows above it, so it hides none of the newest lines. Main thread only.

#ifndef Q_MOC_RUN
#include "lib/async/clock.h" // QCoro underneath, which moc cannot read
#endif

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace veltrana {

enum class Sound; // app/core/models/shared_records.h
class TextLabel;

struct SnackBarOptions
{
    std::chrono::milliseconds duration{4000};
    std::optional<QColor> background{}; // the theme's emphasis colour when absent
    bool floating = false;              // inset from the window's edges, rounded
    bool persistent = false;            // stays until acted on, dismissed or replaced
    QString actionLabel{};              // no action when empty
    std::function<void()> action{};
};

// The message row of a plain snackbar: the text in body medium, in the theme's background
// colour, wrapping over lines.
class SimpleSnackBarContent : public QWidget
{
    Q_OBJECT

public:
    explicit SimpleSnackBarContent(const QString &message, QWidget *parent = nullptr);
    QString message() const;

private:
    TextLabel *_label;
};

// One snackbar on screen: the content on the background colour, an optional action.
class SnackBar : public QWidget
{
    Q_OBJECT

public:
    SnackBar(QWidget *content, SnackBarOptions options, QWidget *parent);

    QWidget *content() const { return _content; }
    const SnackBarOptions &options() const { return _options; }
    // The height the snackbar takes for a width.
    int heightFor(int width) const;

signals:
    void actionTriggered();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_content;
    QPushButton *_action = nullptr;
    SnackBarOptions _options;
};

class SnackBarHost : public QObject
{
    Q_OBJECT

public:
    // The host of the context's window (created on first use); null without a context.
    static SnackBarHost *of(QWidget *context);
    // The host of the context's window when it has one, else null.
    static SnackBarHost *maybeOf(const QWidget *context);
    // Floating snackbars of the widget's window rise above the widget while it shows.
    static void keepClear(QWidget *widget);

    // Hides the snackbar on screen at once and shows this one (taking the content).
    SnackBar *show(QWidget *content, const SnackBarOptions &options = {});
    // Hides the snackbar on screen at once.
    void hideCurrent();

    // Places the snackbar on screen again (what it keeps clear of moved).
    void relayout();
    // Where the banner on screen rests, in the window's coordinates: a persistent floating
    // snackbar's place once it has come in; empty when none shows.
    QRect bannerRect() const;

    SnackBar *current() const { return _current; }
    bool isShowing() const { return _current; }
    QWidget *window() const { return _window; }

signals:
    void snackBarShown(veltrana::SnackBar *bar);
    void snackBarHidden();
    // bannerRect() may have changed (a banner came, went or moved).
    void bannerMoved();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SnackBarHost(QWidget *window);
    QRect _targetGeometry() const;
    void _place(double shown);

    QWidget *_window;
    QPointer<SnackBar> _current;
    async::TimerHandle _timer;
    QVariantAnimation *_entrance = nullptr;
};

// Plays the sound's asset once through the audio service of sl() (not awaited; a failure is
// the audio service's to log), then shows content in a snackbar of the context's window.
// Without a sound: Sound::fail.
void showSnackBar(QWidget *context, QWidget *content, Sound sound);
void showSnackBar(QWidget *context, QWidget *content);
// The same with a SimpleSnackBarContent of the message.
void showSnackBar(QWidget *context, const QString &message, Sound sound);
void showSnackBar(QWidget *context, const QString &message);

#ifndef Q_MOC_RUN
// A user's action whose answer is true or false (a store's change): awaits it and, when it
// answers false, shows `failure` (fail sound) while context is still there. Returns the
// answer, so that the caller can put back what it showed ahead of the answer.
QCoro::Task<bool> reportFailure(QPointer<QWidget> context, QCoro::Task<bool> action, QString failure);
// The same, started without waiting for it; an error escaping it goes to the process's error
// sink under logContext.
void spawnReportingFailure(QWidget *context, QCoro::Task<bool> action, QString failure, std::string logContext);
#endif

} // namespace veltrana
