/*
 * Works out a profile's age in whole years by comparing calendar fields.
 */
#include "app/core/models/profile_card.h"

namespace veltrana {

std::optional<int> ProfileCard::age(const QDate &today) const
{
    if (!birthdate)
        return std::nullopt;
    int years = today.year() - int(birthdate->year);
    // Born 15 June 1990: on 14 June 2020 the difference of 30 drops to 29, on 15 June it stays 30.
    if (today.month() < birthdate->month || (today.month() == birthdate->month && today.day() < birthdate->date))
        --years;
    return years;
}

} // namespace veltrana
