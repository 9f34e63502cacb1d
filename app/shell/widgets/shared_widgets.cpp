#include "app/shell/widgets/shared_widgets.h"

#include "app/core/logging/shared_logger.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/text_label.h"

#include <QFuture>
#include <QFutureWatcher>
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
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    auto *loader = new Loader(size, button);
    row->addWidget(loader, 0, Qt::AlignCenter);
    loader->hide();
    return loader;
}

AppBackground::AppBackground(QWidget *child, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        setChild(child);
}

void AppBackground::setChild(QWidget *child)
{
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
            // In the format smooth scaling works in, so that a paint scales it without a copy.
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
            return image;
        });
    }();
    return decoding;
}

} // namespace

VeltranaLogo::VeltranaLogo(int size, QWidget *parent) : QWidget(parent), _size(size)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Veltrana"));
    logoDecoding();
}

bool VeltranaLogo::hasImage() const
{
    return !logoDecoding().result().isNull();
}

void VeltranaLogo::paintEvent(QPaintEvent *)
{
    const QFuture<QImage> &decoding = logoDecoding();
    if (!decoding.isFinished()) {
        if (!_awaitingImage) {
            _awaitingImage = true;
            auto *watcher = new QFutureWatcher<QImage>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
                watcher->deleteLater();
                update();
            });
            watcher->setFuture(decoding);
        }
        return;
    }
    const QImage image = decoding.result();
    if (image.isNull())
        return;
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const int pixels = int(std::lround(_size * ratio));
    if (_scaled.width() != pixels) {
        _scaled = QPixmap::fromImage(image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        _scaled.setDevicePixelRatio(ratio);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(QRectF(0, 0, _size, _size), _scaled, QRectF(_scaled.rect()));
}

SelectPlaceholder::SelectPlaceholder(const QString &glyph, const QString &message, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    _glyph = new VGlyph(glyph, 56, std::nullopt, false, this);
    _message = new TextLabel(TextRole::bodyLarge, message, this);
    _message->setAlignment(Qt::AlignHCenter);
    _message->setWordWrap(true);
    const auto variant = [](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; };
    _message->setColorRole(variant);
    _glyph->setColorRole(variant);
    outer->addWidget(_glyph, 0, Qt::AlignHCenter);
    outer->addSpacing(16);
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
    static DetailBackButton::Navigation navigation;
    return navigation;
}
} // namespace

void DetailBackButton::setNavigation(Navigation navigation) { navigationRef() = std::move(navigation); }

DetailBackButton *DetailBackButton::maybeOf(QWidget *context, const QString &fallbackLocation)
{
    if (LayoutBreakpoints::isWideLayout(context))
        return nullptr;
    return new DetailBackButton(fallbackLocation);
}

DetailBackButton::DetailBackButton(const QString &fallbackLocation, QWidget *parent)
    : QToolButton(parent), _fallback(fallbackLocation)
{
    setAutoRaise(true);
    setIcon(glyphIcon(QStringLiteral("back")));
    setIconSize(QSize(24, 24));
    setFixedSize(40, 40);
    setToolTip(QStringLiteral("Back"));
    setAccessibleName(QStringLiteral("Back"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, &DetailBackButton::goBack);
}

void DetailBackButton::goBack()
{
    const Navigation &navigation = navigationRef();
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
