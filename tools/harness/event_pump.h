#pragma once

// Waiting for something that happens on the event loop, from code that has no loop running
// (a test body, a benchmark's main): the one wait of the tests and the benchmarks.
//
// Thread rules: the thread of the QCoreApplication.

#include <functional>

namespace veltrana::harness {

// Runs the event loop, in slices of at most `sliceMs`, until done() holds (true) or
// `timeoutMs` passed (false). Posted events (deferred deletes aside) are delivered in each slice.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 5000, int sliceMs = 20);

} // namespace veltrana::harness
