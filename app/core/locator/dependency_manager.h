#pragma once

// The base of the application's dependency manager.
//
// A subclass registers every service in sl() (in its constructor), then the application
// initializer awaits init(): it waits until every asynchronous registration is ready,
// registers the boolean `true` under the instance name "dependenciesReady", and last
// awaits the subclass's start hook onInit(). Any failure (a factory's error, the hook's
// error) propagates to the caller of init(); "dependenciesReady" is then not registered
// when readiness failed, and onInit() does not run.
//
// The manager must outlive the init() it started. Main thread only.

#include "lib/async/alive_token.h"

#include <QCoro/QCoroTask>

namespace veltrana {

class DependencyManager
{
public:
    // The instance name of the readiness marker.
    static constexpr const char *kDependenciesReady = "dependenciesReady";

    virtual ~DependencyManager() = default;

    QCoro::Task<> init();

protected:
    DependencyManager() = default;

    // The application's start hook, awaited last by init().
    virtual QCoro::Task<> onInit() = 0;

private:
    async::AliveToken _alive;
};

} // namespace veltrana
