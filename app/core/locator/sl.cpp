#include "app/core/locator/sl.h"

namespace veltrana {

locator::Locator &sl()
{
    static locator::Locator instance;
    return instance;
}

} // namespace veltrana
