#pragma once

// The indexes of this application's collections: they serve every query the App, its
// triggers, the job queue and the assistant-tool authorisation make. The document stores know
// no collection of their own; whoever opens one for this application hands these in (the
// storage location of the server and the admin tool, the in-process backends of tests, tools
// and benchmarks).

#include "backend/engine/index_definition.h"

#include <vector>

namespace veltrana::backend {

std::vector<IndexDefinition> applicationIndexes();

} // namespace veltrana::backend
