#pragma once

// What the backend does when a project is deleted (by anyone: a member, a function, a job).
// The batch that deletes workspaces/{ws}/projects/{p} also enqueues a job, kind
// "projectDeleted", that in steps of at most kMaxJobStepWrites writes:
//  1. deletes the project's tasks, each with every comment on it (written on any board of
//     the workspace) in the same or an earlier step, so no comment outlives its task;
//  2. removes the stored files under workspaces/{ws}/projects/{p}/ (task attachments);
//  3. takes p out of the other tasks of the workspace: out of "sharedProjectIds" with its
//     placement, deleting the comments written about them on p.
// Each step re-reads what is left, so a step repeated after a crash finds only what the
// last committed step left; removing files is idempotent.

#include "backend/engine/triggers/backend_triggers.h"

namespace veltrana::backend {

inline constexpr const char *kProjectDeletedJob = "projectDeleted";

void installProjectTriggers(const TriggerServices &services);

} // namespace veltrana::backend
