#pragma once

// Index definitions: which queries a store can serve without reading whole collections.
//
// An index belongs to a collection id (the last segment of a collection path) and is
// either collection-scoped (queries on one collection) or group-scoped (collection-group
// queries). Its fields are, in order: the equality-filtered fields, at most one
// array-contains field, then the ordered fields with their directions. A query is served
// by an index whose fields are exactly the query's equality fields (in any order), its
// array-contains field and its order-by fields (same order, same directions).
// A query without filters and orders needs no index.

#include "backend/common/path.h"
#include "backend/common/query.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

struct IndexField
{
    enum class Mode { Ascending, Descending, Contains };
    FieldPath field;
    Mode mode = Mode::Ascending;
};

struct IndexDefinition
{
    std::string collectionId;
    bool collectionGroup = false;
    std::vector<IndexField> fields;

    // A stable name, such as "messages:group:workspaceId asc,audienceIds contains,createdAt desc".
    std::string name() const;
};

// Whether the index serves the query; on success fills equalityOrder with the query's
// filters in the index's field order (the key prefix).
bool indexServes(const IndexDefinition &index, const Query &query, std::vector<const Filter *> *keyFilters = nullptr);

// A description of the index a query would need, for the failed-precondition message.
std::string describeNeededIndex(const Query &query);

} // namespace veltrana::backend
