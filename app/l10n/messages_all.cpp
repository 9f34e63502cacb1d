/*
 * Reads the compiled-in message tables from the Qt resources and registers them. A requested name
 * is first matched against messageTableLocales by intl::verifiedLocale; messageTableFor then
 * builds the table of the match on first use and keeps it in a static. initializeMessagesNow gives
 * findMessageTable to the registry as its finder.
 */
#include "app/l10n/messages_all.h"

#include "app/l10n/intl.h"

#include <QFile>

#include <memory>

namespace veltrana {

namespace {

std::unique_ptr<MessageLookup> readTable(const QString &localeName)
{
    QFile file(QStringLiteral(":/l10n/intl_%1.json").arg(localeName));
    if (!file.open(QIODevice::ReadOnly))
        throw MessageError("the message table of " + localeName.toStdString() + " is missing from the program");
    auto table = MessageLookup::fromJson(file.readAll());
    // The locale inside the table decides its plural rules, so a table stored under another name
    // must not pass.
    if (table->localeName() != localeName)
        throw MessageError("the message table of " + localeName.toStdString() + " names another locale");
    return table;
}

} // namespace

// A name added here also needs its branch in messageTableFor, or findMessageTable answers null for
// it.
QStringList messageTableLocales() { return {QStringLiteral("en"), QStringLiteral("fil")}; }

const MessageLookup *messageTableFor(const QString &localeName)
{
    // Both tables are part of the program: a missing or unreadable one is a build fault,
    // reported by the exception from the first lookup.
    if (localeName == QLatin1String("en")) {
        // If readTable throws, the static stays uninitialised and the next call reads again.
        static const std::unique_ptr<MessageLookup> english = readTable(localeName);
        return english.get();
    }
    if (localeName == QLatin1String("fil")) {
        static const std::unique_ptr<MessageLookup> filipino = readTable(localeName);
        return filipino.get();
    }
    return nullptr;
}

const MessageLookup *findMessageTable(const QString &localeName)
{
    const QStringList known = messageTableLocales();
    const auto verified = intl::verifiedLocale(localeName, [&](const QString &name) { return known.contains(name); });
    return verified ? messageTableFor(*verified) : nullptr;
}

bool initializeMessagesNow(const QString &localeName)
{
    const QStringList known = messageTableLocales();
    const auto matched = intl::verifiedLocale(localeName, [&](const QString &name) { return known.contains(name); });
    if (!matched)
        return false;
    // Registers under the matched name, not the requested one: "en_US" has no table of its own and
    // becomes "en".
    intl::installMessageRegistry().addLocale(*matched, &findMessageTable);
    return true;
}

QCoro::Task<bool> initializeMessages(QString localeName)
{
    co_return initializeMessagesNow(localeName);
}

} // namespace veltrana
