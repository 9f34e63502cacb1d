#pragma once

// Failures raised by record readers.
//
// Two families, as the guarded converters tell them apart when they log:
//  - errors (TypeError, ArgumentError, StateError): the data has the wrong kind of value,
//    a required key is missing, or a name is not one of an enumeration's values;
//  - exceptions (FormatError, DecodeError): text that does not parse, a union tag that
//    matches no member.
// Every failure carries the key path at which it happened ("$.profileCard.nameCard"),
// which stands in for a stack trace in log lines.

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrana::records {

enum class FailureKind { Exception, Error };

class RecordError : public std::exception
{
public:
    // context is printed between the kind and the message ("Could not create `X`. ").
    RecordError(FailureKind kind, std::string kindName, std::string message,
                std::string context = {});

    FailureKind kind() const { return _kind; }
    const std::string &message() const { return _message; }
    // "$" for the map given to the reader, "$.a.b[2]" below it.
    const std::string &path() const { return _path; }
    // What a log line prints after the failure: where in the data it happened.
    std::string trace() const;
    const char *what() const noexcept override { return _what.c_str(); }

    // Called while the failure leaves a field or list element, innermost first.
    void prependKey(std::string_view key);
    void prependIndex(std::size_t index);

private:
    void _rebuild();

    FailureKind _kind;
    std::string _kindName;
    std::string _message;
    std::string _context;
    std::string _suffix; // ".a.b[2]"
    std::string _path;
    std::string _what;
};

class TypeError : public RecordError
{
public:
    explicit TypeError(std::string message);
    // "type 'int' is not a subtype of type 'String' in type cast"
    static TypeError cast(std::string_view actualType, std::string_view expectedType);
};

class ArgumentError : public RecordError
{
public:
    explicit ArgumentError(std::string message);
};

class StateError : public RecordError
{
public:
    explicit StateError(std::string message);
    static StateError noElement() { return StateError("No element"); }
};

class FormatError : public RecordError
{
public:
    explicit FormatError(std::string message);
};

// A map that no member of a tagged union accepts.
class DecodeError : public RecordError
{
public:
    DecodeError(std::string key, std::string className, std::string message);
    const std::string &key() const { return _key; }
    const std::string &className() const { return _className; }

private:
    std::string _key;
    std::string _className;
};

} // namespace veltrana::records
