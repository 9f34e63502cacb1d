/*
 * Runs start-up in order, and stops quietly if the manager is destroyed while it awaits readiness.
 */
#include "app/core/locator/dependency_manager.h"

#include "app/core/locator/sl.h"

namespace veltrana {

QCoro::Task<> DependencyManager::init()
{
    const auto alive = _alive.guard();
    co_await sl().allReady();
    if (!alive)
        co_return;
    sl().registerValue<bool>(true, kDependenciesReady);
    co_await onInit();
}

} // namespace veltrana
