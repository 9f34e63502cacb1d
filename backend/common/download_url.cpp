/*
 * Cuts a download address into views first and decodes the object path and query only afterwards,
 * so an escaped delimiter cannot move a cut.
 */
#include "backend/common/download_url.h"

#include "backend/common/errors.h"
#include "backend/common/url_query.h"
#include "lib/support/percent_encoding.h"

namespace veltrana::backend {

std::optional<DownloadUrl> parseDownloadUrl(std::string_view url)
{
    // The fragment goes first, so a "?" inside it is not taken for the start of a query.
    url = url.substr(0, url.find('#'));
    const auto queryAt = url.find('?');
    const std::string_view query = queryAt == std::string_view::npos ? std::string_view() : url.substr(queryAt + 1);
    const std::string_view address = url.substr(0, queryAt);
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        return std::nullopt;
    const auto pathAt = address.find('/', schemeEnd + 3);
    if (pathAt == std::string_view::npos || pathAt == schemeEnd + 3)
        return std::nullopt;
    const std::string_view path = address.substr(pathAt);
    const auto prefixAt = path.find(kDownloadPathPrefix);
    if (prefixAt == std::string_view::npos)
        return std::nullopt;
    const auto objectPath = support::percentDecode(path.substr(prefixAt + kDownloadPathPrefix.size()));
    const auto fields = parseUrlEncodedForm(query);
    if (!objectPath || objectPath->empty() || !fields)
        return std::nullopt;
    // A BackendError from parsing the path becomes nullopt like the refusals above; other
    // exceptions pass through.
    try {
        const auto token = fields->find("token");
        return DownloadUrl{ObjectPath::parse(*objectPath), token == fields->end() ? std::string() : token->second};
    } catch (const BackendError &) {
        return std::nullopt;
    }
}

} // namespace veltrana::backend
