/*
 * Holds the animation switch and slow-motion factor as plain process-wide variables.
 */
#include "app/ui/theme/motion.h"

#include <cmath>

namespace veltrana::motion {

namespace {
bool g_enabled = true;
double g_factor = 1;
} // namespace

bool animationsEnabled() { return g_enabled; }
void setAnimationsEnabled(bool enabled) { g_enabled = enabled; }
// Zero, negative and NaN factors fall back to 1.
void setSlowMotionFactor(double factor) { g_factor = factor > 0 ? factor : 1; }
int scaled(int milliseconds) { return int(std::lround(milliseconds * g_factor)); }

} // namespace veltrana::motion
