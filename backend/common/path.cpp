/*
 * Turns text or segment lists into checked paths, and steps between a document, its collection and
 * the collections below it. parse() and fromSegments() run validateSegments() before they store
 * segments and text together in one constant shared block. Steps up and down copy the segments,
 * change the end and go through fromSegments() again, so the result is checked anew. Field paths
 * hold their own segments; apart from fromDotted(), they are checked only when validate() is
 * called.
 */
#include "backend/common/path.h"

#include "backend/common/errors.h"

#include <algorithm>
#include <cassert>

namespace veltrana::backend {

namespace {

// Keeps empty pieces so that validation sees them: "a//b" gives three segments, the middle one
// empty, and "" gives one empty segment, not none.
std::vector<std::string> split(std::string_view path)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// The separator is left out while the output is empty, so {"", "a"} gives "a". The callers check
// the segments, not this text, and so still refuse such a list.
std::string join(const std::vector<std::string> &segments)
{
    std::string out;
    for (const auto &s : segments) {
        if (!out.empty())
            out += '/';
        out += s;
    }
    return out;
}

std::string shown(std::string_view text)
{
    std::string out;
    // Room for 200 bytes, two quotes and three dots.
    out.reserve(std::min<std::size_t>(text.size(), 200) + 5);
    out += '"';
    out.append(text.substr(0, 200));
    if (text.size() > 200)
        out += "...";
    out += '"';
    return out;
}

void validateSegments(const std::vector<std::string> &segments, bool wantDocument, std::string_view original)
{
    const char *kind = wantDocument ? "document" : "collection";
    if (segments.empty())
        throwInvalidArgument(std::string("empty ") + kind + " path");
    std::size_t total = 0;
    for (const auto &s : segments) {
        // The segment's own error names just that segment. It is caught and thrown again so that
        // the message also shows the whole path.
        try {
            validatePathSegment(s, "path segment");
        } catch (const BackendError &e) {
            throwInvalidArgument(std::string("invalid ") + kind + " path " + shown(original) + ": " + e.what());
        }
        total += s.size() + 1;
    }
    if (total > kMaxPathBytes)
        throwInvalidArgument(std::string(kind) + " path longer than " + std::to_string(kMaxPathBytes) + " bytes");
    // Collections and documents alternate along a path, so the parity tells them apart:
    // "workspaces/w1" has 2 segments and passes as a document, "workspaces" has 1 and passes as a
    // collection.
    const bool even = segments.size() % 2 == 0;
    if (even != wantDocument) {
        throwInvalidArgument(std::string("invalid ") + kind + " path " + shown(original) + ": a " + kind
                             + " path needs an " + (wantDocument ? "even" : "odd") + " number of segments");
    }
}

} // namespace

// The length is tested last, so a segment quoted by an earlier check can be of any length; shown()
// keeps the message short.
void validatePathSegment(std::string_view segment, std::string_view what)
{
    if (segment.empty())
        throwInvalidArgument(std::string(what) + " is empty");
    if (segment.find('/') != std::string_view::npos)
        throwInvalidArgument(std::string(what) + " " + shown(segment) + " contains \"/\"");
    if (segment == "." || segment == "..")
        throwInvalidArgument(std::string(what) + " " + shown(segment) + " is not allowed");
    if (segment.size() > kMaxSegmentBytes)
        throwInvalidArgument(std::string(what) + " is longer than " + std::to_string(kMaxSegmentBytes) + " bytes");
}

// One instance, built on first use, so that a default-built path can return references to its
// segments and text without holding a block of its own.
const detail::PathData &detail::emptyPathData()
{
    static const PathData empty;
    return empty;
}

// ---- DocumentPath -----------------------------------------------------------------------

DocumentPath DocumentPath::parse(std::string_view path)
{
    auto segments = split(path);
    validateSegments(segments, true, path);
    DocumentPath p;
    // split() drops nothing but the slashes, so the given text equals what join() would return and
    // is stored as it came.
    p._shared = std::make_shared<const detail::PathData>(detail::PathData{std::move(segments), std::string(path)});
    return p;
}

DocumentPath DocumentPath::fromSegments(std::vector<std::string> segments)
{
    // Joined before the check because the error message shows the text; both are moved into the
    // shared block only afterwards.
    std::string text = join(segments);
    validateSegments(segments, true, text);
    DocumentPath p;
    p._shared = std::make_shared<const detail::PathData>(detail::PathData{std::move(segments), std::move(text)});
    return p;
}

CollectionPath DocumentPath::parent() const
{
    // A document path has at least two segments, so the collection keeps at least one. An empty
    // path has no last segment to drop, hence the precondition.
    assert(!isEmpty());
    return CollectionPath::fromSegments(std::vector<std::string>(segments().begin(), segments().end() - 1));
}

CollectionPath DocumentPath::collection(std::string_view collectionId) const
{
    // A copy, as the shared segments must not change. The id is added as one segment: "a/b" is
    // refused for its slash and never becomes two levels.
    auto segments = this->segments();
    segments.emplace_back(collectionId);
    return CollectionPath::fromSegments(std::move(segments));
}

// ---- CollectionPath ---------------------------------------------------------------------

CollectionPath CollectionPath::parse(std::string_view path)
{
    auto segments = split(path);
    validateSegments(segments, false, path);
    CollectionPath p;
    p._shared = std::make_shared<const detail::PathData>(detail::PathData{std::move(segments), std::string(path)});
    return p;
}

CollectionPath CollectionPath::fromSegments(std::vector<std::string> segments)
{
    std::string text = join(segments);
    validateSegments(segments, false, text);
    CollectionPath p;
    p._shared = std::make_shared<const detail::PathData>(detail::PathData{std::move(segments), std::move(text)});
    return p;
}

DocumentPath CollectionPath::parent() const
{
    // A top-level collection such as "workspaces" belongs to no document: dropping its only
    // segment would leave an empty list, which fromSegments() refuses.
    assert(hasParent());
    return DocumentPath::fromSegments(std::vector<std::string>(segments().begin(), segments().end() - 1));
}

DocumentPath CollectionPath::document(std::string_view id) const
{
    auto segments = this->segments();
    segments.emplace_back(id);
    return DocumentPath::fromSegments(std::move(segments));
}

// ---- FieldPath --------------------------------------------------------------------------

FieldPath FieldPath::fromDotted(std::string_view dotted)
{
    // Backticks have no special meaning here, so a key that toString() quoted because of its dot
    // is split at that dot when read back.
    FieldPath p;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = dotted.find('.', start);
        p._segments.emplace_back(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    p.validate();
    return p;
}

FieldPath FieldPath::child(std::string segment) const
{
    // The new segment is not checked here; an empty one is found by validate().
    FieldPath p = *this;
    p._segments.push_back(std::move(segment));
    return p;
}

bool FieldPath::isPrefixOf(const FieldPath &other) const
{
    // Also keeps the index below within the other path. Whole segments are compared, so "a" is no
    // prefix of "ab", while an empty path is a prefix of every path.
    if (_segments.size() > other._segments.size())
        return false;
    for (std::size_t i = 0; i < _segments.size(); ++i) {
        if (_segments[i] != other._segments[i])
            return false;
    }
    return true;
}

std::string FieldPath::toString() const
{
    std::string out;
    for (const auto &s : _segments) {
        if (!out.empty())
            out += '.';
        // An empty segment is written as two backticks. It thus stays visible in error messages,
        // and the output is no longer empty when the next segment decides whether it needs a dot.
        if (s.empty() || s.find_first_of(".`\\") != std::string::npos) {
            out += '`';
            for (char c : s) {
                if (c == '`' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '`';
        } else {
            out += s;
        }
    }
    return out;
}

void FieldPath::validate() const
{
    if (_segments.empty())
        throwInvalidArgument("empty field path");
    for (const auto &s : _segments) {
        if (s.empty())
            throwInvalidArgument("field path \"" + toString() + "\" has an empty segment");
        if (s.size() > kMaxSegmentBytes)
            throwInvalidArgument("field path segment longer than " + std::to_string(kMaxSegmentBytes) + " bytes");
    }
}

} // namespace veltrana::backend
