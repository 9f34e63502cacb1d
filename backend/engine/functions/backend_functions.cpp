#include "backend/engine/functions/backend_functions.h"

#include "backend/engine/functions/account_functions.h"
#include "backend/engine/functions/mcp_functions.h"
#include "backend/engine/functions/workspace_functions.h"

namespace veltrana::backend {

void registerBackendFunctions(FunctionRegistry &registry, const FunctionServices &services)
{
    registerAccountFunctions(registry, services.documents, services.clock);
    registerWorkspaceFunctions(registry, services.documents, services.clock);
    if (services.mcp)
        registerMcpFunctions(registry, *services.mcp);
}

} // namespace veltrana::backend
