#pragma once

// Every callable function of the backend, registered in one place so that the server and
// the in-process backend of the tests offer the same ones.

#include "backend/engine/accounts/clock.h"
#include "backend/engine/document_store.h"
#include "backend/engine/functions/function_registry.h"

namespace veltrana::backend {

class McpAuthorizationServer;

// What the functions work with; everything must outlive the registry.
struct FunctionServices
{
    DocumentStore &documents; // the store without access rules: functions write as the server
    const Clock &clock;
    // The connected-app functions are offered when set.
    McpAuthorizationServer *mcp = nullptr;
};

void registerBackendFunctions(FunctionRegistry &registry, const FunctionServices &services);

} // namespace veltrana::backend
