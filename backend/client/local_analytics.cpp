/*
 * Appends analytics calls to a local file as JSON lines, each with the user id and user properties
 * in force at that moment. The setters update the state in memory before calling _append, so a
 * line shows the state after its own change. Names are checked first, so a rejected call changes
 * and writes nothing.
 */
#include "backend/client/local_analytics.h"

#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "lib/support/private_file.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

namespace veltrana::backend {

// Accepts ASCII only, whatever the locale: "sign_in" passes, while "_x" and "2fa" fail on their
// first character and a name of 41 characters fails on length.
bool isValidAnalyticsName(std::string_view name)
{
    if (name.empty() || name.size() > 40)
        return false;
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(name.front()))
        return false;
    for (const char c : name)
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_')
            return false;
    return true;
}

namespace {

void requireName(std::string_view name)
{
    if (!isValidAnalyticsName(name))
        throwInvalidArgument("An analytics name must be 1 to 40 letters, digits or underscores, "
                             "starting with a letter.");
}

} // namespace

LocalAnalytics::LocalAnalytics(std::filesystem::path file)
    : _file(std::move(file))
{
}

QCoro::Task<> LocalAnalytics::logEvent(std::string name, Map parameters)
{
    requireName(name);
    for (const auto &[key, value] : parameters)
        requireName(key);
    _append("event", name, parameters);
    co_return;
}

QCoro::Task<> LocalAnalytics::setUserId(std::optional<std::string> id)
{
    _userId = std::move(id);
    _append("userId", {}, {});
    co_return;
}

QCoro::Task<> LocalAnalytics::setUserProperty(std::string name, std::optional<std::string> value)
{
    requireName(name);
    if (value)
        _userProperties[name] = *value;
    else
        _userProperties.erase(name);
    // Only the property's name is passed on; its new value, or its absence after removal, shows in
    // the line's userProperties.
    _append("userProperty", name, {});
    co_return;
}

QCoro::Task<> LocalAnalytics::resetAnalyticsData()
{
    _userId.reset();
    _userProperties.clear();
    _append("reset", {}, {});
    co_return;
}

void LocalAnalytics::_append(const std::string &kind, const std::string &name, const Map &parameters)
{
    nlohmann::json line;
    line["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    line["kind"] = kind;
    if (!name.empty())
        line["name"] = name;
    // Encoded by the shared codec and parsed again, so the parameters are nested as JSON rather
    // than as quoted text.
    if (!parameters.empty())
        line["parameters"] = nlohmann::json::parse(toJsonText(Value(parameters)));
    line["userId"] = _userId ? nlohmann::json(*_userId) : nlohmann::json(nullptr);
    line["userProperties"] = _userProperties;
    // dump() without indentation escapes line breaks inside strings, so the added newline is the
    // only one in the record.
    const std::string text = line.dump() + "\n";

    if (support::appendPrivateFile(_file, text))
        throw BackendError(ErrorCode::Internal, "cannot write the analytics file");
}

} // namespace veltrana::backend
