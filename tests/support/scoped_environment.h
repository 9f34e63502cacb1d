#pragma once

// Sets (or, with no value, removes) an environment variable for the lifetime of the object,
// then restores what was there.

#include <cstdlib>
#include <optional>
#include <string>

namespace veltrana::test {

class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const std::optional<std::string> &value) : _name(name)
    {
        if (const char *old = std::getenv(name))
            _previous = old;
        set(value);
    }
    ~ScopedEnvironment() { set(_previous); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    // Changes the value while the object lives.
    void set(const std::optional<std::string> &value)
    {
        if (value)
            ::setenv(_name, value->c_str(), 1);
        else
            ::unsetenv(_name);
    }

private:
    const char *_name;
    std::optional<std::string> _previous;
};

} // namespace veltrana::test
