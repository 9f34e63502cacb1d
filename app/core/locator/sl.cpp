#include "app/core/locator/sl.h"

namespace veltrana {

namespace {

bool slAliveFlag = false;

// Made right after the locator, so destroyed right before it.
struct SlAlive
{
    SlAlive() { slAliveFlag = true; }
    ~SlAlive() { slAliveFlag = false; }
};

} // namespace

locator::Locator &sl()
{
    static locator::Locator instance;
    static SlAlive alive;
    return instance;
}

bool slAlive()
{
    return slAliveFlag;
}

} // namespace veltrana
