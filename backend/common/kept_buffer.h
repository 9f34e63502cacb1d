#pragma once

// A vector whose room outlives one use: the work that needs it takes it from where it is kept
// (its home, emptied), uses it as a plain vector, and on leaving gives it back cleared with its
// room, unless that room has grown past `keptCapacity` (a large use's room is not kept). Work
// that runs again while the vector is out (re-entrance) finds the home empty and makes a new
// one, which it gives back in its turn; so no use ever sees another's elements.

#include <cstddef>
#include <utility>

namespace veltrana::backend {

template <typename Vector>
class KeptBuffer
{
public:
    KeptBuffer(Vector &home, std::size_t keptCapacity)
        : _home(home), _keptCapacity(keptCapacity), _buffer(std::exchange(home, Vector()))
    {
        _buffer.clear();
    }
    ~KeptBuffer()
    {
        _buffer.clear();
        if (_buffer.capacity() <= _keptCapacity && _buffer.capacity() > _home.capacity())
            _home = std::move(_buffer);
    }
    KeptBuffer(const KeptBuffer &) = delete;
    KeptBuffer &operator=(const KeptBuffer &) = delete;

    Vector &operator*() { return _buffer; }
    Vector *operator->() { return &_buffer; }

private:
    Vector &_home;
    std::size_t _keptCapacity;
    Vector _buffer;
};

} // namespace veltrana::backend
