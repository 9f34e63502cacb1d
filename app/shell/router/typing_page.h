#pragma once

// Implemented by pages where typing goes when they open (a conversation: its composer). When
// such a page comes on top as a new page, the router gives its typing target the keyboard,
// from wherever in the window the keyboard was (the list that opened it, a banner's action, a
// sheet that closed as it opened it), unless a sheet or dialog stays open over it.

class QWidget;

namespace veltrana {

class TypingPage
{
public:
    virtual ~TypingPage() = default;
    // Null while the page has none.
    virtual QWidget *typingTarget() const = 0;
};

} // namespace veltrana
