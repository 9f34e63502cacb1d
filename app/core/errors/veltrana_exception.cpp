/*
 * Renders an application error to its text form once, at construction, so what() can hand out a
 * stored string without building anything. Both constructors end in the one taking Fields, which
 * runs textForm over the stored fields, and ErrorSource supplies the source line of that text.
 */
#include "app/core/errors/veltrana_exception.h"

#include "backend/common/json_codec.h"
#include "lib/async/spawn.h"

namespace veltrana {

namespace {

std::string orNull(const std::optional<std::string> &text)
{
    return text ? *text : std::string("null");
}

std::string detailsText(const backend::Value &details)
{
    if (details.isNull())
        return "null";
    if (details.isString())
        return details.asString();
    return backend::toJsonText(details);
}

std::string textForm(const VeltranaException::Fields &f)
{
    std::string text = "Veltrana Error Code: " + orNull(f.code);
    if (f.cloudFunction)
        text += "\nCloud Function: " + *f.cloudFunction;
    text += "\nMessage: " + f.message;
    text += "\nDetails: " + detailsText(f.details);
    text += "\nSource: " + f.source.toString();
    text += "\nSource Stack Trace: " + orNull(f.sourceStackTrace);
    return text;
}

} // namespace

std::exception_ptr ErrorSource::error() const
{
    if (const auto *e = std::get_if<std::exception_ptr>(&_source))
        return *e;
    return nullptr;
}

std::string ErrorSource::toString() const
{
    // A held but null exception pointer also gives "null", although isSet() is true for it.
    if (const auto *e = std::get_if<std::exception_ptr>(&_source))
        return *e ? async::describeException(*e) : std::string("null");
    if (const auto *t = std::get_if<std::string>(&_source))
        return *t;
    return "null";
}

VeltranaException::VeltranaException(std::string message, std::optional<std::string> code, ErrorSource source)
    : VeltranaException(Fields{std::move(message), std::move(code), std::nullopt, {}, std::move(source), std::nullopt})
{
}

// _fields is declared before _text, so it is already filled when textForm reads it; swapping the
// two members would format an object not yet constructed.
VeltranaException::VeltranaException(Fields fields) : _fields(std::move(fields)), _text(textForm(_fields)) {}

} // namespace veltrana
