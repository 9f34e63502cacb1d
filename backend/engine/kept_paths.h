#pragma once

// Document paths kept per thread by what names them (ids), for the paths every commit of a
// message asks for several times (its conversation's, its workspace's): the rules, the
// hooks and each listener's check ask in turn, and the conversation's next message asks for
// the same paths again. Making a path checks and joins its segments; finding a kept one
// costs a hash of its ids. At most kMaxKept paths are kept: past that, all are let go and
// kept anew.

#include "backend/common/path.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veltrana::backend {

// Hashes a text for a map keyed by strings that is looked up by views, without building a
// string for the lookup (with std::equal_to<>).
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

class KeptPaths
{
public:
    static constexpr std::size_t kMaxKept = 2048;

    // The path kept for `key`, made by make() when none is.
    template <typename Make>
    DocumentPath get(std::string_view key, Make make)
    {
        if (const auto it = _paths.find(key); it != _paths.end())
            return it->second;
        DocumentPath path = make();
        if (_paths.size() >= kMaxKept)
            _paths.clear();
        _paths.emplace(std::string(key), path);
        return path;
    }

private:
    std::unordered_map<std::string, DocumentPath, TextHash, std::equal_to<>> _paths;
};

} // namespace veltrana::backend
