#pragma once

// Failures of the transport underneath a call, as the App's own network code raises them:
// a socket that could not connect or broke (SocketError) and an awaited operation that
// ran out of time (TimeoutError). classifyCloudFunctionError turns them into
// noConnection and timedOut.

#include <stdexcept>

namespace veltrana {

class SocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TimeoutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace veltrana
