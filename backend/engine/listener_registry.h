#pragma once

// Live listeners of a store, independent of its storage engine.
//
// The store registers each listener with its first result and reports every commit with
// the documents it changed (before and after). The registry finds the listeners a commit
// may affect through maps keyed by document path, collection path and collection id (so
// the cost does not grow with unrelated listeners), skips a query listener when none of
// the changed documents matches its query before or after, and otherwise works out the
// new result: from the last one and the changed documents when that is exact (always for
// a result below its limit, and for new documents entering a full window, the usual case
// of a conversation), else by re-running the query through the store's runner. It
// delivers the new result with its changes through the dispatcher when it differs from
// the last one delivered.
//
// Thread rules: the store's thread only.
//
// Failure: a query whose re-run fails (the runner throws), or whose result worked out here
// passes its bound in bytes (Query::resultBytesBound, counted as the stores count it), ends
// that listener alone: it is cancelled and its onError receives the failure, through the
// dispatcher; the other
// listeners of the commit are served as usual, and onCommit() does not throw for it.
// refreshAll() lets a failure of `read` (a document listener's re-read) reach its caller;
// the listeners after that one keep their last delivery. A listener's own callback runs
// in the dispatcher's work, never inside the registry, so what it throws is the dispatcher's
// to handle. Removing a listener (its handle's cancel or destruction) never fails.

#include "backend/engine/document_store.h"
#include "backend/engine/kept_paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veltrana::backend {

namespace detail {

// Shared by a listener's handle, its registry entry and its queued deliveries.
class ListenerSlot
{
public:
    bool active = true;
    std::function<void()> unregister;

    void cancel()
    {
        if (!active)
            return;
        active = false;
        if (auto u = std::exchange(unregister, nullptr))
            u();
    }
};

} // namespace detail

class ListenerRegistry
{
public:
    using QueryRunner = std::function<std::vector<Document>(const Query &)>;

    struct Change
    {
        DocumentPath path;
        std::optional<Document> before;
        std::optional<Document> after;
    };

    ListenerRegistry(Dispatcher dispatcher, QueryRunner runner);
    ~ListenerRegistry(); // every listener ends silently
    ListenerRegistry(const ListenerRegistry &) = delete;
    ListenerRegistry &operator=(const ListenerRegistry &) = delete;

    ListenerHandle addDocument(const DocumentPath &path, std::optional<Document> current, Timestamp readTime,
                               DocumentListener listener);
    ListenerHandle addQuery(const Query &query, std::vector<Document> current, Timestamp readTime,
                            QueryListener listener);

    // Called after a commit is durable, in commit order. The watchers hear of its changes
    // first, before any listener result of it is dispatched.
    void onCommit(const std::vector<Change> &changes, Timestamp commitTime);

    // DocumentStore::watchWrites() for the store's commits as they reach onCommit().
    ListenerHandle watchWrites(WriteWatcher watcher);
    // Commits went by unseen (their changes are not known): tells the watchers.
    void commitsUnseen();

    // Reads every listener's state again (after commits went by unseen) and delivers
    // what changed since the last delivery, as of readTime. The watchers hear of it first
    // (commitsUnseen()).
    using DocumentReader = std::function<std::optional<Document>(const DocumentPath &)>;
    void refreshAll(Timestamp readTime, const DocumentReader &read);

    std::size_t size() const { return _entries.size(); }
    // How many query evaluations commits have caused (for tests of the skipping rules), and
    // how many of them read the store.
    std::uint64_t rerunCount() const { return _reruns; }
    std::uint64_t storeRunCount() const { return _storeRuns; }

private:
    struct Entry;
    void _remove(std::uint64_t id);
    ListenerHandle _add(std::unique_ptr<Entry> entry);
    void _deliverQuery(Entry &entry, std::vector<Document> result, Timestamp readTime);
    void _rerunQuery(Entry &entry, Timestamp readTime);
    // Ends a query listener with the failure, through the dispatcher.
    void _failQuery(Entry &entry, std::exception_ptr error);
    void _deliverChanges(Entry &entry, std::vector<DocumentChange> changes, Timestamp readTime);
    // `matched[i]`: whether changes[i] leaves a document the query matches.
    std::optional<std::vector<DocumentChange>> _updateResult(Entry &entry, const std::vector<const Change *> &changes,
                                                             const std::vector<char> &matched);
    void _deliverDocument(Entry &entry, std::optional<Document> document, Timestamp readTime);

    Dispatcher _dispatcher;
    QueryRunner _runner;
    std::uint64_t _nextId = 1;
    std::uint64_t _reruns = 0;
    std::uint64_t _storeRuns = 0;
    // Listeners by a path or collection id, looked up by a view of a changed path's text.
    using ListenersByKey = std::unordered_map<std::string, std::unordered_set<std::uint64_t>, TextHash, std::equal_to<>>;

    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> _entries;
    ListenersByKey _byDocument;
    ListenersByKey _byCollection;
    ListenersByKey _byGroup;
    struct Watcher
    {
        WriteWatcher calls;
        std::shared_ptr<detail::ListenerSlot> slot;
    };
    std::unordered_map<std::uint64_t, Watcher> _watchers;
    // The room a commit's work takes, kept for the next commit.
    struct Scratch;
    std::unique_ptr<Scratch> _scratch;
};

} // namespace veltrana::backend
