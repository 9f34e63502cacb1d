#pragma once

// The indexes of this application's collections: they serve every query the App, its
// triggers, the job queue and the assistant-tool authorisation make. The document stores know
// no collection of their own, nor does the engine's storage location; whoever opens a store
// for this application hands these in (the server's services at start and the admin tool,
// through openDocumentStore; the in-process backends of tests, tools and benchmarks).

#include "backend/engine/index_definition.h"

#include <vector>

namespace veltrana::backend {

std::vector<IndexDefinition> applicationIndexes();

} // namespace veltrana::backend
