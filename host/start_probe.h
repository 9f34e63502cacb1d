#pragma once

// A start-time probe for the start benchmark (bench/start): with VELTRANA_START_PROBE set in
// the environment, the program ends (exit code 0, nothing saved) once the widget class it
// names has painted for the first time, so that a harness can time the start from outside.
// Without the variable it does nothing. With VELTRANA_START_STAGES set too, it marks the
// first paint of a window, the watched widget's first paint and the end
// (lib/support/start_marks.h).

class QApplication;

namespace veltrana::host {

inline constexpr const char *kStartProbeVariable = "VELTRANA_START_PROBE";

// Installs the probe on app when the variable is set; its value is the class name of the
// widget whose first paint ends the start (e.g. "veltrana::VeltranaSignInScreen"; "1" means
// any top-level window).
void installStartProbe(QApplication &app);

} // namespace veltrana::host
