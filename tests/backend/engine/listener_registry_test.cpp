#include "backend/engine/listener_registry.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace veltrana::backend::test {
namespace {

// A registry over an in-memory collection of documents: its runner evaluates a query over
// them, and deliveries run at once. Commits change the documents and report the changes
// the way a store does.
class RegistryFixture
{
public:
    RegistryFixture()
        : registry([](std::function<void()> f) { f(); },
                   [this](const Query &q) { return truth(q); })
    {
    }

    // Listens; the returned vector always holds the last result delivered. Each result's
    // changes must be exactly those between the previous result and this one.
    std::shared_ptr<std::vector<Document>> listen(const Query &q)
    {
        auto shown = std::make_shared<std::vector<Document>>();
        handles.push_back(registry.addQuery(q, truth(q), now(), QueryListener{[shown](const QueryResult &r) {
                                                                    expectChangesBetween(*shown, r);
                                                                    *shown = r.documents;
                                                                },
                                                                {}}));
        return shown;
    }

    static void expectChangesBetween(const std::vector<Document> &before, const QueryResult &r)
    {
        const auto expected = diffResults(before, r.documents);
        ASSERT_EQ(r.changes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(r.changes[i].type, expected[i].type) << i;
            EXPECT_EQ(r.changes[i].document, expected[i].document) << i;
        }
    }

    // One commit: each entry sets a document (data) or deletes it (nullopt).
    void commit(const std::vector<std::pair<std::string, std::optional<Map>>> &writes)
    {
        const Timestamp time = tick();
        std::vector<ListenerRegistry::Change> changes;
        for (const auto &[path, data] : writes) {
            ListenerRegistry::Change change{test_values::doc(path), {}, {}};
            if (auto it = documents.find(path); it != documents.end())
                change.before = it->second;
            if (data) {
                Document after{test_values::doc(path), *data, change.before ? change.before->createTime : time, time};
                documents[path] = after;
                change.after = after;
            } else {
                documents.erase(path);
            }
            changes.push_back(std::move(change));
        }
        registry.onCommit(changes, time);
    }

    // What a fresh evaluation of the query gives.
    std::vector<Document> truth(const Query &q) const
    {
        std::vector<Document> all;
        for (const auto &[path, d] : documents)
            all.push_back(d);
        return q.evaluate(std::move(all));
    }

    Timestamp now() const { return Timestamp{1000, _nanos}; }
    Timestamp tick() { return Timestamp{1000, ++_nanos}; }

    std::map<std::string, Document> documents;
    ListenerRegistry registry;
    std::vector<ListenerHandle> handles;

private:
    std::int32_t _nanos = 0;
};

Map chatMessage(std::int64_t at, const char *kind = "a")
{
    return Map{{"createdAt", at}, {"kind", kind}};
}

// A conversation's window: new messages enter at the top and push the oldest out without
// a read of the store; only a deletion that leaves a hole in a full window reads it.
TEST(ListenerRegistryTest, NewMessagesUpdateAFullWindowWithoutReadingTheStore)
{
    RegistryFixture f;
    for (int i = 0; i < 10; ++i)
        f.documents["rooms/r/messages/m" + std::to_string(i)] =
            Document{test_values::doc("rooms/r/messages/m" + std::to_string(i)), chatMessage(i), f.now(), f.now()};
    const auto window = test_values::collection("rooms/r/messages").orderBy("createdAt", Direction::Descending).limit(5);
    auto shown = f.listen(window);
    for (int i = 10; i < 30; ++i) {
        f.commit({{"rooms/r/messages/m" + std::to_string(i), chatMessage(i)}});
        ASSERT_EQ(*shown, f.truth(window)) << "after message " << i;
    }
    EXPECT_EQ(f.registry.rerunCount(), 20u);
    EXPECT_EQ(f.registry.storeRunCount(), 0u);

    // An edit inside the window and one below it: no read either.
    f.commit({{"rooms/r/messages/m27", chatMessage(27, "b")}, {"rooms/r/messages/m3", chatMessage(3, "b")}});
    EXPECT_EQ(*shown, f.truth(window));
    EXPECT_EQ(f.registry.storeRunCount(), 0u);

    // The newest deleted: the window's fifth message was never read.
    f.commit({{"rooms/r/messages/m29", std::nullopt}});
    EXPECT_EQ(*shown, f.truth(window));
    EXPECT_EQ(shown->size(), 5u);
    EXPECT_EQ(f.registry.storeRunCount(), 1u);
}

// Random commits against queries of every shape: after each, every listener shows exactly
// what a fresh evaluation gives.
TEST(ListenerRegistryTest, UpdatedResultsAlwaysEqualAFreshRun)
{
    RegistryFixture f;
    const std::vector<Query> queries{
        test_values::collection("rooms/r/messages").orderBy("createdAt", Direction::Descending).limit(5),
        test_values::collection("rooms/r/messages").orderBy("createdAt").limit(3),
        test_values::collection("rooms/r/messages").whereEqualTo("kind", "a").orderBy("createdAt", Direction::Descending).limit(4),
        test_values::collection("rooms/r/messages").orderBy("createdAt"),
        test_values::collection("rooms/r/messages").limit(2),
        Query::collectionGroup("messages").orderBy("createdAt", Direction::Descending).limit(6),
    };
    std::vector<std::shared_ptr<std::vector<Document>>> shown;
    for (const auto &q : queries)
        shown.push_back(f.listen(q));

    std::mt19937 random(12345);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char *parents[] = {"rooms/r/messages/", "rooms/s/messages/", "rooms/r/notes/"};
    for (int step = 0; step < 600; ++step) {
        std::vector<std::pair<std::string, std::optional<Map>>> writes;
        // Mostly a few writes; every tenth commit many (a group of several batches).
        const int count = step % 10 == 0 ? 5 + pick(12) : 1 + pick(3);
        for (int w = 0; w < count; ++w) {
            const std::string path = std::string(parents[pick(3)]) + "m" + std::to_string(pick(25));
            switch (pick(4)) {
            case 0:
                writes.emplace_back(path, std::nullopt);
                break;
            case 1:
                writes.emplace_back(path, Map{{"kind", "a"}}); // no createdAt: outside ordered queries
                break;
            default:
                writes.emplace_back(path, chatMessage(pick(40), pick(2) ? "a" : "b")); // ties included
            }
        }
        f.commit(writes);
        for (std::size_t q = 0; q < queries.size(); ++q)
            ASSERT_EQ(*shown[q], f.truth(queries[q])) << "step " << step << ", " << queries[q].toString();
    }
    EXPECT_GT(f.registry.storeRunCount(), 0u);
    EXPECT_LT(f.registry.storeRunCount(), f.registry.rerunCount() / 2);
}

} // namespace
} // namespace veltrana::backend::test
