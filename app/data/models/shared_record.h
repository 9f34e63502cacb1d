#pragma once

// A record as the lists that show it share it: decoded once from its document and held,
// unchanged, by every layer between the live query and the painted row or card. Reads as
// the record it holds (->, *, and a const R & wherever one is asked for); two compare equal
// when they hold the same object, so a list of them compares by identity (a changed record
// is a new object) and copying a list copies pointers. Never empty when made from a record.

#include <memory>
#include <utility>

namespace veltrana {

template<typename R>
class SharedRecord
{
public:
    SharedRecord() = default;
    SharedRecord(std::shared_ptr<const R> record) : _record(std::move(record)) {}
    explicit SharedRecord(R record) : _record(std::make_shared<const R>(std::move(record))) {}

    const R &operator*() const { return *_record; }
    const R *operator->() const { return _record.get(); }
    const R *get() const { return _record.get(); }
    operator const R &() const { return *_record; }
    explicit operator bool() const { return _record != nullptr; }
    bool operator==(const SharedRecord &other) const { return _record == other._record; }

private:
    std::shared_ptr<const R> _record;
};

} // namespace veltrana
