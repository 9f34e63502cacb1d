#pragma once

// Addresses of collections, documents and fields.
//
// A collection path has an odd number of segments ("workspaces", "workspaces/w1/projects"),
// a document path an even number ("workspaces/w1"). Every segment is non-empty, holds no
// "/", is not "." or "..", and is at most kMaxSegmentBytes long; a whole path is at most
// kMaxPathBytes long. The parsing constructors throw BackendError(invalid-argument) with
// the offending path in the message; the paths are immutable once built.
//
// A FieldPath is a list of segments (a map key at each level). It is never split on dots,
// so a key holding a dot (an e-mail address, a file name) is one segment; fromDotted()
// builds one from dotted text on purpose.

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

inline constexpr std::size_t kMaxSegmentBytes = 1500;
inline constexpr std::size_t kMaxPathBytes = 6144;

class CollectionPath;

namespace detail {
// A path's segments and text, shared by its copies: paths are copied far more often than
// built (into results, changes and listener windows), and a copy is then a reference.
struct PathData
{
    std::vector<std::string> segments;
    std::string text;
};
const PathData &emptyPathData();
} // namespace detail

// Checks one document id or collection id; throws BackendError(invalid-argument).
void validatePathSegment(std::string_view segment, std::string_view what = "id");

class DocumentPath
{
public:
    DocumentPath() = default; // empty: only a placeholder, never valid in a request
    static DocumentPath parse(std::string_view path);
    static DocumentPath fromSegments(std::vector<std::string> segments);

    const std::vector<std::string> &segments() const { return _data().segments; }
    const std::string &toString() const { return _data().text; }
    bool isEmpty() const { return segments().empty(); }

    const std::string &id() const { return segments().back(); }
    const std::string &collectionId() const { return segments()[segments().size() - 2]; }
    CollectionPath parent() const;
    CollectionPath collection(std::string_view collectionId) const; // throws on a bad id

    bool operator==(const DocumentPath &other) const { return _shared == other._shared || toString() == other.toString(); }
    auto operator<=>(const DocumentPath &other) const { return toString() <=> other.toString(); }

private:
    const detail::PathData &_data() const { return _shared ? *_shared : detail::emptyPathData(); }
    std::shared_ptr<const detail::PathData> _shared; // null when empty
};

class CollectionPath
{
public:
    CollectionPath() = default;
    static CollectionPath parse(std::string_view path);
    static CollectionPath fromSegments(std::vector<std::string> segments);

    const std::vector<std::string> &segments() const { return _data().segments; }
    const std::string &toString() const { return _data().text; }
    bool isEmpty() const { return segments().empty(); }

    const std::string &collectionId() const { return segments().back(); }
    bool hasParent() const { return segments().size() > 1; }
    DocumentPath parent() const; // asserts hasParent()
    DocumentPath document(std::string_view id) const; // throws on a bad id

    bool operator==(const CollectionPath &other) const { return _shared == other._shared || toString() == other.toString(); }
    auto operator<=>(const CollectionPath &other) const { return toString() <=> other.toString(); }

private:
    const detail::PathData &_data() const { return _shared ? *_shared : detail::emptyPathData(); }
    std::shared_ptr<const detail::PathData> _shared; // null when empty
};

class FieldPath
{
public:
    FieldPath() = default;
    // One segment (never split): FieldPath("a.b") addresses the key "a.b".
    FieldPath(const char *segment) : _segments{segment} {}
    FieldPath(std::string segment) : _segments{std::move(segment)} {}
    FieldPath(std::string_view segment) : _segments{std::string(segment)} {}
    FieldPath(std::initializer_list<std::string> segments) : _segments(segments) {}
    explicit FieldPath(std::vector<std::string> segments) : _segments(std::move(segments)) {}

    // "a.b.c" → {"a", "b", "c"}; throws BackendError(invalid-argument) on an empty segment.
    static FieldPath fromDotted(std::string_view dotted);

    const std::vector<std::string> &segments() const { return _segments; }
    std::size_t size() const { return _segments.size(); }
    bool empty() const { return _segments.empty(); }
    const std::string &operator[](std::size_t i) const { return _segments[i]; }

    FieldPath child(std::string segment) const;
    bool isPrefixOf(const FieldPath &other) const; // true for equal paths too

    // Segments joined by "."; a segment holding ".", "`" or "\" is quoted in backticks.
    std::string toString() const;

    // Throws BackendError(invalid-argument) when empty or a segment is empty.
    void validate() const;

    bool operator==(const FieldPath &) const = default;
    auto operator<=>(const FieldPath &) const = default;

private:
    std::vector<std::string> _segments;
};

} // namespace veltrana::backend
