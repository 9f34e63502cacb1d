/*
 * Matches queries against index definitions and names the index a query would need. Matching and
 * naming both follow one field order: equality filters, then the array-contains filter, then the
 * orderings. That order must stay the same in both, or the index suggested for a query would not
 * be one that serves it.
 */
#include "backend/engine/index_definition.h"

#include <algorithm>

namespace veltrana::backend {

namespace {

const char *modeName(IndexField::Mode mode)
{
    switch (mode) {
    case IndexField::Mode::Ascending: return "asc";
    case IndexField::Mode::Descending: return "desc";
    case IndexField::Mode::Contains: return "contains";
    }
    return "?";
}

using M = IndexField::Mode;

} // namespace

std::string IndexDefinition::name() const
{
    std::string out = collectionId + (collectionGroup ? ":group:" : ":collection:");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += fields[i].field.toString() + ' ' + modeName(fields[i].mode);
    }
    return out;
}

bool indexServes(const IndexDefinition &index, const Query &query, std::vector<const Filter *> *keyFilters)
{
    if (index.collectionGroup != query.isCollectionGroup() || index.collectionId != query.collectionId())
        return false;
    std::vector<const Filter *> equals;
    const Filter *contains = nullptr;
    for (const auto &f : query.filters()) {
        if (f.op == FilterOp::Equal)
            equals.push_back(&f);
        else
            contains = &f;
    }
    const auto &orders = query.orders();
    const std::size_t expected = equals.size() + (contains ? 1 : 0) + orders.size();
    // The counts must match exactly, which also keeps every index.fields[i] below within range. A
    // query with neither filters nor orders is turned away, as it has no key to look up.
    if (index.fields.size() != expected || expected == 0)
        return false;
    std::vector<const Filter *> keyed;
    std::size_t i = 0;
    for (; i < equals.size(); ++i) {
        const auto &field = index.fields[i];
        if (field.mode != M::Ascending)
            return false;
        // Equality filters may come in any order, so each index field looks for its filter.
        // Filters already taken are skipped: two equalities on one field need two index fields,
        // not one counted twice.
        auto it = std::find_if(equals.begin(), equals.end(), [&](const Filter *f) {
            return f->field == field.field && std::find(keyed.begin(), keyed.end(), f) == keyed.end();
        });
        if (it == equals.end())
            return false;
        keyed.push_back(*it);
    }
    if (contains) {
        const auto &field = index.fields[i++];
        if (field.mode != M::Contains || !(field.field == contains->field))
            return false;
        keyed.push_back(contains);
    }
    for (const auto &o : orders) {
        // Here i carries on from the filters, and order matters: an index on "a asc, b asc" does
        // not serve a query ordered by b, then a.
        const auto &field = index.fields[i++];
        const M wanted = o.direction == Direction::Ascending ? M::Ascending : M::Descending;
        if (field.mode != wanted || !(field.field == o.field))
            return false;
    }
    // Written only on success, so a failed match leaves the caller's vector untouched. The
    // pointers refer to the query's own filters and must not outlive it.
    if (keyFilters)
        *keyFilters = std::move(keyed);
    return true;
}

std::string describeNeededIndex(const Query &query)
{
    IndexDefinition d{query.collectionId(), query.isCollectionGroup(), {}};
    for (const auto &f : query.filters()) {
        if (f.op == FilterOp::Equal)
            d.fields.push_back({f.field, M::Ascending});
    }
    // A second pass, so the array-contains field follows all equality fields however the query
    // lists its filters.
    for (const auto &f : query.filters()) {
        if (f.op == FilterOp::ArrayContains)
            d.fields.push_back({f.field, M::Contains});
    }
    for (const auto &o : query.orders())
        d.fields.push_back({o.field, o.direction == Direction::Ascending ? M::Ascending : M::Descending});
    return d.name();
}

} // namespace veltrana::backend
