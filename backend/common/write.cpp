/*
 * Builds document writes, checks them and computes the document that results. The factories fill
 * in a Write; validateBatch and validateWrite refuse malformed ones; applyWrite passes the current
 * data to applyWriteUnchecked, which checks the precondition, builds a base document by kind and
 * runs the field changes over it in order, then applyWrite measures the outcome against the depth
 * and byte limits. Validation has to come first, because the apply step reads array operands and
 * field paths without checking them again. Nothing is kept between calls: results are new maps,
 * and the caller stores them.
 */
#include "backend/common/write.h"

#include "backend/common/errors.h"
#include "backend/common/query.h"

#include <algorithm>

namespace veltrana::backend {

Write Write::set(DocumentPath path, Map data, std::vector<FieldChange> changes)
{
    Write w;
    w.kind = Kind::Set;
    w.path = std::move(path);
    w.data = std::move(data);
    w.changes = std::move(changes);
    return w;
}

// The kind stays Set; the NotExists precondition is all that sets this apart from a plain set.
Write Write::create(DocumentPath path, Map data, std::vector<FieldChange> changes)
{
    Write w = set(std::move(path), std::move(data), std::move(changes));
    w.precondition = Precondition::NotExists;
    return w;
}

Write Write::merge(DocumentPath path, Map data, std::vector<FieldChange> changes)
{
    Write w = set(std::move(path), std::move(data), std::move(changes));
    w.kind = Kind::Merge;
    return w;
}

// An empty `fields` still engages the optional, so nothing is taken from `data`. That differs from
// merge(), where nullopt takes all of it.
Write Write::mergeFieldsOnly(DocumentPath path, Map data, std::vector<FieldPath> fields, std::vector<FieldChange> changes)
{
    Write w = merge(std::move(path), std::move(data), std::move(changes));
    w.mergeFields = std::move(fields);
    return w;
}

// `data` stays empty, since an update works through `changes` alone. The precondition makes a
// missing document fail before any change is tried.
Write Write::update(DocumentPath path, std::vector<FieldChange> changes)
{
    Write w;
    w.kind = Kind::Update;
    w.path = std::move(path);
    w.changes = std::move(changes);
    w.precondition = Precondition::Exists;
    return w;
}

Write Write::remove(DocumentPath path, Precondition precondition)
{
    Write w;
    w.kind = Kind::Delete;
    w.path = std::move(path);
    w.precondition = precondition;
    return w;
}

namespace {

// Declared ahead because depthOf and mapDepth call each other.
int mapDepth(const Map &map, int limit);

// Levels of nesting: a scalar is 0, [] is 1, [[1]] is 2. `limit` drops by one per level and ends
// the recursion below zero, so a hugely nested value cannot exhaust the stack. The result is then
// a capped count, still large enough for the caller's comparison to fail.
int depthOf(const Value &v, int limit)
{
    if (limit < 0)
        return 0; // already too deep; the caller reports it
    if (v.isArray()) {
        int d = 0;
        for (const auto &e : v.asArray())
            d = std::max(d, depthOf(e, limit - 1));
        return d + 1;
    }
    if (v.isMap())
        return mapDepth(v.asMap(), limit);
    return 0;
}

// depthOf a map's value, without making one.
int mapDepth(const Map &map, int limit)
{
    int d = 0;
    for (const auto &[k, e] : map)
        d = std::max(d, depthOf(e, limit - 1));
    return d + 1;
}

// throwInvalidArgument must not return: coming back from a [[noreturn]] function is undefined
// behaviour.
[[noreturn]] void tooDeep(const std::string &what)
{
    throwInvalidArgument(what + " nests deeper than " + std::to_string(kMaxValueDepth) + " levels");
}

// What a value that holds no other values counts for (0 for an array or a map).
inline std::size_t scalarSize(const Value &v)
{
    // Strings count one more than their bytes, so "hi" is 3 and an empty string 1; Bytes values
    // count their length alone. There is no default case, which lets compilers warn when a new
    // type is not handled.
    switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Bool: return 1;
    case Value::Type::Integer:
    case Value::Type::Double: return 8;
    case Value::Type::Timestamp: return 12;
    case Value::Type::String: return v.asString().size() + 1;
    case Value::Type::Bytes: return v.asBytes().size();
    case Value::Type::Array:
    case Value::Type::Map: return 0;
    }
    return 0;
}

// depthOf and, in the same walk, adds the value's sizeOf to `size` (only part of it when
// the value is deeper than `limit`, which the caller refuses).
int mapDepthAndSize(const Map &map, int limit, std::size_t &size);

// `size` is added to and never reset, so the caller starts it at zero. The amounts must stay the
// same as in sizeOf, or the limit check and documentSize would disagree about one document.
int depthAndSize(const Value &v, int limit, std::size_t &size)
{
    switch (v.type()) {
    case Value::Type::Array: {
        if (limit < 0)
            return 0;
        int d = 0;
        for (const auto &e : v.asArray())
            d = std::max(d, depthAndSize(e, limit - 1, size));
        return d + 1;
    }
    // An array or map adds nothing for itself; the size comes from the keys and scalars inside it.
    case Value::Type::Map: return limit < 0 ? 0 : mapDepthAndSize(v.asMap(), limit, size);
    default: size += scalarSize(v); return 0;
    }
}

int mapDepthAndSize(const Map &map, int limit, std::size_t &size)
{
    int d = 0;
    for (const auto &[k, e] : map) {
        size += k.size() + 1;
        d = std::max(d, depthAndSize(e, limit - 1, size));
    }
    return d + 1;
}

// Has no depth limit, unlike depthAndSize: the recursion follows the value's full nesting. [1,
// true] counts 8 + 1 = 9.
std::size_t sizeOf(const Value &v)
{
    switch (v.type()) {
    case Value::Type::Array: {
        std::size_t n = 0;
        for (const auto &e : v.asArray())
            n += sizeOf(e);
        return n;
    }
    case Value::Type::Map: return documentSize(v.asMap());
    default: return scalarSize(v);
    }
}

// Keys that `source` lacks stay as they are. Merging {"a": {"x": 5}} into {"a": {"x": 1, "y": 2}}
// gives {"a": {"x": 5, "y": 2}}, while merging {"a": {}} leaves {"a": {}}, because the empty map
// goes to the replacing branch.
void deepMerge(Map &target, const Map &source)
{
    for (const auto &[key, value] : source) {
        Value *existing = target.find(key);
        if (existing && existing->isMap() && value.isMap() && !value.asMap().empty())
            deepMerge(existing->asMap(), value.asMap());
        else
            target.set(key, value);
    }
}

// Relies on validateWrite for the operands: the two array kinds call asArray() on the change's
// value without testing its type.
void applyChange(Map &doc, const FieldChange &change, Timestamp commitTime)
{
    switch (change.kind) {
    case FieldChange::Kind::Set: setField(doc, change.field, change.value); break;
    case FieldChange::Kind::Delete: deleteField(doc, change.field); break;
    case FieldChange::Kind::ServerTimestamp: setField(doc, change.field, Value(commitTime)); break;
    case FieldChange::Kind::ArrayUnion: {
        const Value *current = lookupField(doc, change.field);
        // Works on a copy, so `current`, which points into `doc`, is no longer needed when
        // setField alters the document.
        Array result = current && current->isArray() ? current->asArray() : Array();
        // The search covers elements appended a moment ago, so repeats within the operand collapse
        // too: [1, 2] with [2, 3, 3] gives [1, 2, 3]. Repeats already in the stored array stay.
        for (const auto &e : change.value.asArray()) {
            if (std::find(result.begin(), result.end(), e) == result.end())
                result.push_back(e);
        }
        setField(doc, change.field, Value(std::move(result)));
        break;
    }
    case FieldChange::Kind::ArrayRemove: {
        const Value *current = lookupField(doc, change.field);
        Array result = current && current->isArray() ? current->asArray() : Array();
        const auto &gone = change.value.asArray();
        std::erase_if(result, [&](const Value &e) { return std::find(gone.begin(), gone.end(), e) != gone.end(); });
        // Written even when nothing was removed, so a missing field comes into being as an empty
        // array, along with any missing parent maps.
        setField(doc, change.field, Value(std::move(result)));
        break;
    }
    }
}

} // namespace

// The walk counts at most 102 levels with a maximum of 100, so a value nested 500 deep reads as
// 102 and is refused without being followed to its end.
void checkValueDepth(const Value &value, const std::string &what)
{
    if (depthOf(value, kMaxValueDepth + 1) > kMaxValueDepth)
        tooDeep(what);
}

// Each entry costs its key's bytes plus one, plus its value: {"a": "hi"} is 1 + 1 + 3 = 5. An
// empty document is 0.
std::size_t documentSize(const Map &data)
{
    std::size_t n = 0;
    for (const auto &[k, v] : data)
        n += k.size() + 1 + sizeOf(v);
    return n;
}

std::size_t valueSize(const Value &value)
{
    return sizeOf(value);
}

void checkDocumentLimits(const Map &data)
{
    std::size_t size = 0;
    // Depth is judged before size because the walk leaves out whatever lies below its limit, which
    // makes `size` incomplete for a document that is too deep.
    if (mapDepthAndSize(data, kMaxValueDepth + 1, size) > kMaxValueDepth)
        tooDeep("document");
    // A document of exactly kMaxDocumentBytes is accepted.
    if (size > kMaxDocumentBytes)
        throwInvalidArgument("document takes " + std::to_string(size) + " bytes, more than the limit of "
                             + std::to_string(kMaxDocumentBytes));
}

// Needs a path of at least one segment, since the last one is indexed by size() - 1. A step that
// is not a map is replaced by one and its old value is lost: setting a.b to 2 in {"a": 1} gives
// {"a": {"b": 2}}.
void setField(Map &data, const FieldPath &field, Value value)
{
    Map *current = &data;
    for (std::size_t i = 0; i + 1 < field.size(); ++i) {
        Value &step = (*current)[field[i]];
        if (!step.isMap())
            step = Value(Map{});
        current = &step.asMap();
    }
    current->set(field[field.size() - 1], std::move(value));
}

// Returns false, with nothing changed, when a step on the way is missing or not a map. Parent maps
// emptied by the erase stay in place.
bool deleteField(Map &data, const FieldPath &field)
{
    Map *current = &data;
    for (std::size_t i = 0; i + 1 < field.size(); ++i) {
        Value *step = current->find(field[i]);
        if (!step || !step->isMap())
            return false;
        current = &step->asMap();
    }
    return current->erase(field[field.size() - 1]);
}

void validateWrite(const Write &write)
{
    if (write.path.isEmpty())
        throwInvalidArgument("write has no document path");
    // Named only in an error: a valid write builds no text.
    const auto where = [&] { return "write to \"" + write.path.toString() + "\""; };
    if (write.kind == Write::Kind::Delete) {
        if (!write.changes.empty() || !write.data.empty())
            throwInvalidArgument(where() + ": a delete carries no data");
        return;
    }
    if (write.kind == Write::Kind::Update && write.changes.empty())
        throwInvalidArgument(where() + ": an update needs at least one field");
    // Update is left out because applying it never reads `data`.
    if (write.kind != Write::Kind::Update && mapDepth(write.data, kMaxValueDepth + 1) > kMaxValueDepth)
        tooDeep(where());
    if (write.kind != Write::Kind::Merge && write.mergeFields)
        throwInvalidArgument(where() + ": merge fields given to a write that does not merge");
    if (write.mergeFields) {
        const auto &fields = *write.mergeFields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i].validate();
            for (std::size_t j = 0; j < i; ++j) {
                // Tested both ways round, since either path may be the shorter one: "a" then "a.b"
                // is refused just like "a.b" then "a".
                if (fields[j].isPrefixOf(fields[i]) || fields[i].isPrefixOf(fields[j]))
                    throwInvalidArgument(where() + ": merge field \"" + fields[i].toString() + "\" overlaps \""
                                         + fields[j].toString() + "\"");
            }
        }
    }
    for (std::size_t i = 0; i < write.changes.size(); ++i) {
        const auto &c = write.changes[i];
        c.field.validate();
        // A Set starts from `data` alone, so no field of the earlier document is left to delete.
        if (c.kind == FieldChange::Kind::Delete && write.kind == Write::Kind::Set)
            throwInvalidArgument(where() + ": a field can only be deleted by an update or a merge");
        if ((c.kind == FieldChange::Kind::ArrayUnion || c.kind == FieldChange::Kind::ArrayRemove) && !c.value.isArray())
            throwInvalidArgument(where() + ": array union and remove take an array of elements");
        if (c.kind == FieldChange::Kind::Set || c.kind == FieldChange::Kind::ArrayUnion
            || c.kind == FieldChange::Kind::ArrayRemove) {
            // Measures the value by itself, without the levels of its path. A value 100 deep set
            // at a.b passes here but makes a document 102 deep, which applyWrite then refuses.
            if (depthOf(c.value, kMaxValueDepth + 1) > kMaxValueDepth)
                tooDeep(where());
        }
        // With overlapping paths the result would hang on the order of the changes: setting "a"
        // after "a.b" wipes out what "a.b" wrote.
        for (std::size_t j = 0; j < i; ++j) {
            const auto &other = write.changes[j].field;
            if (other.isPrefixOf(c.field) || c.field.isPrefixOf(other))
                throwInvalidArgument(where() + ": field \"" + c.field.toString() + "\" conflicts with \""
                                     + other.toString() + "\"");
        }
    }
}

// The count is checked before any write is looked at. After that the first bad write throws, and
// an empty batch passes.
void validateBatch(const std::vector<Write> &writes, std::size_t limit)
{
    if (writes.size() > limit)
        throwInvalidArgument("a batch takes at most " + std::to_string(limit) + " writes, not "
                             + std::to_string(writes.size()));
    for (const auto &w : writes)
        validateWrite(w);
}

std::optional<Map> applyWrite(const Write &write, const std::optional<Map> &current, Timestamp commitTime)
{
    std::optional<Map> doc = applyWriteUnchecked(write, current, commitTime);
    // A delete yields no document, so there is nothing to measure.
    if (doc)
        checkDocumentLimits(*doc);
    return doc;
}

std::optional<Map> applyWriteUnchecked(const Write &write, const std::optional<Map> &current, Timestamp commitTime)
{
    const std::string &path = write.path.toString();
    // Preconditions hold for all kinds, so a delete with Exists also fails when the document is
    // missing.
    if (write.precondition == Precondition::Exists && !current)
        throw BackendError(ErrorCode::NotFound, "no document to update: " + path);
    if (write.precondition == Precondition::NotExists && current)
        throw BackendError(ErrorCode::AlreadyExists, "document already exists: " + path);

    Map doc;
    switch (write.kind) {
    case Write::Kind::Delete: return std::nullopt;
    case Write::Kind::Set: doc = write.data; break;
    case Write::Kind::Update:
        // Guards the dereference below for an Update whose precondition is not Exists, which is
        // possible as the fields of Write are public.
        if (!current)
            throw BackendError(ErrorCode::NotFound, "no document to update: " + path);
        doc = *current;
        break;
    case Write::Kind::Merge:
        doc = current.value_or(Map{});
        if (!write.mergeFields) {
            deepMerge(doc, write.data);
        } else {
            // A listed path takes its value from `data` whole, with no deep merge: with "a"
            // listed, {"a": {"y": 2}} over {"a": {"x": 1}} leaves {"a": {"y": 2}}.
            for (const auto &f : *write.mergeFields) {
                if (const Value *v = lookupField(write.data, f)) {
                    setField(doc, f, *v);
                } else {
                    // A change at the listed path or beneath it will supply the value later: "a"
                    // is covered by a change to "a.b", but "a.b" is not covered by a change to
                    // "a".
                    const bool changed = std::any_of(write.changes.begin(), write.changes.end(),
                                                     [&](const FieldChange &c) { return f.isPrefixOf(c.field); });
                    if (!changed)
                        throwInvalidArgument("merge field \"" + f.toString() + "\" is not in the data of the write to " + path);
                }
            }
        }
        break;
    }
    // Runs last, so changes see the merged or replaced data and win over it. For a Set, an array
    // union therefore extends the array in `data`, not the one stored before.
    for (const auto &c : write.changes)
        applyChange(doc, c, commitTime);
    return doc;
}

} // namespace veltrana::backend
