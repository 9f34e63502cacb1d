#include "backend/common/json_codec.h"
#include "backend/engine/binary_codec.h"
#include "backend/engine/key_encoding.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/store_common.h"
#include "backend/engine/triggers/application_indexes.h"
#include "lib/sqlite/connection.h"
#include "tests/backend/engine/store_conformance.h"
#include "tests/backend/engine/engine_test_values.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace veltrana::backend::test {
namespace {

using test_values::doc;

// A store in memory as the application opens one: its indexes and totalled collections.
SqliteDocumentStore::Options applicationOptions()
{
    auto options = SqliteDocumentStore::Options::inMemory(applicationIndexes());
    options.totalledCollections = applicationTotalledCollections();
    return options;
}

// The store behind the interface's own grouped commit (one commit per batch), which an engine
// without one of its own inherits.
class OneCommitPerBatch final : public DocumentStore
{
public:
    DocumentResult get(const CallerContext &c, const DocumentPath &p) override { return _store.get(c, p); }
    QueryResult run(const CallerContext &c, const Query &q) override { return _store.run(c, q); }
    std::int64_t collectionBytes(const CollectionPath &c) override { return _store.collectionBytes(c); }
    Timestamp commit(const CallerContext &c, const std::vector<Write> &w) override { return _store.commit(c, w); }
    Timestamp commitWith(const CallerContext &c, const std::vector<Write> &w, const CommitHook &h) override
    {
        return _store.commitWith(c, w, h);
    }
    ListenerHandle listen(const CallerContext &c, const DocumentPath &p, DocumentListener l) override
    {
        return _store.listen(c, p, std::move(l));
    }
    ListenerHandle listen(const CallerContext &c, const Query &q, QueryListener l) override
    {
        return _store.listen(c, q, std::move(l));
    }

private:
    SqliteDocumentStore _store{applicationOptions()};
};

// A store on a file in `dir` (which other stores may open beside it) with the application's
// indexes.
SqliteDocumentStore::Options storeFileOptions(const QTemporaryDir &dir)
{
    SqliteDocumentStore::Options options;
    options.path = dir.filePath(QStringLiteral("documents.sqlite")).toStdString();
    options.indexes = applicationIndexes();
    return options;
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DocumentStoreConformance,
                         ::testing::Values(StoreFactory{"sqlite", [] {
                                               return std::make_unique<SqliteDocumentStore>(applicationOptions());
                                           }},
                                           StoreFactory{"sqlite_one_commit_per_batch",
                                                        [] { return std::make_unique<OneCommitPerBatch>(); }}),
                         [](const auto &info) { return info.param.name; });

Value randomValue(std::mt19937 &rng, int depth)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    switch (pick(depth > 2 ? 9 : 11)) {
    case 0: return Value();
    case 1: return Value(pick(2) == 0);
    case 2: return Value(static_cast<std::int64_t>(rng()) - (1LL << 31));
    case 3: return Value(pick(2) ? std::numeric_limits<std::int64_t>::max() - pick(3) : (std::int64_t{1} << 53) + pick(3));
    case 4: {
        const double specials[] = {0.0, -0.0, 0.5, -2.5, 1e300, -1e-300, std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), 9007199254740992.0, 9.223372036854775807e18};
        return Value(specials[pick(10)]);
    }
    case 5: return Value(Timestamp{pick(5) - 2, pick(3) * 100});
    case 6: {
        std::string s;
        for (int i = pick(4); i > 0; --i)
            s += "a\0\xff\x01z"[pick(5)];
        return Value(s);
    }
    case 7: {
        Bytes b;
        for (int i = pick(3); i > 0; --i)
            b.push_back(static_cast<std::uint8_t>(pick(3) * 127));
        return Value(b);
    }
    case 8: return Value(pick(3));
    case 9: {
        Array a;
        for (int i = pick(3); i > 0; --i)
            a.push_back(randomValue(rng, depth + 1));
        return Value(a);
    }
    default: {
        Map m;
        for (int i = pick(3); i > 0; --i)
            m.set(std::string(1, static_cast<char>('a' + pick(3))), randomValue(rng, depth + 1));
        return Value(m);
    }
    }
}

int sign(int c)
{
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(KeyEncodingTest, ByteOrderAgreesWithValueOrder)
{
    std::mt19937 rng(42);
    std::vector<Value> values;
    for (int i = 0; i < 400; ++i)
        values.push_back(randomValue(rng, 0));
    for (const auto &a : values) {
        for (const auto &b : values) {
            std::string ka, kb, da, db;
            appendSortKey(ka, a);
            appendSortKey(kb, b);
            appendSortKey(da, a, true);
            appendSortKey(db, b, true);
            const int expected = sign(compareValues(a, b));
            ASSERT_EQ(sign(ka.compare(kb)), expected) << toJsonText(a) << " vs " << toJsonText(b);
            ASSERT_EQ(sign(da.compare(db)), -expected) << toJsonText(a) << " vs " << toJsonText(b);
            // Prefix-free: a following component never changes the order of distinct values.
            if (expected != 0) {
                ASSERT_EQ(sign((ka + "\xff").compare(kb + std::string(1, '\0'))), expected);
            }
        }
    }
}

// Stored index entries are found by these bytes: the encoding of a value never changes.
TEST(KeyEncodingTest, KeysKeepTheirStoredBytes)
{
    using namespace std::string_literals;
    const std::vector<std::pair<Value, std::string>> cases{
        {Value("ab"), "\x40" "ab" "\x00\x01"s},
        {Value("a\0b"s), "\x40" "a\x00\xff" "b\x00\x01"s},
        {Value("\0\0"s), "\x40\x00\xff\x00\xff\x00\x01"s},
        {Value(""), "\x40\x00\x01"s},
        {Value(Timestamp{1, 2}), "\x30\x80\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02"s},
        {Value(std::int64_t{1}), "\x20\xbf\xf0\x00\x00\x00\x00\x00\x00\x80\x00\x00\x00\x00\x00\x00\x00"s},
    };
    for (const auto &[value, bytes] : cases) {
        std::string key;
        appendSortKey(key, value);
        EXPECT_EQ(key, bytes) << toJsonText(value);
    }
    std::string text;
    appendSortKeyString(text, "w/c\0d"s, true);
    EXPECT_EQ(text, "\x88\xd0\x9c\xff\x00\x9b\xff\xfe"s);
}

TEST(KeyEncodingTest, PrefixSuccessor)
{
    EXPECT_EQ(prefixSuccessor("ab"), "ac");
    EXPECT_EQ(prefixSuccessor(std::string("a\xff\xff")), "b");
    EXPECT_EQ(prefixSuccessor(std::string("\xff")), "");
}

TEST(BinaryCodecTest, RoundTripsAndRefusesCorruptData)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        Map m;
        m.set("v", randomValue(rng, 0));
        m.set("w", randomValue(rng, 0));
        const Map back = decodeDocument(encodeDocument(m));
        // NaN != NaN structurally: compare through the JSON text form.
        EXPECT_EQ(toJsonText(Value(back)), toJsonText(Value(m)));
    }
    const std::string good = encodeDocument(Map{{"key", "value"}, {"n", Array{1, 2}}});
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        try {
            decodeDocument(good.substr(0, cut));
            ADD_FAILURE() << "accepted a cut at " << cut;
        } catch (const BackendError &e) {
            EXPECT_EQ(e.code(), ErrorCode::DataLoss);
        }
    }
    EXPECT_THROW(decodeDocument(good + "x"), BackendError);

    // A key there twice (only a damaged text has one) keeps its first place and its last
    // value, in a small map and in a large one.
    const auto withKeys = [](const std::vector<std::string> &keys) {
        std::string text(1, char(keys.size())); // the count, then each key with its value
        for (std::size_t i = 0; i < keys.size(); ++i)
            text += char(keys[i].size()) + keys[i] + '\x03' + char(2 * i); // an integer, zigzagged
        return text;
    };
    const struct
    {
        std::vector<std::string> keys;
        Map expected;
    } repeated[] = {
        {{"a", "b", "a"}, Map{{"a", 2}, {"b", 1}}},
        {{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12", "k13", "k14", "k15", "k16",
          "k3"},
         Map{{"k0", 0}, {"k1", 1}, {"k2", 2}, {"k3", 17}, {"k4", 4}, {"k5", 5}, {"k6", 6}, {"k7", 7}, {"k8", 8},
             {"k9", 9}, {"k10", 10}, {"k11", 11}, {"k12", 12}, {"k13", 13}, {"k14", 14}, {"k15", 15}, {"k16", 16}}},
    };
    for (const auto &c : repeated) {
        const Map back = decodeDocument(withKeys(c.keys));
        EXPECT_EQ(toJsonText(Value(back)), toJsonText(Value(c.expected)));
    }
}

// The stored form of a document is fixed: what older builds wrote must read back, and what
// this one writes must be what they would have written. Each document with its bytes.
TEST(BinaryCodecTest, WritesTheStoredFormByteForByte)
{
    const auto hex = [](std::string_view bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    };
    const std::string x128(128, 'x');
    const std::string y16384(16384, 'y');
    const struct
    {
        Map document;
        std::string expected; // hex
    } cases[] = {
        {Map{}, "00"},
        {Map{{"a", Value()}}, "01016100"},
        {Map{{"b", true}, {"f", false}}, "02016202016601"},
        // Integers zigzagged: -1 is 1, 64 is 128 (two varint bytes), the least one ten.
        {Map{{"i", -1}, {"j", 64}}, "020169030101" "6a038001"},
        {Map{{"m", std::numeric_limits<std::int64_t>::min()}}, "01016d03ffffffffffffffffff01"},
        {Map{{"d", 1.5}}, "01016404" "000000000000f83f"},
        {Map{{"t", Timestamp{1, 2}}}, "010174050100000000000000" "02000000"},
        {Map{{"y", Bytes{0x00, 0xff}}, {"e", Bytes{}}}, "020179070200ff01650700"},
        {Map{{"a", Array{1, "x"}}, {"m", Value(Map{{"k", ""}})}}, "0201610802030206017801" "6d0901016b0600"},
        // Lengths past one varint byte, in a text and in a key.
        {Map{{"s", x128}}, "01017306" "8001" + hex(x128)},
        {Map{{x128, Value()}}, "01" "8001" + hex(x128) + "00"},
        {Map{{"s", y16384}}, "01017306" "808001" + hex(y16384)},
    };
    for (const auto &c : cases) {
        const std::string stored = encodeDocument(c.document);
        EXPECT_EQ(hex(stored), c.expected) << toJsonText(Value(c.document)).substr(0, 80);
        EXPECT_EQ(stored.size(), encodedDocumentSize(c.document));
        EXPECT_EQ(toJsonText(Value(decodeDocument(stored))), toJsonText(Value(c.document)));
    }
}

// A batch's writes meet each document as the earlier writes left it, whichever copy of its
// path a write names (each parsed apart here), in batches of a few documents and of more
// than a handful; the changes come in the order the documents were first written.
TEST(ApplyBatchTest, EachDocumentTakesEveryWriteToItsPathInOrder)
{
    const Timestamp stored{100, 0};
    const Timestamp now{200, 0};
    const auto path = [](const std::string &id) { return DocumentPath::parse("c/" + id); };
    for (const int count : {3, 12}) {
        SCOPED_TRACE(count);
        std::vector<Write> writes;
        for (int i = 0; i < count; ++i)
            writes.push_back(Write::set(path("d" + std::to_string(i)), Map{{"n", i}}));
        writes.push_back(Write::update(path("d0"), {FieldChange::set("n", 100)}));
        writes.push_back(Write::remove(path("d1")));
        writes.push_back(Write::set(path("d1"), Map{{"n", 101}})); // deleted, then made again
        writes.push_back(Write::update(path("d0"), {FieldChange::set("m", 1)}));
        writes.push_back(Write::remove(path("gone"))); // neither there nor left
        // d2 is stored as its write leaves it: no change; d1 was stored.
        const auto load = [&](const DocumentPath &p) -> std::optional<Document> {
            if (p.id() == "d1" || p.id() == "d2")
                return Document{p, Map{{"n", p.id() == "d1" ? 1 : 2}}, stored, stored};
            return std::nullopt;
        };
        const auto changes = applyBatch(writes, now, load);
        std::vector<std::string> ids;
        for (const auto &change : changes)
            ids.push_back(std::string(change.path.id()));
        std::vector<std::string> expected{"d0", "d1"};
        for (int i = 3; i < count; ++i)
            expected.push_back("d" + std::to_string(i));
        ASSERT_EQ(ids, expected);
        EXPECT_EQ(toJsonText(Value(changes[0].after->data)), toJsonText(Value(Map{{"n", 100}, {"m", 1}})));
        EXPECT_FALSE(changes[0].before);
        ASSERT_TRUE(changes[1].before);
        EXPECT_EQ(toJsonText(Value(changes[1].after->data)), toJsonText(Value(Map{{"n", 101}})));
        EXPECT_EQ(changes[1].after->createTime, now); // made again: a new create time
        EXPECT_EQ(changes[1].after->updateTime, now);
        for (std::size_t i = 2; i < changes.size(); ++i)
            EXPECT_EQ(toJsonText(Value(changes[i].after->data)),
                      toJsonText(Value(Map{{"n", std::stoi(ids[i].substr(1))}})));
    }
}

TEST(SqliteStoreTest, ReopenKeepsCommittedDataAndFillsNewIndexes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("store.db").toStdString();
    const auto caller = CallerContext::system();
    Timestamp first;
    {
        SqliteDocumentStore store({file, applicationIndexes(), {}});
        first = store.commit(caller, {Write::set(doc("things/a"), Map{{"colour", "red"}, {"at", 1}}),
                                      Write::set(doc("things/b"), Map{{"colour", "blue"}, {"at", 2}})});
        store.commit(caller, {Write::update(doc("things/b"), {FieldChange::set("colour", "red")})});
    }
    auto indexes = applicationIndexes();
    indexes.push_back(IndexDefinition{"things", false, {{"colour", IndexField::Mode::Ascending}}});
    {
        SqliteDocumentStore store({file, indexes, {}});
        auto a = store.get(caller, doc("things/a"));
        ASSERT_TRUE(a.document);
        EXPECT_EQ(a.document->data, (Map{{"colour", "red"}, {"at", 1}}));
        EXPECT_EQ(a.document->createTime, first);
        const auto q = Query::collection(CollectionPath::parse("things")).whereEqualTo("colour", "red");
        EXPECT_EQ(store.run(caller, q).documents.size(), 2u);
        EXPECT_GT(store.commit(caller, {Write::remove(doc("things/a"))}), first);
        EXPECT_EQ(store.run(caller, q).documents.size(), 1u);
    }
    {
        // Dropped again: the query is refused rather than answered from stale entries.
        SqliteDocumentStore store({file, applicationIndexes(), {}});
        const auto q = Query::collection(CollectionPath::parse("things")).whereEqualTo("colour", "red");
        EXPECT_THROW(store.run(caller, q), BackendError);
    }
}

// An entry of a collection-scoped index holds no copy of its parent (its key begins with it);
// a group index's entry does. Entries of a file written when every entry held its parent still
// serve queries and are replaced by writes.
TEST(SqliteStoreTest, ScopedIndexEntriesKeepNoCopyOfTheirParentAndOldOnesStillServe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("store.db").toStdString();
    const auto caller = CallerContext::system();
    const IndexDefinition scoped{"things", false, {{"colour", IndexField::Mode::Ascending}}};
    const IndexDefinition group{"things", true, {{"colour", IndexField::Mode::Ascending}}};
    auto indexes = applicationIndexes();
    indexes.push_back(scoped);
    indexes.push_back(group);
    const auto open = [&] { return std::make_unique<SqliteDocumentStore>(SqliteDocumentStore::Options{file, indexes, {}}); };
    {
        auto store = open();
        store->commit(caller, {Write::set(doc("shelves/1/things/a"), Map{{"colour", "red"}}),
                               Write::set(doc("shelves/1/things/b"), Map{{"colour", "blue"}}),
                               Write::set(doc("shelves/2/things/c"), Map{{"colour", "red"}}),
                               Write::set(doc("shelves/2/things/d"), Map{{"colour", "red"}})});
    }
    const auto parentsHeld = [&](const IndexDefinition &index) {
        sqlite::Connection raw(file);
        auto s = raw.prepare("SELECT group_concat(e.parent, ' ') FROM index_entries e JOIN store_indexes i"
                             " ON i.id = e.index_id WHERE i.name = ?1 ORDER BY e.key");
        s.bind(1, index.name());
        return s.step() ? s.text(0) : std::string("(none)");
    };
    EXPECT_EQ(parentsHeld(scoped), "   ") << "four entries, none holding its parent";
    EXPECT_EQ(parentsHeld(group), "shelves/1/things shelves/1/things shelves/2/things shelves/2/things");
    {
        // As a file written before: every entry holds its parent.
        sqlite::Connection raw(file);
        raw.execute("UPDATE index_entries SET parent = (SELECT d.parent FROM documents d WHERE d.collection_id = 'things'"
                    " AND d.doc_id = index_entries.doc_id) WHERE parent = ''");
    }
    EXPECT_EQ(parentsHeld(scoped), "shelves/1/things shelves/1/things shelves/2/things shelves/2/things");
    const auto redIds = [&](DocumentStore &store, const char *collection) {
        std::string ids;
        for (const auto &d : store.run(caller, Query::collection(CollectionPath::parse(collection)).whereEqualTo("colour", "red")).documents)
            ids += d.path.id();
        return ids;
    };
    auto store = open();
    EXPECT_EQ(redIds(*store, "shelves/1/things"), "a");
    EXPECT_EQ(redIds(*store, "shelves/2/things"), "cd");
    store->commit(caller, {Write::update(doc("shelves/2/things/c"), {FieldChange::set("colour", "blue")}),
                           Write::update(doc("shelves/1/things/b"), {FieldChange::set("colour", "red")})});
    EXPECT_EQ(redIds(*store, "shelves/1/things"), "ab");
    EXPECT_EQ(redIds(*store, "shelves/2/things"), "d");
    const auto groupReds = store->run(caller, Query::collectionGroup("things").whereEqualTo("colour", "red")).documents;
    ASSERT_EQ(groupReds.size(), 3u);
    EXPECT_EQ(groupReds[2].path.toString(), "shelves/2/things/d");
}

// A new store file is made with 2 KiB pages; a file made before with SQLite's default 4 KiB
// pages keeps them, and what it holds.
TEST(SqliteStoreTest, NewFilesTakeSmallPagesAndOldFilesKeepTheirs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto caller = CallerContext::system();
    const auto pageSize = [](const std::string &file) {
        sqlite::Connection raw(file);
        auto s = raw.prepare("PRAGMA page_size");
        return s.step() ? s.integer(0) : std::int64_t{0};
    };
    const std::string made = dir.filePath("new.db").toStdString();
    const std::string older = dir.filePath("older.db").toStdString();
    {
        // As an earlier build left it: SQLite's default page size, a document in it.
        SqliteDocumentStore store({older, applicationIndexes(), {}});
        store.commit(caller, {Write::set(doc("things/kept"), Map{{"text", std::string(3000, 'k')}})});
    }
    {
        sqlite::Connection raw(older);
        raw.execute("PRAGMA journal_mode = DELETE");
        raw.execute("PRAGMA page_size = 4096");
        raw.execute("VACUUM");
    }
    ASSERT_EQ(pageSize(older), 4096);
    const auto text = [&](const std::string &file, const char *path) {
        SqliteDocumentStore store({file, applicationIndexes(), {}});
        store.commit(caller, {Write::set(doc("things/big"), Map{{"text", std::string(5000, 'b')}}),
                              Write::set(doc("things/small"), Map{{"text", "s"}})});
        const auto read = store.get(caller, doc(path));
        const Value *found = read.document ? read.document->data.find("text") : nullptr;
        return found ? found->asString() : std::string("(none)");
    };
    for (const auto &[file, size] : {std::pair{made, 2048}, std::pair{older, 4096}}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(text(file, "things/big"), std::string(5000, 'b'));
        EXPECT_EQ(pageSize(file), size);
        EXPECT_EQ(text(file, "things/small"), "s");
    }
    EXPECT_EQ(text(older, "things/kept"), std::string(3000, 'k'));
}

TEST(SqliteStoreTest, TotalsAreCountedForAFileWrittenWithoutThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("store.db").toStdString();
    checkTotalsOfAStoreWrittenWithoutThem([&](const std::vector<std::string> &totalled) {
        SqliteDocumentStore::Options options{file, applicationIndexes(), {}};
        options.totalledCollections = totalled;
        return std::make_unique<SqliteDocumentStore>(std::move(options));
    });
}

TEST(SqliteStoreTest, OpeningSomethingElseFailsCleanly)
{
    QTemporaryDir dir;
    const std::string notADatabase = dir.filePath("not-a-db").toStdString();
    {
        FILE *f = std::fopen(notADatabase.c_str(), "wb");
        std::fputs("this is not a database file, not at all, no sqlite header here........", f);
        std::fclose(f);
    }
    const struct
    {
        const char *what;
        std::string path;
    } cases[] = {
        {"a file that is not a database", notADatabase},
        {"a folder that does not exist", dir.filePath("missing/store.db").toStdString()},
        {"a folder", dir.path().toStdString()},
    };
    for (const auto &c : cases) {
        try {
            SqliteDocumentStore store({c.path, applicationIndexes(), {}});
            ADD_FAILURE() << "opened " << c.what;
        } catch (const BackendError &e) {
            EXPECT_EQ(e.code(), ErrorCode::Internal) << c.what;
        }
    }
}

// The storage itself refusing a write (here a trigger put in the file by another connection)
// reaches the caller as an internal error, leaves nothing of the refused batch, and the store
// goes on. Refusing the statement leaves the transaction open (a group goes on with its other
// batches); rolling the whole transaction back ends the group with nothing of it kept.
TEST(SqliteStoreTest, StorageRefusalsAreInternalErrorsAndLeaveNothingOfTheirBatch)
{
    const struct
    {
        const char *raise;
        bool groupGoesOn;
    } cases[] = {{"ABORT", true}, {"ROLLBACK", false}};
    const auto caller = CallerContext::system();
    const auto failureCode = [](const std::exception_ptr &error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const BackendError &e) {
            return std::string(e.codeName());
        } catch (...) {
            return std::string("not a BackendError");
        }
        return std::string("committed");
    };
    const auto ids = [&](SqliteDocumentStore &store) {
        std::vector<std::string> out;
        for (const auto &d : store.run(caller, Query::collection(CollectionPath::parse("things"))).documents)
            out.push_back(d.path.id());
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raise);
        QTemporaryDir dir;
        const std::string file = dir.filePath("store.db").toStdString();
        SqliteDocumentStore store({file, applicationIndexes(), {}});
        {
            sqlite::Connection other(file);
            other.execute(std::string("CREATE TRIGGER refuse BEFORE INSERT ON documents WHEN NEW.doc_id = 'refused'"
                                      " BEGIN SELECT RAISE(")
                          + c.raise + ", 'refused by the storage'); END");
        }
        const Timestamp before = store.commit(caller, {Write::set(doc("things/first"), Map{})});

        try {
            store.commit(caller, {Write::set(doc("things/with-refused"), Map{}), Write::set(doc("things/refused"), Map{})});
            ADD_FAILURE() << "the refused write committed";
        } catch (const BackendError &e) {
            EXPECT_EQ(e.code(), ErrorCode::Internal);
        }
        EXPECT_EQ(ids(store), (std::vector<std::string>{"first"}));

        std::vector<GroupedBatch> group(3);
        group[0] = {caller, {Write::set(doc("things/a"), Map{})}, {}};
        group[1] = {caller, {Write::set(doc("things/b"), Map{}), Write::set(doc("things/refused"), Map{})}, {}};
        group[2] = {caller, {Write::set(doc("things/c"), Map{})}, {}};
        const auto results = store.commitGroup(std::move(group));
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(failureCode(results[1].error), "internal");
        if (c.groupGoesOn) {
            EXPECT_EQ(failureCode(results[0].error), "committed");
            EXPECT_EQ(failureCode(results[2].error), "committed");
            EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "c", "first"}));
        } else {
            EXPECT_EQ(failureCode(results[0].error), "internal");
            EXPECT_EQ(failureCode(results[2].error), "internal");
            EXPECT_EQ(ids(store), (std::vector<std::string>{"first"}));
        }

        // The store goes on, its commit times still growing.
        EXPECT_GT(store.commit(caller, {Write::set(doc("things/after"), Map{})}), before);
        EXPECT_TRUE(store.get(caller, doc("things/after")).document);
    }
}

TEST(SqliteStoreTest, EveryApplicationQueryIsServedByAnIndex)
{
    SqliteDocumentStore store(SqliteDocumentStore::Options::inMemory(applicationIndexes()));
    for (const auto &q : applicationQueries()) {
        const std::string plan = store.explainQueryPlan(q);
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << q.toString() << "\n" << plan;
        EXPECT_NE(plan.find("SEARCH"), std::string::npos) << q.toString() << "\n" << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << q.toString() << "\n" << plan;
    }
}

TEST(SqliteStoreTest, CommitsSkipListenersTheyCannotAffect)
{
    SqliteDocumentStore store(SqliteDocumentStore::Options::inMemory(applicationIndexes()));
    const auto caller = CallerContext::system();
    std::vector<ListenerHandle> handles;
    int deliveries = 0;
    for (int i = 0; i < 50; ++i) {
        handles.push_back(store.listen(
            caller,
            Query::collection(CollectionPath::parse("workspaces/w/conversations/c" + std::to_string(i) + "/messages"))
                .orderBy("createdAt", Direction::Descending)
                .limit(30),
            QueryListener{[&](const QueryResult &) { ++deliveries; }, {}}));
    }
    // Same collection as one listener, but a filter that never matches the document.
    handles.push_back(store.listen(caller,
                                   Query::collectionGroup("messages").whereEqualTo("workspaceId", "other")
                                       .whereArrayContains("audienceIds", "public").orderBy("createdAt", Direction::Descending),
                                   QueryListener{[&](const QueryResult &) { ++deliveries; }, {}}));
    drainEvents();
    EXPECT_EQ(deliveries, 51);
    store.commit(caller, {Write::set(doc("workspaces/w/conversations/c7/messages/m"),
                                     Map{{"workspaceId", "w"}, {"audienceIds", Array{"public"}}, {"createdAt", 1}})});
    drainEvents();
    EXPECT_EQ(store.listenerRerunCount(), 1u);
    EXPECT_EQ(deliveries, 52);
}

TEST(SqliteStoreTest, ResultsOfATurnsCommitsLeaveWhenTheTurnEnds)
{
    SqliteDocumentStore store(SqliteDocumentStore::Options::inMemory(applicationIndexes()));
    const auto caller = CallerContext::system();
    std::vector<std::string> seen;
    auto handle = store.listen(caller, Query::collection(CollectionPath::parse("rooms")),
                               QueryListener{[&](const QueryResult &result) {
                                                 seen.push_back("result of " + std::to_string(result.documents.size()));
                                             },
                                             {}});
    drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    {
        TurnScope turn;
        {
            TurnScope inner; // nested: the outer one collects
            store.commit(caller, {Write::set(doc("rooms/a"), Map{{"n", 1}})});
        }
        store.commit(caller, {Write::set(doc("rooms/b"), Map{{"n", 2}})});
        EXPECT_EQ(seen.size(), 1u); // never inside the commit, nor before the turn ends
    }
    // Both results at the end of the turn, in order, with no pass of the event loop.
    EXPECT_EQ(seen, (std::vector<std::string>{"result of 0", "result of 1", "result of 2"}));

    // Without a turn, results wait for the event loop as before.
    store.commit(caller, {Write::set(doc("rooms/c"), Map{{"n", 3}})});
    EXPECT_EQ(seen.size(), 3u);
    drainEvents();
    EXPECT_EQ(seen.back(), "result of 3");
}

// What a commit's hook reads of a document is what the file holds, whether the store reads it
// from the file or keeps it from an earlier commit: after the store's own commits, a batch of a
// group refused, a commit refused whole, another process's commit and a delete; in the same
// order of fields and with the same times as a read of the file.
TEST(SqliteStoreTest, WhatACommitReadsIsWhatTheLastCommitLeft)
{
    QTemporaryDir dir;
    const auto options = storeFileOptions(dir);
    SqliteDocumentStore store(options);
    const auto caller = CallerContext::system();
    const DocumentPath room = doc("rooms/a");
    int commits = 0;
    // The room as the hook of a commit (of another document) reads it.
    const auto readInCommit = [&] {
        std::optional<Document> seen;
        ++commits;
        store.commitWith(caller, {Write::set(doc("other/x"), Map{{"commit", commits}})},
                         [&](const std::vector<Write> &writes, Timestamp) {
                             seen = store.get(caller, room).document;
                             return writes;
                         });
        return seen;
    };
    const auto keysOf = [](const Map &data) {
        std::vector<std::string> keys;
        for (const auto &[key, value] : data)
            keys.push_back(key);
        return keys;
    };
    const auto expectAsStored = [&](const std::optional<Document> &seen) {
        const auto stored = store.get(caller, room).document; // outside a commit: from the file
        ASSERT_EQ(seen.has_value(), stored.has_value());
        if (!stored)
            return;
        EXPECT_EQ(seen->data, stored->data);
        EXPECT_EQ(keysOf(seen->data), keysOf(stored->data));
        EXPECT_EQ(seen->createTime, stored->createTime);
        EXPECT_EQ(seen->updateTime, stored->updateTime);
    };
    const auto refused = [&](std::vector<Write> writes) {
        EXPECT_THROW(store.commit(caller, std::move(writes)), BackendError);
    };
    const auto numberIn = [](const std::optional<Document> &d) -> std::int64_t {
        return d ? d->data.find("n")->asInteger() : -1;
    };
    const struct
    {
        const char *step;
        std::function<void()> act;
        std::int64_t n; // the room's "n" after it; -1: no room
    } steps[] = {
        {"nothing yet", [] {}, -1},
        {"its own commit", [&] { store.commit(caller, {Write::set(room, Map{{"n", 1}, {"b", "x"}, {"a", 0.5}})}); }, 1},
        {"its own update", [&] { store.commit(caller, {Write::update(room, {FieldChange::set("n", 2)})}); }, 2},
        {"a batch of a group refused",
         [&] {
             std::vector<GroupedBatch> group(2);
             group[0] = {caller, {Write::set(room, Map{{"n", 3}}), Write::update(doc("rooms/missing"), {})}, {}};
             group[1] = {caller, {Write::set(doc("other/y"), Map{})}, {}};
             const auto results = store.commitGroup(std::move(group));
             EXPECT_FALSE(results[0].committed());
             EXPECT_TRUE(results[1].committed());
         },
         2},
        {"a later batch of the same group",
         [&] {
             std::optional<Document> seenLater;
             std::vector<GroupedBatch> group(2);
             group[0] = {caller, {Write::set(room, Map{{"n", 6}})}, {}};
             group[1] = {caller, {Write::set(doc("other/y"), Map{{"n", 6}})},
                         [&](const std::vector<Write> &writes, Timestamp) {
                             seenLater = store.get(caller, room).document;
                             return writes;
                         }};
             store.commitGroup(std::move(group));
             EXPECT_EQ(numberIn(seenLater), 6);
         },
         6},
        {"a commit refused whole", [&] { refused({Write::set(room, Map{{"n", 4}}), Write::update(doc("rooms/missing"), {})}); },
         6},
        {"another process's commit",
         [&] {
             SqliteDocumentStore admin(options);
             admin.commit(caller, {Write::update(room, {FieldChange::set("n", 5)})});
         },
         5},
        {"a delete", [&] { store.commit(caller, {Write::remove(room)}); }, -1},
        {"written again", [&] { store.commit(caller, {Write::set(room, Map{{"n", 7}})}); }, 7},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        readInCommit(); // the room as it was, kept
        step.act();
        const auto seen = readInCommit();
        EXPECT_EQ(numberIn(seen), step.n);
        expectAsStored(seen);
    }

    // Every kind of value reads back as it was written.
    std::mt19937 rng(90);
    for (int i = 0; i < 40; ++i) {
        Map data;
        for (int k = 0; k < 6; ++k)
            data.set(std::string(1, char('f' - k)), randomValue(rng, 1));
        store.commit(caller, {Write::set(room, data)});
        const auto seen = readInCommit();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->data, data);
        expectAsStored(seen);
    }
}

// A document set whole that the store holds but has not read lately (a new store on the
// file) is written over as it is: its create time stays, its old index entries go, the
// batch's hook sees it, a hook that would refuse it missing lets it be, and creating it
// again fails; alone or in a group.
TEST(SqliteStoreTest, ADocumentSetWholeThatIsThereUnreadIsWrittenOverAsItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("store.db").toStdString();
    const auto caller = CallerContext::system();
    const struct
    {
        const char *name;
        bool grouped;
        bool refusesMissing; // the hook refuses the batch when it finds the document missing
        bool create;         // the write creates the document (fails when it is there)
    } cases[] = {
        {"a commit", false, false, false},
        {"a commit whose hook refuses it missing", false, true, false},
        {"a commit creating it", false, false, true},
        {"a group's batch", true, false, false},
        {"a group's batch whose hook refuses it missing", true, true, false},
        {"a group's batch creating it", true, false, true},
    };
    // Each case its own collection, so that none learns from another what it finds.
    const auto collectionOf = [](std::size_t i) { return "things" + std::to_string(i); };
    auto indexes = applicationIndexes();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        indexes.push_back(IndexDefinition{collectionOf(i), false, {{"colour", IndexField::Mode::Ascending}}});
    std::vector<Timestamp> created;
    {
        SqliteDocumentStore store({file, indexes, {}});
        for (std::size_t i = 0; i < std::size(cases); ++i)
            created.push_back(store.commit(caller, {Write::set(doc(collectionOf(i) + "/t"), Map{{"colour", "red"}})}));
    }
    SqliteDocumentStore store({file, indexes, {}});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        const DocumentPath path = doc(collectionOf(i) + "/t");
        std::optional<Document> seen;
        const CommitHook hook = [&](const std::vector<Write> &writes, Timestamp) {
            seen = store.get(caller, path).document;
            if (c.refusesMissing && !seen)
                throw BackendError(ErrorCode::PermissionDenied, "only an existing document may be written");
            return writes;
        };
        const Map blue{{"colour", "blue"}};
        const Write write = c.create ? Write::create(path, blue) : Write::set(path, blue);
        std::exception_ptr error;
        if (c.grouped) {
            std::vector<GroupedBatch> group(2);
            group[0] = {caller, {Write::set(doc("other/" + std::to_string(i)), Map{})}, {}};
            group[1] = {caller, {write}, hook};
            error = store.commitGroup(std::move(group))[1].error;
        } else {
            try {
                store.commitWith(caller, {write}, hook);
            } catch (...) {
                error = std::current_exception();
            }
        }
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->data, (Map{{"colour", "red"}}));
        const auto stored = store.get(caller, path).document;
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->createTime, created[i]);
        const auto reds = Query::collection(CollectionPath::parse(collectionOf(i))).whereEqualTo("colour", "red");
        const auto blues = Query::collection(CollectionPath::parse(collectionOf(i))).whereEqualTo("colour", "blue");
        if (c.create) {
            ASSERT_TRUE(error);
            try {
                std::rethrow_exception(error);
            } catch (const BackendError &refusal) {
                EXPECT_EQ(refusal.code(), ErrorCode::AlreadyExists);
            }
            EXPECT_EQ(stored->data, (Map{{"colour", "red"}}));
            EXPECT_EQ(store.run(caller, reds).documents.size(), 1u);
            EXPECT_EQ(store.run(caller, blues).documents.size(), 0u);
        } else {
            EXPECT_FALSE(error);
            EXPECT_EQ(stored->data, blue);
            EXPECT_EQ(store.run(caller, reds).documents.size(), 0u);
            EXPECT_EQ(store.run(caller, blues).documents.size(), 1u);
        }
    }
}

// A commit reads the documents an earlier commit found or wrote over without going to the
// file again, within a bound: the documents read longest ago are read from the file again.
TEST(SqliteStoreTest, ACommitReadsWhatTheLastOnesReadOnceFromTheFile)
{
    SqliteDocumentStore store(SqliteDocumentStore::Options::inMemory(applicationIndexes()));
    const auto caller = CallerContext::system();
    constexpr int kRooms = 60;
    std::vector<Write> rooms;
    for (int i = 0; i < kRooms; ++i)
        rooms.push_back(Write::set(doc("rooms/r" + std::to_string(i)), Map{{"text", std::string(100 * 1024, 'x')}}));
    store.commit(caller, rooms);
    int commits = 0;
    // The file reads of a commit whose hook reads these rooms.
    const auto readsOf = [&](std::vector<int> read) {
        const auto before = store.storedReadCount();
        store.commitWith(caller, {Write::set(doc("other/x"), Map{{"commit", ++commits}})},
                         [&](const std::vector<Write> &writes, Timestamp) {
                             for (const int i : read)
                                 EXPECT_TRUE(store.get(caller, doc("rooms/r" + std::to_string(i))).document);
                             return writes;
                         });
        return store.storedReadCount() - before;
    };
    // 6 MB of rooms read in one commit: the first ones go, the last ones stay.
    std::vector<int> all;
    for (int i = 0; i < kRooms; ++i)
        all.push_back(i);
    readsOf({});
    EXPECT_GE(readsOf(all), 1u);
    EXPECT_EQ(readsOf({kRooms - 1, kRooms - 2}), 0u);
    EXPECT_EQ(readsOf({0}), 1u);
    EXPECT_EQ(readsOf({0}), 0u);
    // What a commit wrote is kept as written.
    store.commit(caller, {Write::update(doc("rooms/r0"), {FieldChange::set("n", 1)})});
    std::optional<Document> seen;
    const auto before = store.storedReadCount();
    store.commitWith(caller, {Write::set(doc("other/x"), Map{})}, [&](const std::vector<Write> &writes, Timestamp) {
        seen = store.get(caller, doc("rooms/r0")).document;
        return writes;
    });
    EXPECT_EQ(store.storedReadCount(), before);
    ASSERT_TRUE(seen && seen->data.find("n"));
    EXPECT_EQ(seen->data.find("n")->asInteger(), 1);
}

// Another process writing the same file (veltrana-admin beside a running backend): its
// commits reach this store's listeners and watchers, before this store's next commit and
// without one, while this store's own commits never make every listener read again.
TEST(SqliteStoreTest, WhatAnotherProcessCommitsReachesTheListeners)
{
    QTemporaryDir dir;
    const auto options = storeFileOptions(dir);
    SqliteDocumentStore store(options);
    const auto caller = CallerContext::system();
    std::vector<std::size_t> rooms;
    auto listening = store.listen(caller, Query::collection(CollectionPath::parse("rooms")),
                                  QueryListener{[&](const QueryResult &r) { rooms.push_back(r.documents.size()); }, {}});
    int unknown = 0;
    auto watching = store.watchWrites(WriteWatcher{[](const DocumentPath &) {}, [&] { ++unknown; }});
    drainEvents();
    ASSERT_EQ(rooms, std::vector<std::size_t>{0});

    // This store's own commits, enough of them for the checkpointer to run; some in groups
    // with a refused batch.
    for (int i = 0; i < 300; ++i) {
        const Write write = Write::set(doc("other/d" + std::to_string(i)), Map{{"text", std::string(4000, 'x')}});
        if (i % 3) {
            store.commit(caller, {write});
            continue;
        }
        std::vector<GroupedBatch> group(2);
        group[0] = {caller, {Write::update(doc("other/missing"), {})}, {}};
        group[1] = {caller, {write}, {}};
        const auto results = store.commitGroup(std::move(group));
        ASSERT_FALSE(results[0].committed());
        ASSERT_TRUE(results[1].committed());
    }
    drainEvents();
    const std::uint64_t reruns = store.listenerRerunCount();
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(rooms.size(), 1u);

    {
        SqliteDocumentStore admin(options);
        admin.commit(caller, {Write::set(doc("rooms/a"), Map{{"n", 1}})});
    }
    // Heard without a commit of this store...
    ASSERT_TRUE(veltrana::test::waitUntil([&] { return rooms.back() == 1; }, 10'000));
    EXPECT_EQ(unknown, 1);
    // ...and before its next one.
    {
        SqliteDocumentStore admin(options);
        admin.commit(caller, {Write::set(doc("rooms/b"), Map{{"n", 2}})});
    }
    store.commit(caller, {Write::set(doc("rooms/c"), Map{{"n", 3}})});
    drainEvents();
    EXPECT_EQ(rooms.back(), 3u);
    EXPECT_EQ(std::count(rooms.begin(), rooms.end(), 2u), 1) << "the other's commit came first";
    EXPECT_GT(store.listenerRerunCount(), reruns);
    // The commit times go on after the other's.
    const auto a = store.get(caller, doc("rooms/b")).document;
    const auto c = store.get(caller, doc("rooms/c")).document;
    ASSERT_TRUE(a && c);
    EXPECT_LT(a->updateTime, c->updateTime);
}

} // namespace
} // namespace veltrana::backend::test
