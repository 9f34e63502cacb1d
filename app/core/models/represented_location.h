/*
 * Models a location as four separate records joined in one tagged union, together with the
 * converters that read and write them. The "type" tag selects the record. The Philippine record
 * then reads its city, province and region through place converters of their own, so one damaged
 * place becomes a placeholder and the rest of the location is kept. Two converters share the
 * choice by tag and differ in how they treat null and a missing tag. For display, shortDisplay()
 * on the union forwards to the record it holds.
 */
#pragma once

// Where a person or a job is: a place in the Philippines (city, province, region as the
// stored document holds them), a free-text place, a refusal to say, or nothing known.
// The places are read leniently: each text from its key or an alternative key, any value
// turned into text, and what is missing taken from the place's placeholder record.

#include "app/core/models/country.h"
#include "app/core/records/tagged_union.h"

namespace veltrana {

// The names are the stored tags, so renaming one makes existing documents with the old name fail
// the tag lookup. A new tag needs a member record and a case in
// RepresentedLocationConverter::_convertFromJson.
VELTRANA_ENUM(RepresentedLocationType, custom, philippines, preferNotToSay, unknown)

struct RepresentedLocationTypeExtension
{
    // The tag named text exactly; a StateError for a text that names no tag.
    static RepresentedLocationType fromName(const QString &text)
    {
        // An unrecognised tag is not mapped to `unknown` at this point. The error travels up to
        // the guard around the member choice, which turns it into the unknown location.
        return records::enumFromNameOrStateError<RepresentedLocationType>(text.toStdString());
    }
};

// The placeholder functions fill this struct and the two place structs below by position. A field
// that is added or moved must be matched there, since swapped texts would still compile.
struct PhilippineRegion
{
    QString id{};
    QString name{};
    QString alternativeName{};
    QString islandGroupSlug{};
    QString psgc10DigitCode{};

    bool operator==(const PhilippineRegion &) const = default;
    static const auto &schema()
    {
        // For example, {"code": "05", "name": "Bicol Region"} gives the id "05" and the name
        // "Bicol Region"; as "alternativeName" is absent, the text under "name" is used for it as
        // well. psgc10DigitCode has no second key, so without its own key it keeps the
        // placeholder's value.
        static const auto s = records::describe<PhilippineRegion>("PhilippineRegion",
            records::field("id", &PhilippineRegion::id).alsoFrom("code").textOfAnyValue(),
            records::field("name", &PhilippineRegion::name).alsoFrom("regionName").textOfAnyValue(),
            records::field("alternativeName", &PhilippineRegion::alternativeName).alsoFrom("name").textOfAnyValue(),
            records::field("islandGroupSlug", &PhilippineRegion::islandGroupSlug)
                .alsoFrom("islandGroupCode").textOfAnyValue(),
            records::field("psgc10DigitCode", &PhilippineRegion::psgc10DigitCode).textOfAnyValue());
        return s;
    }
};

struct PhilippineProvince
{
    QString id{};
    QString name{};
    // Refers to the region by id only. The region record is held separately in
    // PhilippineRepresentedLocation, and nothing here compares the two.
    QString regionId{};
    QString islandGroupSlug{};
    QString psgc10DigitCode{};

    bool operator==(const PhilippineProvince &) const = default;
    static const auto &schema()
    {
        // Ids are accepted under both key styles: "regionId" or "regionCode" ends up in regionId.
        // The name has a single key, unlike a region's, which may also come from "regionName".
        static const auto s = records::describe<PhilippineProvince>("PhilippineProvince",
            records::field("id", &PhilippineProvince::id).alsoFrom("code").textOfAnyValue(),
            records::field("name", &PhilippineProvince::name).textOfAnyValue(),
            records::field("regionId", &PhilippineProvince::regionId).alsoFrom("regionCode").textOfAnyValue(),
            records::field("islandGroupSlug", &PhilippineProvince::islandGroupSlug)
                .alsoFrom("islandGroupCode").textOfAnyValue(),
            records::field("psgc10DigitCode", &PhilippineProvince::psgc10DigitCode).textOfAnyValue());
        return s;
    }
};

struct PhilippineCity
{
    QString id{};
    QString name{};
    QString oldName{};
    // The three flags are stored independently. None is derived from another, and all may be
    // false, as they are in the placeholder.
    bool isCapital = false;
    bool isCity = false;
    bool isMunicipality = false;
    QString islandGroupSlug{};
    QString psgc10DigitCode{};
    QString provinceId{};
    QString districtId{};
    QString regionId{};

    bool operator==(const PhilippineCity &) const = default;
    static const auto &schema()
    {
        // The flags are declared without textOfAnyValue, so the conversion of any value to text
        // does not apply to them. Read over the placeholder, {"code": "X1", "name": "Naga"} gives
        // the id "X1", the provinceId "unknown" and three false flags.
        static const auto s = records::describe<PhilippineCity>("PhilippineCity",
            records::field("id", &PhilippineCity::id).alsoFrom("code").textOfAnyValue(),
            records::field("name", &PhilippineCity::name).textOfAnyValue(),
            records::field("oldName", &PhilippineCity::oldName).textOfAnyValue(),
            records::field("isCapital", &PhilippineCity::isCapital),
            records::field("isCity", &PhilippineCity::isCity),
            records::field("isMunicipality", &PhilippineCity::isMunicipality),
            records::field("islandGroupSlug", &PhilippineCity::islandGroupSlug)
                .alsoFrom("islandGroupCode").textOfAnyValue(),
            records::field("psgc10DigitCode", &PhilippineCity::psgc10DigitCode).textOfAnyValue(),
            records::field("provinceId", &PhilippineCity::provinceId).alsoFrom("provinceCode").textOfAnyValue(),
            records::field("districtId", &PhilippineCity::districtId).alsoFrom("districtCode").textOfAnyValue(),
            records::field("regionId", &PhilippineCity::regionId).alsoFrom("regionCode").textOfAnyValue());
        return s;
    }
};

// The records a place that cannot be read becomes ("unknown" ids, "Unknown" names).
PhilippineRegion placeholderRegion();
PhilippineProvince placeholderProvince();
PhilippineCity placeholderCity();

// Region and province: null gives null; a map is read leniently under the guard, whose
// fallback is the placeholder.
template<typename Place, Place (*placeholder)()>
struct PlaceOptionalConverter
{
    std::optional<Place> fromJson(const records::JsonMap *json) const
    {
        if (!json)
            return std::nullopt;
        // placeholder() is called for two purposes: as the base that fills gaps in the map and as
        // the result when the read fails. An empty map therefore gives a present place named
        // "Unknown", not null.
        return records::guarded<Place>([&] { return records::fromJsonOver(*json, placeholder()); }, placeholder());
    }
    backend::Value toJson(const std::optional<Place> &place) const
    {
        return place ? records::toJson(*place) : backend::Value();
    }
};

using PhilippineRegionOptionalConverter = PlaceOptionalConverter<PhilippineRegion, &placeholderRegion>;
using PhilippineProvinceOptionalConverter = PlaceOptionalConverter<PhilippineProvince, &placeholderProvince>;

// A city is never null: null gives the placeholder city.
struct PhilippineCityConverter
{
    // Unlike the region and province converters, this returns a plain value, because
    // PhilippineRepresentedLocation holds its city without an optional.
    PhilippineCity fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const PhilippineCity &city) const { return records::toJson(city); }
};

// These objects must be declared before the location records below, whose schemas name them in
// via().
inline constexpr PhilippineRegionOptionalConverter philippineRegionOptionalConverter{};
inline constexpr PhilippineProvinceOptionalConverter philippineProvinceOptionalConverter{};
inline constexpr PhilippineCityConverter philippineCityConverter{};

struct CustomRepresentedLocation
{
    QString fullName{};
    // Null when no country is given, whereas the Philippine record has a country in every case.
    std::optional<VeltranaCountry> country{};
    RepresentedLocationType type = RepresentedLocationType::custom;

    // The country is left out even when it is set; the text is the full name as stored, which may
    // be empty.
    QString shortDisplay() const { return fullName; }

    bool operator==(const CustomRepresentedLocation &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<CustomRepresentedLocation>("CustomRepresentedLocation",
            records::field("fullName", &CustomRepresentedLocation::fullName),
            records::field("country", &CustomRepresentedLocation::country).via(veltranaCountryOptionalConverter),
            records::field("type", &CustomRepresentedLocation::type).orDefault(RepresentedLocationType::custom));
        return s;
    }
};

struct PhilippineRepresentedLocation
{
    // A default-built location has a city with empty texts. The "Unknown" placeholder comes only
    // from the converter, when a document is read.
    PhilippineCity city{};
    // The tag repeats which union member this is. Each record starts with its own tag, so a
    // default-built one agrees with its type, and the tag takes part in equality like any other
    // field.
    RepresentedLocationType type = RepresentedLocationType::philippines;
    // Null means that no province was given. A province whose map could not be read is present
    // instead, with the placeholder's name "Unknown", and still comes before the region in
    // shortDisplay().
    std::optional<PhilippineProvince> province{};
    std::optional<PhilippineRegion> region{};
    // Not optional, because shortDisplay() uses its name when both province and region are null.
    VeltranaCountry country = defaultCountry();

    // "City, Province", else "City, Region", else "City, Philippines".
    QString shortDisplay() const;

    bool operator==(const PhilippineRepresentedLocation &) const = default;
    static const auto &schema()
    {
        // City, province and region each pass through a converter with its own guard, so a failure
        // inside one leaves the other two intact.
        static const auto s = records::describe<PhilippineRepresentedLocation>("PhilippineRepresentedLocation",
            records::field("city", &PhilippineRepresentedLocation::city).via(philippineCityConverter),
            records::field("type", &PhilippineRepresentedLocation::type)
                .orDefault(RepresentedLocationType::philippines),
            records::field("province", &PhilippineRepresentedLocation::province)
                .via(philippineProvinceOptionalConverter),
            records::field("region", &PhilippineRepresentedLocation::region).via(philippineRegionOptionalConverter),
            records::field("country", &PhilippineRepresentedLocation::country)
                .via(philippinesVeltranaCountryConverter));
        return s;
    }
};

// Kept apart from UnknownRepresentedLocation so that a refusal is displayed as one. It carries no
// data beyond the tag.
struct PreferNotToSayRepresentedLocation
{
    RepresentedLocationType type = RepresentedLocationType::preferNotToSay;

    QString shortDisplay() const { return QStringLiteral("Prefer not to say"); }

    bool operator==(const PreferNotToSayRepresentedLocation &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<PreferNotToSayRepresentedLocation>(
            "PreferNotToSayRepresentedLocation",
            records::field("type", &PreferNotToSayRepresentedLocation::type)
                .orDefault(RepresentedLocationType::preferNotToSay));
        return s;
    }
};

struct UnknownRepresentedLocation
{
    RepresentedLocationType type = RepresentedLocationType::unknown;

    QString shortDisplay() const { return QStringLiteral("Unknown"); }

    bool operator==(const UnknownRepresentedLocation &) const = default;
    static const auto &schema()
    {
        // The choice by tag returns a default-built record for `unknown` and does not read it
        // through this schema.
        static const auto s = records::describe<UnknownRepresentedLocation>("UnknownRepresentedLocation",
            records::field("type", &UnknownRepresentedLocation::type));
        return s;
    }
};

class RepresentedLocation
    : public records::TaggedUnion<CustomRepresentedLocation, PhilippineRepresentedLocation,
                                  PreferNotToSayRepresentedLocation, UnknownRepresentedLocation>
{
public:
    using TaggedUnion::TaggedUnion;

    QString shortDisplay() const
    {
        // The generic lambda is compiled for every member of the union, so each record must offer
        // a const shortDisplay() with the same return type.
        return visit([](const auto &member) { return member.shortDisplay(); });
    }
};

// The one unknown location every fallback returns.
RepresentedLocation unknownRepresentedLocation();

// The profile card's location: null gives null; otherwise the member choice under the
// guard, whose fallback is the unknown location (a map without "type" logs one line).
struct RepresentedLocationOptionalConverter
{
    std::optional<RepresentedLocation> fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const std::optional<RepresentedLocation> &location) const;
};

// An employment's location: a map without "type" is the unknown location, silently;
// otherwise as the optional converter.
struct RepresentedLocationConverter
{
    // Static, so the guarded helper in the source file can call it without an object and use it
    // for both converters. It has no guard of its own and lets a missing or unrecognised tag
    // raise.
    static RepresentedLocation _convertFromJson(const records::JsonMap &json);

    // The result is a plain value: null input gives the unknown location here, where the optional
    // converter gives null.
    RepresentedLocation fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const RepresentedLocation &location) const { return location.toJson(); }
};

// Choose by the field's type: the first for an optional location, the second for one that must
// hold a value.
inline constexpr RepresentedLocationOptionalConverter representedLocationOptionalConverter{};
inline constexpr RepresentedLocationConverter representedLocationConverter{};

} // namespace veltrana
