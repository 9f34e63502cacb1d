#pragma once

// The one application error type.
//
// Repositories and services raise VeltranaException for their own failures; stores catch
// it into their `exception` observable; screens read message(), code() and the source
// error. It carries:
//   message          short sentence for the user or the log (required)
//   code             machine code of the failure (for backend calls: the "errorCode" the
//                    backend put in its details, or the details text)
//   sourceStackTrace stack trace of the source, when one was captured
//   details          extra data (for backend calls: a copy of the reply's details map)
//   source           the error that caused this one: a caught exception, or a text such
//                    as the class name of the repository that failed
//   cloudFunction    name of the backend function that failed
//
// what() returns the text form:
//   "Veltrana Error Code: <code>[\nCloud Function: <name>]\nMessage: <message>
//    \nDetails: <details>\nSource: <source>\nSource Stack Trace: <trace>"
// with "null" for every absent value. Two exceptions are never equal by content.

#include "backend/common/value.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace veltrana {

// What caused an error: nothing, a caught exception, or a plain text.
class ErrorSource
{
public:
    ErrorSource() = default;
    ErrorSource(std::exception_ptr error) : _source(std::move(error)) {}
    ErrorSource(std::string text) : _source(std::move(text)) {}
    ErrorSource(const char *text) : _source(std::string(text)) {}

    bool isSet() const { return !std::holds_alternative<std::monostate>(_source); }
    // The caught exception, or null when the source is absent or a text.
    std::exception_ptr error() const;
    // The source's text, or null when the source is absent or an exception.
    const std::string *text() const { return std::get_if<std::string>(&_source); }
    // The text form: the exception's what(), the text itself, or "null".
    std::string toString() const;

private:
    std::variant<std::monostate, std::exception_ptr, std::string> _source;
};

class VeltranaException : public std::exception
{
public:
    struct Fields
    {
        std::string message;
        std::optional<std::string> code{};
        std::optional<std::string> sourceStackTrace{};
        backend::Value details{}; // null when absent
        ErrorSource source{};
        std::optional<std::string> cloudFunction{};
    };

    explicit VeltranaException(std::string message, std::optional<std::string> code = std::nullopt,
                               ErrorSource source = {});
    explicit VeltranaException(Fields fields);

    const std::string &message() const { return _fields.message; }
    const std::optional<std::string> &code() const { return _fields.code; }
    const std::optional<std::string> &sourceStackTrace() const { return _fields.sourceStackTrace; }
    const backend::Value &details() const { return _fields.details; }
    const ErrorSource &source() const { return _fields.source; }
    const std::optional<std::string> &cloudFunction() const { return _fields.cloudFunction; }

    // The text form (see above).
    const std::string &toString() const { return _text; }
    const char *what() const noexcept override { return _text.c_str(); }

private:
    Fields _fields;
    std::string _text;
};

} // namespace veltrana
