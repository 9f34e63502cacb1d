/*
 * Fetches a single policy: the query sorts by "publishedAt" from newest to oldest and stops after
 * one, so the result holds one record or none.
 */
#include "app/core/repositories/privacy_policy_repository.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/references/account_references.h"

namespace veltrana {

QCoro::Task<PrivacyPolicy> PrivacyPolicyRepository::fetchLatestPrivacyPolicy() const
{
    auto &firestore = sl().get<backend::Database>();
    std::vector<PrivacyPolicy> newest = co_await privacyPoliciesCollection(firestore)
                                            .orderBy("publishedAt", backend::Direction::Descending)
                                            .limit(1)
                                            .get();
    if (newest.empty())
        throw VeltranaException(kMissingPolicy);
    // Moved explicitly, because co_return would copy an element of a vector.
    co_return std::move(newest.front());
}

} // namespace veltrana
