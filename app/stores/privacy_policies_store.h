#pragma once

// Holds the newest privacy policy for the privacy-policy screen, which creates one store
// per visit, calls init() right away and offers a retry that fetches again.

#include "app/core/models/shared_records.h"
#include "app/stores/store_base.h"

#include <optional>

namespace veltrana {

class PrivacyPoliciesStore final : public StoreBase
{
public:
    static std::shared_ptr<PrivacyPoliciesStore> create();

    // Set once a fetch succeeds; a later failed fetch keeps it.
    rx::Observable<std::optional<PrivacyPolicy>> latestPrivacyPolicy{elementName("latestPrivacyPolicy")};
    // False while a fetch runs; nothing sets it to true (the screen reads the missing policy).
    rx::Observable<std::optional<bool>> error{elementName("error")};
    // The last fetch found that no policy is published (rather than failing to ask).
    rx::Observable<bool> nonePublished{elementName("nonePublished"), false};

    QCoro::Task<> init();

    // Fetches through the PrivacyPolicyRepository in sl. A failure is logged as
    // "Error fetching privacy policies" and leaves the previous policy in place.
    QCoro::Task<> fetchLatestPrivacyPolicy();

    std::string toString() const;

private:
    PrivacyPoliciesStore();
};

} // namespace veltrana
