/*
 * Builds the display labels of the name cards and converts cards from and to JSON. Person and
 * character labels skip empty parts such as a blank prefix or surname, while organization and chat
 * bot labels keep whatever is set. Reading picks the card kind by its type tag, under a guard that
 * puts the fallback card in place of a failed read.
 */
#include "app/core/models/name_card.h"

namespace veltrana {
namespace {

bool isSetAndNotEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

bool isAsciiLetterOrDigit(QChar c)
{
    // Plain ASCII ranges, so an accented letter such as "É" does not count.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

QString joinSetParts(const std::optional<QString> &prefix, const QString &name, const std::optional<QString> &suffix)
{
    QStringList parts;
    // Tests only for presence: a prefix that is set but empty still adds its blank, so "" and
    // "Acme" give " Acme".
    if (prefix)
        parts << *prefix;
    parts << name;
    if (suffix)
        parts << *suffix;
    return parts.join(QLatin1Char(' '));
}

} // namespace

QString PersonNameCard::displayName() const
{
    QString text;
    if (isSetAndNotEmpty(prefix))
        text += *prefix + QLatin1Char(' ');
    text += firstName + QLatin1Char(' ');
    if (isSetAndNotEmpty(middleName))
        text += *middleName + QLatin1Char(' ');
    text += surName;
    if (isSetAndNotEmpty(suffix)) {
        // The check above ensures that at(0) exists. "Ana", "Cruz" and "Jr." give "Ana Cruz Jr.",
        // while ", MD" gives "Ana Cruz, MD".
        if (isAsciiLetterOrDigit(suffix->at(0)))
            text += QLatin1Char(' ') + *suffix + QLatin1Char(' ');
        else
            text += *suffix;
    }
    return text.trimmed();
}

QString OrganizationNameCard::displayName() const
{
    return joinSetParts(prefix, name, suffix);
}

QString ChatBotNameCard::displayName() const
{
    return joinSetParts(prefix, name, suffix);
}

QString CharacterNameCard::displayName() const
{
    QStringList parts;
    if (!firstName.isEmpty())
        parts << firstName;
    if (isSetAndNotEmpty(surName))
        parts << *surName;
    return parts.join(QLatin1Char(' '));
}

NameCard fallbackNameCard()
{
    return PersonNameCard{.firstName = QStringLiteral("?"), .surName = QStringLiteral("?")};
}

std::optional<NameCard> NameCardOptionalConverter::fromJson(const records::JsonMap *json) const
{
    if (!json)
        return std::nullopt;
    return records::guarded<std::optional<NameCard>>(
        [&]() -> NameCard {
            const auto tag = records::readRequired<QString>(*json, "type");
            // A tag that names no kind takes the person path.
            switch (records::enumFromName<NameCardType>(tag).value_or(NameCardType::person)) {
            case NameCardType::organization: return records::fromJson<OrganizationNameCard>(*json);
            case NameCardType::chatBot: return records::fromJson<ChatBotNameCard>(*json);
            case NameCardType::character: return records::fromJson<CharacterNameCard>(*json);
            case NameCardType::person: break;
            }
            return records::fromJson<PersonNameCard>(*json);
        },
        fallbackNameCard());
}

backend::Value NameCardOptionalConverter::toJson(const std::optional<NameCard> &card) const
{
    return card ? card->toJson() : backend::Value();
}

} // namespace veltrana
