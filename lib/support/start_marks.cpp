#include "lib/support/start_marks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace veltrana {

void markStartStage(const char *stage)
{
    static const bool marking = [] {
        const char *value = std::getenv(kStartStagesVariable);
        return value != nullptr && *value != '\0';
    }();
    if (!marking)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long microseconds = static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
    std::fprintf(stderr, "start-stage %lld %s\n", microseconds, stage);
    std::fflush(stderr);
}

} // namespace veltrana
