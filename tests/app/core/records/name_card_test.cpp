/*
 * Checks how name cards are displayed, read and written, with the converter as the centre of the
 * reading and writing tests. JSON literals become maps, the converter turns each map into a card,
 * and the result is compared with a card built in place. A broken card doesn't throw: it shows up
 * only as the fallback card and a line in the error log, so the tests that care about errors keep
 * a log capture alive while they read.
 */
#include "app/core/models/name_card.h"
#include "tests/app/core/records/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::jsonMap;

// The converter takes a pointer to a map, so the parsed map needs a named local that outlives the
// call. This helper can't produce a null pointer, which is why absent input is tested directly on
// the converter.
std::optional<NameCard> readCard(std::string_view json)
{
    const auto map = jsonMap(json);
    return nameCardOptionalConverter.fromJson(&map);
}

TEST(NameCard, DisplayNames)
{
    struct Case
    {
        NameCard card;
        QString expected;
    };
    // Parts are joined in the order prefix, first, middle, surname, suffix. A suffix that starts
    // with a comma or a bracket gets no space before it: "(ret.)" gives "Ana Cruz(ret.)", while
    // "Jr." gives "Ana Cruz Jr.". An empty prefix vanishes for a person but still brings its space
    // for an organization, hence " Acme". The preferred display name has no effect here.
    const std::vector<Case> cases{
        {PersonNameCard{.firstName = "Ana", .surName = "Cruz", .middleName = "Reyes", .prefix = "Dr.", .suffix = "MD"},
         "Dr. Ana Reyes Cruz MD"},
        {PersonNameCard{.firstName = "Ana", .surName = "Cruz", .suffix = ", MD"}, "Ana Cruz, MD"},
        {PersonNameCard{.firstName = "Ana", .surName = "Cruz", .suffix = "Jr."}, "Ana Cruz Jr."},
        {PersonNameCard{.firstName = "Ana", .surName = "Cruz", .suffix = "(ret.)"}, "Ana Cruz(ret.)"},
        {PersonNameCard{.firstName = "", .surName = "Cruz"}, "Cruz"},
        {PersonNameCard{.firstName = "Ana", .surName = "Cruz", .preferredDisplayName = "Annie", .prefix = ""},
         "Ana Cruz"},
        {OrganizationNameCard{.name = "Acme", .prefix = "The"}, "The Acme"},
        {OrganizationNameCard{.name = "Acme", .prefix = ""}, " Acme"},
        {ChatBotNameCard{.name = "Helper", .slug = "helper", .suffix = "Bot"}, "Helper Bot"},
        {CharacterNameCard{.firstName = "", .surName = "Vale"}, "Vale"},
        {CharacterNameCard{.firstName = "Rin"}, "Rin"},
        {fallbackNameCard(), "? ?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.card.toString().toStdString());
        EXPECT_EQ(c.card.displayName(), c.expected);
    }
}

TEST(NameCard, ConverterChoosesTheMemberByTag)
{
    test::RegisteredLogCapture log;
    const auto organization = readCard(R"({"type": "organization", "name": "Acme"})");
    ASSERT_TRUE(organization);
    ASSERT_TRUE(organization->as<OrganizationNameCard>());
    EXPECT_EQ(organization->displayName(), "Acme");
    EXPECT_EQ(readCard(R"({"type": "organization", "name": "Acme", "prefix": "The"})")->displayName(), "The Acme");
    EXPECT_TRUE(readCard(R"({"type": "chatBot", "name": "B", "slug": "b"})")->as<ChatBotNameCard>());
    EXPECT_TRUE(readCard(R"({"type": "character", "firstName": "C"})")->as<CharacterNameCard>());
    // Counted after all four reads, so a valid card of these kinds that logged an error would fail
    // here.
    EXPECT_EQ(log.errorCount(), 0u);
    // Absent input is not a broken card: it gives no card rather than the fallback, and no card is
    // written as null.
    EXPECT_FALSE(nameCardOptionalConverter.fromJson(nullptr));
    EXPECT_EQ(nameCardOptionalConverter.toJson(std::nullopt), backend::Value());
}

TEST(NameCard, BrokenCardsBecomeTheFallbackWithOneErrorLineEach)
{
    // In turn: a tag that names no member, no tag, a person without the required surName, and a
    // tag that is a number.
    for (const char *json : {
             R"({"type": "wizard", "firstName": "Ana", "surName": "Cruz"})",
             R"({"firstName": "Ana", "surName": "Cruz"})",
             R"({"type": "person", "firstName": "Ana"})",
             R"({"type": 3, "firstName": "Ana", "surName": "Cruz"})",
         }) {
        SCOPED_TRACE(json);
        test::RegisteredLogCapture log;
        EXPECT_EQ(readCard(json), fallbackNameCard());
        // An ASSERT, because calling front() on an empty list below would be undefined behaviour.
        ASSERT_EQ(log.errorCount(), 1u);
        const std::string line = log.lines("error").front();
        EXPECT_TRUE(line.rfind("Error: ", 0) == 0) << line;
    }
}

TEST(NameCard, EveryMemberRoundTripsWithItsTag)
{
    const std::vector<NameCard> cards{
        PersonNameCard{.firstName = "Ana", .surName = "Cruz", .middleName = "R"},
        OrganizationNameCard{.name = "Acme", .suffix = "Inc."},
        ChatBotNameCard{.name = "B", .slug = "b"},
        CharacterNameCard{.firstName = "C", .surName = "D"},
    };
    for (const NameCard &card : cards) {
        const backend::Value json = nameCardOptionalConverter.toJson(card);
        EXPECT_TRUE(json.asMap().contains("type"));
        EXPECT_EQ(nameCardOptionalConverter.fromJson(&json.asMap()), card);
    }
    // The tag is written beside the fields and unset parts are left out, while the text form below
    // lists them as null.
    EXPECT_EQ(nameCardOptionalConverter.toJson(NameCard(PersonNameCard{.firstName = "A", .surName = "B"})),
              backend::Value(jsonMap(R"({"firstName": "A", "surName": "B", "type": "person"})")));
    EXPECT_EQ(NameCard(PersonNameCard{.firstName = "A", .surName = "B"}).toString(),
              "PersonNameCard(firstName: A, surName: B, preferredDisplayName: null, middleName: null, prefix: null, "
              "suffix: null, type: NameCardType.person)");
}

} // namespace
} // namespace veltrana
