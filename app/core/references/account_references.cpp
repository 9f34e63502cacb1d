/*
 * Binds fixed database paths to record types, each with the rule that decides where a record's id
 * comes from. Records pass through that converter in get, set and snapshots, while update hands
 * its fields on unconverted.
 */
#include "app/core/references/account_references.h"

namespace veltrana {

TypedCollectionReference<UserAccount> usersCollection(backend::Database &firestore)
{
    // On reading, a stored "id" that differs from the document's own is overwritten.
    return {firestore, firestore.collection("users"),
            RecordConverter<UserAccount>(RecordConverter<UserAccount>::IdRule::alwaysFromDocument)};
}

TypedDocumentReference<GeneralPreferences> generalPreferencesDocument(backend::Database &firestore,
                                                                      std::string_view uid)
{
    const auto reference = firestore.collection("users").doc(uid).collection("preferences").doc("general");
    return {firestore, reference,
            RecordConverter<GeneralPreferences>(RecordConverter<GeneralPreferences>::IdRule::whenDataHasNone)};
}

TypedCollectionReference<PrivacyPolicy> privacyPoliciesCollection(backend::Database &firestore)
{
    return {firestore, firestore.collection("privacyPolicies"),
            RecordConverter<PrivacyPolicy>(RecordConverter<PrivacyPolicy>::IdRule::whenDataHasNone)};
}

} // namespace veltrana
