#pragma once

// The account-side documents: users/{uid}, users/{uid}/preferences/general and the
// top-level collection privacyPolicies.
//
// The user document always takes its id from the document; general preferences and
// privacy policies keep an "id" their data already has. All three write without "id" and
// without null-valued entries.

#include "app/core/models/general_preferences.h"
#include "app/core/models/shared_records.h"
#include "app/core/models/user_account.h"
#include "app/core/references/typed_reference.h"

namespace veltrana {

TypedCollectionReference<UserAccount> usersCollection(backend::Database &firestore);

// Throws BackendError(invalid-argument) for an invalid uid (empty, "/", "." or "..").
TypedDocumentReference<GeneralPreferences> generalPreferencesDocument(backend::Database &firestore,
                                                                      std::string_view uid);

TypedCollectionReference<PrivacyPolicy> privacyPoliciesCollection(backend::Database &firestore);

} // namespace veltrana
