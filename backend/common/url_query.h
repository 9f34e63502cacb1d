#pragma once

// Query strings and application/x-www-form-urlencoded bodies ("a=1&b=x+y%21"), decoded one
// way everywhere: "+" is a blank, %XX a byte; a "%" not followed by two hex digits makes
// the text malformed. Every part of the backend that reads a query or a form uses these.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend {

// The fields of a form or query ("name" alone has an empty value). Nothing when a name
// comes twice (RFC 6749 3.1 refuses repeated parameters) or an escape is malformed.
std::optional<std::map<std::string, std::string>> parseUrlEncodedForm(std::string_view text);

// The query of a request target ("/path?query" -> "query"; empty without "?").
std::string_view queryOfTarget(std::string_view target);

} // namespace veltrana::backend
