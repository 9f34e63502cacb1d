#pragma once

// Marks along the program's start, for the start benchmark (bench/start): with
// VELTRANA_START_STAGES set in the environment, each mark writes one line to stderr,
//   start-stage <microseconds> <processor microseconds> <page faults> <stage>
// the time read from the system's monotonic clock (CLOCK_MONOTONIC, the same in every
// process), so that the harness that launched the program can place each stage after its
// launch; the processor time the process has used so far, all its threads, user and system
// (CLOCK_PROCESS_CPUTIME_ID); and the page faults it has taken so far (minor and major),
// which cost the same whatever else the machine runs. Without the variable a mark does
// nothing but read it once. Any thread.

namespace veltrana {

inline constexpr const char *kStartStagesVariable = "VELTRANA_START_STAGES";

// stage: a short name without spaces ("services-started").
void markStartStage(const char *stage);

} // namespace veltrana
