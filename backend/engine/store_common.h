#pragma once

// What the storage engines share: how a document path splits into its stored key, how
// times are stored, the keys a declared index holds for a document, the key range a
// query reads, and how a batch of writes turns into the changes to store and announce.
// Each engine only reads and writes rows; the meaning lives here once.

#include "backend/engine/index_definition.h"
#include "backend/engine/listener_registry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltrana::backend {

// The three parts of a document's stored key: its collection id, parent collection path
// and id. The views point into the path's text.
struct DocumentKey
{
    std::string_view collectionId;
    std::string_view parent;
    std::string_view id;
};

DocumentKey documentKeyOf(const DocumentPath &path);
DocumentPath documentPathOf(std::string_view parent, std::string_view id);

// Times are stored as nanoseconds since the epoch.
std::int64_t toNanos(Timestamp t);
Timestamp fromNanos(std::int64_t ns);

// The keys of `index` for a document: none when the document is outside the index (another
// collection id, a missing field, an empty or non-array contains field), one per distinct
// element of a contains field, else one. A key is the order-preserving encoding of
// [parent path for collection-scoped indexes] + equality fields + contains element +
// ordered fields + the document's place (parent for group indexes, then id), so every
// served query reads one range of keys in result order.
std::set<std::string> indexKeys(const IndexDefinition &index, const DocumentPath &path, const Map &data);

// The declared indexes a store maintains, each with the store's id for it.
struct ActiveIndex
{
    IndexDefinition definition;
    std::int64_t id = 0;
};

class ActiveIndexes
{
public:
    void add(ActiveIndex index);
    // The index serving the query (keyFilters as indexServes() fills them), or null.
    const ActiveIndex *serving(const Query &query, std::vector<const Filter *> &keyFilters) const;

    // The entries a document change removes and adds, as (index id, key).
    struct EntryChanges
    {
        std::vector<std::pair<std::int64_t, std::string>> removed;
        std::vector<std::pair<std::int64_t, std::string>> added;
    };
    EntryChanges entryChanges(const DocumentPath &path, const Map *before, const Map *after) const;
    // Whether the index of this id is scoped to one collection (false for a group index or an
    // unknown id).
    bool collectionScoped(std::int64_t id) const;

private:
    std::vector<ActiveIndex> _indexes;
    std::unordered_map<std::string, std::vector<std::size_t>> _byCollection;
};

// The range [lower, upper) of keys a query served by an index reads; upper is empty when
// the range is unbounded above. The cursors narrow it to their places (lower may then
// reach upper: nothing to read). keyFilters are those indexServes() returned.
struct KeyRange
{
    std::string lower;
    std::string upper;
};
KeyRange queryKeyRange(const Query &query, const std::vector<const Filter *> &keyFilters);

// The failed-precondition error of a query no declared index serves.
[[noreturn]] void throwQueryNeedsIndex(const Query &query);

// Counts a query's result against its bound in bytes (Query::resultBytesBound), each
// document as it is stored: its encoded data and its path. add() throws
// "resource-exhausted" once the result passes the bound, so a store stops reading there;
// a query without a bound is not counted.
class ResultBytes
{
public:
    explicit ResultBytes(const Query &query) : _bound(query.resultBytesBound()), _page(query.pageBytes()) {}
    bool bounded() const { return _bound.has_value(); }
    void add(std::size_t dataBytes, std::size_t pathBytes);
    // The same for a document of the result (its data encoded as a store keeps it).
    void add(const Document &document);
    // A store's next row: false when the query's page (Query::pageBytes) is full, so the
    // row and all after it are left for the next page; otherwise counted as add() counts.
    bool take(std::size_t dataBytes, std::size_t pathBytes);

private:
    std::optional<std::int64_t> _bound;
    std::optional<std::int64_t> _page;
    std::int64_t _count = 0;
    std::int64_t _paged = 0;
};

// Applies a batch in order, reading each document's stored state once through `load`
// (nullopt when missing). Returns one change per document the batch touches, in the order
// first written, leaving out documents that neither existed nor exist afterwards and
// documents whose data the batch leaves identical (they keep their update time). The new
// state carries the commit time as update time; its create time is kept unless the
// document is new or was deleted and written again in the batch. Throws what applyWrite
// throws; nothing is stored here.
using DocumentLoader = std::function<std::optional<Document>(const DocumentPath &)>;
std::vector<ListenerRegistry::Change> applyBatch(const std::vector<Write> &writes, Timestamp commitTime,
                                                 const DocumentLoader &load);

// How many writes a caller's batch may hold: a client's up to kMaxBatchWrites, the
// backend's own (a privileged caller) up to kMaxServerBatchWrites.
std::size_t batchLimit(const CallerContext &caller);

// The writes a commit applies: `writes`, or what `hook` makes of them (kept in `storage`),
// checked against the limits of the backend's own batches.
const std::vector<Write> &hookedWrites(const CommitHook &hook, const std::vector<Write> &writes, Timestamp commitTime,
                                       std::vector<Write> &storage);

// The distinct document paths a batch writes, in the order first written.
std::vector<DocumentPath> batchPaths(const std::vector<Write> &writes);

} // namespace veltrana::backend
