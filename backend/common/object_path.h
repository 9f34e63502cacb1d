#pragma once

// The path of a stored object ("users/u1/photos/a.png"): segments joined by "/", each one
// valid as a document id is (not empty, not "." or "..", no "/" and no NUL, at most 1500
// bytes). The path names the object in the metadata only; on disk every object has a
// generated name, so no client-chosen text ever reaches the file system.

#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

class ObjectPath
{
public:
    // Throws BackendError "invalid-argument" for an empty path or a bad segment.
    static ObjectPath parse(std::string_view text);
    static ObjectPath fromSegments(std::vector<std::string> segments);

    const std::vector<std::string> &segments() const { return _segments; }
    const std::string &text() const { return _text; }
    // The last segment.
    const std::string &name() const { return _segments.back(); }

    bool operator==(const ObjectPath &other) const { return _text == other._text; }

private:
    ObjectPath() = default;
    std::vector<std::string> _segments;
    std::string _text;
};

bool isValidObjectSegment(std::string_view segment);

} // namespace veltrana::backend
