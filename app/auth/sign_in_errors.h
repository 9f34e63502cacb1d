#pragma once

// What a failed sign-in says to the person and to the log.
//
// describeSignInError: the text for a Google sign-in failure, by the backend's code:
//   "operation-not-allowed"                      "Google sign-in is not enabled for Veltrana yet."
//   "account-exists-with-different-credential",
//   "email-already-in-use"                       "An account already exists for this email. Sign in
//                                                 with your email and password instead."
//   "invalid-credential"                         "Google rejected the sign-in. Check that the OAuth
//                                                 client belongs to this Veltrana backend."
//   "unauthorized-domain"                        "This site is not an authorized domain for Veltrana
//                                                 sign-in."
//   "user-disabled"                              "This account has been disabled."
//   "network-request-failed"                     "Cannot reach Google. Check your connection and try
//                                                 again."
//   any other code                               the error's message, else "Sign-in failed (<code>)."
// a VeltranaException gives its message; anything else "Sign-in failed. Please try again.".
//
// signInErrorText: the text under the e-mail and password form: the backend's own message
// for its failures (an AuthError, with the same fallback), a VeltranaException's message,
// else "Sign-in failed. Please try again.". Never an error's full text form, which may
// carry codes, sources and stack traces.
//
// debugSignInError: the log's text: "AuthError(<code>): <message>" for the
// backend's failures, the error's text otherwise.

#include <exception>
#include <string>

namespace veltrana {

std::string describeSignInError(std::exception_ptr error);
std::string signInErrorText(std::exception_ptr error);
std::string debugSignInError(std::exception_ptr error);

} // namespace veltrana
