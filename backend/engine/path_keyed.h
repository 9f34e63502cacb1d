#pragma once

// Values kept by document path for the life of one commit's checks or hooks, which ask for
// a few documents (the one written, its conversation, its workspace) over and over. A
// lookup compares paths for equality, which two copies of one path answer at once (they
// share their text), instead of ordering long texts that mostly start alike; past a few
// entries an ordered index takes over, so a large batch costs no more than a map.
//
// A reference to a value holds until the next add().

#include "backend/common/path.h"

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace veltrana::backend {

template <typename T>
class PathKeyed
{
public:
    T *find(const DocumentPath &path)
    {
        const auto i = _indexOf(path);
        return i == kMissing ? nullptr : &_entries[i].second;
    }
    const T *find(const DocumentPath &path) const
    {
        const auto i = _indexOf(path);
        return i == kMissing ? nullptr : &_entries[i].second;
    }

    // Adds a value for a path not held yet.
    T &add(const DocumentPath &path, T value)
    {
        if (_entries.empty())
            _entries.reserve(kScanned);
        _entries.emplace_back(path, std::move(value));
        if (!_index.empty()) {
            _index.emplace(path, _entries.size() - 1);
        } else if (_entries.size() > kScanned) {
            for (std::size_t i = 0; i < _entries.size(); ++i)
                _index.emplace(_entries[i].first, i);
        }
        return _entries.back().second;
    }

private:
    static constexpr std::size_t kScanned = 8;
    static constexpr std::size_t kMissing = std::size_t(-1);

    std::size_t _indexOf(const DocumentPath &path) const
    {
        if (!_index.empty()) {
            const auto it = _index.find(path);
            return it == _index.end() ? kMissing : it->second;
        }
        for (std::size_t i = 0; i < _entries.size(); ++i) {
            if (_entries[i].first == path)
                return i;
        }
        return kMissing;
    }

    std::vector<std::pair<DocumentPath, T>> _entries;
    std::map<DocumentPath, std::size_t> _index; // once there are more than kScanned
};

} // namespace veltrana::backend
