#pragma once

// The command lines of the load harnesses: --help answers with the usage text and starts
// nothing; every other argument is a known "--name value" option or flag, else the usage
// goes to stderr and the harness ends with 2. A handler throws (std::invalid_argument, or
// what std::stoi throws) to refuse its value.

#include "bench/support/server_process.h"

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace veltrana::bench {

class HarnessCommandLine
{
public:
    HarnessCommandLine(std::string program, std::string usage)
        : _program(std::move(program))
        , _usage(std::move(usage))
    {
    }

    void option(const std::string &name, std::function<void(const std::string &value)> handler)
    {
        _options[name] = std::move(handler);
    }
    void flag(const std::string &name, std::function<void()> handler) { _flags[name] = std::move(handler); }
    // A core list ("2-3,6") into `cores`.
    void cores(const std::string &name, std::optional<cpu_set_t> &cores)
    {
        option(name, [&cores](const std::string &value) {
            std::string error;
            cores = parseCoreList(value, &error);
            if (!cores)
                throw std::invalid_argument(error);
        });
    }

    // nullopt to go on; else the exit code (0 after --help, 2 for a bad command line).
    std::optional<int> parse(int argc, char **argv) const
    {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                std::fputs(_usage.c_str(), stdout);
                return 0;
            }
            try {
                if (auto flag = _flags.find(arg); flag != _flags.end()) {
                    flag->second();
                    continue;
                }
                auto option = _options.find(arg);
                if (option == _options.end())
                    throw std::invalid_argument("unknown option " + arg);
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg + " needs a value");
                option->second(argv[++i]);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "%s: %s: %s\n%s", _program.c_str(), arg.c_str(), error.what(), _usage.c_str());
                return 2;
            }
        }
        return std::nullopt;
    }

    // Pins this thread (and the threads it starts later) to `cores` when given; false,
    // after saying so, when that fails.
    bool pin(const std::optional<cpu_set_t> &cores, const char *what) const
    {
        if (!cores || pinThisThread(*cores))
            return true;
        std::fprintf(stderr, "%s: cannot pin the %s to cores %s\n", _program.c_str(), what, coreListText(*cores).c_str());
        return false;
    }

private:
    std::string _program, _usage;
    std::map<std::string, std::function<void(const std::string &)>> _options;
    std::map<std::string, std::function<void()>> _flags;
};

} // namespace veltrana::bench
