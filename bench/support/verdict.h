#pragma once

// How a benchmark ends. A figure taken over work that did not happen (a client that could not
// connect, a delivery or a reply that never came, a wait that ran out) is no figure: each such
// fault is said on stderr, in a sentence, as it is found, and the benchmark then ends with 1
// instead of 0, whatever it printed meanwhile.

#include <cstdio>
#include <string>

namespace veltrana::bench {

class Verdict
{
public:
    explicit Verdict(std::string program) : _program(std::move(program)) {}

    // Says why the run fails and remembers that it did.
    void fail(const std::string &why)
    {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", _program.c_str(), why.c_str());
        std::fflush(stderr);
        ++_faults;
    }
    // `ok`, after failing with `why` when it does not hold.
    bool expect(bool ok, const std::string &why)
    {
        if (!ok)
            fail(why);
        return ok;
    }
    // Fails with "<what>: <lost> of <of> lost" unless nothing was.
    bool expectNoneLost(const std::string &what, long long lost, long long of)
    {
        return expect(lost == 0, what + ": " + std::to_string(lost) + " of " + std::to_string(of) + " lost");
    }

    bool failed() const { return _faults > 0; }
    // 0 when nothing failed; else 1, after a last line saying the figures do not hold.
    int exitCode() const
    {
        if (_faults == 0)
            return 0;
        std::fflush(stdout);
        std::fprintf(stderr, "%s: FAILED (%d fault%s above); its figures do not stand\n", _program.c_str(), _faults,
                     _faults == 1 ? "" : "s");
        return 1;
    }

private:
    std::string _program;
    int _faults = 0;
};

} // namespace veltrana::bench
