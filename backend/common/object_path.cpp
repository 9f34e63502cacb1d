/*
 * Builds an object path from text or from ready segments, with one set of checks for both. parse()
 * only cuts the text at the slashes and hands the pieces to fromSegments(), which tests each one
 * and joins them again into the path's text. A failed check throws, so no partly built path is
 * returned.
 */
#include "backend/common/object_path.h"

#include "backend/common/errors.h"
#include "backend/common/path.h"

namespace veltrana::backend {

namespace {
constexpr std::size_t kMaxSegments = 100;
} // namespace

bool isValidObjectSegment(std::string_view segment)
{
    return !segment.empty() && segment.size() <= kMaxSegmentBytes && segment != "."
        && segment != ".." && segment.find('/') == std::string_view::npos
        && segment.find('\0') == std::string_view::npos;
}

ObjectPath ObjectPath::parse(std::string_view text)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    // Empty pieces are kept, not skipped: "a//b" gives "a", "", "b", and "a/" ends in "", so
    // fromSegments() refuses both.
    while (true) {
        const auto slash = text.find('/', start);
        segments.emplace_back(text.substr(start, slash == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return fromSegments(std::move(segments));
}

ObjectPath ObjectPath::fromSegments(std::vector<std::string> segments)
{
    if (segments.empty() || segments.size() > kMaxSegments)
        throwInvalidArgument("An object path needs between 1 and 100 segments.");
    ObjectPath path;
    for (const auto &segment : segments) {
        if (!isValidObjectSegment(segment))
            throwInvalidArgument("An object path segment is empty, \".\", \"..\", too long or "
                                 "holds a forbidden character.");
        if (!path._text.empty())
            path._text += '/';
        path._text += segment;
    }
    // Moved only now, as the loop above still reads the segments.
    path._segments = std::move(segments);
    return path;
}

} // namespace veltrana::backend
