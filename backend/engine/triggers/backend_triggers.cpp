#include "backend/engine/triggers/backend_triggers.h"

#include "backend/engine/triggers/messaging_triggers.h"
#include "backend/engine/triggers/notification_triggers.h"
#include "backend/engine/triggers/project_triggers.h"

namespace veltrana::backend {

void installBackendTriggers(const TriggerServices &services)
{
    // Each area adds its hooks and job handlers here, in the order they must run.
    installProjectTriggers(services);
    installMessagingTriggers(services);
    // Last: notifications follow what the other areas' hooks left in the batch.
    installNotificationTriggers(services);
}

} // namespace veltrana::backend
