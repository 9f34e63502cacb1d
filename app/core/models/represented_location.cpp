#include "app/core/models/represented_location.h"

namespace veltrana {
namespace {

const QString kUnknownId = QStringLiteral("unknown");
const QString kUnknownName = QStringLiteral("Unknown");

// The member choice itself raises on a missing or unrecognised tag. Keeping the guard here gives
// both converters the same fallback.
RepresentedLocation guardedChoice(const records::JsonMap &json)
{
    return records::guarded<RepresentedLocation>([&] { return RepresentedLocationConverter::_convertFromJson(json); },
                                                 unknownRepresentedLocation());
}

} // namespace

PhilippineRegion placeholderRegion()
{
    // Filled by position, so the values must follow the order of the struct's fields; the compiler
    // would accept two swapped texts.
    return {kUnknownId, kUnknownName, kUnknownName, kUnknownId, kUnknownId};
}

PhilippineProvince placeholderProvince()
{
    return {kUnknownId, kUnknownName, kUnknownId, kUnknownId, kUnknownId};
}

PhilippineCity placeholderCity()
{
    // The three false values are isCapital, isCity and isMunicipality; the ids after them end with
    // regionId.
    return {kUnknownId, kUnknownName, kUnknownName, false, false, false,
            kUnknownId, kUnknownId,   kUnknownId,   kUnknownId, kUnknownId};
}

PhilippineCity PhilippineCityConverter::fromJson(const records::JsonMap *json) const
{
    if (!json)
        return placeholderCity();
    // The first placeholder is the base that keeps its values where the map has none; the second
    // replaces the whole city if the read fails.
    return records::guarded<PhilippineCity>([&] { return records::fromJsonOver(*json, placeholderCity()); },
                                            placeholderCity());
}

QString PhilippineRepresentedLocation::shortDisplay() const
{
    // Presence decides, not the name. A province read from an empty map is a placeholder, so the
    // text becomes "Naga, Unknown" even when a region is set.
    const QString area = province ? province->name : region ? region->name : country.countryName;
    return city.name + QStringLiteral(", ") + area;
}

RepresentedLocation unknownRepresentedLocation()
{
    return UnknownRepresentedLocation{};
}

RepresentedLocation RepresentedLocationConverter::_convertFromJson(const records::JsonMap &json)
{
    // Both a missing tag and a name that is no tag raise an error here, so callers outside
    // guardedChoice must expect one.
    switch (RepresentedLocationTypeExtension::fromName(records::readRequired<QString>(json, "type"))) {
    case RepresentedLocationType::custom: return records::fromJson<CustomRepresentedLocation>(json);
    case RepresentedLocationType::philippines: return records::fromJson<PhilippineRepresentedLocation>(json);
    case RepresentedLocationType::preferNotToSay: return records::fromJson<PreferNotToSayRepresentedLocation>(json);
    // Leaves the switch for the shared return; the rest of the map is not read.
    case RepresentedLocationType::unknown: break;
    }
    return unknownRepresentedLocation();
}

RepresentedLocation RepresentedLocationConverter::fromJson(const records::JsonMap *json) const
{
    if (!json)
        return unknownRepresentedLocation();
    // Checked ahead of the guard so that a missing or null tag counts as a normal case and not as
    // a failed read.
    const backend::Value *tag = json->find("type");
    if (!tag || tag->isNull())
        return unknownRepresentedLocation();
    return guardedChoice(*json);
}

std::optional<RepresentedLocation> RepresentedLocationOptionalConverter::fromJson(const records::JsonMap *json) const
{
    if (!json)
        return std::nullopt;
    // The tag is not checked first, so a map without "type" fails inside the guard and still gives
    // a present value, the unknown location, not null.
    return guardedChoice(*json);
}

backend::Value RepresentedLocationOptionalConverter::toJson(const std::optional<RepresentedLocation> &location) const
{
    return location ? location->toJson() : backend::Value();
}

} // namespace veltrana
