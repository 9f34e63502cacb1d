#pragma once

// Binds a render function to a QObject (usually a widget).
//
// bindRender runs render at once and again after every action that changed something
// render read, until the object is destroyed. It needs QtCore only; a widget is a QObject.
//
// The binding is a child of the object, so it dies with it. A widget whose destructor
// writes observables that its render reads should call unbindRender(this) first, because
// Qt deletes children only after the widget's own destructor has run.
//
// Thread rules: main thread only.

#include <QObject>

#include <functional>
#include <string>

namespace veltrana::rx {

// Runs render now and after each relevant action, for as long as owner lives. A second
// binding on the same object is allowed and independent.
void bindRender(QObject *owner, std::string name, std::function<void()> render);

// Stops every render binding of owner at once.
void unbindRender(QObject *owner);

} // namespace veltrana::rx
