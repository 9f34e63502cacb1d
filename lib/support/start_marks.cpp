/*
 * Writes one line of clock and page-fault readings to stderr per mark, if the environment asks for
 * it. The first mark decides for the whole process: setting or clearing the variable later changes
 * nothing, and an empty value counts as unset.
 */
#include "lib/support/start_marks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

namespace veltrana {

void markStartStage(const char *stage)
{
    static const bool marking = [] {
        const char *value = std::getenv(kStartStagesVariable);
        return value != nullptr && *value != '\0';
    }();
    if (!marking)
        return;
    const auto microsecondsOf = [](clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        // Fractions of a microsecond are cut off: 2 s and 1,500 ns give 2,000,001.
        return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
    };
    const long long microseconds = microsecondsOf(CLOCK_MONOTONIC);
    const long long processor = microsecondsOf(CLOCK_PROCESS_CPUTIME_ID);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long faults = usage.ru_minflt + usage.ru_majflt;
    std::fprintf(stderr, "start-stage %lld %lld %ld %s\n", microseconds, processor, faults, stage);
    std::fflush(stderr);
}

} // namespace veltrana
