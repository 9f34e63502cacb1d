/*
 * Shows attachments before they are sent and takes files dropped from the desktop.
 * LocalMediaPreview decodes its picture on a pool thread; LocalMediaUploadTile keeps that preview
 * hidden, calls paintInto from its own paintEvent, and puts either a name strip or an
 * UploadProgressOverlay over it, depending on whether it holds a progress value. FileDropArea
 * filters its target's drag events, shows a DropFilesOverlay during an accepted drag and passes
 * the result of droppedLocalFiles to its callback.
 */
#include "app/shell/files/local_media_widgets.h"

#include "app/core/utils/signature_border.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGraphicsDropShadowEffect>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace veltrana {

namespace {

// The picture of a medium to show, if it has one: (bytes in memory, else a file path).
struct PictureSource
{
    std::optional<QByteArray> bytes;
    QString path;
};

std::optional<PictureSource> pictureSourceOf(const LocalMedia &media)
{
    const auto fromImage = [](const LocalImage &image) {
        // Empty bytes count as no bytes, so the file path is used; an image with neither yields an
        // empty path, which decodePicture answers with a null image.
        if (image.webFile && image.webFile->bytes && !image.webFile->bytes->isEmpty())
            return PictureSource{image.webFile->bytes, {}};
        return PictureSource{std::nullopt, image.file.path};
    };
    if (const auto *image = media.as<LocalImage>())
        return fromImage(*image);
    if (const auto *video = media.as<LocalVideo>(); video && video->thumbnail)
        return fromImage(*video->thumbnail);
    return std::nullopt;
}

QImage decodePicture(const PictureSource &source, int maxSide)
{
    QByteArray data = source.bytes.value_or(QByteArray());
    QBuffer buffer(&data);
    QImageReader reader;
    if (source.bytes) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        if (source.path.isEmpty())
            return {};
        reader.setFileName(source.path);
    }
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Larger pictures are scaled down, smaller ones are left alone: 4000 by 3000 becomes 512 by
    // 384. The size is that of the stored pixels, before any rotation, so it is turned for the
    // fitting and turned back for setScaledSize; the tested bit is also set for 270 degrees.
    if (size.isValid() && std::max(size.width(), size.height()) > maxSide) {
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        size.scale(maxSide, maxSide, Qt::KeepAspectRatio);
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        reader.setScaledSize(size);
    }
    return reader.read();
}

// The part of an image that covers box with its aspect kept (centred).
QRectF coverSource(const QSizeF &image, const QSizeF &box)
{
    if (image.isEmpty() || box.isEmpty())
        return {};
    // The larger ratio makes the image fill the box in both directions: 400 by 200 in a 100 by 100
    // box gives max(0.25, 0.5) = 0.5, so the part shown is 200 by 200, starting at x 100.
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

QPainterPath tileShape(const QRectF &box)
{
    return roundedRectPath(box, CornerRadii{5, 16, 5, 16});
}

QColor atOpacity(QColor color, double opacity)
{
    // Multiplies the colour's own alpha instead of replacing it, so a half-transparent colour at
    // 0.82 ends at 0.41.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace

// ---- LocalMediaPreview ----

LocalMediaPreview::LocalMediaPreview(const LocalMedia &media, QWidget *parent) : QWidget(parent), _media(media)
{
    _load();
}

void LocalMediaPreview::_load()
{
    const std::optional<PictureSource> source = pictureSourceOf(_media);
    // With nothing to decode, the preview is settled while the constructor is still running and
    // the signal is not emitted, so whoever waits for it has to ask isSettled first.
    if (!source) {
        _settled = true;
        return;
    }
    // The watcher is a child of the preview, so if the preview is deleted during decoding the
    // handler goes with it and no dead widget is touched. It is connected before setFuture so that
    // the finish cannot be missed.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        _picture = watcher->result();
        _settled = true;
        watcher->deleteLater();
        update();
        // Inside a tile the preview is hidden and its own update paints nothing; the parent draws
        // the picture, so it has to be repainted too.
        if (auto *tile = parentWidget())
            tile->update();
        emit settled();
    });
    watcher->setFuture(QtConcurrent::run([source = *source] { return decodePicture(source, kMaxDecodedSide); }));
}

QString LocalMediaPreview::glyph() const
{
    switch (_media.type()) {
    case MediaType::video:
        return QStringLiteral("playCircle");
    case MediaType::pdf:
        return QStringLiteral("docText");
    case MediaType::image:
        return QStringLiteral("photo");
    default:
        return QStringLiteral("doc");
    }
}

void LocalMediaPreview::paintInto(QPainter &painter, const QRectF &box) const
{
    if (!_picture.isNull()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(box, _picture, coverSource(_picture.size(), box.size()));
        painter.restore();
        return;
    }
    const ColorScheme &scheme = currentTheme().colorScheme;
    painter.fillRect(box, scheme.surfaceContainerHighest);
    // A video's thumbnail still decoding shows its glyph meanwhile.
    const QRectF glyphBox(box.center() - QPointF(kGlyphSize / 2.0, kGlyphSize / 2.0), QSizeF(kGlyphSize, kGlyphSize));
    GlyphRenderer::instance().paint(painter, glyphBox, glyph(), glyphColors(scheme.onSurfaceVariant));
}

void LocalMediaPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintInto(painter, QRectF(rect()));
}

// ---- UploadProgressOverlay ----

UploadProgressOverlay::UploadProgressOverlay(double progress, QWidget *parent)
    : QWidget(parent), _progress(std::clamp(progress, 0.0, 1.0)),
      _water(new AnimatedSquareFileUploadProgress(_progress, this)),
      _percent(new TextLabel(TextRole::labelLarge, QString(), this))
{
    _percent->setColorRole([](const AppTheme &) { return QColor(Qt::white); });
    _percent->setWeight(700);
    _percent->setAlignment(Qt::AlignCenter);
    auto *shadow = new QGraphicsDropShadowEffect(_percent);
    shadow->setColor(QColor(0, 0, 0, int(std::lround(255 * 0.54))));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 0);
    _percent->setGraphicsEffect(shadow);
    _percent->setText(percentText());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UploadProgressOverlay::setProgress(double progress)
{
    _progress = std::clamp(progress, 0.0, 1.0);
    _water->setFraction(_progress);
    _percent->setText(percentText());
    setAccessibleName(percentText());
}

QString UploadProgressOverlay::percentText() const
{
    // Rounds to the nearest whole: 0.424 reads 42%, and 0.996 already reads 100%.
    return QString::number(std::lround(_progress * 100)) + QLatin1Char('%');
}

void UploadProgressOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(255 * 0.38))));
}

void UploadProgressOverlay::resizeEvent(QResizeEvent *)
{
    _water->setGeometry(rect());
    _percent->setGeometry(rect());
}

// ---- LocalMediaUploadTile ----

LocalMediaUploadTile::LocalMediaUploadTile(const LocalMedia &media, std::optional<QString> label,
                                           std::optional<double> progress, std::function<void()> onRemove, int size,
                                           QWidget *parent)
    : QWidget(parent), _size(size), _name(label.value_or(media.fileName())), _progress(progress),
      _preview(new LocalMediaPreview(media, this))
{
    setFixedSize(size, size);
    // The tile paints the preview itself, inside its rounded shape.
    _preview->hide();
    if (onRemove) {
        // The kit's shade button, 2 in from the top-right corner (_arrange).
        _remove = new IconButton(QStringLiteral("close"), QStringLiteral("Remove"), IconButtonSize::tile, this);
        _remove->setVariant(IconButtonVariant::shade);
        connect(_remove, &QAbstractButton::clicked, this, [onRemove] { onRemove(); });
    }
    setAccessibleName(_name);
    setToolTip(plainToolTip(_name));
    _arrange();
}

void LocalMediaUploadTile::setProgress(std::optional<double> progress)
{
    _progress = progress;
    _arrange();
    update();
}

// Brings the children in line with _progress and the current size. The constructor, setProgress
// and resizeEvent all come through here, so running it again must do no harm: the overlay is made
// at the first progress value and afterwards just shown or hidden. The remove button is hidden for
// as long as a progress value is set.
void LocalMediaUploadTile::_arrange()
{
    const bool uploading = _progress.has_value();
    if (uploading && !_overlay)
        _overlay = new UploadProgressOverlay(*_progress, this);
    if (_overlay) {
        _overlay->setVisible(uploading);
        if (uploading) {
            _overlay->setProgress(*_progress);
            _overlay->setGeometry(rect());
        }
    }
    if (_remove) {
        _remove->setVisible(!uploading);
        _remove->move(width() - 2 - _remove->width(), 2);
    }
    // The layer above the picture takes the tile's rounded corners.
    if (uploading)
        setMask(QRegion(tileShape(QRectF(rect())).toFillPolygon().toPolygon()));
    else
        clearMask();
}

void LocalMediaUploadTile::resizeEvent(QResizeEvent *)
{
    _arrange();
}

void LocalMediaUploadTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // The clip shapes only what this painter draws; the overlay is a child widget and is cut by
    // the mask set in _arrange instead.
    painter.setClipPath(tileShape(box));
    _preview->paintInto(painter, box);
    if (_progress)
        return;
    // The name strip.
    const AppTheme &theme = currentTheme();
    const QColor scrim = theme.colorScheme.scrim.isValid() ? theme.colorScheme.scrim : QColor(Qt::black);
    const QFont font = theme.textTheme.bodySmall().font();
    const QFontMetricsF metrics(font);
    // With text 16 high the strip is 20 high, and in a tile of 96 it starts at 76; the 4 and 2
    // taken off below leave the text a box of 88 by 16, to which a long name is elided.
    const double stripHeight = 2 + metrics.height() + 2;
    const QRectF strip(0, box.height() - stripHeight, box.width(), stripHeight);
    painter.fillRect(strip, atOpacity(scrim, 0.55));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF textBox = strip.adjusted(4, 2, -4, -2);
    painter.drawText(textBox, Qt::AlignCenter, metrics.elidedText(_name, Qt::ElideRight, textBox.width()));
}

// ---- DropFilesOverlay ----

DropFilesOverlay::DropFilesOverlay(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent), _title(title), _subtitle(subtitle)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

// Keeps the overlay as large as its parent, hidden or not; the resize is only observed, and the
// base class result lets the parent handle it as usual.
bool DropFilesOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QRectF DropFilesOverlay::cardRect() const
{
    const AppTheme &theme = currentTheme();
    const QFont titleFont = [&] {
        QFont f = theme.textTheme.titleMedium().font();
        f.setWeight(QFont::Weight(600));
        return f;
    }();
    const QFont subtitleFont = theme.textTheme.bodySmall().font();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    // Leaves 24 of margin outside the card and 32 of padding inside it on each side: at a width of
    // 400, room is 288 and the widest card 352. The glyph's 40 is the least content width unless
    // room is smaller still, and max keeps room from going negative in a narrow parent.
    const double room = std::max(0.0, width() - 2 * 24.0 - 2 * 32.0);
    const double contentWidth = std::min(room, std::max({40.0, titleMetrics.horizontalAdvance(_title),
                                                         subtitleMetrics.horizontalAdvance(_subtitle)}));
    const double contentHeight = 40 + 12 + titleMetrics.height() + 4 + subtitleMetrics.height();
    const QSizeF card(contentWidth + 2 * 32, contentHeight + 2 * 28);
    return QRectF(QPointF((width() - card.width()) / 2, (height() - card.height()) / 2), card);
}

void DropFilesOverlay::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), atOpacity(scheme.surface, 0.82));
    const QRectF card = cardRect();
    painter.setPen(QPen(scheme.primary, 2));
    painter.setBrush(scheme.surfaceContainerLow);
    // A pen 2 wide reaches 1 to each side of the outline; drawing 1 further in keeps the border
    // inside the card.
    painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), corner::l, corner::l);

    const QRectF content = card.adjusted(32, 28, -32, -28);
    double y = content.top();
    GlyphRenderer::instance().paint(painter, QRectF(content.center().x() - 20, y, 40, 40), QStringLiteral("trayDown"),
                                    glyphColors(scheme.primary));
    y += 40 + 12;
    QFont titleFont = theme.textTheme.titleMedium().font();
    titleFont.setWeight(QFont::Weight(600));
    const QFontMetricsF titleMetrics(titleFont);
    painter.setFont(titleFont);
    painter.setPen(theme.textTheme.titleMedium().color);
    painter.drawText(QRectF(content.left(), y, content.width(), titleMetrics.height()), Qt::AlignCenter,
                     titleMetrics.elidedText(_title, Qt::ElideRight, content.width()));
    y += titleMetrics.height() + 4;
    const QFont subtitleFont = theme.textTheme.bodySmall().font();
    const QFontMetricsF subtitleMetrics(subtitleFont);
    painter.setFont(subtitleFont);
    painter.setPen(scheme.onSurfaceVariant);
    painter.drawText(QRectF(content.left(), y, content.width(), subtitleMetrics.height()), Qt::AlignCenter,
                     subtitleMetrics.elidedText(_subtitle, Qt::ElideRight, content.width()));
}

// ---- FileDropArea ----

FileDropArea::FileDropArea(QWidget *target, const QString &title, const QString &subtitle, Dropped onDrop)
    : QObject(target), _target(target), _overlay(new DropFilesOverlay(title, subtitle, target)),
      _onDrop(std::move(onDrop))
{
    _overlay->hide();
    target->setAcceptDrops(true);
    // The overlay has already installed its own filter on the target. The filter installed last
    // runs first, so this one sees an event before the overlay does, and its false for a Resize is
    // what lets the overlay follow the target.
    target->installEventFilter(this);
}

bool FileDropArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _target)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        // A refused drag is ignored yet reported as handled, so the target's own drag code does
        // not run and the overlay stays hidden.
        if (droppedLocalFiles(drag->mimeData()).empty() || (_accepting && !_accepting())) {
            drag->ignore();
            return true;
        }
        drag->acceptProposedAction();
        _overlay->setGeometry(_target->rect());
        _overlay->raise();
        _overlay->show();
        return true;
    }
    case QEvent::DragMove:
        // Accepted without another look, since the files and _accepting were checked at the enter
        // and are checked again at the drop; listing the files here would query the disk on each
        // move.
        static_cast<QDragMoveEvent *>(event)->acceptProposedAction();
        return true;
    case QEvent::DragLeave:
        _overlay->hide();
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // A drop ends the drag without a DragLeave, so the overlay has to be hidden here, before
        // the drop can still be refused.
        _overlay->hide();
        std::vector<DroppedFile> files = droppedLocalFiles(drop->mimeData());
        if (files.empty() || (_accepting && !_accepting())) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        if (_onDrop)
            _onDrop(std::move(files));
        return true;
    }
    default:
        return false;
    }
}

} // namespace veltrana
