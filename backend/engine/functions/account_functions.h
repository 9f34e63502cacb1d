#pragma once

// The functions the App calls around sign-in:
//   "didSignIn"                      {firebaseMessagingToken?, apnsToken?}
//       records the sign-in time on the caller's user document
//       ("activityMetadata.lastSignInAt") and registers the push token when one is given
//   "updateFirebaseMessagingTokens"  {firebaseMessagingToken, apnsToken?, platform?}
//       adds the device's push token to the caller's "firebaseMessagingTokens" (an earlier
//       entry with the same token is replaced; the newest 20 are kept)
//   "removeFirebaseMessagingToken"   {firebaseMessagingToken}
//       removes that token from the caller's list
// They write as the server (the access rules keep clients away from the token list),
// always to users/{caller uid} — never to a user named in the payload.
// A missing or non-text token where one is required: "invalid-argument" with
// details {"errorCode": "invalid-argument"}.

#include "backend/engine/accounts/clock.h"
#include "backend/engine/document_store.h"
#include "backend/engine/functions/function_registry.h"

namespace veltrana::backend {

inline constexpr std::size_t kMaxMessagingTokensPerUser = 20;

// `store` and `clock` must outlive the registry.
void registerAccountFunctions(FunctionRegistry &registry, DocumentStore &store, const Clock &clock);

} // namespace veltrana::backend
