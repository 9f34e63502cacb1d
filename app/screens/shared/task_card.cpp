/*
 * Lays out a task as a card and paints it. TaskCardLayout::build turns the task's data into a flat
 * list of positioned pieces and a height, moving a y cursor down through cover, labels, title,
 * meta items and assignees; paint then walks that list in order. paintCached keeps the painted
 * card as an image, keyed by the layout's serial, the scale, the position between pixels and the
 * theme, and falls back to paint where an image won't do. TaskCard is a widget that builds its
 * layout in its constructor and reports left clicks.
 */
#include "app/screens/shared/task_card.h"

#include "app/shell/widgets/avatars.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QCache>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>

namespace veltrana {

namespace {

// These two are the same in every theme, unlike the colours for low and urgent, which come from
// the current scheme. kAmber also marks a task that is due soon.
const QColor kMediumBlue = argb(0xFF4E9BDE);
const QColor kAmber = argb(0xFFC48704);

// A weight of 0 keeps the style's own weight.
QFont styled(const TextStyle &style, int weight = 0)
{
    return (weight ? style.withWeight(weight) : style).font();
}

// Places items of given widths in rows of at most `width`, `spacing` apart, rows
// `runSpacing` apart; answers each item's top-left and the height taken.
struct WrapPlacement
{
    std::vector<QPointF> positions;
    double height = 0;
};

// Fills rows from the left and opens a new one when the next item would pass `width`. With items
// 50, 40 and 30 wide, width 100 and spacing 6, the second sits at x 56 and ends at 96; the third
// would start at 102, so it gets a new row. centreAcross centres lower items vertically in their
// row; otherwise they stay at its top.
WrapPlacement wrapItems(const std::vector<QSizeF> &sizes, double width, double spacing, double runSpacing,
                        bool centreAcross)
{
    WrapPlacement out;
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    std::size_t rowStart = 0;
    // A row's height is known only after its last item, so centring happens afterwards, over the
    // items from rowStart up to but not including `end`.
    const auto finishRow = [&](std::size_t end) {
        if (centreAcross)
            for (std::size_t i = rowStart; i < end; ++i)
                out.positions[i].setY(y + (rowHeight - sizes[i].height()) / 2);
    };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QSizeF size = sizes[i];
        // Testing x > 0 lets an item wider than the whole row take the row's start, instead of
        // leaving an empty row before it.
        if (x > 0 && x + size.width() > width) {
            finishRow(i);
            y += rowHeight + runSpacing;
            x = 0;
            rowHeight = 0;
            rowStart = i;
        }
        out.positions.emplace_back(x, y);
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    finishRow(sizes.size());
    // y is the top of the last row here, so no runSpacing is counted below it.
    out.height = sizes.empty() ? 0 : y + rowHeight;
    return out;
}

// A meta item of the card: a pill, or a bare row of glyph and text.
struct MetaItem
{
    QString glyph{};
    double glyphSize = 0;
    double glyphGap = 0;
    QString text{};
    QFont font{};
    QColor ink{};
    // When set, metaSize and placeMeta read only this and the text; the item's own glyph, font and
    // ink are ignored.
    std::optional<PillStyle> pill{}; // the kit's pill in place of the bare row
};

// Has to agree with placeMeta on what precedes the text (glyph size plus gap), because the
// wrapping reserves exactly this width.
QSizeF metaSize(const MetaItem &item)
{
    if (item.pill)
        return pillSize(item.text, *item.pill);
    const QFontMetricsF metrics(item.font);
    double w = metrics.horizontalAdvance(item.text);
    double h = metrics.height();
    if (!item.glyph.isEmpty()) {
        w += item.glyphSize + item.glyphGap;
        h = std::max(h, item.glyphSize);
    }
    return {w, h};
}

// Turns one item into pieces: a single pill, or a text piece with an optional glyph piece before
// it. The glyph is centred in the item's height, and the text centres itself when painted.
void placeMeta(const MetaItem &item, QPointF at, QSizeF size, std::vector<TaskCardPiece> &pieces)
{
    if (item.pill) {
        pieces.push_back(
            {.kind = TaskCardPiece::Kind::pill, .rect = QRectF(at, size), .text = item.text, .pill = *item.pill});
        return;
    }
    double x = at.x();
    if (!item.glyph.isEmpty()) {
        pieces.push_back({.kind = TaskCardPiece::Kind::glyph,
                          .rect = QRectF(x, at.y() + (size.height() - item.glyphSize) / 2, item.glyphSize,
                                         item.glyphSize),
                          .ink = item.ink,
                          .text = item.glyph});
        x += item.glyphSize + item.glyphGap;
    }
    const double textWidth = QFontMetricsF(item.font).horizontalAdvance(item.text);
    // The rectangle is one unit wider than the measured text. metaSize doesn't count that unit; it
    // falls in the spacing after the item.
    pieces.push_back({.kind = TaskCardPiece::Kind::text,
                      .rect = QRectF(x, at.y(), textWidth + 1, size.height()),
                      .ink = item.ink,
                      .text = item.text,
                      .font = item.font});
}

} // namespace

QColor taskPriorityColor(TaskPriority priority)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    switch (priority) {
    case TaskPriority::low:
        return scheme.outline;
    case TaskPriority::medium:
        return kMediumBlue;
    case TaskPriority::high:
        return kAmber;
    case TaskPriority::urgent:
        return scheme.error;
    }
    // Reached only by a value outside the four cases, which an enum can still hold.
    return scheme.outline;
}

QString taskPriorityLabel(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::low:
        return QStringLiteral("Low");
    case TaskPriority::medium:
        return QStringLiteral("Medium");
    case TaskPriority::high:
        return QStringLiteral("High");
    case TaskPriority::urgent:
        return QStringLiteral("Urgent");
    }
    return {};
}

QColor taskDueColor(const ProjectTask &task, const QDateTime &now)
{
    // Overdue is asked first, so it wins if a task should answer yes to both questions.
    if (task.isOverdue(now))
        return currentTheme().colorScheme.error;
    if (task.isDueSoon(now))
        return kAmber;
    return currentTheme().colorScheme.onSurfaceVariant;
}

// Labels come out in the order of the task's ids. An id the project can't resolve is skipped, and
// without a project the result is empty.
std::vector<TaskLabel> resolvedTaskLabels(const ProjectTask &task, const std::optional<Project> &project)
{
    std::vector<TaskLabel> labels;
    if (!project)
        return labels;
    for (const QString &id : task.labelIds)
        if (auto label = project->labelById(id))
            labels.push_back(std::move(*label));
    return labels;
}

// Rectangles are relative to the card's top-left corner, and pieces are painted in the order they
// are pushed. Colours and fonts are taken from the current theme and stored in the pieces, so a
// layout has to be built again to take on another theme's. `now` affects only the colour of the
// due date.
TaskCardLayout TaskCardLayout::build(const TaskCardData &data, double width, const QDateTime &now)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const VeltranaTypography text = themeTextTheme();
    const ProjectTask &task = data.task;
    // Counts from 1, which lets paintCached treat 0 as having no identity. Each build gets a new
    // number, so a rebuilt card never picks up the image of an earlier layout. The counter has no
    // lock: builds must not run on several threads at once.
    static quint64 serials = 0;
    TaskCardLayout out;
    out.serial = ++serials;
    out.width = width;
    auto &pieces = out.pieces;
    double y = 0;

    // A loading cover takes the same height as a shown one, so the content below doesn't move when
    // the image arrives.
    if (data.cover == TaskCardData::Cover::loading) {
        pieces.push_back({.kind = TaskCardPiece::Kind::box,
                          .rect = QRectF(0, 0, width, kCoverHeight),
                          .fill = scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest
                                                                            : scheme.surface,
                          .radius = kRadius,
                          .topOnly = true});
        y = kCoverHeight;
    } else if (data.cover == TaskCardData::Cover::shown) {
        pieces.push_back({.kind = TaskCardPiece::Kind::image, .rect = QRectF(0, 0, width, kCoverHeight),
                          .radius = kRadius, .topOnly = true});
        out.cover = data.coverImage;
        y = kCoverHeight;
    }

    const double inner = width - 2 * kPadding;
    y += kPadding;

    // Labels.
    if (!data.labels.empty()) {
        std::vector<QSizeF> sizes;
        std::vector<PillStyle> looks;
        for (const TaskLabel &label : data.labels) {
            const QColor colour = argb(quint32(label.colorValue));
            looks.push_back({.fill = withOpacity(colour, 0.18), .ink = colour, .shape = PillShape::tag, .weight = 600});
            sizes.push_back(pillSize(label.name, looks.back(), inner));
        }
        // Positions are relative to the label block, so the padding and y are added to each below.
        const WrapPlacement placed = wrapItems(sizes, inner, 4, 4, false);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            pieces.push_back({.kind = TaskCardPiece::Kind::pill,
                              .rect = QRectF(QPointF(kPadding, y) + placed.positions[i], sizes[i]),
                              .text = data.labels[i].name,
                              .pill = looks[i]});
        y += placed.height + 6;
    }

    // Title.
    {
        const bool complete = task.completedAt.has_value();
        double x = kPadding;
        if (complete) {
            pieces.push_back({.kind = TaskCardPiece::Kind::glyph, .rect = QRectF(x, y + 1, 15, 15),
                              .ink = scheme.primary, .text = QStringLiteral("checkCircleFill")});
            // 15 for the glyph and 4 for the gap. titleWidth shrinks by the same 19, and every
            // title line is indented alike, not just the first.
            x += 19;
        }
        const QFont font = styled(text.bodyMedium(), 600);
        const QFontMetricsF metrics(font);
        const double titleWidth = kPadding + inner - x;
        // At most three lines, the last one ending in an ellipsis when more follows; an empty
        // title still takes its line.
        QStringList titleLines = wrapText(task.title, font, titleWidth, 3).lines;
        if (titleLines.isEmpty())
            titleLines << QString();
        for (const QString &line : titleLines) {
            pieces.push_back({.kind = TaskCardPiece::Kind::text,
                              .rect = QRectF(x, y, titleWidth, metrics.height()),
                              .ink = complete ? scheme.onSurfaceVariant : scheme.onSurface,
                              .text = line,
                              .font = font,
                              .strikeOut = complete});
            // lineSpacing is the font's height plus its leading, so lines keep the gap the font
            // asks for.
            y += metrics.lineSpacing();
        }
    }

    // Meta items.
    {
        const QFont small = text.labelSmall().font();
        std::vector<MetaItem> items;
        const QColor priority = taskPriorityColor(task.priority);
        // Added for every task, so the meta section always has at least one row.
        items.push_back({.text = taskPriorityLabel(task.priority),
                         .pill = PillStyle{.fill = withOpacity(priority, 0.14),
                                           .ink = priority,
                                           .shape = PillShape::rounded,
                                           .weight = 600}});
        // Tests only whether a score is present, so a score of 0 still shows as "0 pts".
        if (task.score)
            items.push_back({.text = QStringLiteral("%1 pts").arg(*task.score),
                             .pill = PillStyle{.fill = scheme.surfaceContainerHighest,
                                               .ink = scheme.onSurface,
                                               .shape = PillShape::rounded}});
        if (task.dueDate) {
            const QColor due = taskDueColor(task, now);
            items.push_back({.glyph = QStringLiteral("calendar"), .glyphSize = taskMetaGlyphSize, .glyphGap = 2,
                             .text = numericMonthDay(*task.dueDate), .font = small, .ink = due});
        }
        if (!task.attachments.isEmpty())
            items.push_back({.glyph = QStringLiteral("attach"), .glyphSize = taskMetaGlyphSize, .glyphGap = 0,
                             .text = QString::number(task.attachments.size()), .font = small,
                             .ink = scheme.onSurfaceVariant});
        if (task.subtaskTotal() > 0)
            items.push_back({.glyph = QStringLiteral("list"), .glyphSize = taskMetaGlyphSize, .glyphGap = 2,
                             .text = QStringLiteral("%1/%2").arg(task.subtaskDoneCount()).arg(task.subtaskTotal()),
                             .font = small, .ink = scheme.onSurfaceVariant});
        if (data.openBlockers > 0)
            items.push_back({.text = QStringLiteral("Blocked (%1)").arg(data.openBlockers),
                             .pill = PillStyle{.fill = withOpacity(scheme.error, 0.15),
                                               .ink = scheme.error,
                                               .shape = PillShape::rounded,
                                               .weight = 700,
                                               .glyph = QStringLiteral("lock"),
                                               .glyphSize = 11,
                                               .glyphGap = 3}});
        std::vector<QSizeF> sizes;
        for (const MetaItem &item : items)
            sizes.push_back(metaSize(item));
        y += 8;
        // Centred across the row, since pills and bare glyph rows can differ in height.
        const WrapPlacement placed = wrapItems(sizes, inner, 6, 4, true);
        for (std::size_t i = 0; i < items.size(); ++i)
            placeMeta(items[i], QPointF(kPadding, y) + placed.positions[i], sizes[i], pieces);
        y += placed.height;
    }

    // Assignees.
    if (!task.assignees.empty()) {
        y += 8;
        double x = kPadding;
        int shown = 0;
        for (const auto &[uid, label] : task.assignees) {
            if (shown == 4)
                break;
            pieces.push_back({.kind = TaskCardPiece::Kind::avatar, .rect = QRectF(x, y, taskAvatarSize, taskAvatarSize),
                              .text = initialOf(label)});
            x += taskAvatarSize + space::xs;
            ++shown;
        }
        // With six assignees the loop stops after four avatars and "+2" follows at the x it
        // reached; with exactly four there is no count.
        if (task.assignees.size() > 4) {
            const QFont font = text.labelSmall().font();
            const QString more = QStringLiteral("+%1").arg(task.assignees.size() - 4);
            pieces.push_back({.kind = TaskCardPiece::Kind::text,
                              .rect = QRectF(x, y, QFontMetricsF(font).horizontalAdvance(more) + 1, taskAvatarSize),
                              .ink = scheme.onSurface,
                              .text = more,
                              .font = font});
        }
        y += taskAvatarSize;
    }

    // The height of the card alone; render and the two image caches add their own room for the
    // shadow.
    out.cardHeight = y + kPadding;
    return out;
}

namespace {

// What a cached card shadow was drawn for. Offsets are in steps of 1/kTaskCardShadowSteps of a
// device pixel.
struct TaskCardShadowKey
{
    double width;
    double height;
    double scale;
    int offsetX;
    int offsetY;
    // Includes alpha, so shadows that differ only in opacity get separate images.
    QRgb color;
    bool operator==(const TaskCardShadowKey &) const = default;
};

// QCache finds this overload by argument-dependent lookup. It must not use a field that operator==
// ignores, or equal keys could hash differently and miss.
size_t qHash(const TaskCardShadowKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.width, key.height, key.scale, key.offsetX, key.offsetY, key.color);
}

// The shadow reaches half the elevation (1) below the card and antialiasing one pixel around it.
constexpr int kTaskCardShadowMargin = 2;

// Where a card sits between device pixels, in steps: 1/8 of a pixel moves no edge visibly and
// keeps a column's cards to a few images each.
constexpr int kTaskCardShadowSteps = 8;

// At most this many bytes of shadow images are kept (a few screens of distinct cards).
constexpr int kTaskCardShadowCacheBytes = 24 * 1024 * 1024;

// A card's whole image, kept for its layout: the card and its shadow, drawn once, blitted on
// every later paint.
struct TaskCardImageKey
{
    // Stands in for the card's size and content, which are not compared themselves.
    quint64 serial;
    double scale;
    int offsetX;
    int offsetY;
    // paint reads the surface colour from the current theme, so an image is reused only under the
    // theme generation it was drawn in.
    quint64 theme;
    bool operator==(const TaskCardImageKey &) const = default;
};

size_t qHash(const TaskCardImageKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.serial, key.scale, key.offsetX, key.offsetY, key.theme);
}

// Room around a card's image for its shadow.
constexpr int kTaskCardImageMargin = 3;

// At most this many bytes of card images are kept: every card in view of a wide board at
// twice the pixel density, with room for scrolling back.
constexpr int kTaskCardImageCacheBytes = 64 * 1024 * 1024;

// Where a painter puts a point: the whole device pixel at or before it and how far past it, in
// steps of 1/kTaskCardShadowSteps; none for turned or unevenly scaled painters.
struct TaskCardSnap
{
    // Device pixels per logical unit, with the painter's own scaling and the device's pixel ratio
    // both included.
    double scale = 1;
    double deviceRatio = 1;
    QPoint whole;
    int offsetX = 0;
    int offsetY = 0;

    // Sets up a painter on an image drawn for this place, `margin` device pixels around.
    void prepare(QPainter &onImage, int margin) const
    {
        // Translating before scaling keeps margin and offset in device pixels: margin 2 and offset
        // 3 put the card's corner at 2.375, whatever the scale.
        onImage.translate(margin + double(offsetX) / kTaskCardShadowSteps,
                          margin + double(offsetY) / kTaskCardShadowSteps);
        onImage.scale(scale, scale);
    }

    // Draws such an image in whole device pixels: its pixels land as they were drawn. The
    // device transform also holds where the painted widget sits in its window, which stays
    // when the world transform is replaced, so the place is mapped back through what remains.
    void draw(QPainter &painter, const QImage &image, int margin) const
    {
        painter.save();
        // This scale cancels the device's pixel ratio, so one image pixel covers one device pixel
        // and nothing is resampled.
        painter.setWorldTransform(QTransform::fromScale(1 / deviceRatio, 1 / deviceRatio));
        // `whole` is where the card's corner belongs; the image begins `margin` pixels before it
        // on both axes.
        const QPointF at = painter.deviceTransform().inverted().map(QPointF(whole.x() - margin, whole.y() - margin));
        painter.drawImage(at, image);
        painter.restore();
    }
};

// Splits the mapped point into a whole pixel and eighths. Device x 10.3 gives pixel 10 and 0.3 * 8
// = 2.4, so offset 2; 10.97 gives 7.76, which rounds to 8 and carries over to pixel 11 with offset
// 0.
std::optional<TaskCardSnap> taskCardSnap(const QPainter &painter, QPointF point)
{
    const QTransform device = painter.deviceTransform();
    const double deviceRatio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // Types up to TxScale include plain translation. Mirrored painters are turned away too, since
    // their scale is not positive.
    if (device.type() > QTransform::TxScale || device.m11() != device.m22() || device.m11() <= 0 || deviceRatio <= 0)
        return std::nullopt;
    TaskCardSnap snap;
    snap.scale = device.m11();
    snap.deviceRatio = deviceRatio;
    const QPointF at = device.map(point);
    // floor, not a bare cast, because a card scrolled partly off the top or left has negative
    // coordinates: -0.3 becomes pixel -1 and offset 6, where a cast would give pixel 0 and a
    // negative offset.
    snap.whole = QPoint(int(std::floor(at.x())), int(std::floor(at.y())));
    snap.offsetX = int(std::lround((at.x() - snap.whole.x()) * kTaskCardShadowSteps));
    snap.offsetY = int(std::lround((at.y() - snap.whole.y()) * kTaskCardShadowSteps));
    // Carrying a full pixel keeps offsets within 0 to 7, so one place has one cache key.
    if (snap.offsetX == kTaskCardShadowSteps) {
        snap.offsetX = 0;
        snap.whole.rx() += 1;
    }
    if (snap.offsetY == kTaskCardShadowSteps) {
        snap.offsetY = 0;
        snap.whole.ry() += 1;
    }
    return snap;
}

} // namespace

// Draws the shadow for a card whose top-left corner is at the painter's current origin. The image
// is keyed by look, not by card, so cards of equal size at the same offset share it.
void drawTaskCardShadow(QPainter &painter, QSizeF size, const QColor &color)
{
    QPainterPath card;
    card.addRoundedRect(QRectF(QPointF(0, 0), size), TaskCardLayout::kRadius, TaskCardLayout::kRadius);
    // Turned or unevenly scaled painters (none on the board) draw it directly.
    const std::optional<TaskCardSnap> snap = taskCardSnap(painter, QPointF(0, 0));
    if (!snap) {
        drawShadow(&painter, card, 1, color);
        return;
    }
    const TaskCardShadowKey key{size.width(), size.height(), snap->scale, snap->offsetX, snap->offsetY, color.rgba()};

    static QCache<TaskCardShadowKey, QImage> cache(kTaskCardShadowCacheBytes);
    const QImage *image = cache.object(key);
    if (!image) {
        // Rounded up, with the margin on both sides and one more pixel for the offset of up to
        // 7/8. A 200 by 80 card at scale 1.5 gets 300 + 4 + 1 = 305 by 120 + 4 + 1 = 125 pixels.
        const QSize pixels(int(std::ceil(size.width() * snap->scale)) + 2 * kTaskCardShadowMargin + 1,
                           int(std::ceil(size.height() * snap->scale)) + 2 * kTaskCardShadowMargin + 1);
        auto made = std::make_unique<QImage>(pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, and the shadow is blended onto what is there.
        made->fill(Qt::transparent);
        {
            // The block ends this painter before the image goes to the cache, which may delete it
            // at once; an image must outlive its painter.
            QPainter shadow(made.get());
            snap->prepare(shadow, kTaskCardShadowMargin);
            drawShadow(&shadow, card, 1, color);
        }
        // Read before the insert call, where release() could be evaluated first and leave `made`
        // null. Counting bytes makes the cache's limit a limit in bytes.
        const int cost = int(made->sizeInBytes());
        image = made.get();
        // insert takes ownership even when it refuses, and deletes the image then, so the pointer
        // must be dropped. Otherwise the cache owns the image, and the pointer holds only until a
        // later insert evicts it.
        if (!cache.insert(key, made.release(), cost))
            image = nullptr; // larger than the whole cache
    }
    if (!image) {
        drawShadow(&painter, card, 1, color);
        return;
    }
    snap->draw(painter, *image, kTaskCardShadowMargin);
}

// Paints the card as paint does, with its position rounded to an eighth of a device pixel. An
// image belongs to one layout, and the same layout at another scale or offset gets a further
// image.
void TaskCardLayout::paintCached(QPainter &painter, QPointF origin) const
{
    const std::optional<TaskCardSnap> snap = taskCardSnap(painter, origin);
    // Layouts with serial 0 would all share one key and could show each other's image, so they are
    // painted directly.
    if (!snap || serial == 0) {
        paint(painter, origin);
        return;
    }
    const TaskCardImageKey key{serial, snap->scale, snap->offsetX, snap->offsetY, Theme::instance().generation()};
    static QCache<TaskCardImageKey, QImage> cache(kTaskCardImageCacheBytes);
    const QImage *image = cache.object(key);
    if (!image) {
        const QSize pixels(int(std::ceil(width * snap->scale)) + 2 * kTaskCardImageMargin + 1,
                           int(std::ceil(cardHeight * snap->scale)) + 2 * kTaskCardImageMargin + 1);
        auto made = std::make_unique<QImage>(pixels, QImage::Format_ARGB32_Premultiplied);
        made->fill(Qt::transparent);
        {
            QPainter card(made.get());
            snap->prepare(card, kTaskCardImageMargin);
            // paint reaches the shadow cache from in here as well. Inside the image the card's
            // corner lies at the margin plus the same offset, so the shadow's snap finds the same
            // scale and offsets as on the real painter.
            paint(card, QPointF(0, 0));
        }
        const int cost = int(made->sizeInBytes());
        image = made.get();
        if (!cache.insert(key, made.release(), cost))
            image = nullptr; // larger than the whole cache
    }
    if (!image) {
        paint(painter, origin);
        return;
    }
    snap->draw(painter, *image, kTaskCardImageMargin);
}

void TaskCardLayout::paint(QPainter &painter, QPointF origin) const
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Has to precede the shadow, which is drawn at the painter's origin.
    painter.translate(origin);
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, width, cardHeight), kRadius, kRadius);
    // Goes under the surface fill, so with an opaque surface only the part beyond the card's edge
    // stays visible.
    drawTaskCardShadow(painter, QSizeF(width, cardHeight), argb(0x42000000));
    painter.fillPath(card, scheme.surface);
    for (const TaskCardPiece &piece : pieces) {
        switch (piece.kind) {
        case TaskCardPiece::Kind::box:
        case TaskCardPiece::Kind::image: {
            QPainterPath shape;
            if (piece.topOnly) {
                shape.addRoundedRect(piece.rect, piece.radius, piece.radius);
                // Adding a rectangle over the lower half squares off the bottom corners, leaving
                // just the top ones rounded to match the card. For a piece 100 high it covers 50
                // to 100.
                QPainterPath bottom;
                bottom.addRect(piece.rect.adjusted(0, piece.rect.height() / 2, 0, 0));
                shape = shape.united(bottom);
            } else {
                shape.addRoundedRect(piece.rect, piece.radius, piece.radius);
            }
            if (piece.kind == TaskCardPiece::Kind::image) {
                // Saved and restored around the clip, which would otherwise cut off the pieces
                // painted after the cover.
                painter.save();
                painter.setClipPath(shape);
                // Stretches the image to the rectangle, so it keeps its proportions only if it
                // already has the rectangle's.
                painter.drawImage(piece.rect, cover);
                painter.restore();
            } else {
                painter.fillPath(shape, piece.fill);
            }
            break;
        }
        case TaskCardPiece::Kind::text:
            painter.setFont(piece.font);
            painter.setPen(piece.ink);
            // The stored font is the plain one the title was measured with; the line is added to a
            // copy because the piece is const.
            if (piece.strikeOut) {
                QFont struck = piece.font;
                struck.setStrikeOut(true);
                painter.setFont(struck);
            }
            painter.drawText(piece.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece.text);
            break;
        case TaskCardPiece::Kind::glyph:
            GlyphRenderer::instance().paint(painter, piece.rect, piece.text, glyphColors(piece.ink));
            break;
        case TaskCardPiece::Kind::avatar:
            paintMemberAvatar(painter, piece.rect, piece.text);
            break;
        case TaskCardPiece::Kind::pill:
            paintPill(painter, piece.rect, piece.text, piece.pill);
            break;
        }
    }
    painter.restore();
}

// The layout reads _data, as the parameter has been moved from by then. Members are initialised in
// declaration order, so _data must be declared before _layout. The due date's colour is settled by
// the time read here.
TaskCard::TaskCard(TaskCardData data, QWidget *parent, double width)
    : QWidget(parent), _data(std::move(data)), _layout(TaskCardLayout::build(_data, width, appNow()))
{
    setObjectName(QStringLiteral("TaskCard"));
    setFixedSize(sizeHint());
    setActingPointer(this);
}

QSize TaskCard::sizeHint() const
{
    // Rounded up, so a fractional layout size doesn't lose its last row or column of pixels.
    return QSize(int(std::ceil(_layout.width)), int(std::ceil(_layout.height())));
}

QPixmap TaskCard::render(const TaskCardLayout &layout, qreal devicePixelRatio)
{
    // Room around the card for its shadow, which falls a little below it.
    QPixmap pixmap(QSize(int(std::ceil(layout.width + 4)), int(std::ceil(layout.cardHeight + 4))) * devicePixelRatio);
    // Set before the painter opens, so painting stays in logical units: a 200 by 100 card at ratio
    // 2 gets 408 by 208 pixels but is drawn as 204 by 104.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Of the 4 extra units each way, this leaves 2 on either side, 1 above and 3 below, where the
    // shadow falls.
    layout.paint(painter, QPointF(2, 1));
    return pixmap;
}

void TaskCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    _layout.paint(painter, QPointF(0, 0));
}

// Qt sends the release to the widget that was pressed, even with the pointer elsewhere. Checking
// the position lets the user drag off the card to cancel the tap.
void TaskCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

} // namespace veltrana
