#pragma once

// Lenient list readers for callable replies: anything but a list reads as an empty list,
// and entries of the wrong kind are skipped (records of the right kind still fail as
// their reader says).

#include "app/core/records/record.h"

#include <QList>
#include <QString>

namespace veltrana {

// The map entries of a list, each read as R.
template<records::Record R>
struct MapEntriesConverter
{
    QList<R> fromJson(const backend::Value &value) const
    {
        QList<R> out;
        if (value.isArray())
            for (const auto &entry : value.asArray())
                if (entry.isMap())
                    out.push_back(records::fromJson<R>(entry.asMap()));
        return out;
    }
    backend::Value toJson(const QList<R> &value) const
    {
        backend::Array out;
        for (const auto &record : value)
            out.push_back(backend::Value(records::toJsonMap(record)));
        return backend::Value(std::move(out));
    }
};

// The text entries of a list.
struct TextEntriesConverter
{
    QList<QString> fromJson(const backend::Value &value) const;
    backend::Value toJson(const QList<QString> &value) const;
};

} // namespace veltrana
