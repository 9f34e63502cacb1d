// Must not build: the screens layer cannot include the local database's SQLite layer.
#include "lib/sqlite/connection.h"

int screensProbeSqlite()
{
    return 0;
}
