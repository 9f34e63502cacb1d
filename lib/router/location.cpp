/*
 * Converts location text to decoded segments and query pairs, and back again. Parsing works on
 * views into the caller's text and decodes each piece only after cutting it out. Building runs the
 * other way: uri joins the results of path and encodeQuery, which encode their pieces one by one
 * so that the separators they add stay distinct.
 */
#include "lib/router/location.h"

#include "lib/support/percent_encoding.h"

namespace veltrana::router {

std::string encodeQuery(const QueryParameters &query)
{
    std::string out;
    for (const auto &[key, value] : query) {
        // An empty out marks the first pair. After that out holds at least "?=", so even an empty
        // key and value cannot bring a second "?".
        out += out.empty() ? "?" : "&";
        out += support::percentEncode(key);
        out += '=';
        out += support::percentEncode(value);
    }
    return out;
}

std::string Location::path() const
{
    if (segments.empty())
        return "/";
    std::string out;
    for (const auto &segment : segments) {
        out += '/';
        out += support::percentEncode(segment);
    }
    return out;
}

std::string Location::uri() const
{
    return path() + encodeQuery(query);
}

std::optional<std::string> Location::queryValue(std::string_view key) const
{
    for (const auto &[name, value] : query)
        if (name == key)
            return value;
    return std::nullopt;
}

std::optional<Location> Location::parse(std::string_view text, std::size_t maxBytes)
{
    if (text.empty() || text.front() != '/' || text.size() > maxBytes)
        return std::nullopt;
    // The fragment is cut first, so a "?" inside it cannot start a query: "/a#b?c" has none. The
    // size check above has already counted the fragment.
    if (const auto hash = text.find('#'); hash != std::string_view::npos)
        text = text.substr(0, hash);
    std::string_view path = text;
    std::string_view query;
    if (const auto mark = text.find('?'); mark != std::string_view::npos) {
        path = text.substr(0, mark);
        query = text.substr(mark + 1);
    }
    Location location;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) {
            auto segment = support::percentDecode(path.substr(start, end - start));
            if (!segment)
                return std::nullopt;
            location.segments.push_back(std::move(*segment));
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    start = 0;
    while (start < query.size()) {
        const auto amp = query.find('&', start);
        const auto end = amp == std::string_view::npos ? query.size() : amp;
        const std::string_view part = query.substr(start, end - start);
        if (!part.empty()) {
            // Without "=", equals is npos and substr(0, npos) takes the whole part as the key, so
            // "a" gets an empty value; "a=b=c" gives the value "b=c".
            const auto equals = part.find('=');
            auto key = support::percentDecode(part.substr(0, equals), support::PlusSign::Blank);
            auto value = support::percentDecode(
                equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1), support::PlusSign::Blank);
            if (!key || !value)
                return std::nullopt;
            location.query.emplace_back(std::move(*key), std::move(*value));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return location;
}

} // namespace veltrana::router
