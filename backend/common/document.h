#pragma once

// A stored document and the results of reads, queries and listeners.

#include "backend/common/path.h"
#include "backend/common/value.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

struct Document
{
    DocumentPath path;
    Map data;
    Timestamp createTime; // commit time of the write that created it
    Timestamp updateTime; // commit time of the last write to it

    bool operator==(const Document &) const = default;
};

// The state of one document at readTime; document is empty when it does not exist.
struct DocumentResult
{
    DocumentPath path;
    std::optional<Document> document;
    Timestamp readTime;
};

struct DocumentChange
{
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    Document document; // the new state; for Removed the last state seen
};

// The changes that turn `before` into `after` (by path; modified when the update time or
// the data differ), as a listener reports them: added and modified in `after`'s order,
// then removed in `before`'s.
std::vector<DocumentChange> diffResults(const std::vector<Document> &before, const std::vector<Document> &after);

// A query's result in query order. For listeners, changes lists what differs from the
// previous result delivered to the same listener (every document as Added in the first
// result); one-time reads leave it empty.
struct QueryResult
{
    std::vector<Document> documents;
    std::vector<DocumentChange> changes;
    Timestamp readTime;
    // The bytes of `documents` as stored (each one's encoded data and its path), when whoever
    // made the result had them counted already.
    std::optional<std::size_t> storedBytes;
};

// Who is calling, as established by the transport from a verified token (never from a
// field of the request). Stores pass it to the access rules; an empty uid is an
// unauthenticated caller; privileged is the backend itself (triggers, admin tools).
struct CallerContext
{
    std::string uid;
    Map claims;               // the custom claims of the token
    bool privileged = false;
    std::string email{};      // the token's e-mail address (may be empty)
    bool emailVerified = false;

    static CallerContext system() { return CallerContext{{}, {}, true, {}, false}; }
};

} // namespace veltrana::backend
