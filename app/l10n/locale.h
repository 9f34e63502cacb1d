#pragma once

// A locale as the application names it: a language code and, optionally, a country code.

#include <QString>

#include <optional>

namespace veltrana {

struct Locale
{
    QString languageCode;
    // Absent, or present (possibly empty).
    std::optional<QString> countryCode{};

    // "en_US"; the language alone when the country is absent or empty.
    QString toString() const;

    bool operator==(const Locale &) const = default;
};

} // namespace veltrana
