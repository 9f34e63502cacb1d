/*
 * Builds the name S::loadNow canonicalises, leaving no dangling "_" for an empty country.
 */
#include "app/l10n/locale.h"

namespace veltrana {

QString Locale::toString() const
{
    if (countryCode && !countryCode->isEmpty())
        return languageCode + QLatin1Char('_') + *countryCode;
    return languageCode;
}

} // namespace veltrana
