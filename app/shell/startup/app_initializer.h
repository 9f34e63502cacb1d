#pragma once

// The start of the App's services.
//
// initialize() constructs VeltranaDependencyManager (every registration) and awaits its
// init(), within a time limit. Every failure is recorded with the uncaught-error tracker
// under "DependencyManager Initialization" and then sorted:
//  - construction or a registration threw: no manager (the error application);
//  - the backend's clients could not start (BackendStartError), or the services were not
//    ready within the limit: the manager is kept but the start counts as failed, with a
//    sentence for the user (the error application offers to try again);
//  - any other asynchronous service or the start hook failed: the manager, and the normal
//    application starts with the services that came up.
// Afterwards the hook for errors Qt reports is installed (once per process).
//
// Main thread only.

#include "app/shell/startup/veltrana_dependency_manager.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrana {

struct StartResult
{
    // Absent when construction failed.
    std::unique_ptr<VeltranaDependencyManager> manager;
    // Present when the start failed in a way worth retrying; a sentence for the user.
    std::optional<QString> retryableProblem;
};

class AppInitializer
{
public:
    static constexpr std::chrono::milliseconds kStartLimit{60000};

    static QCoro::Task<StartResult> initialize(VeltranaDependencyManager::Options options = {},
                                               std::chrono::milliseconds startLimit = kStartLimit);
};

} // namespace veltrana
