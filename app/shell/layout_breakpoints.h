#pragma once

// The width from which the application lays screens out side by side.

class QWidget;

namespace veltrana {

struct LayoutBreakpoints
{
    // The breakpoint itself: from here a list and the open item fit side by side.
    static constexpr int kWideMinWidth = 720;

    // True when the context's window is at least 720 logical pixels wide.
    static bool isWideLayout(const QWidget *context);
};

} // namespace veltrana
