/*
 * Splits a query or form text into percent-decoded fields, and cuts the query part out of a
 * request target.
 */
#include "backend/common/url_query.h"

#include "lib/support/percent_encoding.h"

namespace veltrana::backend {

std::optional<std::map<std::string, std::string>> parseUrlEncodedForm(std::string_view text)
{
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // Without a further "&" the text becomes empty, which ends the loop.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Stray separators, as in "a=1&&b=2" or a trailing "&", are skipped rather than refused.
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        // The split comes before decoding, so an escaped separator stays data: "a=x%26y" gives
        // "x&y".
        auto name = support::percentDecode(pair.substr(0, eq), support::PlusSign::Blank);
        auto value = support::percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                                           support::PlusSign::Blank);
        if (!name || !value)
            return std::nullopt;
        // Names are compared decoded: "a=1&%61=2" repeats "a".
        if (!fields.emplace(std::move(*name), std::move(*value)).second)
            return std::nullopt;
    }
    return fields;
}

std::string_view queryOfTarget(std::string_view target)
{
    const auto question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

} // namespace veltrana::backend
