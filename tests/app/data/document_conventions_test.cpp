/*
 * Checks how stored documents turn into typed records and back, and how lists of those records
 * follow changes in a store. A converter built from the schema of a small record reads and writes
 * single documents, and the live lists apply that converter to the results of a query. Each live
 * list test fills its own in-memory store, starts listening, waits for a delivery, and then
 * compares the records and the captured warnings. The last tests cover the exception raised for a
 * failed write and the separation of two users on one backend.
 */
#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/records/record_errors.h"
#include "app/data/repositories/changed_records.h"
#include "app/data/typed_documents.h"
#include "backend/client/in_process/in_process_database.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <vector>

namespace veltrana {
namespace {

// Holds text, a required date and an optional one. Equality compares every field, so a record that
// went through the converter can be checked whole.
struct Item
{
    QString id{};
    QString title{};
    QDateTime createdAt{};
    std::optional<QDateTime> dueAt{};

    bool operator==(const Item &) const = default;
    static const auto &schema()
    {
        // Built on the first call and reused afterwards, being a static local. Described this way,
        // an empty dueAt is written as a null value instead of being left out.
        static const auto s = records::describeWritingNulls<Item>("Item",
            records::field("id", &Item::id),
            records::field("title", &Item::title),
            records::field("createdAt", &Item::createdAt).via(timestampDate),
            records::field("dueAt", &Item::dueAt).via(timestampDateOptional));
        return s;
    }
};

// The trailing 123 milliseconds make a conversion that keeps only whole seconds fail the
// comparisons below.
const QDateTime kInstant = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc());

TEST(DocumentConventions, LenientDatesReadByTheStoredType)
{
    // One instant in three stored forms: a timestamp, ISO text and an integer count of
    // milliseconds. 1'700'000'000'123 ms is 22:13:20.123 UTC on 14 November 2023, so they must
    // agree to the millisecond.
    EXPECT_EQ(dateTimeFromTimestamp(backend::Timestamp::fromMillis(kInstant.toMSecsSinceEpoch())), kInstant);
    EXPECT_EQ(dateTimeFromTimestamp(std::string("2023-11-14T22:13:20.123Z")), kInstant);
    EXPECT_EQ(dateTimeFromTimestamp(std::int64_t(1'700'000'000'123)), kInstant);

    // A floating-point count, null or a map read as the current time, whatever the clock says.
    for (const backend::Value &odd : {backend::Value(1'700'000'000'123.0), backend::Value(), backend::Value(backend::Map{})}) {
        // The clock is read on both sides of the conversion, so the result only has to fall
        // between the two readings. A comparison with a single reading would fail as soon as a
        // millisecond passed.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QDateTime read = dateTimeFromTimestamp(odd);
        EXPECT_GE(read, before);
        EXPECT_LE(read, QDateTime::currentDateTimeUtc());
    }

    // Text gets no fallback to the current time: if it cannot be parsed as a date, the read
    // throws.
    EXPECT_THROW(dateTimeFromTimestamp(std::string("yesterday")), records::FormatError);
    // One millisecond more than 100,000,000 days (86'400'000 ms each) after the epoch. An integer
    // this large is refused instead of converted.
    EXPECT_THROW(dateTimeFromTimestamp(std::int64_t(8'640'000'000'000'001)), records::ArgumentError);
    // The nullable pair keeps null and an empty optional equivalent in both directions, whereas
    // the plain reader above turns null into the current time.
    EXPECT_EQ(dateTimeFromTimestampNullable(backend::Value()), std::nullopt);
    EXPECT_EQ(dateTimeToTimestampNullable(std::nullopt), backend::Value());
}

TEST(DocumentConventions, RecordsKeepTheirStoredIdAndWriteEveryKey)
{
    const Item item{"i1", "Plan", kInstant, std::nullopt};
    const backend::Map written = documentConverter<Item>().write(item);
    // A missing key gives a null pointer, and the next line dereferences the result, so this check
    // has to stop the test.
    ASSERT_NE(written.find("id"), nullptr);
    EXPECT_EQ(*written.find("id"), backend::Value(std::string("i1")));
    ASSERT_NE(written.find("dueAt"), nullptr) << "null keys are written";
    EXPECT_TRUE(written.find("dueAt")->isNull());

    // The stored id wins over the document's own.
    backend::DocumentSnapshot snapshot;
    // The path ends in "other" while the data holds "i1". Taking the id from the path would make
    // the final comparison fail.
    snapshot.reference = backend::DocumentReference(backend::DocumentPath::parse("items/other"));
    snapshot.data = written;
    EXPECT_EQ(documentConverter<Item>().read(snapshot), item);
}

TEST(DocumentConventions, LiveListsSkipUndecodableDocumentsWithOneWarningEach)
{
    // Declared before the database that is built on it, and therefore destroyed after it.
    backend::SqliteDocumentStore store{backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes())};
    backend::InProcessDatabase database(store, backend::CallerContext::system());
    const auto write = [&](const std::string &id, backend::Map data) {
        test::await(database.set(database.doc("items/" + id), std::move(data)));
    };
    const auto item = [](const std::string &id, backend::Value title) {
        backend::Map m;
        m.set("id", id);
        m.set("title", std::move(title));
        m.set("createdAt", backend::Timestamp::fromMillis(1));
        return m;
    };
    write("a", item("a", std::string("first")));
    write("b", item("b", std::int64_t(7))); // a number where text is required
    write("c", item("c", std::string("third")));

    test::LogCapture log;
    const TypedQuery<Item> query(database, database.collection("items").query(),
                                 documentConverter<Item>());
    std::vector<Item> delivered;
    // The callback writes into `delivered`, which is declared before the subscription and so is
    // still alive when the subscription is destroyed.
    auto subscription = liveRecords(query, "items", log.logger).listen([&](const std::vector<Item> &items) {
        delivered = items;
    });
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.empty(); }));

    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].id, "a");
    EXPECT_EQ(delivered[1].id, "c");
    EXPECT_EQ(log.count(spdlog::level::warn, "items: skipping undecodable doc b"), 1u);
    // With the single warning for b counted above, a total of one means that a and c were read
    // without logging anything.
    EXPECT_EQ(log.total(), 1u);
}

TEST(DocumentConventions, ChangedLiveListsFollowEveryChangeAndDecodeOnlyWhatChanged)
{
    backend::SqliteDocumentStore store{backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes())};
    backend::InProcessDatabase database(store, backend::CallerContext::system());
    const auto write = [&](const std::string &id, backend::Value title) {
        backend::Map m;
        m.set("id", id);
        m.set("title", std::move(title));
        m.set("createdAt", backend::Timestamp::fromMillis(1));
        test::await(database.set(database.doc("items/" + id), std::move(m)));
    };
    write("a", std::string("first"));
    write("b", std::int64_t(7)); // undecodable
    write("c", std::string("third"));

    test::LogCapture log;
    const TypedQuery<Item> query(database, database.collection("items").query(), documentConverter<Item>());
    // Keeps each delivery and not just the latest, because the number of deliveries tells the test
    // which change has arrived.
    std::vector<std::vector<Item>> deliveries;
    auto subscription = liveChangedRecords(query, "items", log.logger).listen([&](const std::vector<Item> &items) {
        deliveries.push_back(items);
    });
    // Reads the latest delivery as one line, such as "a=first c=third". There must be a delivery
    // already, since back() on an empty vector is undefined; the wait for the first one comes
    // before any call.
    const auto titles = [&] {
        QStringList out;
        for (const Item &item : deliveries.back())
            out << item.id + QLatin1Char('=') + item.title;
        return out.join(QLatin1Char(' ')).toStdString();
    };
    // Waits for an exact count. A change that caused two deliveries could pass over the expected
    // number and leave the wait unsatisfied.
    const auto next = [&](std::size_t count) { return test::waitUntil([&] { return deliveries.size() == count; }); };

    ASSERT_TRUE(next(1));
    EXPECT_EQ(titles(), "a=first c=third");

    // Each step changes one document; the undecodable one is not read (nor logged) again.
    struct Step
    {
        std::function<void()> change;
        std::string expected;
    };
    // The order matters, as each expected text builds on the changes before it. The steps rename,
    // add and delete a document, then make b decodable, which puts it between a and d, and finally
    // make d undecodable, which removes it from the list.
    const std::vector<Step> steps = {
        {[&] { write("a", std::string("renamed")); }, "a=renamed c=third"},
        {[&] { write("d", std::string("added")); }, "a=renamed c=third d=added"},
        {[&] { test::await(database.deleteDocument(database.doc("items/c"))); }, "a=renamed d=added"},
        {[&] { write("b", std::string("mended")); }, "a=renamed b=mended d=added"},
        {[&] { write("d", std::int64_t(9)); }, "a=renamed b=mended"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].change();
        // The initial list was delivery 1, so step 0 brings delivery 2 and the last step, 4,
        // brings delivery 6.
        ASSERT_TRUE(next(i + 2)) << i;
        EXPECT_EQ(titles(), steps[i].expected) << i;
    }
    // Five changes later b still has only the warning from the initial list. The one for d dates
    // from the last step, when its title became a number.
    EXPECT_EQ(log.count(spdlog::level::warn, "items: skipping undecodable doc b"), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "items: skipping undecodable doc d"), 1u);
    EXPECT_EQ(log.total(), 2u);

    // Another listening decodes on its own.
    std::vector<Item> second;
    auto again = liveChangedRecords(query, "items", log.logger).listen([&](const std::vector<Item> &items) {
        second = items;
    });
    ASSERT_TRUE(test::waitUntil([&] { return second.size() == 2; }));
    // The first listening had logged d once, and the new one reads it afresh and adds the second
    // warning. Its two records are a and b, which was mended by then.
    EXPECT_EQ(log.count(spdlog::level::warn, "items: skipping undecodable doc d"), 2u);
}

TEST(DocumentConventions, SharedLiveListsKeepTheObjectOfEachUnchangedDocument)
{
    backend::SqliteDocumentStore store{backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes())};
    backend::InProcessDatabase database(store, backend::CallerContext::system());
    const auto write = [&](const std::string &id, const std::string &title) {
        backend::Map m;
        m.set("id", id);
        m.set("title", title);
        m.set("createdAt", backend::Timestamp::fromMillis(1));
        test::await(database.set(database.doc("items/" + id), std::move(m)));
    };
    for (const char *id : {"a", "b", "c"})
        write(id, "first");

    test::LogCapture log;
    const TypedQuery<Item> query(database, database.collection("items").query(), documentConverter<Item>());
    std::vector<std::vector<SharedRecord<Item>>> deliveries;
    auto subscription = liveSharedRecords(query, "items", log.logger)
                            .listen([&](const std::vector<SharedRecord<Item>> &items) { deliveries.push_back(items); });
    const auto next = [&](std::size_t count) { return test::waitUntil([&] { return deliveries.size() == count; }); };
    ASSERT_TRUE(next(1));
    // Finds a record by id in one delivery and gives its address, or null if the id is not there.
    // Deliveries are indexed from zero here but counted from one in `next`, so index 1 is valid
    // after next(2).
    const auto objectOf = [&](std::size_t delivery, const QString &id) -> const Item * {
        for (const auto &item : deliveries[delivery])
            if (item->id == id)
                return item.get();
        return nullptr;
    };

    write("b", "renamed");
    ASSERT_TRUE(next(2));
    // Compares addresses, not contents: a second decoding of a would have equal fields but be
    // another object, and would fail here.
    EXPECT_EQ(objectOf(1, "a"), objectOf(0, "a"));
    EXPECT_EQ(objectOf(1, "c"), objectOf(0, "c"));
    EXPECT_NE(objectOf(1, "b"), objectOf(0, "b"));
    EXPECT_EQ(objectOf(1, "b")->title, "renamed");

    // A document that leaves the result and comes back is read again, not taken from before.
    test::await(database.deleteDocument(database.doc("items/a")));
    ASSERT_TRUE(next(3));
    EXPECT_EQ(objectOf(2, "a"), nullptr);
    write("a", "back");
    ASSERT_TRUE(next(4));
    ASSERT_NE(objectOf(3, "a"), nullptr);
    EXPECT_EQ(objectOf(3, "a")->title, "back");
    // Through a rename, a deletion and a return of other documents, c is still the object from the
    // first delivery.
    EXPECT_EQ(objectOf(3, "c"), objectOf(0, "c"));
}

TEST(DocumentConventions, AFailedWriteIsLoggedAndRaisedWithItsSource)
{
    try {
        // Must throw. If it returned, FAIL would end the test without an exception, so the handler
        // below could not hide it. The text of the cause is expected under "error" in the details.
        failWrite("MessageRepository", "sendMessage", "Failed to send message",
                  std::make_exception_ptr(std::runtime_error("disk full")));
        FAIL() << "failWrite returned";
    } catch (const VeltranaException &e) {
        EXPECT_EQ(e.message(), "Failed to send message");
        ASSERT_NE(e.source().text(), nullptr);
        EXPECT_EQ(*e.source().text(), "MessageRepository");
        EXPECT_EQ(e.details().asMap().find("error")->asString(), "disk full");
        EXPECT_FALSE(e.code().has_value());
    }
}

} // namespace
} // namespace veltrana

#include "tests/support/in_process_backend.h"

namespace veltrana {
namespace {

TEST(InProcessBackendTest, EachClientSeesTheBackendAsItsUser)
{
    test::InProcessBackend backend;
    auto &ada = backend.client("ada@example.com");
    auto &bob = backend.client("bob@example.com");
    EXPECT_NE(ada.uid, bob.uid);

    backend::Map prefs;
    prefs.set("soundEffectsEnabled", true);
    test::await(ada.database->set(ada.database->doc("users/" + ada.uid + "/preferences/general"), prefs));
    EXPECT_THROW(test::await(bob.database->get(bob.database->doc("users/" + ada.uid + "/preferences/general"))),
                 backend::BackendError);
    // Ada's own read of the same path succeeds, so Bob's was refused because of who he is and not
    // because the document is missing.
    EXPECT_TRUE(test::await(ada.database->get(ada.database->doc("users/" + ada.uid + "/preferences/general"))).exists());
}

} // namespace
} // namespace veltrana
