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

} // namespace veltrana
