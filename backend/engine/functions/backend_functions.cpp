/*
 * Fills one registry by calling the registration function of each area with the services it needs.
 */
#include "backend/engine/functions/backend_functions.h"

#include "backend/engine/functions/account_functions.h"
#include "backend/engine/functions/webhook_functions.h"
#include "backend/engine/functions/mcp_functions.h"
#include "backend/engine/functions/workspace_functions.h"

namespace veltrana::backend {

void registerBackendFunctions(FunctionRegistry &registry, const FunctionServices &services)
{
    registerAccountFunctions(registry, services.documents, services.clock);
    registerWorkspaceFunctions(registry, services.documents, services.clock);
    // The webhook handlers call this function on each request that needs the address, not at
    // registration. An empty std::function would throw when called, hence the fallback.
    auto publicUrl = services.publicUrl ? services.publicUrl : [] { return std::string("http://127.0.0.1:8080"); };
    registerWebhookFunctions(registry, services.documents, services.clock, std::move(publicUrl));
    // Without the server these names stay unregistered, and calling them ends in "not-found".
    if (services.mcp)
        registerMcpFunctions(registry, *services.mcp);
}

} // namespace veltrana::backend
