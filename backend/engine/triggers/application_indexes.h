#pragma once

// The indexes of this application's collections: they serve every query the App, its
// triggers, the job queue and the assistant-tool authorisation make. The document stores know
// no collection of their own, nor does the engine's storage location; whoever opens a store
// for this application hands these in (the server's services at start and the admin tool,
// through openDocumentStore; the in-process backends of tests, tools and benchmarks).

#include "backend/engine/index_definition.h"

#include <string>
#include <vector>

namespace veltrana::backend {

std::vector<IndexDefinition> applicationIndexes();

// The collections whose bytes the stores keep running totals of as they write: those an
// account fills as it likes, whose bytes in all every commit growing them is held to
// (RulesCheckedDocumentStore), so that check reads a few totals instead of every document.
std::vector<std::string> applicationTotalledCollections();

} // namespace veltrana::backend
