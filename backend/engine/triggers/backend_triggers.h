#pragma once

// Every trigger and background job of the backend, installed in one place so that the
// server and the in-process backend of the tests react to writes alike.

#include "backend/engine/accounts/clock.h"
#include "backend/engine/objects/object_store.h"
#include "backend/engine/triggers/job_queue.h"
#include "backend/engine/triggers/push_delivery.h"
#include "backend/engine/triggers/triggered_store.h"

namespace veltrana::backend {

// What triggers work with; everything must outlive them.
struct TriggerServices
{
    TriggeredDocumentStore &documents; // commits here run the hooks again
    JobQueue &jobs;
    const Clock &clock;
    ObjectStore &objects;
    PushDelivery *push = nullptr; // none: pushes are not delivered (tests without a server)
};

// Adds every hook to the store and every job handler to the queue (before jobs.start()).
void installBackendTriggers(const TriggerServices &services);

} // namespace veltrana::backend
