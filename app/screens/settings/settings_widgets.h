#pragma once

// Pieces the settings screens share: the upper-cased section title, glyph icons in a colour
// of the theme, the photo editor (an avatar with the camera badge, and while a picked image
// uploads, that image under the upload progress), the change-or-remove photo sheet, picking
// one photo, and uploading it with a time limit (uploadMediaWithin, which a task's attachments
// use too, is in app/screens/shared/media_upload.h).
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/media.h"
#include "app/core/models/shared_records.h"
#include "app/screens/shared/media_upload.h"
#include "lib/async/clock.h"
#endif

#include <QAbstractButton>
#include <QScrollArea>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace veltrana {

struct AppTheme;
struct AuthSession;
struct PersonNameCard;
struct UserAccount;
class IconButton;
class LocalMediaPreview;
class TextLabel;
class UploadProgressOverlay;
class VGlyph;

// The account's person name card, or null (no card, or one of another kind).
const PersonNameCard *personNameCardOf(const std::optional<UserAccount> &user);

// The title upper-cased in label small and the on-surface-variant colour.
TextLabel *settingsSectionTitle(const QString &title);

// The button's icon: the glyph inked in a colour of the theme in effect, following changes.
void setThemedGlyphIcon(QAbstractButton *button, const QString &glyph, std::function<QColor(const AppTheme &)> ink,
                        int size);

// A box of a colour of the theme in effect (at the alpha) with rounded corners, behind its
// children.
class TintedPanel : public QWidget
{
public:
    TintedPanel(std::function<QColor(const AppTheme &)> color, double radius, double alpha = 1,
                QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QColor(const AppTheme &)> _color;
    double _radius;
    double _alpha;
};

// A square box holding an avatar widget, with an optional camera button (the kit's small
// filled icon button, "Change photo") at its bottom-right corner (2 outside both edges);
// while a picked image uploads it shows that image, clipped
// to the avatar's shape (a circle, or a rounded square of the corner radius), under the
// upload progress.
class PhotoEditor final : public QWidget
{
    Q_OBJECT

public:
    struct Look
    {
        int size = 88;
        double cornerRadius = -1; // negative: a circle
    };

    PhotoEditor(QWidget *avatar, Look look, bool withBadge, QWidget *parent = nullptr);

    QWidget *avatar() const { return _avatar; }
    IconButton *badge() const { return _badge; }
    // The picked image shown while it uploads (none: the avatar again).
    void setUploading(const std::optional<LocalImage> &image);
    bool isUploading() const { return _preview != nullptr; }
    void setProgress(double progress);
    double progress() const;
    UploadProgressOverlay *overlay() const { return _overlay; }
    void setBusy(bool busy);

    QSize sizeHint() const override;

signals:
    void badgeClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPainterPath _shape() const;
    void _arrange();

    Look _look;
    QWidget *_avatar;
    IconButton *_badge = nullptr;
    LocalMediaPreview *_preview = nullptr;
    UploadProgressOverlay *_overlay = nullptr;
};

enum class PhotoAction { none, change, remove };

// The sheet offering "Change photo" (glyph "camera") and "Remove photo" (glyph "trash", in
// the error colour); none when it is dismissed.
QCoro::Task<PhotoAction> askPhotoAction(QWidget *context);

// What a tap on a camera badge does: without a photo it changes one at once; with one it asks
// (askPhotoAction) and changes or removes it. Nothing happens once owner is gone.
QCoro::Task<> tapPhotoBadge(QWidget *owner, bool hasPhoto, std::function<QCoro::Task<>()> change,
                            std::function<QCoro::Task<>()> remove);

// One image picked (and cropped) through the media service; none when cancelled, or when the
// picker failed (which was reported as "Could not open photos").
QCoro::Task<std::optional<LocalImage>> pickPhoto(QWidget *context);

// The picked file's extension trimmed and lower-cased, or "jpg" when it has none.
QString photoExtension(const LocalImage &image);

// The progress a photo editor shows next: the fraction sent / total clamped to 0..1 when it
// differs from the shown one by at least 0.01; none when there is nothing to redraw (also
// for a total that is not positive).
std::optional<double> nextPhotoProgress(double shown, double sent, double total);

inline constexpr async::Duration kPhotoUploadTimeout{90'000};

// uploadMediaWithin for an image, within 90 s.
QCoro::Task<PhotoUploadOutcome> uploadPhoto(QString fileName, QStringList paths, LocalImage image,
                                            std::function<void(double sent, double total)> onProgress,
                                            QString failedLog, QString timedOutLog);

} // namespace veltrana
