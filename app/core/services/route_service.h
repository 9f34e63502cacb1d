#pragma once

namespace veltrana {

// The navigation service of the App. The shell's router service implements it and
// registers it in sl(); the operations are added as the screens need them.
class RouteService
{
public:
    virtual ~RouteService() = default;

protected:
    RouteService() = default;
};

} // namespace veltrana
