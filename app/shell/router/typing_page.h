#pragma once

// Implemented by pages where typing goes when they open (a conversation: its composer). When
// such a page comes on top as a new page, the router gives its typing target the keyboard,
// from wherever in the window the keyboard was (the list that opened it, a banner's action, a
// sheet that closed as it opened it), unless a sheet or dialog stays open over it.

#include <QWidget>

namespace veltrana {

class TypingPage
{
public:
    virtual ~TypingPage() = default;
    // Null while the page has none.
    virtual QWidget *typingTarget() const = 0;
};

// The typing target of page when page is a TypingPage and its target shows and takes input,
// else null.
inline QWidget *shownTypingTarget(const QWidget *page)
{
    const auto *typing = dynamic_cast<const TypingPage *>(page);
    QWidget *target = typing ? typing->typingTarget() : nullptr;
    return target && target->isVisible() && target->isEnabled() ? target : nullptr;
}

} // namespace veltrana
