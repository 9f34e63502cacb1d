#include "backend/engine/text_limits.h"

namespace veltrana::backend {

std::string textTooLongMessage(std::string_view field, std::size_t maxBytes)
{
    return "\"" + std::string(field) + "\" takes at most " + std::to_string(maxBytes) + " bytes.";
}

std::optional<std::string> overlongChangedText(const std::optional<Map> &before, const std::optional<Map> &after,
                                               std::initializer_list<TextBound> bounds)
{
    if (!after)
        return std::nullopt;
    for (const auto &bound : bounds) {
        const Value *now = after->find(bound.key);
        if (!now || !now->isString() || now->asString().size() <= bound.maxBytes)
            continue;
        const Value *was = before ? before->find(bound.key) : nullptr;
        if (!was || *was != *now)
            return textTooLongMessage(bound.key, bound.maxBytes);
    }
    return std::nullopt;
}

} // namespace veltrana::backend
