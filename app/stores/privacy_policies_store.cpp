/*
 * Fetches the latest privacy policy and tells "none published" apart from other failures. init()
 * is simply a first fetch, and each later fetch takes the same path. Failures are logged instead
 * of reaching the caller, and the policy fetched earlier stays in place.
 */
#include "app/stores/privacy_policies_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/records/record.h"
#include "app/core/repositories/privacy_policy_repository.h"

namespace veltrana {

PrivacyPoliciesStore::PrivacyPoliciesStore() : StoreBase("PrivacyPoliciesStore") {}

std::shared_ptr<PrivacyPoliciesStore> PrivacyPoliciesStore::create()
{
    return std::shared_ptr<PrivacyPoliciesStore>(new PrivacyPoliciesStore());
}

QCoro::Task<> PrivacyPoliciesStore::init()
{
    co_await fetchLatestPrivacyPolicy();
}

QCoro::Task<> PrivacyPoliciesStore::fetchLatestPrivacyPolicy()
{
    // Holds the store alive while the coroutine is suspended; it may still be disposed meanwhile,
    // hence the checks before each later write.
    auto self = keepAlive();
    rx::AsyncAction action(elementName("fetchLatestPrivacyPolicy"));
    busy.set(true);
    error.set(false);
    // Stays false on success, so a later successful fetch also clears nonePublished.
    bool missing = false;
    try {
        PrivacyPolicy policy = co_await action.await(sl().get<PrivacyPolicyRepository>().fetchLatestPrivacyPolicy());
        if (!isDisposed())
            latestPrivacyPolicy.set(std::move(policy));
    } catch (const VeltranaException &failure) {
        // Both conditions must hold: the same message with a code counts as an ordinary failure.
        missing = failure.message() == PrivacyPolicyRepository::kMissingPolicy && !failure.code();
        logFailure("Error fetching privacy policies", std::current_exception());
    } catch (...) {
        logFailure("Error fetching privacy policies", std::current_exception());
    }
    // Written before busy is cleared, so the outcome is already in place when the fetch shows as
    // finished.
    if (!isDisposed())
        nonePublished.set(missing);
    if (!isDisposed())
        busy.set(false);
}

std::string PrivacyPoliciesStore::toString() const
{
    const auto policy = latestPrivacyPolicy.get();
    const auto failed = error.get();
    return textForm({
        {"busy", busy.get() ? "true" : "false"},
        {"latestPrivacyPolicy", policy ? records::toString(*policy).toStdString() : "null"},
        {"error", failed ? (*failed ? "true" : "false") : "null"},
    });
}

} // namespace veltrana
