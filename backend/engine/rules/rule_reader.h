#pragma once

// What an access rule may read besides the document it decides on: other documents, such as
// the workspace whose membership a rule checks. Reads see the store as it was before the
// operation being checked; for a batch, getAfter() sees the store as the whole batch would
// leave it (a rule that needs another write of the same batch, such as an invite deleted
// together with the membership it grants, asks getAfter()).
//
// A reader lives for one check (one read, query, batch or object operation) and may cache
// what it read. Thread rules: those of the store it reads.

#include "backend/common/document.h"
#include "backend/common/path.h"
#include "backend/common/value.h"
#include "backend/engine/path_keyed.h"

#include <optional>

namespace veltrana::backend {

class DocumentStore;

// The server as the caller of the rules' own reads (made once).
const CallerContext &ruleReadsCaller();

class RuleReader
{
public:
    virtual ~RuleReader() = default;

    // The document's data before the operation; nothing when it does not exist.
    virtual std::optional<Map> get(const DocumentPath &path) const = 0;
    // The document's data after the batch being checked (get() when none is).
    virtual std::optional<Map> getAfter(const DocumentPath &path) const { return get(path); }
    // The time the batch being checked gives its server timestamps (a rule that lets a
    // client set a field only to the server time compares it with this); nothing outside
    // a batch.
    virtual std::optional<Timestamp> requestTime() const { return std::nullopt; }
};

// Reads a store as the server (no rules), caching each document for the reader's life.
class StoreRuleReader : public RuleReader
{
public:
    // `store` must outlive the reader.
    explicit StoreRuleReader(DocumentStore &store);

    std::optional<Map> get(const DocumentPath &path) const override;

private:
    DocumentStore &_store;
    mutable PathKeyed<std::optional<Map>> _cache;
};

// A store reader that also knows what a batch will leave.
class BatchRuleReader final : public StoreRuleReader
{
public:
    // `after` holds the state after the batch of every document the batch writes, its
    // server timestamps made with `requestTime`.
    BatchRuleReader(DocumentStore &store, const PathKeyed<std::optional<Map>> &after,
                    std::optional<Timestamp> requestTime = std::nullopt);

    std::optional<Map> getAfter(const DocumentPath &path) const override;
    std::optional<Timestamp> requestTime() const override { return _requestTime; }

private:
    const PathKeyed<std::optional<Map>> &_after;
    std::optional<Timestamp> _requestTime;
};

} // namespace veltrana::backend
