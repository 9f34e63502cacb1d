#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/common/value.h"
#include "backend/common/wire/frame.h"
#include "backend/common/write.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrana::backend {
namespace {

TEST(TimestampTest, MillisRoundTripIncludingNegative)
{
    for (std::int64_t ms : {0LL, 1LL, 999LL, 1000LL, 1700000000123LL, -1LL, -1000LL, -1001LL}) {
        const auto t = Timestamp::fromMillis(ms);
        EXPECT_GE(t.nanos, 0);
        EXPECT_LT(t.nanos, 1'000'000'000);
        EXPECT_EQ(t.toMillis(), ms) << ms;
    }
    EXPECT_EQ(Timestamp::fromMillis(-1), (Timestamp{-1, 999'000'000}));
    EXPECT_LT(Timestamp::fromMillis(5), Timestamp::fromMillis(6));
    EXPECT_GT(Timestamp::now().seconds, 1'600'000'000);
}

TEST(MapTest, KeepsInsertionOrderAndComparesRegardlessOfOrder)
{
    Map m{{"b", 1}, {"a", 2}};
    m.set("c", 3);
    m.set("b", 4); // replaced in place
    std::vector<std::string> keys;
    for (const auto &[k, v] : m)
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*m.find("b"), Value(4));
    EXPECT_TRUE(m["z"].isNull());
    EXPECT_EQ(m.size(), 4u);
    EXPECT_TRUE(m.erase("z"));
    EXPECT_FALSE(m.erase("z"));
    EXPECT_EQ(m, (Map{{"c", 3}, {"a", 2}, {"b", 4}}));
    EXPECT_NE(m, (Map{{"c", 3}, {"a", 2}}));
    EXPECT_EQ(Value(m).hash(), Value(Map{{"c", 3}, {"a", 2}, {"b", 4}}).hash());
}

// A key is found only by itself: not by a key of its length, its first byte, its prefix or
// a longer key that begins with it; an empty map finds nothing and iterates over nothing.
TEST(MapTest, FindsEachKeyByItselfOnly)
{
    const std::string nul("a\0", 2);
    const Map m{{"", 0}, {"ab", 1}, {"ba", 2}, {"aa", 3}, {"abc", 4}, {"a", 5}, {nul, 6}};
    const struct
    {
        std::string key;
        std::optional<int> value;
    } cases[] = {{"", 0},   {"ab", 1},  {"ba", 2},       {"aa", 3},       {"abc", 4},  {"a", 5},
                 {nul, 6},  {"b", {}},  {"bb", {}},      {"abd", {}},     {"abcd", {}}, {"A", {}},
                 {std::string("\0", 1), {}}, {std::string("a\0\0", 3), {}}};
    for (const auto &c : cases) {
        const Value *found = m.find(c.key);
        ASSERT_EQ(found != nullptr, c.value.has_value()) << c.key;
        if (c.value) {
            EXPECT_EQ(*found, Value(*c.value)) << c.key;
        }
        Map copy = m;
        EXPECT_EQ(copy.find(c.key) != nullptr, c.value.has_value()) << c.key; // the non-const one
        EXPECT_EQ(copy.erase(c.key), c.value.has_value()) << c.key;
        EXPECT_EQ(copy.size(), m.size() - (c.value ? 1 : 0)) << c.key;
    }
    const Map none;
    EXPECT_EQ(none.find(""), nullptr);
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none, Map{});
}

// Copies share their entries until one changes; a change through any non-const member
// reaches only the map changed, at any depth.
TEST(MapTest, ACopySharesItsEntriesUntilOneOfThemChanges)
{
    const Map original{{"text", "hello"}, {"n", 1}, {"nested", Map{{"k", "v"}}}, {"list", Array{Value(1)}}};
    const std::string before = toJsonText(Value(original));
    struct Case
    {
        const char *name;
        std::function<void(Map &)> change;
    };
    const std::vector<Case> cases = {
        {"set an existing key", [](Map &m) { m.set("text", "changed"); }},
        {"set a new key", [](Map &m) { m.set("added", true); }},
        {"append a key", [](Map &m) { m.appendUnique("added", true); }},
        {"operator[]", [](Map &m) { m["n"] = 2; }},
        {"erase", [](Map &m) { m.erase("text"); }},
        {"write through find", [](Map &m) { *m.find("n") = 3; }},
        {"write through an iterator", [](Map &m) { m.begin()->second = "x"; }},
        {"a nested map", [](Map &m) { m.find("nested")->asMap().set("k", "w"); }},
        {"a nested array", [](Map &m) { m.find("list")->asArray().push_back(Value(2)); }},
        {"assign another map", [](Map &m) { m = Map{{"other", 1}}; }},
    };
    for (const auto &c : cases) {
        Map copy = original;
        Value inValue(original); // a copy held inside a value shares too
        EXPECT_TRUE(copy.sharesEntriesWith(original)) << c.name;
        EXPECT_TRUE(inValue.asMap().sharesEntriesWith(original)) << c.name;
        c.change(copy);
        EXPECT_FALSE(copy.sharesEntriesWith(original)) << c.name;
        EXPECT_NE(copy, original) << c.name;
        EXPECT_EQ(toJsonText(Value(original)), before) << c.name;
        EXPECT_TRUE(std::as_const(inValue).asMap().sharesEntriesWith(original)) << c.name;
    }
    // A map changed alone is changed in place; an erase or a lookup of a missing key, or a
    // read, leaves the copy shared.
    Map alone{{"a", 1}};
    alone.set("a", 2);
    EXPECT_EQ(alone, (Map{{"a", 2}}));
    Map copy = original;
    EXPECT_FALSE(copy.erase("missing"));
    EXPECT_EQ(copy.find("missing"), nullptr);
    EXPECT_NE(std::as_const(copy).find("text"), nullptr);
    EXPECT_TRUE(copy.sharesEntriesWith(original));
    // An empty map and a moved-from one are empty, and become usable.
    Map moved = original;
    Map target = std::move(moved);
    EXPECT_TRUE(moved.empty()); // NOLINT(bugprone-use-after-move): a moved-from map is empty
    EXPECT_EQ(moved.find("text"), nullptr);
    moved["x"] = 1;
    EXPECT_EQ(moved, (Map{{"x", 1}}));
    EXPECT_EQ(target, original);
    EXPECT_FALSE(Map().sharesEntriesWith(Map()));
}

// Copies of one map go to several threads, which change, read and drop them at once (as
// the engine's thread and the fronts' threads do with a document): each thread sees only its
// own changes, the original never changes, and every copy is freed once (no crash).
TEST(MapTest, CopiesChangedAndDroppedOnSeveralThreadsStayApart)
{
    const Map original{{"text", "hello"}, {"nested", Map{{"k", "v"}}}};
    const std::string before = toJsonText(Value(original));
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::string> faults(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                Map kept = original; // changed again and again below
                for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
                    Map copy = original;
                    copy.set("text", "thread " + std::to_string(t));
                    copy.find("nested")->asMap().set("k", round);
                    kept = copy; // shares with copy, which is dropped next
                    if (original.find("text")->asString() != "hello")
                        faults[t] = "the original changed";
                    else if (std::as_const(kept).find("nested")->asMap().find("k")->asInteger() != round)
                        faults[t] = "a copy lost its change";
                }
                kept["text"] = "last";
                if (std::as_const(kept).find("text")->asString() != "last")
                    faults[t] = "the last change is lost";
            });
        }
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], "") << "thread " << t;
    EXPECT_EQ(toJsonText(Value(original)), before);
}

TEST(ValueTest, AccessorsAndTypeErrors)
{
    EXPECT_TRUE(Value().isNull());
    EXPECT_TRUE(Value(nullptr).isNull());
    EXPECT_EQ(Value(std::int64_t{1} << 40).asInteger(), std::int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(Value(3).asNumber(), 3.0);
    EXPECT_DOUBLE_EQ(Value(2.5).asNumber(), 2.5);
    EXPECT_EQ(Value("x").asString(), "x");
    EXPECT_EQ(Value(std::vector<int>(3).size()), Value(3));
    EXPECT_EQ(Value(std::string_view("y")).asString(), "y");
    EXPECT_THROW(Value(1).asString(), ValueTypeError);
    EXPECT_THROW(Value("1").asInteger(), ValueTypeError);
    EXPECT_THROW(Value(1.0).asInteger(), ValueTypeError);
    EXPECT_THROW(Value().asMap(), ValueTypeError);
    Value v(Map{{"k", Array{1, 2}}});
    ASSERT_NE(v.get("k"), nullptr);
    EXPECT_EQ(v.get("missing"), nullptr);
    EXPECT_EQ(Value(1).get("k"), nullptr);
    v.asMap()["k"].asArray().push_back(3);
    EXPECT_EQ(v.get("k")->asArray().size(), 3u);
}

TEST(ValueTest, StructuralEquality)
{
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value(""), Value());
    EXPECT_EQ(Value(Array{1, "a"}), Value(Array{1, "a"}));
    EXPECT_NE(Value(Array{1, "a"}), Value(Array{"a", 1}));
    EXPECT_EQ(Value(Bytes{1, 2}), Value(Bytes{1, 2}));
    EXPECT_EQ(Value(Timestamp{1, 2}), Value(Timestamp{1, 2}));
    EXPECT_NE(Value(Timestamp{1, 2}), Value(Timestamp{1, 3}));
}

TEST(ValueTest, NaNEqualsNaNAtAnyDepthAndHashesAlike)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double otherNan = -std::numeric_limits<double>::signaling_NaN();
    const std::vector<std::pair<Value, Value>> equal{
        {Value(nan), Value(nan)},
        {Value(nan), Value(otherNan)},
        {Value(Array{1, nan}), Value(Array{1, otherNan})},
        {Value(Map{{"m", Map{{"x", nan}}}}), Value(Map{{"m", Map{{"x", nan}}}})},
        {Value(0.0), Value(-0.0)},
    };
    for (const auto &[a, b] : equal) {
        EXPECT_EQ(a, b) << toJsonText(a);
        EXPECT_EQ(a.hash(), b.hash()) << toJsonText(a);
    }
    EXPECT_NE(Value(nan), Value(0.0));
    EXPECT_NE(Value(Map{{"x", nan}}), Value(Map{{"x", 1.0}}));
}

// One value measured alone counts what it adds to a document's size beside its key.
TEST(DocumentSizeTest, AValueCountsWhatItAddsToADocument)
{
    const Value values[]{Value(),
                         Value(true),
                         Value(std::int64_t(7)),
                         Value(2.5),
                         Value(Timestamp{5, 6}),
                         Value(""),
                         Value("message 12"),
                         Value(Bytes{1, 2, 3}),
                         Value(Array{}),
                         Value(Array{Value("a"), Value(std::int64_t(1)), Value(Array{Value("b")})}),
                         Value(Map{}),
                         Value(Map{{"contentType", Value("text")},
                                   {"mentions", Value(Array{Value(Map{{"userId", Value("u1")}})})},
                                   {"at", Value(Timestamp{1, 0})}})};
    for (const Value &value : values) {
        const Map document{{"key", value}};
        EXPECT_EQ(valueSize(value) + std::string("key").size() + 1, documentSize(document)) << toJsonText(value);
    }
    EXPECT_EQ(valueSize(Value("message 12")), std::string("message 12").size() + 1);
}

// A document is refused when it nests deeper than the limit (arrays and maps alike, at any
// branch) or weighs more than the limit (its keys, strings, arrays and nested maps all
// counted), the depth named first; one at both limits is taken.
TEST(DocumentSizeTest, LimitsCountEveryLevelAndByte)
{
    const auto nested = [](int levels, bool maps) {
        Value v(1);
        for (int i = 0; i < levels; ++i)
            v = maps ? Value(Map{{"k", v}}) : Value(Array{v});
        return v;
    };
    // The document is a level of its own.
    const Value deepest = nested(kMaxValueDepth - 1, true), tooDeep = nested(kMaxValueDepth, false);
    const std::size_t overhead = documentSize(Map{{"a", ""}}); // a one-letter key and an empty string
    const auto weighing = [&](std::size_t bytes) { return Value(std::string(bytes - overhead, 'x')); };
    const struct
    {
        std::string name;
        Map document;
        std::string refusal; // empty: taken
    } cases[] = {
        {"deepest", Map{{"a", deepest}}, ""},
        {"deepest array", Map{{"a", nested(kMaxValueDepth - 1, false)}}, ""},
        {"too deep", Map{{"a", 1}, {"b", tooDeep}, {"c", 2}}, "document nests deeper than 100 levels"},
        {"too deep map", Map{{"a", nested(kMaxValueDepth, true)}}, "document nests deeper than 100 levels"},
        {"too deep in an array", Map{{"a", Array{1, Map{{"x", nested(kMaxValueDepth - 1, false)}}}}},
         "document nests deeper than 100 levels"},
        {"heaviest", Map{{"a", weighing(kMaxDocumentBytes)}}, ""},
        {"too heavy", Map{{"a", weighing(kMaxDocumentBytes + 1)}}, "document takes 1048577 bytes"},
        {"heaviest with nested parts",
         Map{{"a", weighing(kMaxDocumentBytes - 26)}, {"m", Map{{"ab", Array{true, 2.5, Timestamp{1, 2}}}}}}, ""},
        {"too heavy with nested parts",
         Map{{"a", weighing(kMaxDocumentBytes - 25)}, {"m", Map{{"ab", Array{true, 2.5, Timestamp{1, 2}}}}}},
         "document takes 1048577 bytes"},
        {"too heavy and too deep", Map{{"a", weighing(kMaxDocumentBytes + 1)}, {"b", tooDeep}},
         "document nests deeper than 100 levels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            checkDocumentLimits(c.document);
            EXPECT_EQ(c.refusal, "");
        } catch (const BackendError &error) {
            EXPECT_EQ(error.code(), ErrorCode::InvalidArgument);
            EXPECT_NE(c.refusal, "") << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
        // A write of the document is refused for its depth alone.
        const bool deep = c.refusal.find("deeper") != std::string::npos;
        EXPECT_EQ(deep, [&] {
            try {
                validateWrite(Write::set(DocumentPath::parse("c/d"), c.document));
                return false;
            } catch (const BackendError &) {
                return true;
            }
        }());
    }
}

TEST(CompareValuesTest, TypeOrder)
{
    // Each entry sorts strictly before the next.
    const std::vector<Value> ordered{
        Value(),
        Value(false),
        Value(true),
        Value(std::numeric_limits<double>::quiet_NaN()),
        Value(-std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(-1.5),
        Value(-1),
        Value(0),
        Value(0.5),
        Value(1),
        Value(1.0000001),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(9.3e18),
        Value(std::numeric_limits<double>::infinity()),
        Value(Timestamp{-5, 0}),
        Value(Timestamp{0, 1}),
        Value(""),
        Value("A"),
        Value("a"),
        Value("ab"),
        Value("\xc3\xa9"), // é after ASCII by bytes
        Value(Bytes{}),
        Value(Bytes{0}),
        Value(Bytes{255}),
        Value(Array{}),
        Value(Array{1}),
        Value(Array{1, 2}),
        Value(Array{2}),
        Value(Map{}),
        Value(Map{{"a", 2}}),
        Value(Map{{"a", 2}, {"b", 1}}),
        Value(Map{{"b", 0}}),
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(compareValues(ordered[i], ordered[i]), 0) << i;
        for (std::size_t j = i + 1; j < ordered.size(); ++j) {
            EXPECT_LT(compareValues(ordered[i], ordered[j]), 0) << i << " vs " << j;
            EXPECT_GT(compareValues(ordered[j], ordered[i]), 0) << j << " vs " << i;
        }
    }
}

TEST(CompareValuesTest, MixedNumbersEqualByValueAndMapsIgnoreKeyOrder)
{
    EXPECT_EQ(compareValues(Value(1), Value(1.0)), 0);
    EXPECT_EQ(compareValues(Value(-0.0), Value(0)), 0);
    // 2^53 + 1 is not representable as a double: the integer is exact and larger.
    EXPECT_GT(compareValues(Value((std::int64_t{1} << 53) + 1), Value(9007199254740992.0)), 0);
    EXPECT_EQ(compareValues(Value(Map{{"a", 1}, {"b", 2}}), Value(Map{{"b", 2}, {"a", 1}})), 0);
}

TEST(JsonCodecTest, RoundTripsEveryType)
{
    const std::vector<Value> values{
        Value(),
        Value(true),
        Value(0),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(1.0),
        Value(-0.0),
        Value(0.1),
        Value(1e300),
        Value(std::numeric_limits<double>::infinity()),
        Value(-std::numeric_limits<double>::infinity()),
        Value(Timestamp{1700000000, 123456789}),
        Value(Timestamp{-1, 0}),
        Value("text with \"quotes\" and \xe2\x82\xac"),
        Value(Bytes{}),
        Value(Bytes{0, 1, 2, 250, 255}),
        Value(Bytes{1}),
        Value(Bytes{1, 2}),
        Value(Array{1, "a", Array{}, Map{}}),
        Value(Map{{"z", 1}, {"a", Map{{"nested", Timestamp{5, 6}}}}}),
        // user keys that look like tags
        Value(Map{{"$timestamp", Map{{"seconds", 1}, {"nanos", 2}}}}),
        Value(Map{{"$bytes", "AAAA"}}),
        Value(Map{{"$double", "NaN"}}),
        Value(Map{{"$", 1}, {"$$x", 2}, {"a$", 3}}),
    };
    for (const auto &v : values) {
        const std::string text = toJsonText(v);
        const Value back = fromJsonText(text);
        EXPECT_EQ(back, v) << text;
        EXPECT_EQ(back.type(), v.type()) << text;
    }
    const Value nan = fromJsonText(toJsonText(Value(std::numeric_limits<double>::quiet_NaN())));
    ASSERT_TRUE(nan.isDouble());
    EXPECT_TRUE(std::isnan(nan.asDouble()));
    EXPECT_TRUE(std::signbit(fromJsonText(toJsonText(Value(-0.0))).asDouble()));
}

TEST(JsonCodecTest, KeepsKeyOrderAndIntegerDoubleDistinction)
{
    EXPECT_EQ(toJsonText(Value(Map{{"b", 1}, {"a", 2.0}})), R"({"b":1,"a":2.0})");
    EXPECT_TRUE(fromJsonText("2").isInteger());
    EXPECT_TRUE(fromJsonText("2.0").isDouble());
    EXPECT_TRUE(fromJsonText("2e3").isDouble());
    EXPECT_EQ(toJsonText(Value(Bytes{'h', 'i'})), R"({"$bytes":"aGk="})");
    EXPECT_EQ(toJsonText(Value(Map{{"$bytes", 1}})), R"({"$$bytes":1})");
    // A plain key written twice keeps its first place and its last value, at any depth.
    EXPECT_EQ(toJsonText(fromJsonText(R"({"a":1,"b":{"x":1,"y":2,"x":3},"a":3})")), R"({"a":3,"b":{"x":3,"y":2}})");
}

TEST(JsonCodecTest, EveryDollarKeyKeepsItsOwnField)
{
    // Each key of this family round-trips next to the others.
    const Value family(Map{{"foo", 1}, {"$foo", 2}, {"$$foo", 3}, {"$$$foo", 4}, {"$", 5}, {"$$", 6}});
    EXPECT_EQ(fromJsonText(toJsonText(family)), family) << toJsonText(family);
    // Text from elsewhere with an unescaped key is read as it stands.
    EXPECT_EQ(fromJsonText(R"({"$foo": 1, "bar": 2})"), Value(Map{{"$foo", 1}, {"bar", 2}}));
    EXPECT_EQ(fromJsonText(R"({"$$foo": 1})"), Value(Map{{"$foo", 1}}));
    // One key written twice is plain JSON: the last value wins, in either form.
    EXPECT_EQ(fromJsonText(R"({"$foo": 1, "$foo": 2})"), Value(Map{{"$foo", 2}}));
    EXPECT_EQ(fromJsonText(R"({"$$foo": 1, "$$foo": 2})"), Value(Map{{"$foo", 2}}));
}

TEST(JsonCodecTest, RefusesBadInput)
{
    const std::vector<std::string> bad{
        "",
        "{",
        "[1,]",
        "18446744073709551615",                       // beyond int64
        "1e99999",                                    // beyond any double
        "[-1e400]",
        R"({"$timestamp": 5})",
        R"({"$timestamp": {"seconds": 1}})",
        R"({"$timestamp": {"seconds": 1, "nanos": 1000000000}})",
        R"({"$timestamp": {"seconds": 1.5, "nanos": 0}})",
        R"({"$bytes": "abc"})",
        R"({"$bytes": "a=bc"})",
        R"({"$bytes": 12})",
        R"({"$double": "nan"})",
        R"({"$bytes": "AAAA", "other": 1})",
        R"({"$foo": 1, "$$foo": 2})",                 // both name the field "$foo"
        R"({"m": {"$$x": 1, "$x": 2}})",
        // the same pair in a map large enough to be looked up through an index
        R"({"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0,"i":0,"j":0,"k":0,"l":0,"m":0,"n":0,"o":0,"p":0,"$x":1,"$$x":2})",
        std::string(kMaxJsonDepth + 5, '[') + std::string(kMaxJsonDepth + 5, ']'),
    };
    for (const auto &text : bad) {
        try {
            fromJsonText(text);
            ADD_FAILURE() << "accepted: " << text.substr(0, 80);
        } catch (const BackendError &e) {
            EXPECT_EQ(e.code(), ErrorCode::InvalidArgument) << text.substr(0, 80);
        }
    }
}

// What standard JSON allows reads as its value, whichever way the reader takes (escapes,
// UTF-8, numbers at their edges, whitespace); what it does not allow is refused.
TEST(JsonCodecTest, ReadsStandardJsonAndNothingElse)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        std::string text;
        Value value;
    } read[] = {
        {R"( { "a" : [ true , false , null ] , "b" : { } , "c" : [ ] } )",
         Value(Map{{"a", Array{true, false, Value()}}, {"b", Map{}}, {"c", Array{}}})},
        {"\t\r\n\"x\"\n", Value("x")},
        {R"("q\" b\\ s\/ \b\f\n\r\t")", Value("q\" b\\ s/ \b\f\n\r\t")},
        {R"("\u00e9\u20ac\ud83d\ude00")", Value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        {R"("\u0000\u0041\u007F\u0080\u07fF\u0800\uFFFF\uDBFF\uDFFF\uD800\uDC00")",
         Value(std::string("\0A\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\xf0\x90\x80\x80", 21))},
        {R"({"\u006b\n":"\\u0041"})", Value(Map{{"k\n", "\\u0041"}})},
        // left by the plain reader deep inside, with containers open, and read from the start again
        {R"({"a":[1,{"b":"\u00e9"}],"c":[2]})",
         Value(Map{{"a", Array{1, Map{{"b", "\xc3\xa9"}}}}, {"c", Array{2}}})},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf\"",
         Value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf")},
        {"\xef\xbb\xbf[1]", Value(Array{1})},
        {"0", Value(0)},
        {"-0", Value(0)},
        {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"1.5", Value(1.5)},
        {"-0.25e-2", Value(-0.0025)},
        {"1E+2", Value(100.0)},
        {"1e-400", Value(0.0)},
        {"[4.9e-324]", Value(Array{4.9e-324})},
        {"1.7976931348623157e308", Value(1.7976931348623157e308)},
        // integers beyond 64 bits read as doubles
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775808.0)},
        {"[123456789012345678901234567890]", Value(Array{1.2345678901234568e29})},
        {R"({"$timestamp":{"seconds":1,"nanos":2}})", Value(Timestamp{1, 2})},
        {R"({"$double":"-Infinity"})", Value(-inf)},
    };
    for (const auto &r : read) {
        try {
            const Value value = fromJsonText(r.text);
            EXPECT_EQ(value, r.value) << r.text;
            EXPECT_EQ(toJsonText(value), toJsonText(r.value)) << r.text; // the same types throughout
        } catch (const BackendError &e) {
            ADD_FAILURE() << "refused: " << r.text << ": " << e.what();
        }
    }
    EXPECT_TRUE(std::signbit(fromJsonText("-0.0").asDouble()));
    const std::vector<std::string> refused{
        "01", "-01", "-", "1.", ".5", "1e", "1e+", "+1", "1 2", "[1] x", "tru", "nul", "True", "[1,]", "[,1]",
        R"({"a":1,})", R"({"a" 1})", R"({a:1})", R"({"a":1 "b":2})", "\"open", "[\"a\"", "'a'", "\"\x01\"",
        "\"tab\tinside\"", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\\ud800\"",
        "\"\\ud800\\u0041\"", "\"\\ud800\\n\"", "\"\\udbff\\ud800\"", "\"\\ud800\\\"", "\"\\ud800\\u12\"",
        "\"\\u00g0\"", "\"\\u\"", "\"\\U0041\"", "\"\\ud800", "\"\\u004",
        "\"\xc3\x28\"", "\"\xc0\xaf\"", "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
        "\"\xf5\x80\x80\x80\"", "\"\xe2\x82\"", "\"\x80\"", "\"\xff\"", "9223372036854775808", "[1e400]",
    };
    for (const auto &text : refused)
        EXPECT_THROW(fromJsonText(text), BackendError) << text;

    // Texts a byte away from a frame: each refused exactly when it is not JSON.
    const std::string frame =
        R"({"id":12,"type":"commit","writes":[{"kind":"set","path":"w/c/m/x","data":{"text":"h\u00e9 \"\u20ac\" )"
        "\xc3\xa9\xe2\x82\xac"
        R"(","n":-1.5e3,"k":[0,true,null,{}]}}]})";
    ASSERT_NO_THROW(fromJsonText(frame));
    std::mt19937 rng(90);
    const std::string bytes = "{}[]\",:\\u0123456789-+.eE tfn\x80\xc3\xe2\xff\x01";
    for (int i = 0; i < 20000; ++i) {
        std::string text = frame;
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
        case 0: text[at] = bytes[rng() % bytes.size()]; break;
        case 1: text.insert(text.begin() + std::ptrdiff_t(at), bytes[rng() % bytes.size()]); break;
        default: text.erase(at, 1); break;
        }
        if (!nlohmann::json::accept(text)) {
            EXPECT_THROW(fromJsonText(text), BackendError) << text;
        }
    }
}

// Keys and strings that stand in the text as they read are taken from it, the others are made
// from their escapes: either kind, as a key or a value, next to the other at any depth, and keys
// that wait while their values nest deeper than any text read before. A key given twice (the
// empty one too) keeps its first place and its last value.
TEST(JsonCodecTest, ReadsKeysAndStringsAsTheyStandOrFromTheirEscapes)
{
    const int depth = 300; // levels of three brackets for every two: 450 deep
    static_assert(300 * 3 / 2 < kMaxJsonDepth);
    std::string deepText;
    Value deep("leaf");
    // Every level's last key is escaped and waits for all the levels below it.
    std::string closing;
    for (int i = 0; i < depth; ++i) {
        deepText += i % 2 ? R"({"\u006bA":)" : R"({"k":"v","\u006bB":[)";
        closing.insert(0, i % 2 ? "}" : "]}");
    }
    deepText += R"("leaf")" + closing;
    for (int i = depth - 1; i >= 0; --i)
        deep = i % 2 ? Value(Map{{"kA", std::move(deep)}}) : Value(Map{{"k", "v"}, {"kB", Array{std::move(deep)}}});

    const struct
    {
        std::string text;
        std::string written; // as toJsonText writes what was read
    } read[] = {
        {R"({"a":"x","\u0062":"y","c":"\u007a","d\n":["p","\u0071",{"e":"r","\u0066":"s"}],"g":"h"})",
         R"({"a":"x","b":"y","c":"z","d\n":["p","q",{"e":"r","f":"s"}],"g":"h"})"},
        {R"({"":1,"ab":2,"ac":3,"ba":4,"":5,"ac":6})", R"({"":5,"ab":2,"ac":6,"ba":4})"},
        {R"({"x":{"":1,"\u0000":2,"":3},"":[""]})", R"({"x":{"":3,"\u0000":2},"":[""]})"},
        {R"(["a","\u00e9",["b"],"",{"":""}])", "[\"a\",\"\xc3\xa9\",[\"b\"],\"\",{\"\":\"\"}]"},
        {deepText, toJsonText(deep)},
    };
    for (const auto &r : read) {
        try {
            EXPECT_EQ(toJsonText(fromJsonText(r.text)), r.written) << r.text.substr(0, 80);
        } catch (const BackendError &e) {
            ADD_FAILURE() << "refused: " << r.text.substr(0, 80) << ": " << e.what();
        }
    }
}

// A string's plain runs are read many bytes at a time: a byte that ends a run (a quote,
// an escape, a control character, UTF-8, invalid UTF-8) is found at every place within and
// across those steps, and the text reads as nlohmann reads it, or is refused as it refuses it.
TEST(JsonCodecTest, FindsTheEndOfAPlainRunAtEveryPlace)
{
    const std::string_view ends[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\\u0000", "\\uD83D\\uDE00", "\\ud800",
                                     "\\ud800\\u0041", "\\udc00", "\\u00G0", "\\uffff", "\x7f", "\x01", "\x1f", "\t",
                                     "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x80", "\xc3\x28", "\xff",
                                     "\"", " ", "~"};
    for (const std::string_view end : ends)
        for (std::size_t before = 0; before < 40; ++before)
            for (const std::size_t after : {std::size_t(0), std::size_t(3), std::size_t(9)}) {
                const std::string text = R"({"k":")" + std::string(before, 'a') + std::string(end)
                                         + std::string(after, 'b') + R"("})";
                const bool json = nlohmann::json::accept(text);
                try {
                    const Value value = fromJsonText(text);
                    EXPECT_TRUE(json) << text;
                    if (json) {
                        EXPECT_EQ(value, Value(Map{{"k", nlohmann::json::parse(text)["k"].get<std::string>()}})) << text;
                    }
                } catch (const BackendError &) {
                    EXPECT_FALSE(json) << text;
                }
            }
}

// A string is written many bytes at a time up to the first byte that needs a look of its
// own: each such byte is written as it should be at every place within and across those
// steps, in short strings and long ones, as a value and as a map's key, and where the
// writer's own buffer fills up in the middle of a text or right before it.
TEST(JsonCodecTest, WritesEveryByteOfAStringAtEveryPlace)
{
    const std::string replacement = "\xef\xbf\xbd";
    const struct
    {
        std::string_view text, written;
    } ends[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b", "\\b"},
        {"\f", "\\f"},
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\t", "\\t"},
        {std::string_view("\0", 1), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"/", "/"},
        {" ", " "},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\x80", "\xef\xbf\xbd"},
        {"\xff", "\xef\xbf\xbd"},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},        // cut short
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},        // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
        {"\"\n\xc3\xa9\\", "\\\"\\n\xc3\xa9\\\\"},
    };
    std::vector<std::size_t> befores;
    for (std::size_t n = 0; n < 40; ++n)
        befores.push_back(n);
    for (std::size_t n = 58; n < 72; ++n)
        befores.push_back(n);
    for (std::size_t n = 236; n < 262; ++n)
        befores.push_back(n);
    for (std::size_t n = 500; n < 516; ++n)
        befores.push_back(n);
    for (const auto &end : ends)
        for (const std::size_t before : befores)
            for (const std::size_t after : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(9), std::size_t(70)}) {
                const std::string text = std::string(before, 'a') + std::string(end.text) + std::string(after, 'b');
                const std::string written =
                    '"' + std::string(before, 'a') + std::string(end.written) + std::string(after, 'b') + '"';
                std::string out = "[";
                appendJsonString(out, text);
                EXPECT_EQ(out, "[" + written) << text;
                EXPECT_EQ(toJsonText(Value(Map{{text, text}})), "{" + written + ":" + written + "}") << text;
                EXPECT_EQ(toJsonText(Value(Map{{"k", 1}, {text, Array{text, 2}}})),
                          R"({"k":1,)" + written + ":[" + written + ",2]}")
                    << text;
            }
}

// Numbers are written so that they read back as the same type and value, at their limits too,
// wherever they fall in the writer's own buffer.
TEST(JsonCodecTest, WritesNumbersAndTimestampsAtTheirLimits)
{
    const std::int64_t min = std::numeric_limits<std::int64_t>::min(), max = std::numeric_limits<std::int64_t>::max();
    const struct
    {
        Value value;
        std::string_view written;
    } cases[] = {
        {Value(0), "0"},
        {Value(-1), "-1"},
        {Value(7), "7"},
        {Value(max), "9223372036854775807"},
        {Value(min), "-9223372036854775808"},
        {Value(2.0), "2.0"},
        {Value(-0.0), "-0.0"},
        {Value(0.1), "0.1"},
        {Value(1e300), "1e+300"},
        {Value(-1.5e-300), "-1.5e-300"},
        {Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {Value(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {Value(std::numeric_limits<double>::quiet_NaN()), R"({"$double":"NaN"})"},
        {Value(-std::numeric_limits<double>::infinity()), R"({"$double":"-Infinity"})"},
        {Value(Timestamp{0, 0}), R"({"$timestamp":{"seconds":0,"nanos":0}})"},
        {Value(Timestamp{min, 999'999'999}), R"({"$timestamp":{"seconds":-9223372036854775808,"nanos":999999999}})"},
        {Value(Timestamp{max, 1}), R"({"$timestamp":{"seconds":9223372036854775807,"nanos":1}})"},
        {Value(Array{}), "[]"},
        {Value(Map{}), "{}"},
        {Value(Array{min, Map{{"a", max}}, Array{}, Map{}}), R"([-9223372036854775808,{"a":9223372036854775807},[],{}])"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toJsonText(c.value), c.written);
        const Value back = fromJsonText(c.written);
        EXPECT_EQ(back, c.value) << c.written;
        EXPECT_EQ(back.type(), c.value.type()) << c.written;
        // Texts before it in the same array take it to each place about where the buffer fills.
        const std::string filler(200, 'p');
        for (std::size_t last = 60; last < 130; ++last) {
            const std::string before = R"([")" + filler + R"(",")" + filler + R"(",")" + std::string(last, 'q') + R"(",)";
            EXPECT_EQ(toJsonText(Value(Array{filler, filler, std::string(last, 'q'), c.value})),
                      before + std::string(c.written) + "]")
                << c.written << " after " << before.size();
        }
    }
    for (const std::int64_t n : {min, min + 1, std::int64_t(-10), std::int64_t(9), std::int64_t(10), max - 1, max}) {
        std::string out = "x";
        appendJsonInteger(out, n);
        EXPECT_EQ(out, "x" + std::to_string(n));
    }
}

// Each code crosses the wire as the name clients read (the list below is that protocol, in
// the codes' order) and comes back as itself with its message and details; a name no code
// has reads as unknown.
TEST(ErrorsTest, EveryCodeCrossesTheWireAsItsProtocolName)
{
    using namespace wire;
    const std::string_view protocolNames[] = {
        "cancelled", "unknown", "invalid-argument", "deadline-exceeded", "not-found", "already-exists",
        "permission-denied", "resource-exhausted", "failed-precondition", "aborted", "out-of-range",
        "unimplemented", "internal", "unavailable", "data-loss", "unauthenticated",
    };
    ASSERT_EQ(std::size(protocolNames), std::size_t(ErrorCode::Unauthenticated) + 1);
    for (std::size_t i = 0; i < std::size(protocolNames); ++i) {
        const auto code = ErrorCode(i);
        const Frame sent = decodeFrame(encodeFrame(errorFrame(7, code, "no such document", Map{{"path", "a/b"}})));
        EXPECT_EQ(sent.stringField("code"), protocolNames[i]);
        EXPECT_EQ(errorCodeFromName(protocolNames[i]), code) << protocolNames[i];
        const BackendError received = errorFromFrame(sent);
        EXPECT_EQ(received.code(), code) << protocolNames[i];
        EXPECT_EQ(received.codeName(), protocolNames[i]);
        EXPECT_STREQ(received.what(), "no such document");
        EXPECT_EQ(received.details().get("path")->asString(), "a/b");
    }
    Frame unknownName = errorFrame(7, ErrorCode::NotFound, "gone");
    unknownName.body.set("code", Value("nope"));
    EXPECT_EQ(errorFromFrame(unknownName).code(), ErrorCode::Unknown);
    EXPECT_EQ(errorCodeFromName("nope"), std::nullopt);
}

} // namespace
} // namespace veltrana::backend
