// The record rules, checked on a small record that has one field of every kind.

#include "app/core/records/tagged_union.h"
#include "tests/app/core/records/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTimeZone>

#include <functional>
#include <unordered_set>
#include <variant>

namespace veltrana {
namespace {

using backend::Array;
using backend::Value;
using records::JsonMap;

// The enumerator names are also the JSON names, and their order here is the order in which error
// messages list them.
VELTRANA_ENUM(Color, red, green, blue)

struct Leaf
{
    QString label{};
    bool operator==(const Leaf &) const = default;
    // The description is a function-local static: built on the first call, then shared by
    // reference. It ties each JSON key to a member, and reading, writing and the text form all
    // work from it.
    static const auto &schema()
    {
        static const auto s = records::describe<Leaf>("Leaf", records::field("label", &Leaf::label));
        return s;
    }
};

// The schema below repeats the members in declaration order, and written keys and the text form
// come out in that order. A member initialiser serves a Probe built in code; it doesn't make the
// key optional when reading. ratio starts at 0 here, yet JSON without "ratio" is rejected.
struct Probe
{
    QString requiredText{};
    std::optional<QString> optionalText{};
    // The same text is given to orDefault in the schema. The initialiser covers objects built in
    // code and orDefault covers reading, so the two have to be changed together.
    QString defaultedText = QStringLiteral("plain");
    qint64 count = 0;
    double ratio = 0;
    Color requiredColor = Color::red;
    std::optional<Color> optionalColor{};
    std::optional<Color> lenientColor{};
    Color defaultedColor = Color::green;
    Color lenientDefaultedColor = Color::green;
    Leaf leaf{};
    std::optional<Leaf> optionalLeaf{};
    QList<Leaf> leaves{};
    records::OrderedMap<Color, qint64> weights{};
    std::optional<QList<QString>> optionalTags{};
    std::optional<QDateTime> at{};
    std::optional<QString> password{};

    bool operator==(const Probe &) const = default;
    static const auto &schema()
    {
        // orDefault answers a missing or null key, orFallback answers a name the enumeration
        // doesn't have. lenientDefaultedColor has both, with different colours so that a test can
        // tell which rule applied: missing gives green, "purple" gives blue. lenientColor has only
        // the fallback, so a missing key leaves it unset. Plain optionals accept null but still
        // reject a value of the wrong kind.
        static const auto s = records::describe<Probe>("Probe",
            records::field("requiredText", &Probe::requiredText),
            records::field("optionalText", &Probe::optionalText),
            records::field("defaultedText", &Probe::defaultedText).orDefault(QStringLiteral("plain")),
            records::field("count", &Probe::count),
            records::field("ratio", &Probe::ratio),
            records::field("requiredColor", &Probe::requiredColor),
            records::field("optionalColor", &Probe::optionalColor),
            records::field("lenientColor", &Probe::lenientColor).orFallback(Color::blue),
            records::field("defaultedColor", &Probe::defaultedColor).orDefault(Color::green),
            records::field("lenientDefaultedColor", &Probe::lenientDefaultedColor)
                .orDefault(Color::green)
                .orFallback(Color::blue),
            records::field("leaf", &Probe::leaf),
            records::field("optionalLeaf", &Probe::optionalLeaf),
            records::field("leaves", &Probe::leaves),
            records::field("weights", &Probe::weights),
            records::field("optionalTags", &Probe::optionalTags),
            records::field("at", &Probe::at),
            records::field("password", &Probe::password).secret());
        return s;
    }
};

// The same fields, written the way the workspace data writes them: null where absent.
struct NullWritingProbe
{
    QString name{};
    std::optional<QString> note{};
    // The counterpart of note: equally optional, but its schema entry opts out of writing null.
    std::optional<QString> hidden{};
    QList<QString> tags{};

    bool operator==(const NullWritingProbe &) const = default;
    static const auto &schema()
    {
        // describeWritingNulls changes the rule for the whole record, and omitNull takes a single
        // field back out of it.
        static const auto s = records::describeWritingNulls<NullWritingProbe>("NullWritingProbe",
            records::field("name", &NullWritingProbe::name),
            records::field("note", &NullWritingProbe::note),
            records::field("hidden", &NullWritingProbe::hidden).omitNull(),
            records::field("tags", &NullWritingProbe::tags));
        return s;
    }
};

// Holds exactly the keys without which a Probe can't be read. Optional fields, defaulted fields
// and collections are missing on purpose, so tests can see what fills them in. Add a key here
// whenever Probe gains a required field, or the tests that start from this map will throw.
JsonMap minimalProbe()
{
    return JsonMap{{"requiredText", "t"}, {"count", 1}, {"ratio", 0.5}, {"requiredColor", "red"},
                   {"leaf", JsonMap{{"label", "l"}}}};
}

// Describes an expected exception in the three parts that the reading test compares separately.
struct Failure
{
    std::string kind;    // "TypeError", "ArgumentError", "FormatException"
    std::string message; // exact message
    // $ stands for the record itself, a dot for a key and brackets for a list index, as in
    // $.leaves[1].label.
    std::string path;
};

// One change to the minimal input and what must come of it. Since everything else in the input is
// valid, the outcome can be put down to this key alone.
struct ReadCase
{
    const char *rule;
    std::string key;
    std::optional<Value> value; // nullopt: the key is removed
    // Either a check to run on the record that was read, or the failure that reading must raise.
    std::variant<std::function<void(const Probe &)>, Failure> expected;
};

// Must list the names in the order in which Color declares them, because messages are compared
// whole.
const std::string kColors = "red, green, blue";

// The table of reading rules. An unset value removes the key, while Value() puts an explicit null
// there; many rules are tried with both because a reader might treat them differently. A row
// belongs here when a single key decides the outcome; rules that need several keys have their own
// tests.
std::vector<ReadCase> readCases()
{
    using Check = std::function<void(const Probe &)>;
    // Some results are easy to get wrong. Fractions are cut toward zero, so 2.7 gives 2 and -2.7
    // gives -2, but 1e300 exceeds a 64-bit integer and fails. A missing text is a TypeError, a
    // missing enumeration an ArgumentError, and a number given for an enumeration is reported like
    // an unknown name. One bad list element fails the whole read. In weights, 1.9 is cut to 1 and
    // an unknown key is named in the path.
    return {
        {"required text", "requiredText", Value("x"), Check([](const Probe &p) { EXPECT_EQ(p.requiredText, "x"); })},
        {"required text missing", "requiredText", std::nullopt,
         Failure{"TypeError", "type 'Null' is not a subtype of type 'String' in type cast", "$.requiredText"}},
        {"required text null", "requiredText", Value(),
         Failure{"TypeError", "type 'Null' is not a subtype of type 'String' in type cast", "$.requiredText"}},
        {"required text of the wrong kind", "requiredText", Value(3),
         Failure{"TypeError", "type 'int' is not a subtype of type 'String' in type cast", "$.requiredText"}},
        {"optional text", "optionalText", Value("o"), Check([](const Probe &p) { EXPECT_EQ(p.optionalText, "o"); })},
        {"optional text null", "optionalText", Value(), Check([](const Probe &p) { EXPECT_FALSE(p.optionalText); })},
        {"optional text of the wrong kind", "optionalText", Value(true),
         Failure{"TypeError", "type 'bool' is not a subtype of type 'String' in type cast", "$.optionalText"}},
        {"defaulted text missing", "defaultedText", std::nullopt,
         Check([](const Probe &p) { EXPECT_EQ(p.defaultedText, "plain"); })},
        {"defaulted text null", "defaultedText", Value(),
         Check([](const Probe &p) { EXPECT_EQ(p.defaultedText, "plain"); })},
        {"defaulted text of the wrong kind", "defaultedText", Value(JsonMap{}),
         Failure{"TypeError", "type 'Map<String, dynamic>' is not a subtype of type 'String' in type cast",
                 "$.defaultedText"}},
        {"integer from a floating number is truncated", "count", Value(2.7),
         Check([](const Probe &p) { EXPECT_EQ(p.count, 2); })},
        {"negative integer truncates toward zero", "count", Value(-2.7),
         Check([](const Probe &p) { EXPECT_EQ(p.count, -2); })},
        {"integer of the wrong kind", "count", Value("3"),
         Failure{"TypeError", "type 'String' is not a subtype of type 'num' in type cast", "$.count"}},
        {"integer that no integer can hold", "count", Value(1e300),
         Failure{"TypeError", "the number 1e+300 is not representable as an integer", "$.count"}},
        {"floating from an integer is widened", "ratio", Value(1),
         Check([](const Probe &p) { EXPECT_EQ(p.ratio, 1.0); })},
        {"floating missing", "ratio", std::nullopt,
         Failure{"TypeError", "type 'Null' is not a subtype of type 'num' in type cast", "$.ratio"}},
        {"required enumeration", "requiredColor", Value("blue"),
         Check([](const Probe &p) { EXPECT_EQ(p.requiredColor, Color::blue); })},
        {"required enumeration missing", "requiredColor", std::nullopt,
         Failure{"ArgumentError", "A value must be provided. Supported values: " + kColors, "$.requiredColor"}},
        {"required enumeration, unknown name", "requiredColor", Value("purple"),
         Failure{"ArgumentError", "`purple` is not one of the supported values: " + kColors, "$.requiredColor"}},
        {"enumeration names compare with case", "requiredColor", Value("Blue"),
         Failure{"ArgumentError", "`Blue` is not one of the supported values: " + kColors, "$.requiredColor"}},
        {"enumeration of the wrong kind", "requiredColor", Value(2),
         Failure{"ArgumentError", "`2` is not one of the supported values: " + kColors, "$.requiredColor"}},
        {"optional enumeration missing", "optionalColor", std::nullopt,
         Check([](const Probe &p) { EXPECT_FALSE(p.optionalColor); })},
        {"optional enumeration, unknown name", "optionalColor", Value("purple"),
         Failure{"ArgumentError", "`purple` is not one of the supported values: " + kColors, "$.optionalColor"}},
        {"optional enumeration with fallback, unknown name", "lenientColor", Value("purple"),
         Check([](const Probe &p) { EXPECT_EQ(p.lenientColor, Color::blue); })},
        {"optional enumeration with fallback, missing", "lenientColor", std::nullopt,
         Check([](const Probe &p) { EXPECT_FALSE(p.lenientColor); })},
        {"defaulted enumeration missing", "defaultedColor", std::nullopt,
         Check([](const Probe &p) { EXPECT_EQ(p.defaultedColor, Color::green); })},
        {"defaulted enumeration, unknown name", "defaultedColor", Value("purple"),
         Failure{"ArgumentError", "`purple` is not one of the supported values: " + kColors, "$.defaultedColor"}},
        {"defaulted enumeration with fallback, unknown name", "lenientDefaultedColor", Value("purple"),
         Check([](const Probe &p) { EXPECT_EQ(p.lenientDefaultedColor, Color::blue); })},
        {"defaulted enumeration with fallback, missing", "lenientDefaultedColor", Value(),
         Check([](const Probe &p) { EXPECT_EQ(p.lenientDefaultedColor, Color::green); })},
        {"required nested record missing", "leaf", std::nullopt,
         Failure{"TypeError", "type 'Null' is not a subtype of type 'Map<String, dynamic>' in type cast", "$.leaf"}},
        {"required nested record of the wrong kind", "leaf", Value("l"),
         Failure{"TypeError", "type 'String' is not a subtype of type 'Map<String, dynamic>' in type cast",
                 "$.leaf"}},
        {"a failure inside a nested record names its path", "leaf", Value(JsonMap{}),
         Failure{"TypeError", "type 'Null' is not a subtype of type 'String' in type cast", "$.leaf.label"}},
        {"optional nested record null", "optionalLeaf", Value(),
         Check([](const Probe &p) { EXPECT_FALSE(p.optionalLeaf); })},
        {"optional nested record", "optionalLeaf", Value(JsonMap{{"label", "o"}}),
         Check([](const Probe &p) { EXPECT_EQ(p.optionalLeaf, Leaf{"o"}); })},
        {"list missing", "leaves", std::nullopt, Check([](const Probe &p) { EXPECT_TRUE(p.leaves.isEmpty()); })},
        {"list null", "leaves", Value(), Check([](const Probe &p) { EXPECT_TRUE(p.leaves.isEmpty()); })},
        {"list of records", "leaves", Value(Array{JsonMap{{"label", "a"}}, JsonMap{{"label", "b"}}}),
         Check([](const Probe &p) { EXPECT_EQ(p.leaves, (QList<Leaf>{{"a"}, {"b"}})); })},
        {"list element of the wrong shape fails the read", "leaves",
         Value(Array{JsonMap{{"label", "a"}}, JsonMap{{"label", 1}}}),
         Failure{"TypeError", "type 'int' is not a subtype of type 'String' in type cast", "$.leaves[1].label"}},
        {"list of the wrong kind", "leaves", Value(JsonMap{}),
         Failure{"TypeError", "type 'Map<String, dynamic>' is not a subtype of type 'List<dynamic>' in type cast",
                 "$.leaves"}},
        {"map with enumeration keys", "weights", Value(JsonMap{{"blue", 2}, {"red", 1.9}}),
         Check([](const Probe &p) { EXPECT_EQ(p.weights, (records::OrderedMap<Color, qint64>{{Color::red, 1}, {Color::blue, 2}})); })},
        {"map key that names no value", "weights", Value(JsonMap{{"purple", 2}}),
         Failure{"ArgumentError", "`purple` is not one of the supported values: " + kColors, "$.weights.purple"}},
        {"map missing", "weights", std::nullopt, Check([](const Probe &p) { EXPECT_TRUE(p.weights.empty()); })},
        {"optional list missing", "optionalTags", std::nullopt,
         Check([](const Probe &p) { EXPECT_FALSE(p.optionalTags); })},
        {"optional list", "optionalTags", Value(Array{"a"}),
         Check([](const Probe &p) { EXPECT_EQ(p.optionalTags, QList<QString>{"a"}); })},
        {"converter field reads ISO-8601 text", "at", Value("2024-03-07T10:15:00Z"),
         Check([](const Probe &p) { EXPECT_EQ(p.at, QDateTime(QDate(2024, 3, 7), QTime(10, 15), QTimeZone::utc())); })},
        {"converter field reads a timestamp", "at", Value(backend::Timestamp{1700000000, 123000000}),
         Check([](const Probe &p) { EXPECT_EQ(p.at->toMSecsSinceEpoch(), 1700000000123); })},
        {"converter field gets null", "at", Value(), Check([](const Probe &p) { EXPECT_FALSE(p.at); })},
        {"converter failure passes through", "at", Value("not a date"),
         Failure{"FormatException", "Invalid date format\nnot a date", "$.at"}},
        {"keys the record does not declare are ignored", "somethingElse", Value(1),
         Check([](const Probe &p) { EXPECT_EQ(p.requiredText, "t"); })},
    };
}

TEST(RecordRules, ReadingFollowsTheRuleOfEachKindOfField)
{
    for (const ReadCase &c : readCases()) {
        SCOPED_TRACE(c.rule);
        // A fresh input for each case, so a key changed by one row can't affect the next.
        JsonMap input = minimalProbe();
        if (c.value)
            input.set(c.key, *c.value);
        else
            input.erase(c.key);
        // A success row. If the read throws here, nothing catches it and the test fails under the
        // rule named by the trace.
        if (const auto *check = std::get_if<std::function<void(const Probe &)>>(&c.expected)) {
            (*check)(records::fromJson<Probe>(input));
            continue;
        }
        const auto &failure = std::get<Failure>(c.expected);
        // EXPECT_THROW would check the type only; catching by hand gives access to the message,
        // path and kind.
        try {
            records::fromJson<Probe>(input);
            // Reached only if the read succeeded, which is itself the failure being looked for.
            ADD_FAILURE() << "expected " << failure.kind;
        } catch (const records::RecordError &e) {
            // what() consists of the class name, a colon and the message. The path isn't part of
            // it and has to be asked for separately.
            EXPECT_EQ(std::string(e.what()), failure.kind + ": " + failure.message);
            EXPECT_EQ(e.message(), failure.message);
            EXPECT_EQ(e.path(), failure.path);
            // Of the failures in the table, FormatException alone counts as an Exception. The kind
            // matters to readers of the log, because guarded starts its line with "Error" or
            // "Exception" accordingly.
            EXPECT_EQ(e.kind(), failure.kind == "FormatException" ? records::FailureKind::Exception
                                                                  : records::FailureKind::Error);
        }
    }
}

TEST(RecordRules, WritingLeavesOutNullsAndKeepsDeclarationOrder)
{
    const Probe probe = records::fromJson<Probe>(minimalProbe());
    const JsonMap json = records::toJsonMap(probe);
    std::vector<std::string> keys;
    for (const auto &entry : json)
        keys.push_back(entry.first);
    // Ten of the seventeen fields. The seven unset optionals are left out, while defaults that
    // were never in the input, such as defaultedText, and empty collections are written.
    EXPECT_EQ(keys, (std::vector<std::string>{"requiredText", "defaultedText", "count", "ratio", "requiredColor",
                                              "defaultedColor", "lenientDefaultedColor", "leaf", "leaves",
                                              "weights"}));
    EXPECT_EQ(*json.find("count"), Value(1));
    EXPECT_EQ(*json.find("ratio"), Value(0.5));
    EXPECT_EQ(*json.find("requiredColor"), Value("red"));
    EXPECT_EQ(*json.find("leaf"), Value(JsonMap{{"label", "l"}}));
    EXPECT_EQ(*json.find("leaves"), Value(Array{}));
    EXPECT_EQ(*json.find("weights"), Value(JsonMap{}));
}

TEST(RecordRules, WritingEveryKindAndReadingItBack)
{
    // Designated initialisers have to follow declaration order, so a new member must be added at
    // its matching place. lenientColor stays unset on purpose: it is left out when written and
    // must come back unset, not as its fallback blue.
    Probe probe{
        .requiredText = "t",
        .optionalText = "o",
        .count = 7,
        .ratio = 2.5,
        .requiredColor = Color::blue,
        .optionalColor = Color::green,
        .leaf = {"l"},
        .optionalLeaf = Leaf{"m"},
        .leaves = {{"a"}, {"b"}},
        .weights = {{Color::blue, 3}, {Color::red, 1}},
        .optionalTags = QList<QString>{"x"},
        .at = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc()),
        .password = "hunter2",
    };
    const JsonMap json = records::toJsonMap(probe);
    EXPECT_EQ(*json.find("optionalColor"), Value("green"));
    EXPECT_EQ(*json.find("weights"), Value(JsonMap{{"blue", 3}, {"red", 1}}));
    // Blue was inserted first although red is declared first, so this tells insertion order from
    // enumeration order.
    EXPECT_EQ(json.find("weights")->asMap().begin()->first, "blue") << "a written map keeps its order";
    // The time carries 6 milliseconds, which the timestamp must keep or the comparison at the end
    // fails.
    EXPECT_EQ(*json.find("at"), Value(backend::Timestamp::fromMillis(probe.at->toMSecsSinceEpoch())));
    EXPECT_EQ(*json.find("leaves"), Value(Array{JsonMap{{"label", "a"}}, JsonMap{{"label", "b"}}}));
    // The password takes part in this comparison: marking a field secret hides it in the text form
    // but doesn't keep it out of the JSON.
    EXPECT_EQ(records::fromJson<Probe>(json), probe);
}

TEST(RecordRules, NullWritingRecordsWriteEveryKeyUnlessAFieldOptsOut)
{
    const JsonMap json = records::toJsonMap(NullWritingProbe{.name = "n"});
    // note is unset and written as null, hidden is unset and left out, and the empty list is
    // written as a list rather than as null.
    EXPECT_EQ(json, (JsonMap{{"name", "n"}, {"note", nullptr}, {"tags", Array{}}}));
    EXPECT_FALSE(json.contains("hidden"));
}

TEST(RecordRules, EqualityAndHashFollowTheFields)
{
    const Probe a = records::fromJson<Probe>(minimalProbe());
    Probe b = records::fromJson<Probe>(minimalProbe());
    EXPECT_EQ(a, b);
    // Two records read separately from equal input must hash alike, since hashed containers depend
    // on equal values having equal hashes.
    EXPECT_EQ(records::hashCode(a), records::hashCode(b));

    Probe listed = a;
    listed.leaves = {{"x"}, {"y"}};
    Probe reversed = a;
    reversed.leaves = {{"y"}, {"x"}};
    EXPECT_NE(listed, reversed) << "lists compare in order";

    Probe mapped = a;
    mapped.weights = {{Color::red, 1}, {Color::blue, 2}};
    Probe remapped = a;
    remapped.weights = {{Color::blue, 2}, {Color::red, 1}};
    EXPECT_EQ(mapped, remapped) << "maps compare regardless of insertion order";
    // Because insertion order doesn't count for equality, it must not reach the hash either, or
    // equal records could land in different buckets.
    EXPECT_EQ(records::hashCode(mapped), records::hashCode(remapped));

    b.count = 2;
    EXPECT_NE(a, b);
    // mapped and remapped are equal and collapse into one entry, which with a makes two. Both this
    // set and the standard one below compile only if a hash for Probe can be found.
    QSet<Probe> set{a, mapped, remapped};
    EXPECT_EQ(set.size(), 2);
    std::unordered_set<Probe> stdSet{a, a};
    EXPECT_EQ(stdSet.size(), 1u);
}

TEST(RecordRules, TextFormListsClassAndEveryFieldAndHidesSecrets)
{
    Probe probe = records::fromJson<Probe>(minimalProbe());
    probe.optionalColor = Color::green;
    probe.leaves = {{"a"}};
    probe.password = "hunter2";
    // Unlike the JSON, the text form shows every field, with null for unset ones. Enumerators
    // carry their type name, and a nested record prints in the same form.
    EXPECT_EQ(records::toString(probe),
              "Probe(requiredText: t, optionalText: null, defaultedText: plain, count: 1, ratio: 0.5, "
              "requiredColor: Color.red, optionalColor: Color.green, lenientColor: null, "
              "defaultedColor: Color.green, lenientDefaultedColor: Color.green, leaf: Leaf(label: l), "
              "optionalLeaf: null, leaves: [Leaf(label: a)], weights: {}, optionalTags: null, at: null, "
              "password: <redacted>)");
    probe.password.reset();
    // Only a set secret is redacted. An unset one prints null, so the text tells whether there is
    // a password but not what it is.
    EXPECT_TRUE(records::toString(probe).endsWith("password: null)"));
}

TEST(RecordRules, CopyWithKeepsReplacesAndClears)
{
    const Probe probe{.requiredText = "t", .optionalText = "o", .count = 3, .leaves = {{"a"}, {"b"}}};
    // Without changes the result is simply an equal copy.
    EXPECT_EQ(records::copyWith(probe), probe);

    // Null is passed in two forms, as nullopt and as an empty optional of the field's own type,
    // and both must mean the same.
    const Probe kept = records::copyWith(probe, records::change(&Probe::requiredText, std::nullopt),
                                         records::change(&Probe::count, std::optional<qint64>()));
    EXPECT_EQ(kept, probe) << "null keeps a field that cannot be null";

    // The same call as above on an optional field has the opposite effect, so what null means is
    // decided by the type of the member.
    const Probe cleared = records::copyWith(probe, records::change(&Probe::optionalText, std::nullopt));
    EXPECT_FALSE(cleared.optionalText) << "null clears an optional field";
    EXPECT_EQ(cleared.requiredText, "t");

    // Several changes apply in one call. The list {a, b} becomes {c}; the new element is not
    // appended to the old ones.
    const Probe replaced = records::copyWith(probe, records::change(&Probe::requiredText, QStringLiteral("u")),
                                             records::change(&Probe::optionalText, QStringLiteral("p")),
                                             records::change(&Probe::leaves, QList<Leaf>{{"c"}}));
    EXPECT_EQ(replaced.requiredText, "u");
    EXPECT_EQ(replaced.optionalText, "p");
    EXPECT_EQ(replaced.leaves, QList<Leaf>{{"c"}}) << "collections are replaced whole";
    // The source is untouched: its list still has both elements after the copy was changed.
    EXPECT_EQ(probe.leaves.size(), 2);
}

// Circle and Square have the same single field on purpose, so that nothing but the member's type
// can tell two shapes apart.
struct Circle
{
    // The text that readTaggedUnion compares with the value under the tag key, case included.
    static constexpr std::string_view unionTag = "circle";
    double radius = 0;
    bool operator==(const Circle &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<Circle>("Circle", records::field("radius", &Circle::radius));
        return s;
    }
};
struct Square
{
    static constexpr std::string_view unionTag = "square";
    double radius = 0;
    bool operator==(const Square &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<Square>("Square", records::field("radius", &Square::radius));
        return s;
    }
};
// Inherits the constructors, which is what lets a Circle or a Square be assigned to a Shape
// directly in the tests below.
class Shape : public records::TaggedUnion<Circle, Square>
{
public:
    using TaggedUnion::TaggedUnion;
};

TEST(RecordRules, UnionMembersWithEqualValuesDiffer)
{
    const Shape circle = Circle{1.0};
    const Shape square = Square{1.0};
    EXPECT_NE(circle, square);
    EXPECT_EQ(circle, Shape(Circle{1.0}));
    EXPECT_EQ(circle.toString(), "Circle(radius: 1.0)");
    // The tag isn't written for this union, so the result can't be read back by readTaggedUnion
    // until the "shape" key is added.
    EXPECT_EQ(square.toJson(), Value(JsonMap{{"radius", 1.0}}));
    // Both hold the radius 1.0, so a hash built from the field values alone would make them equal.
    EXPECT_NE(circle.hashCode(), square.hashCode());
    ASSERT_TRUE(circle.as<Circle>());
    EXPECT_FALSE(circle.as<Square>());
}

TEST(RecordRules, TagKeyUnionsChooseTheMemberByTagOrRaiseADecodeError)
{
    // The radius is the integer 2, which the field's own rule widens to 2.0.
    const JsonMap square{{"shape", "square"}, {"radius", 2}};
    EXPECT_EQ(records::readTaggedUnion<Shape>(square, "shape", "Shape"), Shape(Square{2.0}));
    EXPECT_EQ(records::readTaggedUnion<Shape>(JsonMap{{"shape", "circle"}, {"radius", 1}}, "shape", "Shape"),
              Shape(Circle{1.0}));
    // A name that doesn't exist, a known name in the wrong case, and no tag at all, which the
    // message shows as "null".
    for (const auto &[input, shown] : std::vector<std::pair<JsonMap, std::string>>{
             {JsonMap{{"shape", "hexagon"}}, "hexagon"}, {JsonMap{{"shape", "Square"}}, "Square"}, {JsonMap{}, "null"}}) {
        try {
            records::readTaggedUnion<Shape>(input, "shape", "Shape");
            ADD_FAILURE() << shown;
        } catch (const records::DecodeError &e) {
            EXPECT_EQ(e.message(), "Invalid union type \"" + shown + "\"!");
            // The error names the key and the class that the caller passed in, so a log reader can
            // tell which union was being read.
            EXPECT_EQ(e.key(), "shape");
            EXPECT_EQ(e.className(), "Shape");
            EXPECT_EQ(e.kind(), records::FailureKind::Exception);
        }
    }
    // The tag is valid here and the radius is missing. Choosing the member succeeds, and the
    // TypeError comes from reading Square, so callers have to expect both classes of failure.
    EXPECT_THROW(records::readTaggedUnion<Shape>(JsonMap{{"shape", "square"}}, "shape", "Shape"), records::TypeError)
        << "the member's own reader still applies";
}

TEST(DateTimeConverter, NullGivesNowWithOneWarningAndTimestampsRoundTrip)
{
    test::RegisteredLogCapture log;
    // The converter reads the clock itself, so the exact result can't be known. Taking the time
    // before and after the call gives bounds for it.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = records::dateTimeConverter.fromJson(Value());
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(log.lines("warning"),
              std::vector<std::string>{"Received null for DateTime (NOT OPTIONAL) conversion."});

    EXPECT_FALSE(records::dateTimeOptionalConverter.fromJson(Value()));
    // Counts lines of every level, so the one line is still the earlier warning.
    EXPECT_EQ(log.lines().size(), 1u) << "the optional converter is silent";

    // Uses an instant with 123 milliseconds, so a round trip that kept only whole seconds would
    // fail.
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
    EXPECT_EQ(records::dateTimeConverter.fromJson(records::dateTimeConverter.toJson(instant)), instant);
}

TEST(DateTimeConverter, ReadsIsoTextWithAndWithoutZone)
{
    const QDateTime utc(QDate(2024, 3, 7), QTime(10, 15, 30, 250), QTimeZone::utc());
    EXPECT_EQ(records::dateTimeConverter.fromJson(Value("2024-03-07T10:15:30.250Z")), utc);
    // A space instead of the T is accepted, and digits beyond the millisecond are dropped: .250123
    // becomes 250 ms.
    EXPECT_EQ(records::dateTimeConverter.fromJson(Value("2024-03-07 10:15:30.250123Z")), utc);
    // The offset is subtracted: 12:15 at +02:00 is 10:15 in UTC.
    EXPECT_EQ(records::dateTimeConverter.fromJson(Value("2024-03-07T12:15:30.250+02:00")), utc);
    // The result depends on the time zone of the machine, so the expected value is built as local
    // time and converted in the same way instead of being written out.
    EXPECT_EQ(records::dateTimeConverter.fromJson(Value("2024-03-07T10:15:30")),
              QDateTime(QDate(2024, 3, 7), QTime(10, 15, 30)).toUTC())
        << "text without a zone is local time";
    // A bare number is not taken as seconds or milliseconds; it is rejected.
    EXPECT_THROW(records::dateTimeConverter.fromJson(Value(12)), records::FormatError);
}

TEST(Guard, LogsOneLineAndReturnsTheFallbackForRecordFailuresOnly)
{
    test::RegisteredLogCapture log;
    // The lambdas state their return type because they only throw, and without it would be deduced
    // as returning void. The second argument is the value returned on failure; the third, where
    // given, goes between the message and the path.
    const int fromError = records::guarded<int>([]() -> int { throw records::TypeError("bad"); }, 7);
    const int fromException = records::guarded<int>([]() -> int { throw records::FormatError("worse"); }, 8, ", ");
    EXPECT_EQ(fromError, 7);
    EXPECT_EQ(fromException, 8);
    // Both failures were raised outside a record, so their path is just $. The first line uses the
    // default separator, the second has the ", " passed above.
    EXPECT_EQ(log.lines("error"), (std::vector<std::string>{"Error: TypeError: bad at $",
                                                            "Exception: FormatException: worse, at $"}));
    // An exception that isn't a record failure passes through and the fallback 0 is not used, so
    // guarded can't hide unrelated errors.
    EXPECT_THROW(records::guarded<int>([]() -> int { throw std::runtime_error("other"); }, 0), std::runtime_error);
}

} // namespace
} // namespace veltrana
