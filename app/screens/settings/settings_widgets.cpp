/*
 * Draws the small shared parts of the settings screens and runs the steps of changing a photo. A
 * tap on the camera badge goes through tapPhotoBadge, which asks with a sheet when a photo exists
 * and then awaits the change or remove task its caller gave. The change task is expected to pick
 * with pickPhoto, hand the image to PhotoEditor::setUploading, upload it, and feed the editor with
 * what nextPhotoProgress lets through. PhotoEditor keeps one state for all this: with a preview it
 * paints the image itself and hides the avatar, without one it shows the avatar. Waiting steps are
 * coroutines, so widgets used after a wait are held by guarded pointers.
 */
#include "app/screens/settings/settings_widgets.h"

#include "app/core/models/name_card.h"
#include "app/core/models/profile_card.h"
#include "app/core/models/user_account.h"
#include "app/shell/files/file_staging.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/media/media_service.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include "lib/async/spawn.h"

#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace veltrana {

namespace {

// One row of the photo sheet: a glyph of 24, 16 apart from the label in body large; 56 high;
// in the error colour when it destroys.
ListRow *photoSheetRow(const QString &glyph, const QString &label, bool destructive)
{
    auto *icon = new VGlyph(glyph, 24, std::nullopt, true);
    ListRow::Options options;
    options.horizontalPadding = space::xl;
    options.minimumHeight = 56;
    auto *row = new ListRow(icon, label, QString(), nullptr, options);
    if (destructive) {
        const auto error = [](const AppTheme &theme) { return theme.colorScheme.error; };
        icon->setColorRole(error);
        row->titleLabel()->setColorRole(error);
    }
    return row;
}

} // namespace

TintedPanel::TintedPanel(std::function<QColor(const AppTheme &)> color, double radius, double alpha, QWidget *parent)
    : QWidget(parent), _color(std::move(color)), _radius(radius), _alpha(alpha)
{
}

void TintedPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    // The two alphas multiply: a theme colour of alpha 0.5 on a panel of alpha 0.5 fills at 0.25.
    // The colour is asked for at each paint, so it belongs to the theme in effect then.
    QColor color = _color(currentTheme());
    color.setAlphaF(color.alphaF() * _alpha);
    p.fillPath(path, color);
}

const PersonNameCard *personNameCardOf(const std::optional<UserAccount> &user)
{
    if (!user || !user->profileCard || !user->profileCard->nameCard)
        return nullptr;
    return user->profileCard->nameCard->as<PersonNameCard>();
}

TextLabel *settingsSectionTitle(const QString &title)
{
    auto *label = new TextLabel(TextRole::labelSmall, title.toUpper());
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    // Keeps the title's own case for assistive technology, since the visible text is all capitals.
    label->setAccessibleName(title);
    return label;
}

void setThemedGlyphIcon(QAbstractButton *button, const QString &glyph, std::function<QColor(const AppTheme &)> ink,
                        int size)
{
    // The icon is rendered in one fixed colour, so it must be rendered again for a new theme; ink
    // is therefore kept as a function and not as a colour.
    const auto apply = [button, glyph, ink] { button->setIcon(glyphIcon(glyph, ink(currentTheme()), true)); };
    apply();
    button->setIconSize(QSize(size, size));
    // The button is the context of the connection, so Qt drops it with the button and apply does
    // not run on a deleted one. Each call adds a connection: after two calls for one button both
    // run on a theme change, and the later glyph wins.
    QObject::connect(&Theme::instance(), &Theme::changed, button, apply);
}

PhotoEditor::PhotoEditor(QWidget *avatar, Look look, bool withBadge, QWidget *parent)
    : QWidget(parent), _look(look), _avatar(avatar)
{
    setObjectName(QStringLiteral("photoEditor"));
    setFixedSize(sizeHint());
    // The editor becomes the avatar's Qt parent and so deletes it with itself.
    _avatar->setParent(this);
    if (withBadge) {
        // The camera: the kit's filled icon button, ringed so it reads on an avatar of any colour.
        _badge = new IconButton(QStringLiteral("cameraFill"), QStringLiteral("Change photo"), IconButtonSize::small, this);
        _badge->setObjectName(QStringLiteral("photoBadge"));
        _badge->setVariant(IconButtonVariant::filled);
        _badge->setRinged(true);
        connect(_badge, &QAbstractButton::clicked, this, &PhotoEditor::badgeClicked);
    }
    // sizeHint counts the badge once _badge is set, so the size is fixed again here: a look of 88
    // gives 90 with a badge.
    setFixedSize(sizeHint());
    _arrange();
}

QSize PhotoEditor::sizeHint() const
{
    // The badge reaches 2 past the avatar's bottom-right corner.
    const int room = _badge ? 2 : 0;
    return {_look.size + room, _look.size + room};
}

// One outline serves both the clip of the painted image and the mask of the progress overlay, so
// the two match.
QPainterPath PhotoEditor::_shape() const
{
    QPainterPath path;
    const QRectF box(0, 0, _look.size, _look.size);
    if (_look.cornerRadius < 0)
        path.addEllipse(box);
    else
        path.addRoundedRect(box, _look.cornerRadius, _look.cornerRadius);
    return path;
}

// Starts or ends the upload look. The former preview and overlay are deleted first, so a second
// image starts again at progress 0; without an image only the avatar is left.
void PhotoEditor::setUploading(const std::optional<LocalImage> &image)
{
    // The member is null before the delete runs, so nothing reached from the destructor sees a
    // dangling pointer.
    delete std::exchange(_preview, nullptr);
    delete std::exchange(_overlay, nullptr);
    if (image) {
        _preview = new LocalMediaPreview(LocalMedia(*image), this);
        _preview->hide(); // painted here, clipped to the avatar's shape
        // The preview is hidden and does not paint itself, so this widget has to repaint once it
        // has settled.
        connect(_preview, &LocalMediaPreview::settled, this, qOverload<>(&QWidget::update));
        _overlay = new UploadProgressOverlay(0, this);
        // The overlay is a square child; without the mask it would also cover the corners outside
        // a round avatar.
        _overlay->setMask(QRegion(_shape().toFillPolygon().toPolygon()));
        // Qt does not show a child that is added to a parent already on screen.
        _overlay->show();
    }
    // Children are painted over their parent, so a visible avatar would cover the image drawn in
    // paintEvent.
    _avatar->setVisible(!image);
    // Gives the new overlay its place and lifts the badge above it again.
    _arrange();
    update();
}

void PhotoEditor::setProgress(double progress)
{
    // Progress that arrives after the upload look has ended is dropped.
    if (_overlay)
        _overlay->setProgress(progress);
}

double PhotoEditor::progress() const
{
    return _overlay ? _overlay->progress() : 0;
}

void PhotoEditor::setBusy(bool busy)
{
    if (_badge)
        _badge->setBusy(busy);
}

void PhotoEditor::paintEvent(QPaintEvent *)
{
    if (!_preview)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(_shape());
    _preview->paintInto(painter, QRectF(0, 0, _look.size, _look.size));
}

void PhotoEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _arrange();
}

void PhotoEditor::_arrange()
{
    _avatar->setGeometry(0, 0, _look.size, _look.size);
    if (_overlay)
        _overlay->setGeometry(0, 0, _look.size, _look.size);
    if (_badge) {
        // 2 past the bottom-right corner: the box grows by 2 on those sides.
        _badge->move(_look.size + 2 - _badge->width(), _look.size + 2 - _badge->height());
        // An overlay made later would otherwise lie over the badge.
        _badge->raise();
    }
}

QCoro::Task<PhotoAction> askPhotoAction(QWidget *context)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(insets::symmetric(space::none, space::s));
    column->setSpacing(space::none);
    auto *change = photoSheetRow(QStringLiteral("camera"), QStringLiteral("Change photo"), false);
    change->setObjectName(QStringLiteral("changePhoto"));
    auto *remove = photoSheetRow(QStringLiteral("trash"), QStringLiteral("Remove photo"), true);
    remove->setObjectName(QStringLiteral("removePhoto"));
    column->addWidget(change);
    column->addWidget(remove);
    ModalOverlay *overlay = ModalOverlay::show(context, content, {.kind = ModalKind::sheet, .maxWidth = 400,
                                                                  .accessibleName = QStringLiteral("Photo")});
    if (!overlay) {
        // Without an overlay nobody has taken the content, so it is freed here.
        delete content;
        co_return PhotoAction::none;
    }
    QObject::connect(change, &QAbstractButton::clicked, overlay, [overlay] { overlay->close(PhotoAction::change); });
    QObject::connect(remove, &QAbstractButton::clicked, overlay, [overlay] { overlay->close(PhotoAction::remove); });
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null for an empty or different value where the other form
    // would throw, so a sheet closed without a choice ends as none.
    const PhotoAction *action = std::any_cast<PhotoAction>(&answer);
    co_return action ? *action : PhotoAction::none;
}

QCoro::Task<> tapPhotoBadge(QWidget *owner, bool hasPhoto, std::function<QCoro::Task<>()> change,
                            std::function<QCoro::Task<>()> remove)
{
    if (!hasPhoto) {
        co_await change();
        co_return;
    }
    // The owner may be deleted while the sheet is open, and change and remove may capture it, so
    // they run only after the guard is checked.
    QPointer<QWidget> guard(owner);
    auto asking = askPhotoAction(owner);
    const PhotoAction action = co_await std::move(asking);
    if (!guard)
        co_return;
    if (action == PhotoAction::change)
        co_await change();
    else if (action == PhotoAction::remove)
        co_await remove();
}

QCoro::Task<std::optional<LocalImage>> pickPhoto(QWidget *context)
{
    try {
        auto picking = pickOrReport<std::optional<LocalImage>>(
            context, [] { return ScreenContext::service<MediaService>().pickAndCropImage(); }, QStringLiteral("photos"));
        co_return co_await std::move(picking);
    } catch (const PickFailed &) {
        co_return std::nullopt;
    }
}

QString photoExtension(const LocalImage &image)
{
    // suffix takes what follows the last dot: "scan.old.PNG" gives "png", while "scan" gives the
    // fallback.
    const QString extension = QFileInfo(image.file.path).suffix().trimmed().toLower();
    return extension.isEmpty() ? QStringLiteral("jpg") : extension;
}

std::optional<double> nextPhotoProgress(double shown, double sent, double total)
{
    // Written as a negation so that a NaN total is turned away too.
    if (!(total > 0))
        return std::nullopt;
    const double fraction = std::clamp(sent / total, 0.0, 1.0);
    // The comparison is with the shown value and not with the last report, so small steps add up:
    // at 0.50 shown, 505 of 1000 gives none and 520 of 1000 gives 0.52.
    if (std::abs(fraction - shown) < 0.01)
        return std::nullopt;
    return fraction;
}

QCoro::Task<PhotoUploadOutcome> uploadPhoto(QString fileName, QStringList paths, LocalImage image,
                                            std::function<void(double sent, double total)> onProgress,
                                            QString failedLog, QString timedOutLog)
{
    // The arguments come by value and live in this coroutine until they are moved on, so the
    // caller need not keep its own alive.
    QCoro::Task<PhotoUploadOutcome> uploading =
        uploadMediaWithin(std::move(fileName), std::move(paths), LocalMedia(std::move(image)), kPhotoUploadTimeout,
                          std::move(onProgress), std::move(failedLog), std::move(timedOutLog));
    co_return co_await std::move(uploading);
}

} // namespace veltrana
