#pragma once

// The failures of the service locator. All derive from LocatorError.

#include <exception>
#include <stdexcept>
#include <string>

namespace veltrana::locator {

class LocatorError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Asked for (or depended on) a type and name nobody registered.
class NotRegisteredError : public LocatorError
{
public:
    using LocatorError::LocatorError;
};

// Registered the same type and name twice.
class DuplicateRegistrationError : public LocatorError
{
public:
    using LocatorError::LocatorError;
};

// Fetched an asynchronous singleton whose factory has not finished yet.
class NotReadyError : public LocatorError
{
public:
    using LocatorError::LocatorError;
};

// An asynchronous singleton could not be made: its factory failed, or one of its
// dependencies did (then its own factory never ran). cause() is the original error.
class DependencyFailedError : public LocatorError
{
public:
    DependencyFailedError(const std::string &message, std::exception_ptr cause)
        : LocatorError(message), _cause(std::move(cause))
    {
    }
    std::exception_ptr cause() const { return _cause; }

private:
    std::exception_ptr _cause;
};

// A lazy singleton's factory asked for the singleton it is making.
class CircularDependencyError : public LocatorError
{
public:
    using LocatorError::LocatorError;
};

} // namespace veltrana::locator
