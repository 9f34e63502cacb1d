#pragma once

// Countries and phone numbers. Countries are read leniently through their converters,
// never strictly: each text is taken from its key or an alternative key, any kind of value
// is turned into text, and what is missing comes from the converter's fallback country.

#include "app/core/records/record.h"

#include <QHash>
#include <QList>

#include <optional>

namespace veltrana {

struct VeltranaCountry
{
    QString code{};
    QString countryName{};
    QString dialCode{}; // "+" and the calling code

    bool operator==(const VeltranaCountry &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaCountry>("VeltranaCountry",
            records::field("code", &VeltranaCountry::code).alsoFrom("countryCode").textOfAnyValue(),
            records::field("countryName", &VeltranaCountry::countryName).alsoFrom("name").textOfAnyValue(),
            records::field("dialCode", &VeltranaCountry::dialCode).textOfAnyValue());
        return s;
    }
};

// PH, "Philippines", "+63".
VeltranaCountry defaultCountry();
// "unknown", "Unknown", "unknown".
VeltranaCountry placeholderCountry();
// The countries phone numbers may carry, by ISO code: "PH" alone, the default country.
const QHash<QString, VeltranaCountry> &supportedCountryTable();
// The countries of the phone-number library's table whose ISO code is "ph" in any case.
QList<VeltranaCountry> supportedCountries();

// Reads a country; a null map gives the default country, missing keys the placeholder's
// values, and a failure logs one error line and gives the placeholder country.
struct VeltranaCountryConverter
{
    VeltranaCountry fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const VeltranaCountry &country) const;
};

// As VeltranaCountryConverter with the default country in place of the placeholder.
struct PhilippinesVeltranaCountryConverter
{
    VeltranaCountry fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const VeltranaCountry &country) const;
};

// Null stays null; anything else goes through VeltranaCountryConverter.
struct VeltranaCountryOptionalConverter
{
    std::optional<VeltranaCountry> fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const std::optional<VeltranaCountry> &country) const;
};

inline constexpr VeltranaCountryConverter veltranaCountryConverter{};
inline constexpr PhilippinesVeltranaCountryConverter philippinesVeltranaCountryConverter{};
inline constexpr VeltranaCountryOptionalConverter veltranaCountryOptionalConverter{};

struct VeltranaPhoneNumber
{
    QString normalizedPhoneNumber{}; // international form, "+" first, whenever it parsed
    std::optional<VeltranaCountry> country{};
    std::optional<QString> number{}; // the national part
    bool isVerified = false;

    // Builds a phone number from a number as the authentication service stores it. Never
    // raises: text the parser rejects is kept as it is, with no country and no national
    // number, and logged as "Phone number error: ...". Only supported countries are set.
    static VeltranaPhoneNumber fromNormalizedNumber(const QString &text);

    bool operator==(const VeltranaPhoneNumber &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaPhoneNumber>("VeltranaPhoneNumber",
            records::field("normalizedPhoneNumber", &VeltranaPhoneNumber::normalizedPhoneNumber),
            records::field("country", &VeltranaPhoneNumber::country).via(veltranaCountryOptionalConverter),
            records::field("number", &VeltranaPhoneNumber::number),
            records::field("isVerified", &VeltranaPhoneNumber::isVerified).orDefault(false));
        return s;
    }
};

} // namespace veltrana
