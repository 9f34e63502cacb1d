#pragma once

// Every callable function of the backend, registered in one place so that the server and
// the in-process backend of the tests offer the same ones.

#include "backend/engine/accounts/clock.h"
#include "backend/engine/document_store.h"
#include "backend/engine/functions/function_registry.h"

#include <functional>
#include <string>

namespace veltrana::backend {

class McpAuthorizationServer;

// What the functions work with; everything must outlive the registry.
struct FunctionServices
{
    DocumentStore &documents; // the store without access rules: functions write as the server
    const Clock &clock;
    // The backend's public URL, the base of the addresses it hands out (webhooks); none:
    // "http://127.0.0.1:8080".
    std::function<std::string()> publicUrl = {};
    // The connected-app functions are offered when set.
    McpAuthorizationServer *mcp = nullptr;
};

void registerBackendFunctions(FunctionRegistry &registry, const FunctionServices &services);

} // namespace veltrana::backend
