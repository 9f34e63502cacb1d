#pragma once

// Store files as builds before row ids made them, for the tests and benchmarks that run the
// SQLite document store on one.

#include "lib/sqlite/connection.h"

#include <string>

namespace veltrana::backend::test {

// Makes the new file `file` with the documents table of the older layout: the key's own tree,
// each row kept whole in the key's order, no row ids. Its pages are `pageSize` bytes (0:
// SQLite's default); the store makes the other tables when it opens the file.
inline void makeStoreFileOfTheOlderLayout(const std::string &file, int pageSize = 0)
{
    sqlite::OpenOptions options;
    options.newFilePageSize = pageSize;
    sqlite::Connection raw(file, options);
    raw.execute("CREATE TABLE documents(collection_id TEXT NOT NULL, parent TEXT NOT NULL, doc_id TEXT NOT NULL,"
                " data BLOB NOT NULL, create_time INTEGER NOT NULL, update_time INTEGER NOT NULL,"
                " PRIMARY KEY(collection_id, parent, doc_id)) WITHOUT ROWID");
}

// Whether the documents table of `file` is of the older layout.
inline bool documentsTableHasNoRowIds(const std::string &file)
{
    sqlite::Connection raw(file);
    auto s = raw.prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'documents'");
    return s.step() && std::string(s.textView(0)).find("WITHOUT ROWID") != std::string::npos;
}

} // namespace veltrana::backend::test
