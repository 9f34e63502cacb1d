#include "app/core/locator/dependency_manager.h"

#include "app/core/locator/sl.h"

namespace veltrana {

QCoro::Task<> DependencyManager::init()
{
    co_await sl().allReady();
    sl().registerValue<bool>(true, kDependenciesReady);
    co_await onInit();
}

} // namespace veltrana
