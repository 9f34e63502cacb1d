#pragma once

// The one shape of a screen hook: a slot a family's screen reads to open something that lives
// in another family, which fills it from its own .cpp while the library loads:
//
//     using Drawer = ScreenHook<struct DrawerHook, std::function<void(QWidget *)>>;
//     static const bool registered = Drawer::set([](QWidget *context) { ... });
//     if (const Drawer::Function &open = Drawer::get()) open(context);
//
// Tag tells hooks of one function type apart. Until set, get() answers an empty function; the
// reading screen leaves out the control that would call it. The slot is a function-local
// static, so a registration from any file's static initialisation finds it ready. Main thread
// only once the library has loaded.

#include <utility>

namespace veltrana {

template <typename Tag, typename FunctionType>
class ScreenHook
{
public:
    using Function = FunctionType;

    // Fills the slot; true, so that a static bool can hold the registration.
    static bool set(Function open)
    {
        _slot() = std::move(open);
        return true;
    }

    // Empty when nothing is registered.
    static const Function &get() { return _slot(); }

private:
    static Function &_slot()
    {
        static Function open;
        return open;
    }
};

} // namespace veltrana
