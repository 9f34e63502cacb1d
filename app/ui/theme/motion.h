#pragma once

// The global switches of animation: animations off (tests, screenshots, a reduced-motion
// setting) and a slow-motion factor for design review. Painted widgets show their resting
// state (or a fixed frame) while animations are off.

namespace veltrana::motion {

bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// Durations are multiplied by this factor (1 by default; 0 < factor).
void setSlowMotionFactor(double factor);

// A duration in milliseconds after the slow-motion factor.
int scaled(int milliseconds);

} // namespace veltrana::motion
