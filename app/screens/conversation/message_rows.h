#pragma once

// The rows of a conversation's message list, oldest at the top: what each message row
// shows besides its message (whether it opens with the sender line, whether a day divider
// stands above it, whether its write is still unconfirmed), and the loading row at the top
// while older messages may follow. Facts that depend on the neighbour above are worked out
// here, once per change of the list, so that the painter only reads them.
//
// DateDivider names the day above the first message of a day (dayDividerLabel of
// app/ui/format/formatting.h): "Today", "Yesterday", the weekday and date within the last
// week (or a date ahead, from a skewed clock), else the date, with the year when it is not
// this year.
//
// Pure functions, apart from the time DateDivider::labelFor() reads from the App's clock.
// Main thread only (painting).

#include "app/data/models/message.h"

#include <QDateTime>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace veltrana {

struct MessageListRow
{
    enum class Kind { loading, message };
    static constexpr const char *kLoadingId = "\x01loading";

    Kind kind = Kind::message;
    // The store's own copy of the message, shared (none on the loading row).
    SharedMessage message{};
    // The sender line and the avatar are drawn.
    bool showHeader = false;
    // The first message of a day: its time, for the day divider above it.
    std::optional<QDateTime> dividerDate{};
    // Shown from the local copy; the backend has not confirmed it yet.
    bool pending = false;

    QString id() const { return kind == Kind::loading || !message ? QString::fromLatin1(kLoadingId) : message->id; }
    // The same message (the same object, or a copy equal to it: a stretch of the history
    // listened to again brings new copies of unchanged messages) and the same facts.
    bool operator==(const MessageListRow &other) const
    {
        const bool sameMessage =
            message == other.message || (message && other.message && *message == *other.message);
        return kind == other.kind && sameMessage && showHeader == other.showHeader
               && dividerDate == other.dividerDate && pending == other.pending;
    }
};

// The local calendar days of the two times differ (or there is no older message).
bool startsNewDay(const Message &message, const Message *older);
// The sender line opens the message: no older message, an older system line, another
// sender, a new day, or more than 5 whole minutes since the older message.
bool showsHeader(const Message &message, const Message *older);

// The rows for messages given newest first: oldest first, the loading row on top while
// hasMore. The rows share the messages.
std::vector<MessageListRow> buildMessageRows(const std::vector<SharedMessage> &newestFirst, bool hasMore,
                                             const QSet<QString> &pendingIds);

// buildMessageRows for one list as it changes, given the rows it built last (that the list
// shows now): a row whose message and older neighbour are the same objects as then (a
// message that did not change is the same object) is taken from them rather than worked out
// again, in the same time zone. A page of older messages or a new message costs its own
// rows, not the whole list's.
class MessageRowBuilder
{
public:
    std::vector<MessageListRow> build(const std::vector<SharedMessage> &newestFirst, bool hasMore,
                                      const QSet<QString> &pendingIds, const std::vector<MessageListRow> &previous);

private:
    QByteArray _zone; // of the last build
};

class DateDivider
{
public:
    // Above the divider: more than between two messages, so a new day stands apart; space::xs
    // below it.
    static constexpr qreal kTopPadding = 20;

    // The label of the day of date (see above), as of the App's clock's today.
    static QString labelFor(const QDateTime &date);
    // The height the divider takes.
    static qreal height();
    // Paints the divider across rect's width from its top: two hairlines and the label pill.
    static void paint(QPainter &painter, const QRectF &rect, const QDateTime &date);
};

} // namespace veltrana
