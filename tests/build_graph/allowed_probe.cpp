// Builds: what the screens layer may include (its own layer, the kit below it, the stores and
// their records), so the probes beside this one fail for their include alone.
#include "app/screens/conversation/conversation_screen.h"
#include "app/stores/workspace_store.h"
#include "app/ui/theme/theme.h"

int screensProbeAllowed()
{
    return 0;
}
