#include "backend/engine/triggers/backend_triggers.h"

namespace veltrana::backend {

void installBackendTriggers(const TriggerServices &)
{
    // Each area adds its hooks and job handlers here, in the order they must run.
}

} // namespace veltrana::backend
