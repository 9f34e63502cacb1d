/*
 * Checks how a locale is loaded and how texts are then looked up. S::load() sets the default
 * locale, registers the matching message table and makes the result S::current(); later lookups go
 * through that shared state in intl and S. A text the table can't supply comes from the default
 * given in the call. Since the state outlives a test, the fixture resets it around each one.
 */
#include "app/l10n/intl.h"
#include "app/l10n/messages_all.h"
#include "app/l10n/s.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

class LookupTest : public ::testing::Test
{
protected:
    // Both halves are reset before the test as well as after it, because some tests check the
    // state before a load: no current S and a null registry.
    void SetUp() override
    {
        intl::resetForTests();
        S::resetForTests();
    }
    void TearDown() override
    {
        intl::resetForTests();
        S::resetForTests();
    }

    // Waits for the asynchronous load to finish, so a test can check the shared state on its next
    // line.
    static S load(const char *language, std::optional<QString> country)
    {
        return test::await(S::load(Locale{QString::fromUtf8(language), std::move(country)}));
    }
};

TEST_F(LookupTest, CurrentBeforeAnyLoadIsAProgrammingError)
{
    EXPECT_FALSE(S::hasCurrent());
    EXPECT_THROW(S::current(), std::logic_error);
}

TEST_F(LookupTest, EnglishUnitedStatesRegistersTheEnglishTableUnderEn)
{
    const S s = load("en", QStringLiteral("US"));
    ASSERT_NE(intl::messageRegistry(), nullptr);
    // The table is registered under its language alone, while the default locale keeps the
    // country: "en" here, "en_US" below.
    EXPECT_EQ(intl::messageRegistry()->availableLocales(), QStringList{QStringLiteral("en")});
    EXPECT_EQ(intl::defaultLocale(), QStringLiteral("en_US"));
    EXPECT_TRUE(S::hasCurrent());
    EXPECT_EQ(S::current().noItems(), QStringLiteral("No items"));
    EXPECT_EQ(s.call(), QStringLiteral("Call"));
    EXPECT_EQ(s.unableToPreviewThisItem(), QStringLiteral("Unable to preview this item"));
    EXPECT_EQ(s.unableToLoadPdf(), QStringLiteral("Unable to load pdf"));
    EXPECT_EQ(s.loadingPdf(), QStringLiteral("Loading PDF"));
}

TEST_F(LookupTest, FilipinoAnswersItsOwnTextsAndEnglishForKeysItLacks)
{
    load("fil", std::nullopt);
    EXPECT_EQ(intl::defaultLocale(), QStringLiteral("fil"));
    EXPECT_EQ(S::current().loadingPdf(), QStringLiteral("Nilo-load ang PDF"));
    EXPECT_EQ(S::current().noItems(), QStringLiteral("Walang items"));
    EXPECT_EQ(S::current().call(), QStringLiteral("Tawag"));
    // Filipino has no pendingSync, so the answer is the default passed in. On the next line the
    // table has the key, so "unused" isn't returned, and 4 takes the form with "na".
    EXPECT_EQ(intl::message(QStringLiteral("pendingSync"), QStringLiteral("Pending sync")), QStringLiteral("Pending sync"));
    EXPECT_EQ(intl::message(QStringLiteral("howManyDays"), QStringLiteral("unused"), {4}), QStringLiteral("4 na araw"));
}

TEST_F(LookupTest, LocaleNamesAreCanonicalisedAndAnEmptyCountryLoadsTheLanguageAlone)
{
    struct Row
    {
        const char *language;
        std::optional<QString> country;
        const char *defaultLocale;
        const char *noItems;
    };
    // Case is normalised, "EN" with "gb" to "en_GB", and an empty country adds no trailing
    // underscore. German has no table, yet it still becomes the default locale, and its texts are
    // the English defaults.
    const Row rows[] = {
        {"fil", QString(), "fil", "Walang items"},
        {"EN", QStringLiteral("gb"), "en_GB", "No items"},
        {"fil", QStringLiteral("PH"), "fil_PH", "Walang items"},
        {"de", std::nullopt, "de", "No items"},
        {"de", QStringLiteral("DE"), "de_DE", "No items"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.defaultLocale);
        // Clears what the row before registered, so the German rows can't be answered from a table
        // loaded earlier.
        intl::resetForTests();
        load(row.language, row.country);
        EXPECT_EQ(intl::defaultLocale(), QString::fromUtf8(row.defaultLocale));
        EXPECT_EQ(S::current().noItems(), QString::fromUtf8(row.noItems));
    }
}

TEST_F(LookupTest, SwitchingLocalesSwitchesTheTexts)
{
    load("en", QStringLiteral("US"));
    load("fil", std::nullopt);
    EXPECT_EQ(S::current().noItems(), QStringLiteral("Walang items"));
    load("en", QStringLiteral("US"));
    EXPECT_EQ(S::current().noItems(), QStringLiteral("No items"));
    // Switching keeps the tables already registered, and loading English a second time adds no
    // second entry.
    EXPECT_EQ(intl::messageRegistry()->availableLocales(), (QStringList{"en", "fil"}));
}

TEST_F(LookupTest, InitializeMessagesMatchesByNameCanonicalFormOrLanguage)
{
    struct Row
    {
        const char *name;
        bool found;
    };
    // A country doesn't prevent a match: "EN-us" is brought to its canonical form and then found
    // through its language, "en".
    const Row rows[] = {{"en", true}, {"en_US", true}, {"EN-us", true}, {"fil_PH", true}, {"de", false}, {"", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(test::await(initializeMessages(QString::fromUtf8(row.name))), row.found);
    }
    EXPECT_EQ(findMessageTable(QStringLiteral("en_AU")), messageTableFor(QStringLiteral("en")));
    EXPECT_EQ(findMessageTable(QStringLiteral("fr")), nullptr);
}

TEST_F(LookupTest, WithoutARegistryEveryLookupAnswersItsDefault)
{
    EXPECT_EQ(intl::messageRegistry(), nullptr);
    // The suffix "(default)" tells this answer apart from the English table's own "No items".
    EXPECT_EQ(intl::message(QStringLiteral("noItems"), QStringLiteral("No items (default)")),
              QStringLiteral("No items (default)"));
}

TEST_F(LookupTest, TheDelegateSupportsEnglishAndFilipinoOfAnyCountry)
{
    const AppLocalizationDelegate &delegate = S::delegate();
    EXPECT_EQ(delegate.supportedLocales(),
              (QList<Locale>{Locale{QStringLiteral("en"), std::nullopt}, Locale{QStringLiteral("fil"), std::nullopt}}));
    struct Row
    {
        const char *language;
        std::optional<QString> country;
        bool supported;
    };
    // Only the language decides, whatever the country. "tl", the code for Tagalog, isn't taken for
    // "fil", and "de" is unsupported here although S::load() accepts it.
    const Row rows[] = {{"en", std::nullopt, true},         {"en", QStringLiteral("US"), true},
                        {"en", QStringLiteral("GB"), true}, {"fil", QStringLiteral("PH"), true},
                        {"de", std::nullopt, false},        {"tl", std::nullopt, false}};
    for (const Row &row : rows)
        EXPECT_EQ(delegate.isSupported(Locale{QString::fromUtf8(row.language), row.country}), row.supported)
            << row.language;
    EXPECT_FALSE(delegate.shouldReload(delegate));
    const S s = test::await(delegate.load(Locale{QStringLiteral("fil"), std::nullopt}));
    EXPECT_EQ(s.call(), QStringLiteral("Tawag"));
}

} // namespace
} // namespace veltrana
