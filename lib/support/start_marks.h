#pragma once

// Marks along the program's start, for the start benchmark (bench/start): with
// VELTRANA_START_STAGES set in the environment, each mark writes one line to stderr,
//   start-stage <microseconds> <stage>
// the time read from the system's monotonic clock (CLOCK_MONOTONIC, the same in every
// process), so that the harness that launched the program can place each stage after its
// launch. Without the variable a mark does nothing but read it once. Any thread.

namespace veltrana {

inline constexpr const char *kStartStagesVariable = "VELTRANA_START_STAGES";

// stage: a short name without spaces ("services-started").
void markStartStage(const char *stage);

} // namespace veltrana
