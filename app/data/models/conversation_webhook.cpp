/*
 * Converts webhook dates between backend values and QDateTime, and builds the sample curl command
 * for a new webhook. Reading a date tolerates text that does not parse but not a wrong type, while
 * writing goes through isoText. The command is built byte by byte from the address, with
 * keptInQuotes deciding which bytes stay.
 */
#include "app/data/models/conversation_webhook.h"

#include <QStringList>

namespace veltrana {

namespace {

backend::Value isoText(const std::optional<QDateTime> &value)
{
    return value ? backend::Value(value->toUTC().toString(Qt::ISODateWithMs).toStdString()) : backend::Value();
}

// The characters an address may hold as they are (RFC 3986: unreserved, reserved and the
// percent sign of an escape), less the "$" and "!" a shell expands between double quotes.
bool keptInQuotes(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr std::string_view kept = "-._~:/?#[]@&'()*+,;=%";
    return kept.find(c) != std::string_view::npos;
}

} // namespace

std::optional<QDateTime> LenientIsoDateConverter::fromJson(const backend::Value &value) const
{
    // Null must be tested before the type check, which would otherwise throw for it.
    if (value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw records::TypeError::cast(records::jsonTypeName(value), "String?");
    const QDateTime parsed = records::parseIsoDateTime(QString::fromStdString(value.asString()));
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

backend::Value LenientIsoDateConverter::toJson(const std::optional<QDateTime> &value) const
{
    return isoText(value);
}

QString CreatedConversationWebhook::curlExample() const
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QString quoted;
    // Works on UTF-8 bytes, so a character outside ASCII becomes several escapes: "é" gives
    // "%C3%A9", and a double quote gives "%22". A "%" is kept, so "%20" is not escaped twice.
    for (const char c : url.toUtf8()) {
        if (keptInQuotes(c)) {
            quoted += QLatin1Char(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            quoted += QLatin1Char('%');
            quoted += QLatin1Char(hex[byte >> 4]);
            quoted += QLatin1Char(hex[byte & 0x0f]);
        }
    }
    return QStringList{
        QStringLiteral("curl -X POST \"%1\" \\").arg(quoted),
        QStringLiteral("  -H \"Content-Type: application/json\" \\"),
        QStringLiteral("  -d '{\"text\": \"Deploy #42 succeeded on main\", \"author\": \"CI\"}'"),
    }.join(QLatin1Char('\n'));
}

} // namespace veltrana
