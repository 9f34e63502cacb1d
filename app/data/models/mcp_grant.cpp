/*
 * Reads and writes the dates of access grants and tells whether a grant permits writing. The
 * optional converter handles null itself and hands everything else to the strict one, so both
 * reject the same bad input and write the same UTC text.
 */
#include "app/data/models/mcp_grant.h"

#include <algorithm>

namespace veltrana {

namespace {

backend::Value grantIsoText(const QDateTime &value)
{
    return backend::Value(value.toUTC().toString(Qt::ISODateWithMs).toStdString());
}

} // namespace

QDateTime StrictIsoDateConverter::fromJson(const backend::Value &value) const
{
    if (!value.isString())
        throw records::TypeError::cast(records::jsonTypeName(value), "String");
    const QDateTime parsed = records::parseIsoDateTime(QString::fromStdString(value.asString()));
    if (!parsed.isValid())
        throw records::FormatError("Invalid date format\n" + value.asString());
    return parsed;
}

backend::Value StrictIsoDateConverter::toJson(const QDateTime &value) const
{
    return grantIsoText(value);
}

std::optional<QDateTime> StrictIsoDateOptionalConverter::fromJson(const backend::Value &value) const
{
    // The strict converter throws on null, so null has to be caught here.
    if (value.isNull())
        return std::nullopt;
    return StrictIsoDateConverter{}.fromJson(value);
}

backend::Value StrictIsoDateOptionalConverter::toJson(const std::optional<QDateTime> &value) const
{
    return value ? grantIsoText(*value) : backend::Value();
}

bool McpGrant::canWrite() const
{
    // One exact match is enough; an empty scope list gives false.
    return std::any_of(scopes.begin(), scopes.end(), &McpScopes::isWrite);
}

} // namespace veltrana
