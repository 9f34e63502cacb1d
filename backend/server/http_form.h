#pragma once

// The fields of an application/x-www-form-urlencoded text ("a=1&b=x+y%21"): "+" is a
// blank, %XX a byte. Nothing when a name comes twice (RFC 6749 3.1 refuses repeated
// parameters) or an escape is malformed.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend {

std::optional<std::map<std::string, std::string>> parseUrlEncodedForm(std::string_view text);

} // namespace veltrana::backend
