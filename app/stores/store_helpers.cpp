/*
 * Two text helpers for stores: one shortens a text to a length cap, the other searches messages.
 * The search path goes from messageMatches() through messageSearchText(), which reduces each
 * content kind to one string.
 */
#include "app/stores/store_helpers.h"

#include "app/data/models/message.h"

#include <QStringList>

#include <QTextBoundaryFinder>

namespace veltrana {

QString cutAtGraphemeBoundary(const QString &text, qsizetype maxUnits)
{
    if (maxUnits <= 0)
        return {};
    if (text.size() <= maxUnits)
        return text;
    // The cap may fall inside a cluster. With "a" plus a four-unit flag and maxUnits 3, position 3
    // is no boundary, the previous one is 1, and "a" remains.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(maxUnits);
    if (finder.isAtBoundary())
        return text.left(maxUnits);
    const qsizetype previous = finder.toPreviousBoundary();
    return text.left(previous < 0 ? 0 : previous);
}

QString messageSearchText(const MessageContent &content)
{
    if (const auto *text = content.as<TextMessageContent>())
        return text->text;
    if (const auto *files = content.as<FilesMessageContent>()) {
        // The caption slot stays even when empty, so the names then follow a leading blank.
        QStringList parts{files->caption.value_or(QString())};
        for (const auto &file : files->files)
            parts << file.name;
        return parts.join(QLatin1Char(' '));
    }
    if (const auto *system = content.as<SystemMessageContent>())
        return system->text;
    if (const auto *task = content.as<TaskRefMessageContent>())
        return task->title + QLatin1Char(' ') + task->projectName.value_or(QString());
    return QString();
}

bool messageMatches(const Message &message, const QString &needle)
{
    if (message.deletedAt)
        return false;
    // An empty needle matches any message that is not deleted.
    return messageSearchText(message.content).toLower().contains(needle)
        || message.senderName.value_or(QString()).toLower().contains(needle);
}

} // namespace veltrana
