/*
 * Builds the text of record failures and extends their key path as they travel outward. Subclass
 * constructors only choose a kind, a name and a wording; the base stores these and derives the
 * path and the what() text from them. Steps are prepended, so the innermost must come first.
 */
#include "app/core/records/record_errors.h"

#include <utility>

namespace veltrana::records {

RecordError::RecordError(FailureKind kind, std::string kindName, std::string message,
                         std::string context)
    : _kind(kind), _kindName(std::move(kindName)), _message(std::move(message)),
      _context(std::move(context))
{
    _rebuild();
}

std::string RecordError::trace() const
{
    return "at " + _path;
}

// The steps are appended rather than added up: GCC 12 at -O2 warns falsely about the bounds of
// "literal" + std::string.
void RecordError::prependKey(std::string_view key)
{
    std::string step = ".";
    step.append(key).append(_suffix);
    _suffix = std::move(step);
    _rebuild();
}

void RecordError::prependIndex(std::size_t index)
{
    // With _suffix ".b", index 2 gives "[2].b"; prependKey("a") then makes it ".a[2].b", and the
    // path "$.a[2].b".
    std::string step = "[";
    step.append(std::to_string(index)).append("]").append(_suffix);
    _suffix = std::move(step);
    _rebuild();
}

void RecordError::_rebuild()
{
    _path = "$" + _suffix;
    // The path is left out here; trace() supplies it. Reassigning _what can invalidate a pointer
    // obtained earlier from what().
    _what = _kindName + ": " + _context + _message;
}

TypeError::TypeError(std::string message)
    : RecordError(FailureKind::Error, "TypeError", std::move(message))
{
}

TypeError TypeError::cast(std::string_view actualType, std::string_view expectedType)
{
    return TypeError("type '" + std::string(actualType) + "' is not a subtype of type '"
                     + std::string(expectedType) + "' in type cast");
}

ArgumentError::ArgumentError(std::string message)
    : RecordError(FailureKind::Error, "ArgumentError", std::move(message))
{
}

// The prefix becomes part of message(), not just of what().
StateError::StateError(std::string message)
    : RecordError(FailureKind::Error, "StateError", "Bad state: " + std::move(message))
{
}

FormatError::FormatError(std::string message)
    : RecordError(FailureKind::Exception, "FormatException", std::move(message))
{
}

// The base is initialized before the members, so the context copies key and className before they
// are moved from.
DecodeError::DecodeError(std::string key, std::string className, std::string message)
    : RecordError(FailureKind::Exception, "CheckedFromJsonException", std::move(message),
                  "Could not create `" + className + "`. There is a problem with \"" + key + "\". "),
      _key(std::move(key)), _className(std::move(className))
{
}

} // namespace veltrana::records
