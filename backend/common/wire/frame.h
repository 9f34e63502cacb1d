#pragma once

// Frames of the client protocol and the Value forms of the engine's requests and results.
//
// Every frame is one WebSocket text message holding a JSON object in the engine's JSON
// codec (json_codec.h): a "type" text, an "id" integer on requests and their replies,
// and the fields of that type. Requests (client to server):
//     get {path}            run {query}             commit {writes}
//     listen {path | query} unlisten {listen}       call {name, payload}
//     signIn {email, password}   refresh {refreshToken}   signOut {refreshToken}
//     token {idToken}       (identity of the socket; empty text signs the socket out)
//     objectUrl {path}      deleteObject {path}   (stored files; uploads go over HTTP)
//     pushToken {token}     (the device token this connection receives pushes for, as
//                           registered under users/{uid}/messagingTokens; empty text: none)
// Replies (server to client): reply {id, result} or error {id, code, message, details}.
// Pushes (server to client, no id): listenResult {listen, result},
// listenError {listen, code, message}, push {message} (a message for the signed-in user,
// or one of its devices' pushes: {notification: {title, body}, data: {...}}), tokenExpired {} (the socket's
// identity token has expired: its listeners are held until a fresh one comes through
// token, refresh or signIn, and then each gets a full result).
// An error about a frame whose id could not be read carries id 0.
//
// Listener results. A document listener's result is always whole (encodeDocumentResult).
// A query listener's first result after listen is whole (encodeQueryResult: every
// document, each as an added change); after that a result holds only what changed
// (encodeQueryDeltaText: {"incremental": true, changes, readTime}, where added and
// modified changes carry the document and its index in the new result, removed ones its
// path), and the client rebuilds the result from the one before (applyQueryDelta). A
// client that fell behind, or whose listeners were held, is sent a whole result again;
// it stands for the complete state, and the client finds the changes itself.
//
// Results in pieces. A result whose text would be large goes as several frames of the same
// kind (reply with its id, or listenResult with its listen), each carrying "more": true but
// the last: every piece is a result of the same form (a query result, or a delta) holding
// a run of the documents and changes, and the client joins them in order
// (joinResultPiece) before it reads the whole. The server sends a piece only as the
// connection takes it, so what one reply holds in the server stays bounded. Pieces of one
// result are never mixed with another result for the same listen. A query run is read
// page by page behind its pieces: each page is read as the one before has gone, so a long
// run may join documents read at different times (each as it was then).
//
// Decoding is strict: anything malformed throws BackendError(invalid-argument) naming
// the problem; a frame over the size limit throws BackendError(resource-exhausted)
// before it is parsed, and one nested deeper than kMaxFrameDepth is refused at the
// bracket that goes too deep. Pure functions, safe on any thread.

#include "backend/common/document.h"
#include "backend/common/errors.h"
#include "backend/common/query.h"
#include "backend/common/value.h"
#include "backend/common/write.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {
class JsonWriter;
}

namespace veltrana::backend::wire {

inline constexpr std::size_t kDefaultMaxFrameBytes = 16 * 1024 * 1024;
// Documents nest at most 100 levels; a frame wraps them in a few more.
inline constexpr int kMaxFrameDepth = 128;

namespace frame_types {
inline constexpr std::string_view kGet = "get";
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kCommit = "commit";
inline constexpr std::string_view kListen = "listen";
inline constexpr std::string_view kUnlisten = "unlisten";
inline constexpr std::string_view kCall = "call";
inline constexpr std::string_view kSignIn = "signIn";
inline constexpr std::string_view kRefresh = "refresh";
inline constexpr std::string_view kSignOut = "signOut";
inline constexpr std::string_view kToken = "token";
inline constexpr std::string_view kObjectUrl = "objectUrl";
inline constexpr std::string_view kDeleteObject = "deleteObject";
inline constexpr std::string_view kPushToken = "pushToken";
inline constexpr std::string_view kReply = "reply";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kListenResult = "listenResult";
inline constexpr std::string_view kListenError = "listenError";
inline constexpr std::string_view kPush = "push";
inline constexpr std::string_view kTokenExpired = "tokenExpired";
} // namespace frame_types

struct Frame
{
    std::int64_t id = 0;  // 0: none (pushes, errors about unreadable frames)
    std::string type;
    Map body;             // every field but "id" and "type"

    // The field, or throws BackendError(invalid-argument) naming it when it is missing or
    // of another type.
    const Value &field(std::string_view key) const;
    const std::string &stringField(std::string_view key) const;
    std::int64_t integerField(std::string_view key) const;
    const Map &mapField(std::string_view key) const;
};

Frame decodeFrame(std::string_view text, std::size_t maxBytes = kDefaultMaxFrameBytes);
std::string encodeFrame(const Frame &frame);
// The text of a reply frame around a result already in JSON text.
std::string replyText(std::int64_t id, std::string_view resultJson);
// The text of the reply to a commit: encodeFrame(replyFrame(id, {"commitTime": commitTime})).
std::string commitReplyText(std::int64_t id, Timestamp commitTime);
// A listenResult frame is kListenResultLead + listenResultHead(listen) + the result's JSON
// text + kListenResultTail: the result's text is made once and shared by every listener of
// the same query, and the head (the listen id and what follows it) fits in a string without
// an allocation for ids of up to five digits.
inline constexpr std::string_view kListenResultLead = R"({"type":"listenResult","listen":)";
std::string listenResultHead(std::int64_t listenId);
inline constexpr std::string_view kListenResultTail = "}";

// A listenResult frame of a piece that more follow: kListenResultLead + head + the piece's
// text + kListenResultMoreTail.
inline constexpr std::string_view kListenResultMoreTail = R"(,"more":true})";
// The text of a reply frame carrying one piece of a result (`more`: pieces follow).
std::string replyPieceText(std::int64_t id, std::string_view pieceJson, bool more);
// Whether a reply or listenResult frame is a piece that others follow.
bool hasMorePieces(const Frame &frame);
// Joins the next piece of a result to what came before it (null before the first): their
// documents and changes, in order; the rest (readTime, ...) from the later piece.
void joinResultPiece(Value &whole, Value piece);

// The reply frames.
Frame replyFrame(std::int64_t id, Value result);
Frame errorFrame(std::int64_t id, ErrorCode code, const std::string &message, Value details = {});
Frame errorFrame(std::int64_t id, const BackendError &error);
// The BackendError an error frame describes (an unknown code becomes "unknown").
BackendError errorFromFrame(const Frame &frame);

// Value forms. The decoders throw BackendError(invalid-argument) for malformed input and
// validate what they build (paths, field paths, queries, writes).
Value encodeFieldPath(const FieldPath &field);
FieldPath decodeFieldPath(const Value &value);

Value encodeQuery(const Query &query);
Query decodeQuery(const Value &value);

Value encodeWrite(const Write &write);
Write decodeWrite(const Value &value);
Value encodeWrites(const std::vector<Write> &writes);
std::vector<Write> decodeWrites(const Value &value);

Value encodeDocument(const Document &document);
Document decodeDocument(const Value &value);
Value encodeDocumentResult(const DocumentResult &result);
DocumentResult decodeDocumentResult(const Value &value);
// Added and modified changes name their document by path (it is in "documents"); a
// removed one carries the document.
Value encodeQueryResult(const QueryResult &result);
QueryResult decodeQueryResult(const Value &value);

// The JSON text of encodeDocumentResult and encodeQueryResult, written straight from the
// results.
void appendDocumentJson(std::string &out, const Document &document);
void appendDocumentJson(JsonWriter &out, const Document &document);
std::string encodeDocumentResultText(const DocumentResult &result);
// A text that would pass maxBytes is refused with "resource-exhausted" once a document
// takes it past, before the rest is written.
std::string encodeQueryResultText(const QueryResult &result,
                                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// The same text in pieces: a piece ends after the document that takes it to pieceBytes or
// more (so one holds at least one document), each with that run's documents and, with
// `asAdded`, an added change naming each of them (a listener's first result); without, no
// changes (a run's page). Refused as encodeQueryResultText refuses once the pieces in all
// pass maxBytes.
std::vector<std::string> encodeQueryResultPieces(const std::vector<Document> &documents, Timestamp readTime,
                                                 bool asAdded, std::size_t pieceBytes,
                                                 std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// The incremental form of a listener's result (see the top of this file): its changes
// relative to the result before, the positions taken from result.documents.
std::string encodeQueryDeltaText(const QueryResult &result);
// The same from the parts (`documents`: the new result, for the positions).
std::string encodeQueryDeltaText(const std::vector<Document> &documents, const std::vector<DocumentChange> &changes,
                                 Timestamp readTime);
// The same in pieces, each ending after the change that takes it to pieceBytes or more.
std::vector<std::string> encodeQueryDeltaPieces(const std::vector<Document> &documents,
                                                const std::vector<DocumentChange> &changes, Timestamp readTime,
                                                std::size_t pieceBytes);
bool isQueryDelta(const Value &value);
// The result a delta makes of the one before it, with its changes (a removed change
// carries the document as it was). Throws BackendError(invalid-argument) when the delta
// does not fit the result before it.
QueryResult applyQueryDelta(const std::vector<Document> &previous, const Value &delta);

} // namespace veltrana::backend::wire
