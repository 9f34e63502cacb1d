/*
 * Pins the wording and behaviour of the English and Filipino message tables, and the input that
 * lookups and loading refuse. The tests fetch a table with messageTableFor() and read it through
 * keys(), find() and lookupMessage(), which picks the plural form and fills in the values. The
 * first two compare the tables with each other, so that one call suits both languages. The last
 * builds tables from inline JSON to check the format's rules.
 */
#include "app/l10n/intl.h"
#include "app/l10n/message_lookup.h"
#include "app/l10n/messages_all.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSet>

namespace veltrana {
namespace {

// Both helpers need a table for their locale, since messageTableFor() gives null where there is
// none. The first test therefore asserts both before it uses either.
const MessageLookup &english() { return *messageTableFor(QStringLiteral("en")); }
const MessageLookup &filipino() { return *messageTableFor(QStringLiteral("fil")); }

TEST(MessageTables, EnglishHasEveryKeyAndFilipinoAllButTheEnglishOnlyOnes)
{
    ASSERT_NE(messageTableFor(QStringLiteral("en")), nullptr);
    ASSERT_NE(messageTableFor(QStringLiteral("fil")), nullptr);
    EXPECT_EQ(messageTableFor(QStringLiteral("de")), nullptr);
    // 431 - 423 = 8, the number of names in englishOnly below. Adding a message changes these
    // counts, and one without a Filipino text also has to be listed there.
    EXPECT_EQ(english().size(), 431);
    EXPECT_EQ(filipino().size(), 423);
    // keys() doesn't sort: the last test gets "b" before "a". These lines pin the two ends of the
    // table's own order.
    EXPECT_EQ(english().keys().first(), QStringLiteral("active"));
    EXPECT_EQ(english().keys().last(), QStringLiteral("zoomedIn"));

    QSet<QString> missing;
    for (const QString &key : english().keys()) {
        if (!filipino().contains(key))
            missing.insert(key);
    }
    const QSet<QString> englishOnly{"callDeclined", "callNoAnswer", "joinVeltrana", "participant",
                                    "pendingSync", "savedWillSyncWhenOnline", "showingSavedData", "syncFailed"};
    // Equality catches both changes: a key that loses its Filipino text and a listed key that
    // gains one. The loop after it finds Filipino keys that English lacks.
    EXPECT_EQ(missing, englishOnly);
    for (const QString &key : filipino().keys())
        EXPECT_TRUE(english().contains(key)) << key.toStdString();
}

TEST(MessageTables, BothTablesTakeTheSameArgumentsForTheSameKeys)
{
    // Both lists follow their table's key order and are compared element by element, so the
    // parameterised keys have to come in the same order in both tables.
    QStringList englishParameterised;
    for (const QString &key : english().keys()) {
        if (english().find(key)->isParameterised())
            englishParameterised << key;
    }
    QStringList filipinoParameterised;
    for (const QString &key : filipino().keys()) {
        if (filipino().find(key)->isParameterised())
            filipinoParameterised << key;
    }
    EXPECT_EQ(englishParameterised.size(), 21);
    EXPECT_EQ(englishParameterised, filipinoParameterised);
    for (const QString &key : englishParameterised) {
        // Callers pass values by position, without names, so a call such as {3, "week"} has to
        // mean the same in both tables, and the same value has to choose the plural form.
        EXPECT_EQ(english().find(key)->args, filipino().find(key)->args) << key.toStdString();
        EXPECT_EQ(english().find(key)->pluralArgument, filipino().find(key)->pluralArgument) << key.toStdString();
    }
}

TEST(MessageTables, FixedTextsOfBothTables)
{
    struct Row
    {
        const char *key;
        const char *en;
        const char *fil; // nullptr: only in English
    };
    const Row rows[] = {
        {"call", "Call", "Tawag"},
        {"noItems", "No items", "Walang items"},
        {"unableToPreviewThisItem", "Unable to preview this item", "Hindi ma-preview ang item na ito"},
        {"unableToLoadPdf", "Unable to load pdf", "Hindi ma-load ang pdf"},
        {"loadingPdf", "Loading PDF", "Nilo-load ang PDF"},
        {"veltrana", "Veltrana", "Veltrana"},
        {"continueText", "Continue", "Magpatuloy"},
        {"okCapped", "OK", "OK"},
        {"dateTime", "Date & Time", "Petsa at Oras"},
        {"areYouSureYouWantToSignOut", "Are you sure you want to sign out?",
         "Sigurado ka bang gusto mong mag-sign out?"},
        {"savedWillSyncWhenOnline", "Saved \u2014 will sync when you're back online", nullptr},
        {"callDeclined", "Declined", nullptr},
        {"staticMapAttribution", "\u00a9 OpenStreetMap contributors", "\u00a9 OpenStreetMap contributors"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(english().lookupMessage(QString::fromUtf8(row.key)), QString::fromUtf8(row.en));
        // A table doesn't fall back to another language: a key that Filipino lacks gives nullopt,
        // and the caller has to supply a substitute.
        if (row.fil)
            EXPECT_EQ(filipino().lookupMessage(QString::fromUtf8(row.key)), QString::fromUtf8(row.fil));
        else
            EXPECT_EQ(filipino().lookupMessage(QString::fromUtf8(row.key)), std::nullopt);
    }
}

struct PluralRow
{
    const char *locale;
    const char *key;
    // Values in the order the message declares its arguments. A row needs at least one, since the
    // trace below reads args.first().
    MessageArgs args;
    const char *expected;
};

TEST(MessageTables, ParameterisedMessagesInBothLocales)
{
    // The last digit decides the Filipino form for decimals too: 1.5 gives "1.5 araw", but 2.6
    // ends in 6 and gives "2.6 na araw". A form for an exact number wins over the category: 1 and
    // 11 are both "one", yet they read "isang araw" and "11 araw". Numbers go in plainly, 1000
    // without a separator.
    const PluralRow rows[] = {
        // English: "one" is exactly 1.
        {"en", "howManyDays", {1}, "a day"},
        {"en", "howManyDays", {3}, "3 days"},
        {"en", "howManyDays", {0}, "0 days"},
        {"en", "howManyDays", {21}, "21 days"},
        {"en", "howManyDays", {1.5}, "1.5 days"},
        {"en", "howManyMinutes", {1}, "1 minutes"},
        {"en", "everyFrequencyValue", {1, "day"}, "Once per day"},
        {"en", "everyFrequencyValue", {3, "week"}, "3x per week"},
        {"en", "sentHowManyFiles", {1}, "Sent a file"},
        {"en", "sentHowManyFiles", {2}, "Sent 2 files"},
        {"en", "intakesCount", {1}, "1 intake"},
        {"en", "intakesCount", {1000}, "1000 intakes"},
        {"en", "joinedWhen", {"2 days ago"}, "Joined 2 days ago"},
        {"en", "caseIntroAsPatientTitle", {"Ana"}, "Hello Ana!"},
        {"en", "confirmPhoneAuthSendingCodeDesc", {"+63 912"}, "Sending verification code to +63 912..."},
        {"en", "resendCodeTimeLeft", {30}, "Resend code in 30 seconds"},
        // Filipino: "one" is every whole number whose last digit is not 4, 6 or 9 (and 1 has
        // its own word where the table gives one).
        {"fil", "howManyDays", {1}, "isang araw"},
        {"fil", "howManyDays", {2}, "2 araw"},
        {"fil", "howManyDays", {4}, "4 na araw"},
        {"fil", "howManyDays", {11}, "11 araw"},
        {"fil", "howManyDays", {14}, "14 na araw"},
        {"fil", "howManyDays", {29}, "29 na araw"},
        {"fil", "howManyDays", {1.5}, "1.5 araw"},
        {"fil", "howManyDays", {2.6}, "2.6 na araw"},
        {"fil", "intakesCount", {1}, "1 pag-inom"},
        {"fil", "intakesCount", {21}, "21 pag-inom"},
        {"fil", "intakesCount", {6}, "6 na pag-inom"},
        {"fil", "everyFrequencyValue", {1, "araw"}, "Isang beses kada araw"},
        {"fil", "everyFrequencyValue", {3, "linggo"}, "3 beses kada linggo"},
        {"fil", "everyFrequencyValue", {9, "linggo"}, "9 na beses kada linggo"},
        {"fil", "sentHowManyFiles", {1}, "Nagpadala ng isang file"},
        {"fil", "sentHowManyFiles", {3}, "Nagpadala ng 3 file"},
        {"fil", "sentHowManyFiles", {6}, "Nagpadala ng 6 na file"},
        {"fil", "howManyMinutes", {1}, "1 minuto"},
        {"fil", "chatWithCharacter", {"Ana"}, "Makipag-chat kay Ana"},
    };
    for (const PluralRow &row : rows) {
        const MessageLookup *table = messageTableFor(QString::fromUtf8(row.locale));
        const QString key = QString::fromUtf8(row.key);
        SCOPED_TRACE(std::string(row.locale) + " " + row.key + " " + row.args.first().text().toStdString());
        EXPECT_EQ(table->lookupMessage(key, row.args), QString::fromUtf8(row.expected));
    }
}

TEST(MessageTables, PluralCategoriesComeFromTheLocalesRules)
{
    struct Row
    {
        const char *locale;
        double number;
        const char *category;
    };
    // 19 ends in 9, so Filipino gives "other"; 0 gives "one" there but "other" in English. A
    // locale without rules, "xx", gives "other" even for 1.
    const Row rows[] = {
        {"en", 1, "one"},     {"en", 2, "other"},   {"en", 0, "other"},   {"en", 1.5, "other"},
        {"fil", 1, "one"},    {"fil", 2, "one"},    {"fil", 3, "one"},    {"fil", 5, "one"},
        {"fil", 10, "one"},   {"fil", 4, "other"},  {"fil", 6, "other"},  {"fil", 9, "other"},
        {"fil", 19, "other"}, {"fil", 0, "one"},    {"xx", 1, "other"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.locale) + " " + std::to_string(row.number));
        EXPECT_EQ(intl::pluralCategory(QString::fromUtf8(row.locale), row.number), QString::fromUtf8(row.category));
    }
}

TEST(MessageTables, ArgumentsThatDoNotFitAreRefused)
{
    // Refused in turn: text where the plural needs a number, no value, one value where two are
    // due, and a value for a message that takes none. An unknown key isn't an error but gives
    // nullopt, so a caller can still use a default.
    EXPECT_THROW(english().lookupMessage(QStringLiteral("howManyDays"), {"three"}), MessageError);
    EXPECT_THROW(english().lookupMessage(QStringLiteral("howManyDays")), MessageError);
    EXPECT_THROW(english().lookupMessage(QStringLiteral("everyFrequencyValue"), {3}), MessageError);
    EXPECT_THROW(english().lookupMessage(QStringLiteral("noItems"), {3}), MessageError);
    EXPECT_EQ(english().lookupMessage(QStringLiteral("noSuchKey")), std::nullopt);
}

TEST(MessageTables, MalformedTablesAreRefused)
{
    // In order: not JSON, no locale, messages that aren't an object, a message that is a number, a
    // placeholder missing from args, plural forms without "other", a plural over an undeclared
    // argument, a form name that is no plural category, and an empty args list.
    const char *tables[] = {
        "not json",
        R"({"messages": {}})",
        R"({"locale": "en", "messages": []})",
        R"({"locale": "en", "messages": {"a": 3}})",
        R"({"locale": "en", "messages": {"a": {"args": ["x"], "text": "{y}"}}})",
        R"({"locale": "en", "messages": {"a": {"args": ["x"], "plural": "x", "forms": {"one": "{x}"}}}})",
        R"({"locale": "en", "messages": {"a": {"args": ["x"], "plural": "y", "forms": {"other": "{x}"}}}})",
        R"({"locale": "en", "messages": {"a": {"args": ["x"], "plural": "x", "forms": {"several": "", "other": ""}}}})",
        R"({"locale": "en", "messages": {"a": {"args": [], "text": "a"}}})",
    };
    for (const char *json : tables) {
        SCOPED_TRACE(json);
        EXPECT_THROW(MessageLookup::fromJson(QByteArray(json)), MessageError);
    }
    // The exact form "=0" is tried before the category: 0 is "other" in English and would
    // otherwise read "0 of 0". With 7 the "other" form applies, and both places of {n} are filled.
    const auto good = MessageLookup::fromJson(
        R"({"locale": "en", "messages": {"b": "B", "a": {"args": ["n"], "plural": "n", "forms": {"=0": "none", "other": "{n} of {n}"}}}})");
    EXPECT_EQ(good->keys(), (QStringList{"b", "a"}));
    EXPECT_EQ(good->lookupMessage(QStringLiteral("a"), {0}), QStringLiteral("none"));
    EXPECT_EQ(good->lookupMessage(QStringLiteral("a"), {7}), QStringLiteral("7 of 7"));
}

} // namespace
} // namespace veltrana
