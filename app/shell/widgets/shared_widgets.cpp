/*
 * Holds small widgets shared by the screens: a button loader, a surface-coloured background, the
 * logo, a placeholder with a glyph and a message, and the back buttons of detail pages. The logo
 * is prepared on worker threads: one decoding for the whole process feeds a scaling for each
 * widget, and painting leaves the area empty until that scaling is done. The back buttons work
 * through one process-wide Navigation, read at each press, so it may be installed after they are
 * made. DetailLeading pairs such a button with the show-list button and watches its window's size
 * to decide whether the back button shows.
 */
#include "app/shell/widgets/shared_widgets.h"

#include "app/core/logging/shared_logger.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace veltrana {

Loader::Loader(int size, QWidget *parent) : VeltranaProgressIndicator(parent, size) {}

Loader *addButtonLoader(QAbstractButton *button, int size)
{
    // The layout is installed on the button itself, so the button must not have one yet. The
    // loader belongs to the button and stays hidden until the caller shows it.
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(insets::none);
    auto *loader = new Loader(size, button);
    row->addWidget(loader, 0, Qt::AlignCenter);
    loader->hide();
    return loader;
}

AppBackground::AppBackground(QWidget *child, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->setSpacing(space::none);
    if (child)
        setChild(child);
}

void AppBackground::setChild(QWidget *child)
{
    // The old child only leaves the layout: it is not deleted and keeps its parent, so the caller
    // decides what becomes of it.
    if (_child)
        layout()->removeWidget(_child);
    _child = child;
    if (child)
        layout()->addWidget(child);
}

void AppBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().colorScheme.surface);
}

namespace {

// The logo is decoded once per process, on a worker thread, from the first logo built on:
// the start-up screen's window goes on being built and shown meanwhile.
const QFuture<QImage> &logoDecoding()
{
    static const QFuture<QImage> decoding = [] {
        auto logger = sharedLogger(); // made here, on the main thread
        return QtConcurrent::run([logger] {
            // Read as what it is: no image format plug-in is loaded to guess.
            QImageReader reader(QString::fromLatin1(VeltranaLogo::kAsset), "png");
            reader.setAutoDetectImageFormat(false);
            QImage image = reader.read();
            if (image.isNull())
                logger->warn("The logo image {} is missing", VeltranaLogo::kAsset);
            // In the format smooth scaling works in, so that scaling it makes no copy first.
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
            return image;
        });
    }();
    return decoding;
}

QImage scaledLogo(const QImage &image, int pixels)
{
    // A null image is passed on as it is, so a logo that could not be read stays null through to
    // painting.
    return image.isNull() ? image : image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

struct VeltranaLogo::Scaling
{
    QFuture<QImage> image;
};

VeltranaLogo::VeltranaLogo(int size, QWidget *parent) : QWidget(parent), _size(size), _scaling(new Scaling)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Veltrana"));
    // Scaled on a worker thread too, for the application's pixel ratio (the screen's, unless a
    // paint finds otherwise).
    const int pixels = int(std::lround(size * qGuiApp->devicePixelRatio()));
    QFuture<QImage> decoding = logoDecoding();
    // The lambda captures only the pixel count and not the widget, so the logo may be destroyed
    // while the work still runs. Size 64 at ratio 1.5 asks for 96 pixels.
    _scaling->image = decoding.then(QtFuture::Launch::Async, [pixels](QImage image) { return scaledLogo(image, pixels); });
}

// Scaling is complete only from its definition above, so the destructor is defined here and not
// inside the class.
VeltranaLogo::~VeltranaLogo() = default;

bool VeltranaLogo::hasImage() const
{
    // Waits for the decoding and scaling if they are still running, so an early call blocks its
    // thread.
    return !_scaling->image.result().isNull();
}

void VeltranaLogo::paintEvent(QPaintEvent *)
{
    const QFuture<QImage> &scaling = _scaling->image;
    // Asking for the result now would block the paint, so nothing is drawn and a watcher requests
    // another paint when the image is ready.
    if (!scaling.isFinished()) {
        // Several paints can come before the image does; the flag keeps them to one watcher.
        if (!_awaitingImage) {
            _awaitingImage = true;
            auto *watcher = new QFutureWatcher<QImage>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
                watcher->deleteLater();
                update();
            });
            // Set after the connection, so a future that finishes in between cannot go unnoticed.
            watcher->setFuture(scaling);
        }
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const int pixels = int(std::lround(_size * ratio));
    if (_scaled.isNull() || _scaled.width() != pixels) {
        const QImage scaled = scaling.result();
        // The worker scaled for the application's ratio. If this screen's differs, the full
        // decoding is scaled again here: size 64 prepared as 128 pixels for ratio 2 is remade as
        // 64 at ratio 1. The decoding has finished by then, since the scaling depended on it, so
        // this does not wait.
        _scaled = scaled.width() == pixels || scaled.isNull() ? scaled : scaledLogo(logoDecoding().result(), pixels);
        _scaled.setDevicePixelRatio(ratio);
    }
    if (_scaled.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(0, 0, _size, _size), _scaled, QRectF(_scaled.rect()));
}

SelectPlaceholder::SelectPlaceholder(const QString &glyph, const QString &message, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(insets::all(space::xxl));
    // This stretch and the equal one at the end keep the glyph and message in the vertical middle.
    outer->addStretch(1);
    _glyph = new VGlyph(glyph, 56, std::nullopt, false, this);
    _message = new TextLabel(TextRole::bodyLarge, message, this);
    _message->setAlignment(Qt::AlignHCenter);
    _message->setWordWrap(true);
    const auto variant = [](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; };
    _message->setColorRole(variant);
    _glyph->setColorRole(variant);
    outer->addWidget(_glyph, 0, Qt::AlignHCenter);
    outer->addSpacing(space::l);
    outer->addWidget(_message);
    outer->addStretch(1);
    // Over the content at the top-left corner: "Show list" while the list beside it is hidden.
    _showList = new ShowListButton(this);
    _showList->move(8, 8);
    _showList->raise();
}

namespace {
DetailBackButton::Navigation &navigationRef()
{
    // Created at first use, so it exists for whichever caller comes first; its functions may be
    // unset until setNavigation() is called, which is why they are tested before use.
    static DetailBackButton::Navigation navigation;
    return navigation;
}
} // namespace

void DetailBackButton::setNavigation(Navigation navigation) { navigationRef() = std::move(navigation); }

const DetailBackButton::Navigation &DetailBackButton::navigation() { return navigationRef(); }

DetailBackButton *DetailBackButton::maybeOf(QWidget *context, const QString &fallbackLocation)
{
    if (LayoutBreakpoints::isWideLayout(context))
        return nullptr;
    // Made without a parent, so the caller has to place it or delete it; in a wide layout the
    // caller gets null instead.
    return new DetailBackButton(fallbackLocation);
}

DetailBackButton::DetailBackButton(const QString &fallbackLocation, QWidget *parent)
    : IconButton(QStringLiteral("back"), QStringLiteral("Back"), IconButtonSize::large, parent),
      _fallback(fallbackLocation)
{
    connect(this, &QToolButton::clicked, this, &DetailBackButton::goBack);
}

DetailLeading::DetailLeading(const QString &fallbackLocation, QWidget *parent)
    : QWidget(parent), _back(new DetailBackButton(fallbackLocation, this)), _showList(new ShowListButton(this))
{
    setObjectName(QStringLiteral("DetailLeading"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(insets::none);
    row->setSpacing(space::none);
    row->addWidget(_back, 0, Qt::AlignVCenter);
    row->addWidget(_showList, 0, Qt::AlignVCenter);
    _back->hide();
}

bool DetailLeading::event(QEvent *event)
{
    // ParentChange reaches only the widget that was itself moved. When an ancestor moves to
    // another window, the next Show brings the watch up to date.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        _watchWindow();
    return QWidget::event(event);
}

bool DetailLeading::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        _follow();
    return QWidget::eventFilter(watched, event);
}

void DetailLeading::_watchWindow()
{
    QWidget *now = window();
    // Moves the filter from the old window to the new one, so resizes of a window this widget has
    // left no longer count.
    if (now != _window) {
        if (_window)
            _window->removeEventFilter(this);
        _window = now;
        if (now != this)
            now->installEventFilter(this);
    }
    _follow();
}

void DetailLeading::_follow()
{
    // Without a parent the widget is its own window, which says nothing about the page's layout,
    // so the button stays hidden.
    _back->setVisible(window() != this && !LayoutBreakpoints::isWideLayout(this));
}

void DetailBackButton::goBack()
{
    const Navigation &navigation = navigationRef();
    // Going back through the history comes first; the fallback location serves a page with nothing
    // before it, such as one opened directly.
    if (navigation.canPop && navigation.pop && navigation.canPop()) {
        navigation.pop();
        return;
    }
    if (navigation.go)
        navigation.go(_fallback);
    else
        sharedLogger()->warn("Back pressed with no navigation installed");
}

} // namespace veltrana
