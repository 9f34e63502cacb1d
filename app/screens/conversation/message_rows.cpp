#include "app/screens/conversation/message_rows.h"

#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimeZone>

#include <algorithm>
#include <optional>

namespace veltrana {

namespace {

constexpr qint64 kHeaderRunMinutes = 5;

// The divider's pill: its label inside space::m and space::xs of padding, its corners corner::m
// (a stadium at the label's height). The hairlines stop this far from its sides: the day
// divider's own gap, which no other part shares (between two steps of the scale).
constexpr qreal kPillMargin = 10;

QFont dividerFont()
{
    return themeTextTheme().labelSmall().withWeight(700).font();
}

// The header rule given whether the message starts a new day.
bool messageRowShowsHeader(const Message &message, const Message *older, bool newDay)
{
    if (!older || newDay || older->content.is<SystemMessageContent>() || older->senderId != message.senderId)
        return true;
    const qint64 minutes = older->createdAt.msecsTo(message.createdAt) / 60'000;
    return minutes > kHeaderRunMinutes;
}

} // namespace

bool startsNewDay(const Message &message, const Message *older)
{
    return !older || older->createdAt.toLocalTime().date() != message.createdAt.toLocalTime().date();
}

bool showsHeader(const Message &message, const Message *older)
{
    return messageRowShowsHeader(message, older, older && startsNewDay(message, older));
}

std::vector<MessageListRow> buildMessageRows(const std::vector<SharedMessage> &newestFirst, bool hasMore,
                                             const QSet<QString> &pendingIds)
{
    MessageRowBuilder builder;
    return builder.build(newestFirst, hasMore, pendingIds, {});
}

std::vector<MessageListRow> MessageRowBuilder::build(const std::vector<SharedMessage> &newestFirst, bool hasMore,
                                                     const QSet<QString> &pendingIds,
                                                     const std::vector<MessageListRow> &previous)
{
    // The local day of a message: the system zone is looked up once for the whole list
    // (QDateTime::toLocalTime asks the C library, which checks the zone file each time).
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const auto dayOf = [&zone](const Message &message) { return message.createdAt.toTimeZone(zone).date(); };
    const bool sameZone = zone.id() == _zone;
    _zone = zone.id();

    // The last build's messages, newest first, and where its newest one stands now: newer
    // messages may have come in above it, older ones below its oldest.
    std::vector<const MessageListRow *> before;
    if (sameZone) {
        before.reserve(previous.size());
        for (auto row = previous.rbegin(); row != previous.rend(); ++row)
            if (row->kind == MessageListRow::Kind::message && row->message)
                before.push_back(&*row);
    }
    std::size_t shift = 0;
    if (!before.empty()) {
        const auto newest = std::find_if(newestFirst.begin(), newestFirst.end(), [&](const SharedMessage &message) {
            return message.get() == before.front()->message.get();
        });
        if (newest != newestFirst.end())
            shift = static_cast<std::size_t>(newest - newestFirst.begin());
    }
    const auto olderBefore = [&before](std::size_t i) {
        return i + 1 < before.size() ? before[i + 1]->message.get() : nullptr;
    };

    std::vector<MessageListRow> rows;
    rows.reserve(newestFirst.size() + 1);
    if (hasMore)
        rows.push_back(MessageListRow{.kind = MessageListRow::Kind::loading});
    std::optional<QDate> olderDay; // the day of the row just made, when it was worked out
    for (std::size_t i = newestFirst.size(); i-- > 0;) {
        const Message &message = *newestFirst[i];
        const Message *older = i + 1 < newestFirst.size() ? newestFirst[i + 1].get() : nullptr;
        const bool pending = !pendingIds.isEmpty() && pendingIds.contains(message.id);
        if (i >= shift && i - shift < before.size()) {
            const MessageListRow &kept = *before[i - shift];
            if (kept.message.get() == &message && olderBefore(i - shift) == older) {
                rows.push_back(kept);
                rows.back().pending = pending;
                olderDay.reset();
                continue;
            }
        }
        const QDate day = dayOf(message);
        const bool newDay = !older || (olderDay ? *olderDay : dayOf(*older)) != day;
        MessageListRow row;
        row.message = newestFirst[i];
        row.showHeader = messageRowShowsHeader(message, older, newDay);
        if (newDay)
            row.dividerDate = message.createdAt;
        row.pending = pending;
        rows.push_back(std::move(row));
        olderDay = day;
    }
    return rows;
}

QString DateDivider::labelFor(const QDateTime &date)
{
    return dayDividerLabel(date, appNow());
}

qreal DateDivider::height()
{
    return kTopPadding + space::xs + QFontMetricsF(dividerFont()).height() + space::xs + space::xs;
}

void DateDivider::paint(QPainter &painter, const QRectF &rect, const QDateTime &date)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    const QFont font = dividerFont();
    const QFontMetricsF metrics(font);
    const QString label = labelFor(date);
    const qreal pillHeight = space::xs + metrics.height() + space::xs;
    const qreal pillWidth = std::min(space::m + metrics.horizontalAdvance(label) + space::m,
                                     std::max<qreal>(0, rect.width() - 2 * kPillMargin));
    const qreal top = rect.top() + kTopPadding;
    const QRectF pill(rect.center().x() - pillWidth / 2, top, pillWidth, pillHeight);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The hairlines, from the edges to the pill's margin.
    const qreal lineY = pill.center().y();
    QPen hairline(scheme.outlineVariant, 1);
    hairline.setCosmetic(true);
    painter.setPen(hairline);
    painter.drawLine(QPointF(rect.left(), lineY), QPointF(pill.left() - kPillMargin, lineY));
    painter.drawLine(QPointF(pill.right() + kPillMargin, lineY), QPointF(rect.right(), lineY));
    // The pill: the surface at 90 %, an outline-variant border.
    QColor fill = scheme.surface;
    fill.setAlphaF(0.9f);
    painter.setBrush(fill);
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
    painter.setFont(font);
    painter.setPen(scheme.onSurfaceVariant);
    painter.drawText(pill.adjusted(space::m, 0, -space::m, 0), Qt::AlignCenter,
                     metrics.elidedText(label, Qt::ElideRight, pill.width() - 2 * space::m));
    painter.restore();
}

} // namespace veltrana
