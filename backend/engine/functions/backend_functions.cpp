#include "backend/engine/functions/backend_functions.h"

#include "backend/engine/functions/account_functions.h"

namespace veltrana::backend {

void registerBackendFunctions(FunctionRegistry &registry, const FunctionServices &services)
{
    registerAccountFunctions(registry, services.documents, services.clock);
}

} // namespace veltrana::backend
