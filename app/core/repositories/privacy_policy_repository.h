#pragma once

// Reads the privacy policy the backend publishes in the top-level collection
// "privacyPolicies". Only the newest published one is ever shown.

#include "app/core/models/shared_records.h"

#include <QCoro/QCoroTask>

namespace veltrana {

class PrivacyPolicyRepository
{
public:
    // The policy with the latest "publishedAt" (a policy without one is never chosen), read
    // once from the document database registered in sl. Throws VeltranaException
    // "Missing Privacy Policy" when there is none; database failures pass unchanged.
    QCoro::Task<PrivacyPolicy> fetchLatestPrivacyPolicy() const;

    // The message of the failure that says none is published.
    static constexpr const char *kMissingPolicy = "Missing Privacy Policy";
};

} // namespace veltrana
