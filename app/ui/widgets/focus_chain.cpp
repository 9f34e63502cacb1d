/*
 * Finds tab stops inside one container by walking Qt's focus chain, which is a ring through the
 * whole window. Each walk therefore filters by ancestry and ends when it is back where it began.
 * Focusing the first stop and stepping between stops both build on these walks.
 */
#include "app/ui/widgets/focus_chain.h"

#include <QWidget>

namespace veltrana {

namespace {

bool takesTabFocus(const QWidget *widget, const QWidget *container)
{
    // Visibility is judged relative to the container, so stops are found before the container
    // itself is shown. A widget with a focus proxy is skipped, since focus set on it would go to
    // the proxy.
    return widget != container && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
           widget->isVisibleTo(container) && !widget->focusProxy();
}

} // namespace

bool isInside(const QWidget *widget, const QWidget *container)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w == container)
            return true;
    return false;
}

QWidget *firstTabStopIn(QWidget *container)
{
    if (!container)
        return nullptr;
    for (QWidget *w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain())
        if (isInside(w, container) && takesTabFocus(w, container))
            return w;
    return nullptr;
}

QWidget *lastTabStopIn(QWidget *container)
{
    if (!container)
        return nullptr;
    for (QWidget *w = container->previousInFocusChain(); w && w != container; w = w->previousInFocusChain())
        if (isInside(w, container) && takesTabFocus(w, container))
            return w;
    return nullptr;
}

QWidget *nextTabStopIn(QWidget *container, QWidget *from, bool forward)
{
    if (!container)
        return nullptr;
    if (!from || from == container || !isInside(from, container))
        return forward ? firstTabStopIn(container) : lastTabStopIn(container);
    // With stops A, B and C, going forward from C passes the widgets outside and comes to A.
    for (QWidget *w = forward ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain())
        if (isInside(w, container) && takesTabFocus(w, container))
            return w;
    return from;
}

bool focusFirstIn(QWidget *container)
{
    if (QWidget *first = firstTabStopIn(container)) {
        first->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (container && container->focusPolicy() != Qt::NoFocus) {
        container->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

} // namespace veltrana
