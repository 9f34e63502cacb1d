#pragma once

namespace veltrana {

// A service without state or operations, registered lazily at start.
class DeveloperRepository
{
};

} // namespace veltrana
