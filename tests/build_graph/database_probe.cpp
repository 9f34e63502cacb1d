// Must not build: the screens layer cannot include the backend's database client (the
// repositories below it read and write through it).
#include "backend/client/database.h"

int screensProbeDatabase()
{
    return 0;
}
