#pragma once

// The small widgets every screen uses: the loader, the screen background, the logo, the
// placeholder of an empty detail pane and the back button of detail pages on narrow windows.

#include "app/ui/kit/icon_button.h"
#include "app/ui/progress/progress_indicators.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace veltrana {

class ShowListButton;
class TextLabel;
class VGlyph;

// The animated loader: the spinner at size x size (the screens use 16 to 32), running only
// while shown.
class Loader : public VeltranaProgressIndicator
{
    Q_OBJECT

public:
    explicit Loader(int size, QWidget *parent = nullptr);
};

// A loader of the size over the middle of the button, hidden until shown (a busy button shows
// it instead of its text).
Loader *addButtonLoader(QAbstractButton *button, int size);

// The child on a box filled with the theme's surface colour.
class AppBackground : public QWidget
{
    Q_OBJECT

public:
    explicit AppBackground(QWidget *child = nullptr, QWidget *parent = nullptr);
    QWidget *child() const { return _child; }
    void setChild(QWidget *child);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_child = nullptr;
};

// The logo image ("assets/images/veltranaLogoSquare.png") at size x size, named "Veltrana"
// for screen readers. The splash uses 96, the sign-in screen 80. The image is decoded and
// scaled on worker threads, and a paint never waits for them: until they are done the logo's
// place stays empty, and it is painted once the image is there (on the program's start,
// usually in the first frame).
class VeltranaLogo : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *kAsset = ":/assets/images/veltranaLogoSquare.png";

    explicit VeltranaLogo(int size, QWidget *parent = nullptr);
    ~VeltranaLogo() override;
    // Whether the logo's image could be read (waits for its decoding and scaling, see the source).
    bool hasImage() const;
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Scaling; // the decoded image scaled on a worker thread

    int _size;
    std::unique_ptr<Scaling> _scaling;
    QImage _scaled; // at size x device pixel ratio
    bool _awaitingImage = false;
};

// Shown in an empty detail pane: centred, inside 32 of padding, a glyph of 56 and, 16 below,
// the message in body large, both in the on-surface-variant colour; at the top-left corner
// the "Show list" button while the master-detail layout around it has its list hidden.
class SelectPlaceholder : public QWidget
{
    Q_OBJECT

public:
    SelectPlaceholder(const QString &glyph, const QString &message, QWidget *parent = nullptr);
    VGlyph *glyph() const { return _glyph; }
    TextLabel *message() const { return _message; }
    ShowListButton *showListButton() const { return _showList; }

private:
    VGlyph *_glyph;
    TextLabel *_message;
    ShowListButton *_showList;
};

// The back button of detail pages on narrow windows: pops the navigation when it can,
// otherwise goes to the fallback location.
class DetailBackButton : public IconButton
{
    Q_OBJECT

public:
    // What the button drives; the router provides it.
    struct Navigation
    {
        std::function<bool()> canPop;
        std::function<void()> pop;
        std::function<void(const QString &location)> go;
    };
    static void setNavigation(Navigation navigation);
    // What the router provided (empty parts before it is up); PageAppBar's back button drives it too.
    static const Navigation &navigation();

    // None on a wide window (LayoutBreakpoints::isWideLayout), else a button for the fallback.
    static DetailBackButton *maybeOf(QWidget *context, const QString &fallbackLocation);

    explicit DetailBackButton(const QString &fallbackLocation, QWidget *parent = nullptr);
    QString fallbackLocation() const { return _fallback; }
    // What a press does.
    void goBack();

private:
    QString _fallback;
};

// The leading widget of a detail page's app bar (a conversation, a board, my tasks): the
// DetailBackButton while the window is narrow (LayoutBreakpoints::isWideLayout false), and the
// "Show list" button while the master-detail layout around the page has its list hidden. It
// follows the window's width whenever it changes, both ways: the back button comes when the
// window turns narrow and goes when it turns wide again.
class DetailLeading : public QWidget
{
    Q_OBJECT

public:
    explicit DetailLeading(const QString &fallbackLocation, QWidget *parent = nullptr);

    DetailBackButton *backButton() const { return _back; }
    ShowListButton *showListButton() const { return _showList; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watchWindow();
    void _follow();

    DetailBackButton *_back;
    ShowListButton *_showList;
    QPointer<QWidget> _window;
};

} // namespace veltrana
