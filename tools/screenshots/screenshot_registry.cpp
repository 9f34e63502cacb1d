/*
 * Collects screens during static initialization; the function-local instance is built on first
 * use.
 */
#include "screenshot_registry.h"

namespace veltrana::screenshots {

Registry &Registry::instance()
{
    static Registry registry;
    return registry;
}

bool Registry::add(Screen screen)
{
    _screens.append(std::move(screen));
    return true;
}

} // namespace veltrana::screenshots
