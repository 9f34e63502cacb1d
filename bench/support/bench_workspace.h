#pragma once

// The screens' benchmarks on the in-process engine: the workspace "w1" ("Bench") whose only
// member, its owner, is Ann (ann@example.com), and the shared logger registered in sl(). Gives
// Ann's uid; her client is backend.client("ann@example.com").

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "tests/support/in_process_backend.h"

#include <string>

namespace veltrana::bench {

inline constexpr const char *kSeedEmail = "ann@example.com";

inline std::string seedBenchWorkspace(test::InProcessBackend &backend)
{
    const std::string uid = backend.client(kSeedEmail).uid;
    backend.writeWorkspace({"w1", "Bench", {{uid, "owner"}}});
    sl().registerSingleton<spdlog::logger>(sharedLogger());
    return uid;
}

} // namespace veltrana::bench
