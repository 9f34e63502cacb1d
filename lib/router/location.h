#pragma once

// A location of the router: an absolute path with an optional query, as in
// "/project/p1?openTaskId=t9".
//
// Parsing splits the path on "/", drops empty segments (so "//" and a trailing "/" do not
// count) and percent-decodes each segment after splitting, so an encoded "%2F" stays inside
// its segment. The query is split on "&", each part on its first "="; keys and values are
// percent-decoded with "+" read as a blank. A fragment ("#...") is dropped. Text that does not
// start with "/", holds a bad percent escape or is longer than the limit given is refused.
//
// Building encodes every byte outside the unreserved set (letters, digits, "-", ".", "_",
// "~") as a percent escape, so any segment or value round-trips.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::router {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

struct Location
{
    std::vector<std::string> segments; // decoded
    QueryParameters query;             // decoded, in order

    // "/" + the encoded segments joined by "/"; "/" for no segment.
    std::string path() const;
    // The path, then "?" and the encoded query when there is one.
    std::string uri() const;
    // The first value of the key, or none.
    std::optional<std::string> queryValue(std::string_view key) const;

    static std::optional<Location> parse(std::string_view text, std::size_t maxBytes = kDefaultMaxBytes);

    static constexpr std::size_t kDefaultMaxBytes = 8 * 1024;

    bool operator==(const Location &) const = default;
};

// "?a=1&b=2" (empty for no parameter), encoded.
std::string encodeQuery(const QueryParameters &query);

} // namespace veltrana::router
