#include "backend/server/network_front.h"

namespace veltrana::backend {

namespace {

// One JSON-RPC message: a tool call carries at most about 100 KB of text, escaped.
constexpr std::uint64_t kMaxMcpBodyBytes = 256 * 1024;
// A token request: a handful of form fields.
constexpr std::uint64_t kMaxTokenFormBytes = 16 * 1024;

} // namespace

bool isSmallRoute(std::string_view path)
{
    return path == "/mcp" || path.substr(0, 7) == "/oauth/" || path.substr(0, 13) == "/.well-known/";
}

std::uint64_t smallRouteBodyLimit(std::string_view path)
{
    if (path == "/mcp")
        return kMaxMcpBodyBytes;
    if (path == "/oauth/token")
        return kMaxTokenFormBytes;
    return 0;
}

} // namespace veltrana::backend
