#include "app/core/models/country.h"

#include <QLocale>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <set>
#include <string>

namespace veltrana {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

VeltranaCountry readCountry(const records::JsonMap *json, const VeltranaCountry &fallback)
{
    if (!json)
        return defaultCountry();
    return records::guarded<VeltranaCountry>([&] { return records::fromJsonOver(*json, fallback); }, fallback);
}

QString parseErrorName(PhoneNumberUtil::ErrorType error)
{
    switch (error) {
    case PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR: return QStringLiteral("INVALID_COUNTRY_CODE");
    case PhoneNumberUtil::NOT_A_NUMBER: return QStringLiteral("NOT_A_NUMBER");
    case PhoneNumberUtil::TOO_SHORT_AFTER_IDD: return QStringLiteral("TOO_SHORT_AFTER_IDD");
    case PhoneNumberUtil::TOO_SHORT_NSN: return QStringLiteral("TOO_SHORT_NSN");
    case PhoneNumberUtil::TOO_LONG_NSN: return QStringLiteral("TOO_LONG");
    default: return QStringLiteral("PARSE_ERROR");
    }
}

VeltranaCountry countryForRegion(const std::string &region)
{
    const QString code = QString::fromStdString(region);
    const QLocale::Territory territory = QLocale::codeToTerritory(code);
    const int callingCode = PhoneNumberUtil::GetInstance()->GetCountryCodeForRegion(region);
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

QList<VeltranaCountry> supportedCountries()
{
    std::set<std::string> regions;
    PhoneNumberUtil::GetInstance()->GetSupportedRegions(&regions);
    QList<VeltranaCountry> countries;
    for (const std::string &region : regions) {
        if (QString::fromStdString(region).compare(QStringLiteral("ph"), Qt::CaseInsensitive) == 0)
            countries << countryForRegion(region);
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
    const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    const auto error = util.Parse(text.toStdString(), "ZZ", &parsed);
    if (error != PhoneNumberUtil::NO_PARSING_ERROR) {
        records::recordLogger().error("Phone number error: {}", parseErrorName(error).toStdString());
        return VeltranaPhoneNumber{.normalizedPhoneNumber = text};
    }

    std::optional<VeltranaCountry> country;
    std::string region;
    util.GetRegionCodeForNumber(parsed, &region);
    for (const VeltranaCountry &supported : supportedCountries()) {
        if (supported.code.compare(QString::fromStdString(region), Qt::CaseInsensitive) == 0) {
            const auto entry = supportedCountryTable().constFind(supported.code.toUpper());
            country = entry != supportedCountryTable().constEnd() ? *entry : supported;
            break;
        }
    }

    std::string national;
    util.GetNationalSignificantNumber(parsed, &national);
    // The complete number is the calling code followed by the national number.
    const QString complete = QString::number(parsed.country_code()) + QString::fromStdString(national);
    QString normalized = text;
    if (!complete.isEmpty())
        normalized = complete.startsWith(QLatin1Char('+')) ? complete : QLatin1Char('+') + complete;
    return VeltranaPhoneNumber{
        .normalizedPhoneNumber = normalized,
        .country = country,
        .number = QString::fromStdString(national),
        .isVerified = false,
    };
}

} // namespace veltrana
