#pragma once

// The texts of failed connection authorisations.
// (The blocker-cycle test and open blockers live with the task stores:
// app/stores/task_dependencies.h.)
//
// Pure functions; any thread.

#include <QString>

#include <exception>

namespace veltrana {

// The user-facing text of a failed backend call of the connection-authorisation page.
QString resolveMcpErrorMessage(std::exception_ptr error, const QString &fallback);

} // namespace veltrana
