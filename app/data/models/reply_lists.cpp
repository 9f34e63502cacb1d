/*
 * Converts between a backend list and QString entries by way of std::string; reading keeps the
 * order of the text entries, so ["a", 1, "b"] reads as "a", "b" and is written back with two
 * entries.
 */
#include "app/data/models/reply_lists.h"

namespace veltrana {

QList<QString> TextEntriesConverter::fromJson(const backend::Value &value) const
{
    QList<QString> out;
    if (value.isArray())
        for (const auto &entry : value.asArray())
            if (entry.isString())
                out.push_back(QString::fromStdString(entry.asString()));
    return out;
}

backend::Value TextEntriesConverter::toJson(const QList<QString> &value) const
{
    backend::Array out;
    for (const auto &text : value)
        out.push_back(backend::Value(text.toStdString()));
    return backend::Value(std::move(out));
}

} // namespace veltrana
