#pragma once

// The process-wide service locator of the App.
//
// Filled once at start by the application's dependency manager and read everywhere
// afterwards: sl().get<WorkspaceRepository>(). Created on first use, lives until the
// process ends; nothing is ever unregistered (tests call sl().resetForTests()).
// Main thread only.

#include "lib/locator/locator.h"

namespace veltrana {

locator::Locator &sl();

// Whether sl() was made and is not yet destroyed (the process is not past its end): for code
// that may run in a static destructor and should not bring the locator back.
bool slAlive();

} // namespace veltrana
