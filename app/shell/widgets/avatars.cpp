/*
 * Draws the round member avatar and the rounded-square workspace avatar, each as a photo once one
 * has loaded and as initials until then. A setter stores the new address, loadPhoto() clears the
 * old picture and asks the image cache for the new one, and the callback fills the widget's
 * picture and repaints. Painting then depends only on whether that picture is null. The member
 * widget keeps a cut, device-sized copy of its photo between paints, while the workspace widget
 * scales its photo in each paint. Both widgets draw their initials through the free-standing
 * painters, so rows that paint themselves look the same.
 */
#include "app/shell/widgets/avatars.h"

#include "app/data/models/workspace.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/network_image_cache.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

QFont initialsFont(double pixelSize)
{
    QFont font = currentTheme().textTheme.bodyMedium().withWeight(700).font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    // QFont takes only pixel sizes above zero, hence the floor of 1: a radius of 20 gives 0.7 x 20
    // = 14, while 0.7 x 0.5 rounds to 0 and becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return font;
}

// Cover-fits the image into a square box of side pixels.
QImage coverSquare(const QImage &image, int side)
{
    // Expanding makes the shorter edge equal to side and lets the longer one overshoot; the copy
    // then takes the middle. A 400 x 200 image for side 100 becomes 200 x 100 and is cut from x =
    // 50.
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
}

// Starts loading url for widget; on success stores the picture in target and repaints,
// unless the widget's address (*current) has changed meanwhile.
void loadPhoto(QWidget *widget, const QString &url, QImage *target, const QString *current)
{
    *target = QImage();
    if (url.isEmpty())
        return;
    // target and current point into the widget, so the callback must test the guard before it
    // reads either of them.
    QPointer<QWidget> guard(widget);
    // url is captured by value to remember what was asked for: when address A is replaced by B
    // before A's picture arrives, *current is B and A's picture is dropped.
    NetworkImageCache::instance().load(QUrl(url), widget, [guard, target, current, url](const QImage &image) {
        if (!guard || image.isNull() || *current != url)
            return; // the initials (or the newer photo) stay
        *target = image;
        guard->update();
    });
}

} // namespace

void paintMemberAvatar(QPainter &p, const QRectF &circle, const QString &initials, const QImage &photo,
                       std::optional<QColor> background, std::optional<QColor> foreground)
{
    const AppTheme &theme = currentTheme();
    // The clip, pen and font set below would otherwise leak into whatever the caller paints next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(background.value_or(theme.colorScheme.secondaryContainer));
    p.drawEllipse(circle);
    if (!photo.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Takes the largest centred square of the photo, so it is not stretched: a 300 x 200 photo
        // is read from x = 50, 200 x 200.
        const double side = std::min(photo.width(), photo.height());
        const QRectF source((photo.width() - side) / 2, (photo.height() - side) / 2, side, side);
        p.drawImage(circle, photo, source);
    } else {
        p.setPen(foreground.value_or(theme.colorScheme.onSecondaryContainer));
        p.setFont(initialsFont(0.7 * circle.width() / 2));
        p.drawText(circle, Qt::AlignCenter, initials);
    }
    p.restore();
}

MemberAvatar::MemberAvatar(const QString &initials, double radius, QWidget *parent)
    : QWidget(parent), _initials(initials), _radius(radius)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(initials);
    _layout();
}

void MemberAvatar::setInitials(const QString &initials)
{
    _initials = initials;
    setAccessibleName(initials);
    update();
}

void MemberAvatar::setPhotoUrl(const std::optional<QString> &url)
{
    // No address and an empty one count as the same, so going from one to the other loads nothing.
    const QString next = url.value_or(QString());
    if (next == _photoUrl)
        return;
    // Stored before loadPhoto(), whose callback compares the address it asked for with this field.
    _photoUrl = next;
    // paintEvent() checks only the width of the cut copy, so a copy left here would show the
    // previous photo in place of the new one.
    _scaled = QPixmap();
    loadPhoto(this, _photoUrl, &_photo, &_photoUrl);
    update();
}

void MemberAvatar::setBackgroundColor(std::optional<QColor> color)
{
    _background = std::move(color);
    update();
}

void MemberAvatar::setForegroundColor(std::optional<QColor> color)
{
    _foreground = std::move(color);
    update();
}

void MemberAvatar::setPresence(std::optional<PresenceType> presence)
{
    _presence = presence;
    update();
}

void MemberAvatar::setRingColor(std::optional<QColor> color)
{
    _ring = std::move(color);
    // The ring adds to the widget's size, so a change of it needs a new layout and not just a
    // repaint.
    _layout();
}

void MemberAvatar::_layout()
{
    // Rounded up so that a fractional circle is not cut off: radius 20 gives 40, or 44 with a
    // ring, and radius 17.25 gives 35.
    const int side = int(std::ceil(2 * _radius + (_ring ? 2 * kRingWidth : 0)));
    setFixedSize(side, side);
    updateGeometry();
    update();
}

QSize MemberAvatar::sizeHint() const { return size(); }

std::optional<QColor> MemberAvatar::presenceColor(PresenceType presence)
{
    switch (presence) {
    case PresenceType::online: return argb(0xFF2ECC71);
    case PresenceType::idle: return argb(0xFFF1C40F);
    case PresenceType::busy: return argb(0xFFE74C3C);
    case PresenceType::offline: return std::nullopt;
    }
    // Reached by a value outside the four cases; it shows no dot, as offline does.
    return std::nullopt;
}

double MemberAvatar::presenceDotDiameter(double radius) { return 0.6 * radius; }

// Radius 10 gives 1.2, raised to 1.5; radius 20 gives 2.4; radius 30 gives 3.6, lowered to 3.
double MemberAvatar::presenceBorderWidth(double radius) { return std::clamp(0.12 * radius, 1.5, 3.0); }

void MemberAvatar::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double inset = _ring ? kRingWidth : 0;
    const QRectF circle(inset, inset, 2 * _radius, 2 * _radius);

    if (_ring) {
        p.setPen(Qt::NoPen);
        p.setBrush(*_ring);
        // The ring is a full disc under the avatar; the circle drawn over it, inset by kRingWidth,
        // leaves only the band visible.
        p.drawEllipse(QRectF(rect()));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(_background.value_or(theme.colorScheme.secondaryContainer));
    p.drawEllipse(circle);

    if (!_photo.isNull()) {
        const qreal ratio = devicePixelRatioF();
        const int pixels = int(std::lround(circle.width() * ratio));
        // The copy is measured in device pixels, so moving to a screen with another ratio makes a
        // new one: radius 20 needs 40 pixels at ratio 1 and 60 at 1.5.
        if (_scaled.width() != pixels) {
            QImage cut(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, and those outside the clip are never painted;
            // they must be transparent for the ring to show.
            cut.fill(Qt::transparent);
            QPainter cp(&cut);
            cp.setRenderHint(QPainter::Antialiasing, true);
            QPainterPath clip;
            clip.addEllipse(QRectF(0, 0, pixels, pixels));
            cp.setClipPath(clip);
            cp.drawImage(0, 0, coverSquare(_photo, pixels));
            cp.end();
            _scaled = QPixmap::fromImage(cut);
            _scaled.setDevicePixelRatio(ratio);
        }
        p.drawPixmap(circle, _scaled, QRectF(_scaled.rect()));
    } else {
        paintMemberAvatar(p, circle, _initials, {}, _background, _foreground);
    }

    if (_presence) {
        if (const auto color = presenceColor(*_presence)) {
            // The pen straddles the dot's edge, so half the border is taken off to keep the whole
            // stroke within the circle's bounds. For radius 20 the border is 2.4 and the dot 12,
            // which puts its left edge 13.2 before the circle's right.
            const double border = presenceBorderWidth(_radius);
            const double diameter = presenceDotDiameter(_radius);
            // The dot sits on the avatar's bottom-right corner, inside the widget's box.
            const QRectF dot(circle.right() - diameter - border / 2, circle.bottom() - diameter - border / 2, diameter,
                             diameter);
            p.setPen(QPen(theme.colorScheme.surface, border));
            p.setBrush(*color);
            p.drawEllipse(dot);
        }
    }
}

WorkspaceAvatar::WorkspaceAvatar(const Workspace &workspace, double size, QWidget *parent)
    : QWidget(parent), _size(size)
{
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setWorkspace(workspace);
}

void WorkspaceAvatar::setWorkspace(const Workspace &workspace)
{
    _initials = initialsOf(workspace.name);
    setAccessibleName(workspace.name);
    // The name is taken over each time, but the photo is loaded again only for a new address, so
    // renaming a workspace does not make its picture drop back to initials.
    const QString url = workspace.photoUrl.value_or(QString());
    if (url != _photoUrl) {
        _photoUrl = url;
        loadPhoto(this, _photoUrl, &_photo, &_photoUrl);
    }
    update();
}

QSize WorkspaceAvatar::sizeHint() const { return size(); }

void WorkspaceAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(0, 0, _size, _size);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius(), cornerRadius());
    if (!_photo.isNull()) {
        p.setClipPath(shape);
        const qreal ratio = devicePixelRatioF();
        // Scaled to device pixels and drawn into the logical box, which keeps it sharp: size 32 at
        // ratio 2 uses a 64-pixel square.
        p.drawImage(box, coverSquare(_photo, int(std::lround(_size * ratio))));
        return;
    }
    paintInitials(p, box, _initials);
}

void WorkspaceAvatar::paintInitials(QPainter &painter, const QRectF &box, const QString &initials)
{
    const double side = std::min(box.width(), box.height());
    // The same factor as in cornerRadius(), so photo and initials share one outline; a box of 50
    // gets corners of 14 and letters of 21 pixels.
    const double radius = 0.28 * side;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    const QColor background = currentTheme().colorScheme.primary;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(shape, background);
    painter.setPen(contrastOn(background));
    painter.setFont(initialsFont(0.42 * side));
    painter.drawText(box, Qt::AlignCenter, initials);
    painter.restore();
}

} // namespace veltrana
