/*
 * Translates between the backend's types and the JSON frames sent over a connection. Incoming text
 * passes through decodeFrame, which yields a type, an id and a body; the decode functions then
 * turn parts of the body into queries, writes, documents and results, refusing wrong shapes
 * through the require helpers. Outgoing data takes one of two routes: encode functions build a
 * Value for encodeFrame, or the text functions write JSON directly without that intermediate tree.
 * Both routes must use the same keys, since the same decoders read them. Large results travel as
 * pieces that joinResultPiece puts together before they are decoded.
 */
#include "backend/common/wire/frame.h"

#include "backend/common/json_codec.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

namespace veltrana::backend::wire {

namespace {

// Gives the shape errors found here one code and one prefix. Being noreturn, it lets the helpers
// below go on as if their check had passed.
[[noreturn]] void malformed(const std::string &what)
{
    throw BackendError(ErrorCode::InvalidArgument, "Malformed frame: " + what);
}

// Only a missing key fails; a key that holds null passes, which decodeDocumentResult relies on.
// The reference points into map and lives no longer than its entry.
const Value &require(const Map &map, std::string_view key)
{
    const Value *value = map.find(key);
    if (!value)
        malformed("missing \"" + std::string(key) + "\"");
    return *value;
}

const std::string &requireString(const Map &map, std::string_view key)
{
    const Value &value = require(map, key);
    if (!value.isString())
        malformed("\"" + std::string(key) + "\" is not a text");
    return value.asString();
}

// The text in what goes into the message as given, so callers add the quotes themselves when it is
// a key.
const Map &requireMap(const Value &value, std::string_view what)
{
    if (!value.isMap())
        malformed(std::string(what) + " is not a map");
    return value.asMap();
}

const Array &requireArray(const Value &value, std::string_view what)
{
    if (!value.isArray())
        malformed(std::string(what) + " is not a list");
    return value.asArray();
}

const Timestamp &requireTimestamp(const Map &map, std::string_view key)
{
    const Value &value = require(map, key);
    if (!value.isTimestamp())
        malformed("\"" + std::string(key) + "\" is not a timestamp");
    return value.asTimestamp();
}

template<class E>
E enumFromText(const Map &map, std::string_view key, const std::map<std::string, E, std::less<>> &names,
               std::optional<E> fallback = std::nullopt)
{
    const Value *value = map.find(key);
    // The fallback stands in for a missing key only. A key with null or an unknown name is still
    // refused, so a misspelt direction does not quietly become ascending.
    if (!value && fallback)
        return *fallback;
    const std::string &text = requireString(map, key);
    auto it = names.find(text);
    if (it == names.end())
        malformed("unknown " + std::string(key) + " \"" + text + "\"");
    return it->second;
}

// Searches by value, which is cheap for these short tables. A value without an entry gives an
// empty text that enumFromText refuses at the other end, so a new enumerator needs its entry in
// the table.
template<class E>
std::string enumToText(E value, const std::map<std::string, E, std::less<>> &names)
{
    for (const auto &[name, e] : names)
        if (e == value)
            return name;
    return {};
}

// The texts in these tables are the wire format, and each table serves encoding and decoding
// alike. Renaming an entry changes what peers must send and what they receive.
const std::map<std::string, FilterOp, std::less<>> kFilterOps{
    {"==", FilterOp::Equal}, {"array-contains", FilterOp::ArrayContains}};
const std::map<std::string, Direction, std::less<>> kDirections{
    {"asc", Direction::Ascending}, {"desc", Direction::Descending}};
const std::map<std::string, Write::Kind, std::less<>> kWriteKinds{
    {"set", Write::Kind::Set}, {"merge", Write::Kind::Merge}, {"update", Write::Kind::Update},
    {"delete", Write::Kind::Delete}};
const std::map<std::string, FieldChange::Kind, std::less<>> kChangeKinds{
    {"set", FieldChange::Kind::Set}, {"delete", FieldChange::Kind::Delete},
    {"serverTimestamp", FieldChange::Kind::ServerTimestamp}, {"arrayUnion", FieldChange::Kind::ArrayUnion},
    {"arrayRemove", FieldChange::Kind::ArrayRemove}};
const std::map<std::string, Precondition, std::less<>> kPreconditions{
    {"none", Precondition::None}, {"exists", Precondition::Exists}, {"notExists", Precondition::NotExists}};
// encodeQueryDeltaPieces and encodeQueryResultPieces spell these names out in their JSON literals,
// so a change here has to be made there too.
const std::map<std::string, DocumentChange::Type, std::less<>> kChangeTypes{
    {"added", DocumentChange::Type::Added}, {"modified", DocumentChange::Type::Modified},
    {"removed", DocumentChange::Type::Removed}};

} // namespace

const Value &Frame::field(std::string_view key) const { return require(body, key); }

const std::string &Frame::stringField(std::string_view key) const { return requireString(body, key); }

std::int64_t Frame::integerField(std::string_view key) const
{
    const Value &value = require(body, key);
    // A number held as a double is refused even when it is whole, because Value keeps the two
    // types apart.
    if (!value.isInteger())
        malformed("\"" + std::string(key) + "\" is not an integer");
    return value.asInteger();
}

const Map &Frame::mapField(std::string_view key) const
{
    return requireMap(require(body, key), "\"" + std::string(key) + "\"");
}

Frame decodeFrame(std::string_view text, std::size_t maxBytes)
{
    // The size is checked before parsing, so an oversized text costs no parsing work. A text of
    // exactly maxBytes passes.
    if (text.size() > maxBytes)
        throw BackendError(ErrorCode::ResourceExhausted,
                           "Frame of " + std::to_string(text.size()) + " bytes is over the limit of "
                               + std::to_string(maxBytes));
    Value value;
    try {
        value = fromJsonText(text, kMaxFrameDepth);
    } catch (const BackendError &) {
        // Errors that already carry a backend code pass unchanged; without this clause the next
        // one would turn them all into InvalidArgument, if BackendError derives from
        // std::exception.
        throw;
    } catch (const std::exception &error) {
        // The JSON parser's own failures (a number too large for a double, ...).
        malformed(std::string("not readable JSON (") + error.what() + ")");
    }
    if (!value.isMap())
        malformed("not an object");
    Frame frame;
    // Takes the entries over from value, which is not used again.
    frame.body = std::move(value.asMap());
    if (const Value *id = frame.body.find("id")) {
        if (!id->isInteger() || id->asInteger() < 0)
            malformed("\"id\" is not a non-negative integer");
        // The number is read before the erase, which shifts the entries and leaves the pointer id
        // unusable. A frame without the key keeps the default id.
        frame.id = id->asInteger();
        frame.body.erase("id");
    }
    // Copies the text out of the body, so that it outlives the erase below.
    frame.type = requireString(frame.body, "type");
    if (frame.type.empty())
        malformed("empty \"type\"");
    // With "id" and "type" gone, the body holds just the fields that belong to this type of frame.
    frame.body.erase("type");
    return frame;
}

std::string encodeFrame(const Frame &frame)
{
    std::string out;
    out += '{';
    // An id of 0 stands for a frame without one, and the key is left out.
    if (frame.id != 0) {
        out += R"("id":)";
        appendJsonInteger(out, frame.id);
        out += ',';
    }
    out += R"("type":)";
    appendJsonString(out, frame.type);
    for (const auto &[key, value] : frame.body) {
        // The frame's own members win: writing these two from the body as well would put the same
        // key into the object twice.
        if (key == "id" || key == "type")
            continue;
        out += ',';
        appendJsonKey(out, key);
        out += ':';
        appendJson(out, value);
    }
    out += '}';
    return out;
}

// Puts resultJson in unchanged, so it must already be one complete JSON value. Unlike encodeFrame,
// this writes the id even when it is 0.
std::string replyText(std::int64_t id, std::string_view resultJson)
{
    std::string out;
    // The fixed text takes 32 characters, so the string need not grow for ids of up to 16 digits.
    out.reserve(resultJson.size() + 48);
    out += R"({"id":)";
    appendJsonInteger(out, id);
    out += R"(,"type":"reply","result":)";
    out += resultJson;
    out += '}';
    return out;
}

std::string commitReplyText(std::int64_t id, Timestamp commitTime)
{
    std::string text;
    text.reserve(128);
    JsonWriter out(text);
    // Follows encodeFrame in leaving out an id of 0, which is why the opening text comes in two
    // forms.
    if (id != 0) {
        out.raw(std::string_view(R"({"id":)"));
        out.integer(id);
        out.raw(std::string_view(R"(,"type":"reply","result":{"commitTime":)"));
    } else {
        out.raw(std::string_view(R"({"type":"reply","result":{"commitTime":)"));
    }
    out.timestamp(commitTime);
    // Closes the result object and then the frame.
    out.raw(std::string_view("}}"));
    // The flush precedes the return, so that text holds everything given to the writer.
    out.flush();
    return text;
}

std::string replyPieceText(std::int64_t id, std::string_view pieceJson, bool more)
{
    // The last piece is an ordinary reply. A result that fits one piece therefore looks the same
    // as one that was never split.
    if (!more)
        return replyText(id, pieceJson);
    std::string out;
    // The fixed text takes 44 characters, which leaves 20 for the id: enough for the longest
    // 64-bit integer with its sign.
    out.reserve(pieceJson.size() + 64);
    out += R"({"id":)";
    appendJsonInteger(out, id);
    out += R"(,"type":"reply","more":true,"result":)";
    out += pieceJson;
    out += '}';
    return out;
}

// A missing "more", or one that is not a bool, counts as the end of the result.
bool hasMorePieces(const Frame &frame)
{
    const Value *more = frame.body.find("more");
    return more && more->isBool() && more->asBool();
}

// Called once per piece, in the order in which they were sent, with whole starting as null. The
// joined value can then go to decodeQueryResult or applyQueryDelta.
void joinResultPiece(Value &whole, Value piece)
{
    // The first piece becomes the whole, and so does a piece that cannot be merged because one
    // side is not a map.
    if (whole.isNull() || !whole.isMap() || !piece.isMap()) {
        whole = std::move(piece);
        return;
    }
    Map &into = whole.asMap();
    for (auto &[key, value] : piece.asMap()) {
        // Looked up afresh for each key, since a set in an earlier round may have moved the
        // entries.
        Value *before = into.find(key);
        // Just these two lists grow: documents [d1, d2] followed by [d3] give [d1, d2, d3]. Any
        // other key, such as "readTime", takes the value of the latest piece.
        if (before && before->isArray() && value.isArray() && (key == "documents" || key == "changes")) {
            Array &list = before->asArray();
            Array &more = value.asArray();
            list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        } else {
            into.set(key, std::move(value));
        }
    }
}

// Gives the middle part of a frame rather than a whole one: id 7 yields 7,"result": and the caller
// supplies what stands before and after.
std::string listenResultHead(std::int64_t listenId)
{
    // One per listener of a result.
    constexpr std::string_view suffix = R"(,"result":)";
    char text[24 + suffix.size()];
    // A 64-bit integer takes at most 20 characters with its sign, so the 24 reserved for it
    // suffice and the error result of to_chars needs no check.
    char *end = std::to_chars(text, text + 24, listenId).ptr;
    end = std::copy(suffix.begin(), suffix.end(), end);
    return std::string(text, std::size_t(end - text));
}

Frame replyFrame(std::int64_t id, Value result)
{
    Frame frame{id, std::string(frame_types::kReply), {}};
    frame.body.set("result", std::move(result));
    return frame;
}

Frame errorFrame(std::int64_t id, ErrorCode code, const std::string &message, Value details)
{
    Frame frame{id, std::string(frame_types::kError), {}};
    frame.body.set("code", Value(std::string(errorCodeName(code))));
    frame.body.set("message", Value(message));
    // Null details are left out, and errorFromFrame turns the missing key back into a null Value.
    if (!details.isNull())
        frame.body.set("details", std::move(details));
    return frame;
}

Frame errorFrame(std::int64_t id, const BackendError &error)
{
    return errorFrame(id, error.code(), error.what(), error.details());
}

// Reads leniently where the other decoders throw: a missing or wrongly typed code, or a name that
// is not known, becomes Unknown, and a missing message becomes empty. A poorly formed error frame
// thus still gives the caller an error to report.
BackendError errorFromFrame(const Frame &frame)
{
    ErrorCode code = ErrorCode::Unknown;
    if (const Value *name = frame.body.find("code"); name && name->isString())
        code = errorCodeFromName(name->asString()).value_or(ErrorCode::Unknown);
    std::string message;
    if (const Value *text = frame.body.find("message"); text && text->isString())
        message = text->asString();
    Value details;
    if (const Value *d = frame.body.find("details"))
        details = *d;
    return BackendError(code, message, std::move(details));
}

// Sends the segments as a list instead of one joined text, which keeps their borders without a
// separator or quoting: ["a.b", "c"] remains two segments.
Value encodeFieldPath(const FieldPath &field)
{
    Array segments;
    segments.reserve(field.size());
    for (const auto &segment : field.segments())
        segments.emplace_back(segment);
    return Value(std::move(segments));
}

FieldPath decodeFieldPath(const Value &value)
{
    std::vector<std::string> segments;
    for (const Value &segment : requireArray(value, "field path")) {
        if (!segment.isString())
            malformed("field path segment is not a text");
        segments.push_back(segment.asString());
    }
    FieldPath field(std::move(segments));
    // Validated here, so queries and writes decoded below receive only paths that passed.
    field.validate();
    return field;
}

Value encodeQuery(const Query &query)
{
    Map map;
    // Writes one of two keys, and decodeQuery tells the kind of query by which of them is there.
    if (query.isCollectionGroup())
        map.set("collectionGroup", Value(query.collectionId()));
    else
        map.set("collection", Value(query.collectionPath().toString()));
    Array filters;
    for (const Filter &filter : query.filters())
        filters.emplace_back(Map{{"field", encodeFieldPath(filter.field)},
                                 {"op", Value(enumToText(filter.op, kFilterOps))},
                                 {"value", filter.value}});
    // Empty lists are left out; decodeQuery reads a missing key as no filters, and likewise for
    // the orders below.
    if (!filters.empty())
        map.set("where", Value(std::move(filters)));
    Array orders;
    for (const OrderBy &order : query.orders())
        orders.emplace_back(Map{{"field", encodeFieldPath(order.field)},
                                {"direction", Value(enumToText(order.direction, kDirections))}});
    if (!orders.empty())
        map.set("orderBy", Value(std::move(orders)));
    // Walks over pointers to the two optional cursors, so that both share one encoding and neither
    // is copied into the list.
    for (const auto &[name, cursor] : {std::pair{"startAfter", &query.startCursor()}, std::pair{"endAt", &query.endCursor()}}) {
        if (*cursor) {
            Array values((*cursor)->values.begin(), (*cursor)->values.end());
            map.set(name, Value(Map{{"values", Value(std::move(values))}, {"path", Value((*cursor)->path.toString())}}));
        }
    }
    if (query.limitCount())
        map.set("limit", Value(*query.limitCount()));
    return Value(std::move(map));
}

Query decodeQuery(const Value &value)
{
    const Map &map = requireMap(value, "query");
    Query query;
    // If both keys are present the collection group wins, and "collection" is not looked at.
    if (map.contains("collectionGroup"))
        query = Query::collectionGroup(requireString(map, "collectionGroup"));
    else
        query = Query::collection(CollectionPath::parse(requireString(map, "collection")));
    if (const Value *filters = map.find("where"))
        for (const Value &filter : requireArray(*filters, "\"where\"")) {
            const Map &f = requireMap(filter, "filter");
            // Each call returns a new query that replaces the former, so filters are added in the
            // order of the list.
            query = query.where(decodeFieldPath(require(f, "field")), enumFromText(f, "op", kFilterOps),
                                require(f, "value"));
        }
    if (const Value *orders = map.find("orderBy"))
        for (const Value &order : requireArray(*orders, "\"orderBy\"")) {
            const Map &o = requireMap(order, "order");
            // A missing direction means ascending. The fallback is wrapped in std::optional by
            // hand because template deduction does not convert a bare Direction to an optional
            // one.
            query = query.orderBy(decodeFieldPath(require(o, "field")),
                                  enumFromText(o, "direction", kDirections, std::optional(Direction::Ascending)));
        }
    // Shared by both cursors. "values" and "path" must both be there, though the list of values
    // may be empty.
    const auto cursorAt = [](const Value &value, std::string_view what) {
        const Map &c = requireMap(value, what);
        const Array &values = requireArray(require(c, "values"), "\"values\"");
        return QueryCursor{std::vector<Value>(values.begin(), values.end()), DocumentPath::parse(requireString(c, "path"))};
    };
    if (const Value *start = map.find("startAfter"))
        query = query.startAfter(cursorAt(*start, "\"startAfter\""));
    if (const Value *end = map.find("endAt"))
        query = query.endAt(cursorAt(*end, "\"endAt\""));
    // Just the type is checked here; without the key the query keeps the limit it was built with.
    if (const Value *limit = map.find("limit")) {
        if (!limit->isInteger())
            malformed("\"limit\" is not an integer");
        query = query.limit(limit->asInteger());
    }
    // The steps above check the parts one by one. This looks at the finished query, so it has to
    // follow the last clause.
    query.validate();
    return query;
}

Value encodeWrite(const Write &write)
{
    Map map{{"kind", Value(enumToText(write.kind, kWriteKinds))}, {"path", Value(write.path.toString())}};
    // Other kinds are sent without "data", even if the write holds some.
    if (write.kind == Write::Kind::Set || write.kind == Write::Kind::Merge)
        map.set("data", Value(write.data));
    // Tests for presence, not for content: an empty list is sent as [] and decodes to a list
    // without paths, which stays distinct from no list.
    if (write.mergeFields) {
        Array fields;
        for (const auto &field : *write.mergeFields)
            fields.push_back(encodeFieldPath(field));
        map.set("mergeFields", Value(std::move(fields)));
    }
    if (!write.changes.empty()) {
        Array changes;
        for (const auto &change : write.changes) {
            Map c{{"field", encodeFieldPath(change.field)}, {"kind", Value(enumToText(change.kind, kChangeKinds))}};
            // These kinds carry an operand. A delete or a server timestamp goes without "value".
            if (change.kind == FieldChange::Kind::Set || change.kind == FieldChange::Kind::ArrayUnion
                || change.kind == FieldChange::Kind::ArrayRemove)
                c.set("value", change.value);
            changes.emplace_back(std::move(c));
        }
        map.set("changes", Value(std::move(changes)));
    }
    // None is what decodeWrite assumes for a missing key, so it is not sent.
    if (write.precondition != Precondition::None)
        map.set("precondition", Value(enumToText(write.precondition, kPreconditions)));
    return Value(std::move(map));
}

Write decodeWrite(const Value &value)
{
    const Map &map = requireMap(value, "write");
    Write write;
    write.kind = enumFromText(map, "kind", kWriteKinds);
    write.path = DocumentPath::parse(requireString(map, "path"));
    // Optional at this point whatever the kind; validateWrite receives the assembled write at the
    // end.
    if (const Value *data = map.find("data"))
        write.data = requireMap(*data, "\"data\"");
    if (const Value *fields = map.find("mergeFields")) {
        std::vector<FieldPath> paths;
        for (const Value &field : requireArray(*fields, "\"mergeFields\""))
            paths.push_back(decodeFieldPath(field));
        write.mergeFields = std::move(paths);
    }
    if (const Value *changes = map.find("changes"))
        for (const Value &change : requireArray(*changes, "\"changes\"")) {
            const Map &c = requireMap(change, "change");
            FieldChange fieldChange;
            fieldChange.field = decodeFieldPath(require(c, "field"));
            fieldChange.kind = enumFromText(c, "kind", kChangeKinds);
            if (const Value *v = c.find("value"))
                fieldChange.value = *v;
            // Checked once kind and value are both known: an "arrayUnion" whose value is 3 is
            // refused, while a "set" may carry any value.
            if ((fieldChange.kind == FieldChange::Kind::ArrayUnion || fieldChange.kind == FieldChange::Kind::ArrayRemove)
                && !fieldChange.value.isArray())
                malformed("array change without a list of elements");
            write.changes.push_back(std::move(fieldChange));
        }
    write.precondition = enumFromText(map, "precondition", kPreconditions, std::optional(Precondition::None));
    // Must stay last, when all parts of the write are filled in.
    validateWrite(write);
    return write;
}

Value encodeWrites(const std::vector<Write> &writes)
{
    Array array;
    array.reserve(writes.size());
    for (const auto &write : writes)
        array.push_back(encodeWrite(write));
    return Value(std::move(array));
}

std::vector<Write> decodeWrites(const Value &value)
{
    const Array &array = requireArray(value, "\"writes\"");
    // The count is checked before a single write is decoded. A batch of exactly kMaxBatchWrites is
    // accepted.
    if (array.size() > kMaxBatchWrites)
        throw BackendError(ErrorCode::InvalidArgument,
                           "A batch holds at most " + std::to_string(kMaxBatchWrites) + " writes");
    std::vector<Write> writes;
    writes.reserve(array.size());
    // A write that fails to decode throws out of the loop, so the caller gets the complete batch
    // or none of it.
    for (const Value &write : array)
        writes.push_back(decodeWrite(write));
    return writes;
}

// appendDocumentJson writes the same four keys directly as text; a field added here belongs there
// and in decodeDocument too.
Value encodeDocument(const Document &document)
{
    return Value(Map{{"path", Value(document.path.toString())},
                     {"data", Value(document.data)},
                     {"createTime", Value(document.createTime)},
                     {"updateTime", Value(document.updateTime)}});
}

// All four keys are required, and the paths and timestamps must have their proper types.
Document decodeDocument(const Value &value)
{
    const Map &map = requireMap(value, "document");
    Document document;
    document.path = DocumentPath::parse(requireString(map, "path"));
    document.data = requireMap(require(map, "data"), "\"data\"");
    document.createTime = requireTimestamp(map, "createTime");
    document.updateTime = requireTimestamp(map, "updateTime");
    return document;
}

// A document that does not exist is sent as an explicit null, together with its path and the time
// of the read.
Value encodeDocumentResult(const DocumentResult &result)
{
    return Value(Map{{"path", Value(result.path.toString())},
                     {"document", result.document ? encodeDocument(*result.document) : Value()},
                     {"readTime", Value(result.readTime)}});
}

DocumentResult decodeDocumentResult(const Value &value)
{
    const Map &map = requireMap(value, "document result");
    DocumentResult result;
    result.path = DocumentPath::parse(requireString(map, "path"));
    // The key has to be present. Null leaves result.document empty, so an absent document differs
    // from a frame that forgot to mention it.
    if (const Value &document = require(map, "document"); !document.isNull())
        result.document = decodeDocument(document);
    result.readTime = requireTimestamp(map, "readTime");
    return result;
}

Value encodeQueryResult(const QueryResult &result)
{
    Array documents;
    documents.reserve(result.documents.size());
    for (const auto &document : result.documents)
        documents.push_back(encodeDocument(document));
    Array changes;
    changes.reserve(result.changes.size());
    for (const auto &change : result.changes) {
        Map c{{"type", Value(enumToText(change.type, kChangeTypes))}};
        // A removed document is no longer among the documents, so it travels whole. For the other
        // changes the path is enough, because decodeQueryResult finds the document by it in the
        // same result.
        if (change.type == DocumentChange::Type::Removed)
            c.set("document", encodeDocument(change.document));
        else
            c.set("path", Value(change.document.path.toString()));
        changes.emplace_back(std::move(c));
    }
    return Value(Map{{"documents", Value(std::move(documents))},
                     {"changes", Value(std::move(changes))},
                     {"readTime", Value(result.readTime)}});
}

// Writes what encodeDocument would describe, but straight from the document and without copying
// its data into a Value. It does not flush, so that callers can go on with the same writer.
void appendDocumentJson(JsonWriter &out, const Document &document)
{
    out.raw(std::string_view(R"({"path":)"));
    out.string(document.path.toString());
    out.raw(std::string_view(R"(,"data":{)"));
    bool first = true;
    for (const auto &[key, value] : document.data) {
        // The comma goes before each field but the first, which also leaves an empty document as a
        // correct {}.
        if (!first)
            out.raw(',');
        first = false;
        out.key(key);
        out.raw(':');
        out.value(value);
    }
    out.raw(std::string_view(R"(},"createTime":)"));
    out.timestamp(document.createTime);
    out.raw(std::string_view(R"(,"updateTime":)"));
    out.timestamp(document.updateTime);
    out.raw('}');
}

void appendDocumentJson(std::string &out, const Document &document)
{
    JsonWriter writer(out);
    appendDocumentJson(writer, document);
    // Flushed before returning, because callers go on appending to the string directly and measure
    // its size.
    writer.flush();
}

// Text counterpart of encodeDocumentResult; decodeDocumentResult reads both.
std::string encodeDocumentResultText(const DocumentResult &result)
{
    std::string out = R"({"path":)";
    appendJsonString(out, result.path.toString());
    out += R"(,"document":)";
    if (result.document)
        appendDocumentJson(out, *result.document);
    else
        out += "null";
    out += R"(,"readTime":)";
    appendJson(out, Value(result.readTime));
    out += '}';
    return out;
}

// Text counterpart of encodeQueryResult, with a bound on its size.
std::string encodeQueryResultText(const QueryResult &result, std::size_t maxBytes)
{
    // Called after each document is written, so a result that is too large stops soon after it
    // crosses the limit instead of being built to its end.
    const auto checkSize = [&](const std::string &text) {
        if (text.size() > maxBytes)
            throw BackendError(ErrorCode::ResourceExhausted, "The result of this query takes more than "
                                                                 + std::to_string(maxBytes)
                                                                 + " bytes as sent; ask for fewer documents (a limit "
                                                                   "or a narrower filter)");
    };
    std::string out = R"({"documents":[)";
    for (std::size_t i = 0; i < result.documents.size(); ++i) {
        if (i > 0)
            out += ',';
        appendDocumentJson(out, result.documents[i]);
        checkSize(out);
    }
    out += R"(],"changes":[)";
    for (std::size_t i = 0; i < result.changes.size(); ++i) {
        const DocumentChange &change = result.changes[i];
        if (i > 0)
            out += ',';
        // Leaves the quote around the type open; the literal that follows the name closes it,
        // giving "type":"added","path": for an added document.
        out += R"({"type":")";
        out += enumToText(change.type, kChangeTypes);
        if (change.type == DocumentChange::Type::Removed) {
            out += R"(","document":)";
            appendDocumentJson(out, change.document);
            checkSize(out);
        } else {
            out += R"(","path":)";
            appendJsonString(out, change.document.path.toString());
        }
        out += '}';
    }
    out += R"(],"readTime":)";
    appendJson(out, Value(result.readTime));
    out += '}';
    return out;
}

// Splits a full result into texts that are each a complete query result with its own changes and
// read time. With asAdded, every document is also reported as added, in the piece that holds it.
std::vector<std::string> encodeQueryResultPieces(const std::vector<Document> &documents, Timestamp readTime,
                                                 bool asAdded, std::size_t pieceBytes, std::size_t maxBytes)
{
    std::vector<std::string> pieces;
    // Counts the document text of all pieces, with the commas between documents; the changes and
    // the closing text are not included.
    std::size_t total = 0;
    std::size_t first = 0; // the first document of the piece being written
    std::string out = R"({"documents":[)";
    // Closes the piece that holds the documents from first up to, but not including, end, and
    // opens the next one.
    const auto finish = [&](std::size_t end) {
        out += R"(],"changes":[)";
        if (asAdded) {
            for (std::size_t i = first; i < end; ++i) {
                if (i > first)
                    out += ',';
                out += R"({"type":"added","path":)";
                appendJsonString(out, documents[i].path.toString());
                out += '}';
            }
        }
        out += R"(],"readTime":)";
        appendJson(out, Value(readTime));
        out += '}';
        pieces.push_back(std::move(out));
        // A moved-from string has no specified content, so the next piece starts from a fresh
        // assignment.
        out = R"({"documents":[)";
        first = end;
    };
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::size_t before = out.size();
        if (i > first)
            out += ',';
        appendDocumentJson(out, documents[i]);
        total += out.size() - before;
        // The limit applies to the sum over the pieces, and the throw comes before any of them is
        // returned.
        if (total > maxBytes)
            throw BackendError(ErrorCode::ResourceExhausted, "The result of this query takes more than "
                                                                 + std::to_string(maxBytes)
                                                                 + " bytes as sent; ask for fewer documents (a limit "
                                                                   "or a narrower filter)");
        // Cuts after the document that reaches the size, so a piece may exceed pieceBytes but
        // holds at least one document. Three documents of 60 bytes with a size of 100: the text
        // stands at 74, then 135, so two go into the first piece and one into the second. The last
        // document does not trigger a cut, which would leave an empty piece behind it.
        if (out.size() >= pieceBytes && i + 1 < documents.size())
            finish(i + 1);
    }
    // Also runs without any documents, so the caller gets at least one piece.
    finish(documents.size());
    return pieces;
}

std::string encodeQueryDeltaText(const QueryResult &result)
{
    return encodeQueryDeltaText(result.documents, result.changes, result.readTime);
}

std::string encodeQueryDeltaText(const std::vector<Document> &documents, const std::vector<DocumentChange> &changes,
                                 Timestamp readTime)
{
    // No text reaches the largest possible size, so there is exactly one piece to take.
    return std::move(encodeQueryDeltaPieces(documents, changes, readTime, std::numeric_limits<std::size_t>::max()).front());
}

// Describes a result by its changes from the previous one, for applyQueryDelta to rebuild. The
// documents are the new result, and are used only to find positions.
std::vector<std::string> encodeQueryDeltaPieces(const std::vector<Document> &documents,
                                                const std::vector<DocumentChange> &changes, Timestamp readTime,
                                                std::size_t pieceBytes)
{
    // Where each changed document stands: a search of the result for a few changes, a map
    // of it for many.
    constexpr std::size_t kSearchedChanges = 8;
    // With 8 changes the documents are searched for each added or modified one; from 9 on the map
    // is built once and used instead.
    const bool mapped = changes.size() > kSearchedChanges;
    // Holds views, not copies, so it depends on toString() giving a text that lives as long as the
    // documents do.
    std::unordered_map<std::string_view, std::size_t> position;
    if (mapped) {
        position.reserve(documents.size());
        for (std::size_t i = 0; i < documents.size(); ++i)
            position.emplace(documents[i].path.toString(), i);
    }
    const auto indexOf = [&](const DocumentPath &path) -> std::optional<std::size_t> {
        if (mapped) {
            auto found = position.find(path.toString());
            return found == position.end() ? std::nullopt : std::optional<std::size_t>(found->second);
        }
        for (std::size_t i = 0; i < documents.size(); ++i) {
            if (documents[i].path == path)
                return i;
        }
        return std::nullopt;
    };
    std::vector<std::string> pieces;
    // Each piece repeats the flag, so isQueryDelta recognises a single piece as well as the joined
    // result.
    constexpr std::string_view kStart = R"({"incremental":true,"changes":[)";
    std::string text;
    JsonWriter out(text);
    out.raw(kStart);
    const auto finish = [&] {
        out.raw(std::string_view(R"(],"readTime":)"));
        out.timestamp(readTime);
        out.raw('}');
        // The flush must come before the move, or output still held by the writer would miss its
        // piece.
        out.flush();
        pieces.push_back(std::move(text));
        // Puts the moved-from string back into a known state, since the same writer goes on
        // filling it.
        text.clear();
    };
    bool first = true;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const DocumentChange &change = changes[i];
        if (!first)
            out.raw(',');
        first = false;
        switch (change.type) {
        case DocumentChange::Type::Added: out.raw(std::string_view(R"({"type":"added")")); break;
        case DocumentChange::Type::Modified: out.raw(std::string_view(R"({"type":"modified")")); break;
        case DocumentChange::Type::Removed: out.raw(std::string_view(R"({"type":"removed")")); break;
        }
        // The receiver still has a removed document from the previous result, so the path is
        // enough. An added or modified one is sent whole, with its position in the new result.
        if (change.type == DocumentChange::Type::Removed) {
            out.raw(std::string_view(R"(,"path":)"));
            out.string(change.document.path.toString());
        } else {
            const auto found = indexOf(change.document.path);
            // The changes and the documents must describe the same result; without a position the
            // receiver could not place the document.
            if (!found)
                throw BackendError(ErrorCode::Internal, "A changed document is missing from the result");
            out.raw(std::string_view(R"(,"index":)"));
            out.integer(std::int64_t(*found));
            out.raw(std::string_view(R"(,"document":)"));
            appendDocumentJson(out, change.document);
        }
        out.raw('}');
        // As with full results, no cut follows the last change, so a new piece has something to
        // hold.
        if (out.size() >= pieceBytes && i + 1 < changes.size()) {
            finish();
            out.raw(kStart);
            // The new piece starts its own list, so its first change takes no comma.
            first = true;
        }
    }
    // Runs even when there are no changes, and encodeQueryDeltaText relies on that when it takes
    // the front piece.
    finish();
    return pieces;
}

bool isQueryDelta(const Value &value)
{
    // get gives nullptr for a value that is not a map, so any decoded result can be asked.
    const Value *flag = value.get("incremental");
    return flag && flag->isBool() && flag->asBool();
}

// Rebuilds the full new result from the one the receiver holds. The delta must have been made
// against exactly that previous result; a contradiction that shows, such as removing an unknown
// document, is refused as malformed.
QueryResult applyQueryDelta(const std::vector<Document> &previous, const Value &delta)
{
    const Map &map = requireMap(delta, "query result");
    QueryResult result;
    result.readTime = requireTimestamp(map, "readTime");
    // Refers into previous, which therefore has to stay unchanged during the call.
    std::unordered_map<std::string_view, const Document *> before;
    before.reserve(previous.size());
    for (const auto &document : previous)
        before.emplace(document.path.toString(), &document);
    std::unordered_map<std::string, bool> replaced; // removed or modified paths
    std::vector<std::pair<std::size_t, Document>> inserts;
    for (const Value &change : requireArray(require(map, "changes"), "\"changes\"")) {
        const Map &c = requireMap(change, "change");
        DocumentChange documentChange;
        documentChange.type = enumFromText(c, "type", kChangeTypes);
        if (documentChange.type == DocumentChange::Type::Removed) {
            const std::string &path = requireString(c, "path");
            auto found = before.find(path);
            if (found == before.end())
                malformed("a removed document was not in the previous result");
            // The delta carries just the path, so the change gets the document as it last stood.
            documentChange.document = *found->second;
            replaced.emplace(path, true);
        } else {
            const Value &index = require(c, "index");
            // The sign is checked before the cast to std::size_t below, which would turn -1 into a
            // huge position.
            if (!index.isInteger() || index.asInteger() < 0)
                malformed("\"index\" is not a position");
            documentChange.document = decodeDocument(require(c, "document"));
            const std::string &path = documentChange.document.path.toString();
            const bool known = before.contains(path);
            // A modified document must be known and an added one must not be. Letting an added one
            // through would leave the same path in the result twice.
            if (known != (documentChange.type == DocumentChange::Type::Modified))
                malformed(known ? "an added document was in the previous result"
                                : "a modified document was not in the previous result");
            // The old version is dropped from its place and the new one inserted at its index, so
            // a modification may also move a document.
            if (known)
                replaced.emplace(path, true);
            // Copied, because the change keeps the document as well.
            inserts.emplace_back(std::size_t(index.asInteger()), documentChange.document);
        }
        result.changes.push_back(std::move(documentChange));
    }
    // What did not change keeps its order; the changed documents go in at their places in
    // the new result, lowest first.
    for (const auto &document : previous)
        if (!replaced.contains(document.path.toString()))
            result.documents.push_back(document);
    // Indexes are positions in the final result, so going upward finds everything below already in
    // place. From [A, B, C] with B removed, C now at 0 and D added at 1: A is kept, C goes in at 0
    // for [C, A], then D at 1 for [C, D, A].
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[index, document] : inserts) {
        // An index equal to the size appends; a larger one would leave a gap.
        if (index > result.documents.size())
            malformed("a change's index is past the end of the result");
        result.documents.insert(result.documents.begin() + std::ptrdiff_t(index), std::move(document));
    }
    return result;
}

QueryResult decodeQueryResult(const Value &value)
{
    const Map &map = requireMap(value, "query result");
    QueryResult result;
    for (const Value &document : requireArray(require(map, "documents"), "\"documents\""))
        result.documents.push_back(decodeDocument(document));
    // Built once the list of documents is complete: the keys are views, and growth of the vector
    // would move the documents they refer to.
    std::unordered_map<std::string_view, std::size_t> byPath;
    for (std::size_t i = 0; i < result.documents.size(); ++i)
        byPath.emplace(result.documents[i].path.toString(), i);
    for (const Value &change : requireArray(require(map, "changes"), "\"changes\"")) {
        const Map &c = requireMap(change, "change");
        DocumentChange documentChange;
        documentChange.type = enumFromText(c, "type", kChangeTypes);
        if (documentChange.type == DocumentChange::Type::Removed) {
            // A removed document is not in the list, so it is read from the change itself.
            documentChange.document = decodeDocument(require(c, "document"));
        } else {
            const std::string &path = requireString(c, "path");
            auto found = byPath.find(path);
            if (found == byPath.end())
                malformed("change names a document that is not in the result");
            // Copies the document, so the change can be used apart from the list.
            documentChange.document = result.documents[found->second];
        }
        result.changes.push_back(std::move(documentChange));
    }
    result.readTime = requireTimestamp(map, "readTime");
    return result;
}

} // namespace veltrana::backend::wire
