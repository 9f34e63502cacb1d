#pragma once

// One row of a conversation's message list, painted: the day divider above the first
// message of a day, then either the centred system line or the message row: the avatar
// (first of a run), the sender line with its badges (assistant, app, scheduled), the status
// emoji, the time, "(edited)" and the pin; the reply quote; the content (text in the message
// markup, files: pictures, videos, audio and other files with the caption, or a task card
// with its comment; a deleted message's line); the reactions; and, while the backend has not
// confirmed a message just sent, "Sending…".
//
// layoutMessageTile() is the one place where a row is measured: it returns what is drawn
// (MessageTile::items) and what takes a tap or a click (MessageTile::targets), both in row
// coordinates, so the row's size, its painting and its hit-testing never disagree. Pictures,
// the audio cards' play state and the copied state of code cards are not part of the layout:
// paintMessageTile() asks a MessageTilePaintState for them as it draws.
//
// Names, photos, status emoji, pins and task titles come from a MessageTileSource (the
// screen's stores); its generation() changes whenever one of its answers may have, which
// makes every layout taken before stale. Main thread only.

#include "app/screens/conversation/message_rows.h"
#include "app/shell/markup/message_text_layout.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QPainter;

namespace veltrana {

// What a row needs to know beyond its message.
class MessageTileSource
{
public:
    virtual ~MessageTileSource() = default;

    // The name of a member as a sender or a mention: the synthetic senders' names, the
    // member's display name, the viewer's own name, the conversation's stored name, the
    // member's label; none for someone unknown.
    virtual std::optional<QString> memberName(const QString &uid) const = 0;
    // The member's photo, else the one the message carries.
    virtual std::optional<QString> photoUrl(const QString &uid, const Message &message) const = 0;
    // The emoji of the member's current status, if any.
    virtual std::optional<QString> statusEmoji(const QString &uid) const = 0;
    virtual bool isPinned(const QString &messageId) const = 0;
    // A linked task's title as the task store knows it (may start fetching it).
    virtual std::optional<QString> taskTitle(const QString &projectId, const QString &taskId) const = 0;
    virtual QString viewerUid() const = 0;
    // Changes whenever any answer above may have changed.
    virtual quint64 generation() const = 0;
};

// Something in a row that takes a tap or a click.
struct MessageTileTarget
{
    enum class Kind {
        sender,      // the avatar or the sender's name: the member's profile
        text,        // a link, mention, task pill or code card's copy button of the text
        reaction,    // a reaction chip: emoji
        picture,     // a picture: file
        video,       // a video card: file
        audioButton, // an audio card's play button: file
        audioBar,    // an audio card's progress bar (seeks): file
        file,        // another file: file
        taskCard,    // the task-reference card
    };
    Kind kind = Kind::sender;
    QRectF rect{};
    int textTarget = -1; // text: the index among the text layout's targets
    QString emoji{};     // reaction
    int file = -1;       // the index among the message's files
};

// The pieces a row is drawn from, in drawing order.
struct TileBox
{
    QRectF rect;
    QColor fill;
    QColor border{};          // none when invalid
    qreal radius = 0;
    qreal leftBorderWidth = 0; // a coloured bar along the left edge only (the reply quote)
};
struct TileText
{
    QRectF rect;
    QString text;
    QFont font;
    QColor color;
    int flags = Qt::AlignLeft | Qt::AlignVCenter;
};
struct TileGlyph
{
    QRectF rect;
    QString name;
    QColor ink;
};
struct TileRichText
{
    std::shared_ptr<MessageTextLayout> layout;
    QPointF origin;
};
struct TileAvatar
{
    QRectF circle;
    QString initials;
    std::optional<QString> photoUrl;
};
struct TilePicture
{
    QRectF rect;
    QString url;
    qreal radius = 0;
    bool thumbnail = false; // a video's: a failure leaves the backdrop, loading shows nothing
};
struct TileDivider
{
    QRectF rect;
    QDateTime date;
};
struct TileAudio
{
    QRectF button;
    QRectF bar;
    QRectF time;  // the time label's line (left), the size on the right
    QString url;
    QString size; // may be empty
};
using TileItem = std::variant<TileBox, TileText, TileGlyph, TileRichText, TileAvatar, TilePicture, TileDivider, TileAudio>;

struct MessageTile
{
    qreal height = 0;
    std::vector<TileItem> items;
    std::vector<MessageTileTarget> targets;
    // The text of the message (body, caption or comment), if it shows one.
    std::shared_ptr<MessageTextLayout> text;
    QPointF textOrigin;

    // The target under point (row coordinates), if any.
    std::optional<MessageTileTarget> targetAt(const QPointF &point) const;
};

// The sizes only a message row has. The rest comes from the scale: the list's sides are the
// painted lists' padding, the view's margins above the first row and below the last space::s,
// the avatar's gap to the column space::s, a header space::m and a run's next line
// space::xxs below the row above.
struct MessageTileGeometry
{
    // The sender's avatar: smaller than a list row's, so the text column stays wide.
    static constexpr qreal kAvatarColumn = 36;
    // The content stops at a reading width however wide the window.
    static constexpr qreal kContentMaxWidth = 620;
    // The boxes of the media a message carries, sized before any bytes arrive: one picture, a
    // grid's picture, a video's 16:9 frame, an audio card, a file card.
    static constexpr QSizeF kSinglePicture{240, 180};
    static constexpr QSizeF kGridPicture{120, 120};
    static constexpr qreal kVideoWidth = 240;
    static constexpr qreal kVideoMediaHeight = 135;
    static constexpr qreal kAudioMaxWidth = 320;
    static constexpr qreal kFileMaxWidth = 300;
};

// The row of a message at a width (the list's viewport width).
MessageTile layoutMessageTile(const MessageListRow &row, qreal width, const MessageTileSource &source);
// The loading row's height and its spinner's box.
qreal loadingRowHeight();
QRectF loadingSpinnerRect(qreal width);

// What a row shows that is not part of its layout.
class MessageTilePaintState
{
public:
    virtual ~MessageTilePaintState() = default;
    // The picture for a box (pixel size = rect size x ratio), or none while it loads or
    // when it failed (failed() tells). Asking may start loading it.
    virtual std::optional<QImage> picture(const QString &url, const QSize &pixelSize) = 0;
    virtual bool pictureFailed(const QString &url) const = 0;

    struct Audio
    {
        bool loading = false;
        bool failed = false;
        bool playing = false;
        qint64 positionMs = 0;
        qint64 durationMs = 0;
    };
    virtual Audio audio(const QString &url) const = 0;
    // Code cards showing "Copied", the hovered target and the focused one of the text.
    virtual MessageTextPaintState textState(const QString &messageId) const = 0;
    // The phase (0..1) of the spinners drawn while something loads.
    virtual double spinnerPhase() const = 0;
};

// Paints the row at origin.
void paintMessageTile(QPainter &painter, const QPointF &origin, const MessageTile &tile, const MessageListRow &row,
                      MessageTilePaintState &state);

// The sender's name as the tile shows it (the time beside it is timeOfDay of
// app/ui/format/formatting.h).
QString messageSenderName(const Message &message, const MessageTileSource &source);

} // namespace veltrana
