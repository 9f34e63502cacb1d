#pragma once

// The round avatar of a member and the rounded-square avatar of a workspace: a photo from
// the network when there is one, the initials otherwise (and while the photo loads or when
// it fails).

#ifndef Q_MOC_RUN
#include "app/core/models/shared_records.h" // coroutine headers underneath, which moc cannot read
#endif

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

#include <optional>

namespace veltrana {

struct Workspace;

// Paints a member avatar without a widget (rows and cards that paint themselves): the
// circle in the background colour (else the theme's secondary container) with the photo cut
// to it when one is given, else the initials in bold at 0.7 x radius in the foreground
// colour (else on-secondary-container).
void paintMemberAvatar(QPainter &painter, const QRectF &circle, const QString &initials, const QImage &photo = {},
                       std::optional<QColor> background = std::nullopt, std::optional<QColor> foreground = std::nullopt);

class MemberAvatar : public QWidget
{
    Q_OBJECT

public:
    // The ring around an avatar given a ring colour: a stroke, thicker than a divider so it
    // reads against a photo.
    static constexpr double kRingWidth = 2;

    MemberAvatar(const QString &initials, double radius, QWidget *parent = nullptr);

    void setInitials(const QString &initials);
    void setPhotoUrl(const std::optional<QString> &url);
    // Empty: the theme's secondary container (background) and on-secondary-container
    // (foreground) colours.
    void setBackgroundColor(std::optional<QColor> color);
    void setForegroundColor(std::optional<QColor> color);
    // Online, idle and busy show a dot; offline and none show nothing.
    void setPresence(std::optional<PresenceType> presence);
    void setRingColor(std::optional<QColor> color);

    double radius() const { return _radius; }
    bool showsPhoto() const { return !_photo.isNull(); }
    QSize sizeHint() const override;

    // The dot's colour for a presence; nothing for offline.
    static std::optional<QColor> presenceColor(PresenceType presence);
    // Diameter 0.6 x radius; border 0.12 x radius, kept within 1.5 to 3.
    static double presenceDotDiameter(double radius);
    static double presenceBorderWidth(double radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _layout();

    QString _initials;
    double _radius;
    QString _photoUrl;
    std::optional<QColor> _background;
    std::optional<QColor> _foreground;
    std::optional<PresenceType> _presence;
    std::optional<QColor> _ring;
    QImage _photo;
    QPixmap _scaled; // the photo cut to the circle at the current size and ratio
};

class WorkspaceAvatar : public QWidget
{
    Q_OBJECT

public:
    WorkspaceAvatar(const Workspace &workspace, double size, QWidget *parent = nullptr);

    void setWorkspace(const Workspace &workspace);
    double cornerRadius() const { return 0.28 * _size; }
    bool showsPhoto() const { return !_photo.isNull(); }
    QString initials() const { return _initials; }
    QSize sizeHint() const override;

    // The look without a photo, painted anywhere (menus, list rows): the initials in the
    // primary colour's contrast on a rounded square of the primary colour.
    static void paintInitials(QPainter &painter, const QRectF &box, const QString &initials);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _size;
    QString _initials;
    QString _photoUrl;
    QImage _photo;
};

} // namespace veltrana
