#pragma once

// Waiting for something that happens on the event loop, from code that has no loop running
// (a test body, a benchmark's main): the one wait of the tests and the benchmarks.
//
// Thread rules: a thread with an event loop (the QCoreApplication's, or a QThread's).

#include <functional>

namespace veltrana::harness {

// Runs a nested event loop until done() holds (true) or `timeoutMs` passed (false). done() is
// checked each time the loop has nothing left to do and every `sliceMs` (for what other
// threads change); the loop sleeps in between. Objects let go with deleteLater() are deleted
// as they are in the program. pumpUntil([] { return false; }, ms) runs the loop for `ms`.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 5000, int sliceMs = 20);

} // namespace veltrana::harness
