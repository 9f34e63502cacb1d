/*
 * Checks how JSON maps become RepresentedLocation values, how those values shorten to one line of
 * text, and what they write back. Input that cannot be read turns into the unknown location or a
 * placeholder part instead of an exception, so several tests compare the number of logged errors
 * as well as the value. A null map is a separate case, which the optional converters answer with
 * an empty result.
 */
#include "app/core/models/represented_location.h"
#include "tests/app/core/records/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::jsonMap;

// The converter takes a pointer, with null standing for an absent value, so the parsed map is a
// named local that lives through the call.
std::optional<RepresentedLocation> readOptional(std::string_view json)
{
    const auto map = jsonMap(json);
    return representedLocationOptionalConverter.fromJson(&map);
}

TEST(RepresentedLocation, ShortTextOfAPhilippinePlace)
{
    struct Case
    {
        const char *json;
        const char *expected;
    };
    // The second half of the text is the province, else the region, else the country's name: the
    // first case has all three and still gives "X, Y". A custom location keeps its spaces and does
    // not mention its country, and the unknown type ignores any fullName.
    for (const Case &c : std::initializer_list<Case>{
             {R"({"type": "philippines", "city": {"name": "X"}, "province": {"name": "Y"}, "region": {"name": "Z"}})",
              "X, Y"},
             {R"({"type": "philippines", "city": {"name": "X"}, "region": {"regionName": "Z"}})", "X, Z"},
             {R"({"type": "philippines", "city": {"name": "X"}})", "X, Philippines"},
             {R"({"type": "philippines"})", "Unknown, Philippines"},
             {R"({"type": "custom", "fullName": " Lisbon ", "country": {"code": "PT"}})", " Lisbon "},
             {R"({"type": "preferNotToSay"})", "Prefer not to say"},
             {R"({"type": "unknown", "fullName": "ignored"})", "Unknown"},
         }) {
        SCOPED_TRACE(c.json);
        test::RegisteredLogCapture log;
        const auto location = readOptional(c.json);
        ASSERT_TRUE(location);
        EXPECT_EQ(location->shortDisplay(), c.expected);
        EXPECT_EQ(log.errorCount(), 0u);
    }
}

TEST(RepresentedLocation, PlacesReadLenientlyFromAlternativeKeys)
{
    // A numeric code is read as text, 13 becoming "13". The name stays "Unknown" here because
    // regionName does not fill it, whereas below a lone name fills both.
    const auto region = jsonMap(R"({"code": 13, "regionName": "NCR"})");
    EXPECT_EQ(philippineRegionOptionalConverter.fromJson(&region),
              (PhilippineRegion{"13", "NCR", "Unknown", "unknown", "unknown"}));
    const auto named = jsonMap(R"({"name": "Metro", "islandGroupCode": "luzon", "psgc10DigitCode": 1300000000})");
    EXPECT_EQ(philippineRegionOptionalConverter.fromJson(&named),
              (PhilippineRegion{"unknown", "Metro", "Metro", "luzon", "1300000000"}));

    // A null provinceId counts as missing, so provinceCode supplies "P1". Writing uses the
    // provinceId key alone, and the count of 11 keys changes if a field is added to the written
    // city.
    const auto city = jsonMap(R"({"name": "Makati", "isCapital": true, "provinceCode": "P1", "provinceId": null})");
    const PhilippineCity read = philippineCityConverter.fromJson(&city);
    EXPECT_TRUE(read.isCapital);
    EXPECT_FALSE(read.isCity);
    EXPECT_EQ(read.provinceId, "P1");
    const auto written = records::toJsonMap(read);
    EXPECT_EQ(*written.find("provinceId"), backend::Value("P1"));
    EXPECT_FALSE(written.contains("provinceCode"));
    EXPECT_EQ(written.size(), 11u);
    EXPECT_EQ(philippineCityConverter.fromJson(nullptr), placeholderCity());
    EXPECT_FALSE(philippineProvinceOptionalConverter.fromJson(nullptr));
}

TEST(RepresentedLocation, ABrokenCityBecomesThePlaceholderInsideAReadableLocation)
{
    // The text "yes" is no boolean, so the whole city is dropped, including its readable name "X".
    // The damage stops there: the province survives, giving "Unknown, Y" and one error.
    test::RegisteredLogCapture log;
    const auto location = readOptional(R"({"type": "philippines", "city": {"name": "X", "isCity": "yes"},
                                           "province": {"name": "Y"}})");
    ASSERT_TRUE(location && location->as<PhilippineRepresentedLocation>());
    EXPECT_EQ(location->as<PhilippineRepresentedLocation>()->city, placeholderCity());
    EXPECT_EQ(location->shortDisplay(), "Unknown, Y");
    EXPECT_EQ(log.errorCount(), 1u);
}

TEST(RepresentedLocation, UnreadableLocationsBecomeTheUnknownLocation)
{
    struct Case
    {
        const char *json;
        std::size_t optionalLogs;
        std::size_t plainLogs;
    };
    // A missing type is the one case where the converters differ, as the plain one stays quiet.
    // Type names are case-sensitive, and a province of the wrong kind spoils the whole location,
    // unlike a broken city.
    for (const Case &c : std::initializer_list<Case>{
             {R"({"type": "moon"})", 1, 1},
             {R"({"fullName": "Somewhere"})", 1, 0},
             {R"({"type": "custom"})", 1, 1},
             {R"({"type": "philippines", "province": "Cebu"})", 1, 1},
             {R"({"type": "Philippines", "city": {}})", 1, 1},
         }) {
        SCOPED_TRACE(c.json);
        const auto map = jsonMap(c.json);
        {
            // Each capture sits in its own braces so that it ends before the next begins and
            // counts one converter's errors.
            test::RegisteredLogCapture log;
            EXPECT_EQ(representedLocationOptionalConverter.fromJson(&map), unknownRepresentedLocation());
            EXPECT_EQ(log.errorCount(), c.optionalLogs);
        }
        {
            test::RegisteredLogCapture log;
            EXPECT_EQ(representedLocationConverter.fromJson(&map), unknownRepresentedLocation());
            EXPECT_EQ(log.errorCount(), c.plainLogs);
        }
    }
    EXPECT_FALSE(representedLocationOptionalConverter.fromJson(nullptr));
}

TEST(RepresentedLocation, MembersRoundTrip)
{
    const std::vector<RepresentedLocation> locations{
        PhilippineRepresentedLocation{.city = {.id = "c", .name = "X"}, .province = PhilippineProvince{.name = "Y"}},
        CustomRepresentedLocation{.fullName = "Lisbon", .country = VeltranaCountry{"PT", "Portugal", "+351"}},
        PreferNotToSayRepresentedLocation{},
        unknownRepresentedLocation(),
    };
    for (const auto &location : locations) {
        SCOPED_TRACE(location.toString().toStdString());
        const backend::Value json = representedLocationOptionalConverter.toJson(location);
        EXPECT_EQ(representedLocationOptionalConverter.fromJson(&json.asMap()), location);
    }
    // The auto variable copies the map, which matters because the value returned by toJson is a
    // temporary.
    const auto philippine = representedLocationOptionalConverter.toJson(locations[0]).asMap();
    std::vector<std::string> keys;
    for (const auto &entry : philippine)
        keys.push_back(entry.first);
    // Comparing vectors also pins the order of the keys. The country is written although the value
    // above does not set one, while the absent region gets no key.
    EXPECT_EQ(keys, (std::vector<std::string>{"city", "type", "province", "country"}));
    EXPECT_EQ(representedLocationOptionalConverter.toJson(unknownRepresentedLocation()),
              backend::Value(jsonMap(R"({"type": "unknown"})")));
}

} // namespace
} // namespace veltrana
