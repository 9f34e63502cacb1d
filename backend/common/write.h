#pragma once

// Writes to documents, applied atomically in batches.
//
// Kinds:
// - Set: the document becomes `data` (created or replaced), then `changes` apply.
// - Merge: `data` is merged into the current document (or an empty one): maps merge
//   key by key at every depth, any other value (an empty map included) replaces; with
//   `mergeFields`, only those field paths are taken from `data` (a listed path missing
//   from `data` is refused unless one of `changes` targets it; so are overlapping paths,
//   as "a" with "a.b" or one path twice). Then `changes` apply.
// - Update: `changes` apply to the existing document; a missing document fails the
//   whole batch with not-found.
// - Delete: the document is removed (nothing happens when it is missing).
// Changes (field values): set a value at a field path (creating intermediate maps),
// delete the field, the commit's server timestamp, array union (appends the elements not
// already present, by deep equality) and array remove (drops every equal element); on a
// field that is not an array, union sets the elements and remove sets an empty array.
// Preconditions: Exists fails with not-found, NotExists with already-exists.
//
// validateWrite/validateBatch throw BackendError(invalid-argument) for bad input;
// applyWrite throws not-found / already-exists / invalid-argument (limits of the result).

#include "backend/common/path.h"
#include "backend/common/value.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace veltrana::backend {

inline constexpr std::size_t kMaxBatchWrites = 500;
// The limit of a batch the backend commits itself: a client's batch together with what the
// backend's triggers add to it.
inline constexpr std::size_t kMaxServerBatchWrites = 1000;
inline constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;
inline constexpr int kMaxValueDepth = 100;

struct FieldChange
{
    enum class Kind { Set, Delete, ServerTimestamp, ArrayUnion, ArrayRemove };
    FieldPath field;
    Kind kind = Kind::Set;
    Value value; // Set: the value; ArrayUnion / ArrayRemove: an array of elements

    static FieldChange set(FieldPath f, Value v) { return {std::move(f), Kind::Set, std::move(v)}; }
    static FieldChange remove(FieldPath f) { return {std::move(f), Kind::Delete, {}}; }
    static FieldChange serverTimestamp(FieldPath f) { return {std::move(f), Kind::ServerTimestamp, {}}; }
    static FieldChange arrayUnion(FieldPath f, Array e) { return {std::move(f), Kind::ArrayUnion, Value(std::move(e))}; }
    static FieldChange arrayRemove(FieldPath f, Array e) { return {std::move(f), Kind::ArrayRemove, Value(std::move(e))}; }

    bool operator==(const FieldChange &) const = default;
};

enum class Precondition { None, Exists, NotExists };

struct Write
{
    enum class Kind { Set, Merge, Update, Delete };
    Kind kind = Kind::Set;
    DocumentPath path;
    Map data;                                     // Set, Merge
    std::optional<std::vector<FieldPath>> mergeFields; // Merge: nullopt merges every field
    std::vector<FieldChange> changes;             // Set, Merge, Update
    Precondition precondition = Precondition::None;

    static Write set(DocumentPath path, Map data, std::vector<FieldChange> changes = {});
    // Set that fails with already-exists when the document exists.
    static Write create(DocumentPath path, Map data, std::vector<FieldChange> changes = {});
    static Write merge(DocumentPath path, Map data, std::vector<FieldChange> changes = {});
    static Write mergeFieldsOnly(DocumentPath path, Map data, std::vector<FieldPath> fields,
                                 std::vector<FieldChange> changes = {});
    static Write update(DocumentPath path, std::vector<FieldChange> changes);
    static Write remove(DocumentPath path, Precondition precondition = Precondition::None);

    bool operator==(const Write &) const = default;
};

void validateWrite(const Write &write);
void validateBatch(const std::vector<Write> &writes, std::size_t limit = kMaxBatchWrites); // also checks the size limit

// The document after the write, or nullopt when the write deletes it. `current` is the
// document's data before the write (nullopt when missing).
std::optional<Map> applyWrite(const Write &write, const std::optional<Map> &current, Timestamp commitTime);
// The same without checking the result against the document limits (checkDocumentLimits):
// for a look at a batch whose commit applies it with applyWrite, which refuses it then.
std::optional<Map> applyWriteUnchecked(const Write &write, const std::optional<Map> &current, Timestamp commitTime);

// Throws BackendError(invalid-argument) when data nests deeper than kMaxValueDepth or
// takes more than kMaxDocumentBytes.
void checkDocumentLimits(const Map &data);
void checkValueDepth(const Value &value, const std::string &what);
std::size_t documentSize(const Map &data);
// What one value counts for in documentSize, its key aside.
std::size_t valueSize(const Value &value);

// Field helpers used by writes.
void setField(Map &data, const FieldPath &field, Value value);
bool deleteField(Map &data, const FieldPath &field);

} // namespace veltrana::backend
