#pragma once

// The widgets that show local attachments before they are sent: the upload tile with its
// preview and progress layer, and the overlay shown while files are dragged over a drop
// area (FileDropArea puts it there and hands the dropped files on).
//
// Pictures are decoded beside the user-interface thread, scaled to at most 512 pixels on
// their long side. Main thread only.

#ifndef Q_MOC_RUN // coroutine headers underneath, which moc cannot read
#include "app/core/models/media.h"
#include "app/shell/files/file_staging.h"
#endif

#include <QAbstractButton>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>


namespace veltrana {

class AnimatedSquareFileUploadProgress;
class IconButton;
class TextLabel;

// The picture of a local medium, cover-fitted to its box: an image (or a video's
// thumbnail) from its bytes in memory, else from its file; otherwise a card with a glyph:
// "playCircle" (video without thumbnail), "docText" (PDF), "photo" (image without picture
// data) or "doc".
class LocalMediaPreview : public QWidget
{
    Q_OBJECT

public:
    // Not a layout size: the longest side a picture is decoded at, enough for the tiles it
    // fills at twice the pixel density.
    static constexpr int kMaxDecodedSide = 512;
    // The card's glyph: large enough to name the kind of file across a picture-sized tile, which
    // no glyph of a row or a button is.
    static constexpr int kGlyphSize = 28;

    explicit LocalMediaPreview(const LocalMedia &media, QWidget *parent = nullptr);

    // The glyph of the card shown without a picture.
    QString glyph() const;
    // True once the picture was decoded or found missing.
    bool isSettled() const { return _settled; }

    // Paints the preview into box (used by the tile, which clips it).
    void paintInto(QPainter &painter, const QRectF &box) const;

signals:
    void settled();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _load();

    LocalMedia _media;
    QImage _picture;
    bool _settled = false;
};

// The progress layer over an uploading tile: black at 38 %, the square upload progress and
// the percentage, in white.
class UploadProgressOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit UploadProgressOverlay(double progress, QWidget *parent = nullptr);

    void setProgress(double progress);
    double progress() const { return _progress; }
    // "42%"
    QString percentText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double _progress;
    AnimatedSquareFileUploadProgress *_water;
    TextLabel *_percent;
};

// A square tile of a local attachment: the preview clipped to a rounded rectangle (radii 5
// top-left and bottom-right, 16 top-right and bottom-left); while uploading the progress
// layer; otherwise a remove button (with onRemove) and the label (else the file name) on a
// strip along the bottom.
class LocalMediaUploadTile : public QWidget
{
    Q_OBJECT

public:
    LocalMediaUploadTile(const LocalMedia &media, std::optional<QString> label, std::optional<double> progress,
                         std::function<void()> onRemove, int size, QWidget *parent = nullptr);

    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return _progress; }
    LocalMediaPreview *preview() const { return _preview; }
    UploadProgressOverlay *overlay() const { return _overlay; }
    IconButton *removeButton() const { return _remove; }
    QString shownName() const { return _name; }

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _arrange();

    int _size;
    QString _name;
    std::optional<double> _progress;
    LocalMediaPreview *_preview;
    UploadProgressOverlay *_overlay = nullptr;
    IconButton *_remove = nullptr;
};

// Covers its parent while files are dragged over it: the surface at 82 %, and in the middle
// a card with the glyph "trayDown", the title and the subtitle. It takes no pointer input.
class DropFilesOverlay : public QWidget
{
    Q_OBJECT

public:
    DropFilesOverlay(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    // The card in the middle (overlay coordinates).
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString _title;
    QString _subtitle;
};

// Makes a widget take files dragged from the desktop: while a drag with local files is over
// it the overlay covers it, and a drop hands the files on. Drags without local files are
// refused.
class FileDropArea : public QObject
{
    Q_OBJECT

public:
    using Dropped = std::function<void(std::vector<DroppedFile> files)>;

    FileDropArea(QWidget *target, const QString &title, const QString &subtitle, Dropped onDrop);

    // Asked when a drag comes in and again at the drop: false refuses it (the target is
    // covered by another page or a dialog, say). Without it every drag with files is taken.
    void setAccepting(std::function<bool()> accepting) { _accepting = std::move(accepting); }

    DropFilesOverlay *overlay() const { return _overlay; }
    bool isDragging() const { return _overlay->isVisible(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_target;
    DropFilesOverlay *_overlay;
    Dropped _onDrop;
    std::function<bool()> _accepting;
};

} // namespace veltrana
