/*
 * Reads and writes countries and turns stored phone numbers into structured ones. The converters
 * share one lenient reader and differ in the fallback country they give it. Phone numbers go
 * through the media module, which may be absent; the parsed region is then matched against the
 * supported countries.
 */
#include "app/core/models/country.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/modules/media_module_loader.h"

#include <QLocale>

namespace veltrana {
namespace {

// The fallback serves twice: it fills missing keys and is the whole result when reading fails.
// With the placeholder, a map holding only code "PH" gives "PH", "Unknown", "unknown". A null map
// ignores the fallback and gives the default country.
VeltranaCountry readCountry(const records::JsonMap *json, const VeltranaCountry &fallback)
{
    if (!json)
        return defaultCountry();
    return records::guarded<VeltranaCountry>([&] { return records::fromJsonOver(*json, fallback); }, fallback);
}

// Combines two sources: Qt names the territory and the module supplies the calling code, so 63
// becomes "+63".
VeltranaCountry countryForRegion(media::MediaModule &numbers, const QString &code)
{
    const QLocale::Territory territory = QLocale::codeToTerritory(code);
    const int callingCode = numbers.callingCodeForRegion(code);
    return {code, QLocale::territoryToString(territory), QStringLiteral("+") + QString::number(callingCode)};
}

} // namespace

VeltranaCountry defaultCountry()
{
    return {QStringLiteral("PH"), QStringLiteral("Philippines"), QStringLiteral("+63")};
}

VeltranaCountry placeholderCountry()
{
    return {QStringLiteral("unknown"), QStringLiteral("Unknown"), QStringLiteral("unknown")};
}

const QHash<QString, VeltranaCountry> &supportedCountryTable()
{
    static const QHash<QString, VeltranaCountry> table{{QStringLiteral("PH"), defaultCountry()}};
    return table;
}

// Asks the module again on each call; without it the list is empty and no country can be matched.
QList<VeltranaCountry> supportedCountries()
{
    media::MediaModule *numbers = mediaModule();
    if (numbers == nullptr)
        return {}; // the phone-number library is not there (logged when it was looked for)
    QList<VeltranaCountry> countries;
    for (const QString &region : numbers->phoneNumberRegions()) {
        if (region.compare(QStringLiteral("ph"), Qt::CaseInsensitive) == 0)
            countries << countryForRegion(*numbers, region);
    }
    return countries;
}

VeltranaCountry VeltranaCountryConverter::fromJson(const records::JsonMap *json) const
{
    return readCountry(json, placeholderCountry());
}

backend::Value VeltranaCountryConverter::toJson(const VeltranaCountry &country) const
{
    return records::toJson(country);
}

VeltranaCountry PhilippinesVeltranaCountryConverter::fromJson(const records::JsonMap *json) const
{
    return readCountry(json, defaultCountry());
}

backend::Value PhilippinesVeltranaCountryConverter::toJson(const VeltranaCountry &country) const
{
    return records::toJson(country);
}

std::optional<VeltranaCountry> VeltranaCountryOptionalConverter::fromJson(const records::JsonMap *json) const
{
    // Checked here because the converter below would turn a null map into the default country.
    if (!json)
        return std::nullopt;
    return veltranaCountryConverter.fromJson(json);
}

backend::Value VeltranaCountryOptionalConverter::toJson(const std::optional<VeltranaCountry> &country) const
{
    return country ? records::toJson(*country) : backend::Value();
}

VeltranaPhoneNumber VeltranaPhoneNumber::fromNormalizedNumber(const QString &text)
{
    media::MediaModule *numbers = mediaModule();
    if (numbers == nullptr) {
        sharedLogger()->error("Phone number error: no phone-number library ({})", mediaModuleError().toStdString());
        // Keeps the text unchanged, so the caller still has the number, but without a country or
        // national part.
        return VeltranaPhoneNumber{.normalizedPhoneNumber = text};
    }
    const media::PhoneNumberParse parsed = numbers->parsePhoneNumber(text);
    if (!parsed.parsed) {
        sharedLogger()->error("Phone number error: {}", parsed.errorName.toStdString());
        return VeltranaPhoneNumber{.normalizedPhoneNumber = text};
    }

    // Stays empty when the number parsed but its region is not supported; the number is still
    // normalized.
    std::optional<VeltranaCountry> country;
    for (const VeltranaCountry &supported : supportedCountries()) {
        if (supported.code.compare(parsed.region, Qt::CaseInsensitive) == 0) {
            // The table's keys are upper case, hence toUpper(). Its entry is preferred to the one
            // built from the library, so the country equals defaultCountry() whatever name Qt
            // gives the territory.
            const auto entry = supportedCountryTable().constFind(supported.code.toUpper());
            country = entry != supportedCountryTable().constEnd() ? *entry : supported;
            break;
        }
    }

    // The complete number is the calling code followed by the national number.
    const QString complete = QString::number(parsed.callingCode) + parsed.nationalNumber;
    // For example, calling code 63 and national number "9171234567" give "639171234567", stored as
    // "+639171234567".
    QString normalized = text;
    if (!complete.isEmpty())
        normalized = complete.startsWith(QLatin1Char('+')) ? complete : QLatin1Char('+') + complete;
    return VeltranaPhoneNumber{
        .normalizedPhoneNumber = normalized,
        .country = country,
        .number = parsed.nationalNumber,
        .isVerified = false,
    };
}

} // namespace veltrana
