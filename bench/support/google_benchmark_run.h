#pragma once

// Runs the Google Benchmark cases a command line asks for, as BENCHMARK_MAIN does, but ends
// with 1 when a case reported an error (SkipWithError: a wrong result, a database that is not
// there) or none ran, instead of printing the error among the figures and ending with 0.

#include "bench/support/verdict.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace veltrana::bench {

// The display reporter the flags chose (Google Benchmark keeps it for the whole process),
// noting the cases that failed.
class FailureNotingReporter final : public benchmark::BenchmarkReporter
{
public:
    explicit FailureNotingReporter(Verdict &verdict)
        : _shown(benchmark::CreateDefaultDisplayReporter())
        , _verdict(verdict)
    {
    }

    bool ReportContext(const Context &context) override
    {
        _shown->SetOutputStream(&GetOutputStream());
        _shown->SetErrorStream(&GetErrorStream());
        return _shown->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.error_occurred)
                _verdict.fail(run.benchmark_name() + ": " + run.error_message);
        _shown->ReportRuns(runs);
    }
    void Finalize() override { _shown->Finalize(); }

private:
    benchmark::BenchmarkReporter *_shown;
    Verdict &_verdict;
};

// After benchmark::Initialize: the exit code.
inline int runGoogleBenchmarks(const char *program, int argc, char **argv)
{
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    Verdict verdict(program);
    FailureNotingReporter reporter(verdict);
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    verdict.expect(ran > 0, "no benchmark matched --benchmark_filter");
    return verdict.exitCode();
}

} // namespace veltrana::bench
