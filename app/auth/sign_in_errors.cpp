/*
 * Turns a caught exception into text: two functions word it for the person, one for the log. Each
 * rethrows the pointer so that the catch clauses can sort it by type, and checks for null first,
 * because rethrowing a null exception_ptr is undefined behaviour. The two texts for the person
 * differ only for backend errors, where describeSignInError() looks the code up in a table before
 * it falls back to the error's own message.
 */
#include "app/auth/sign_in_errors.h"

#include "app/core/errors/veltrana_exception.h"

#include "backend/common/auth_error.h"
#include "lib/async/spawn.h"

#include <map>

namespace veltrana {

namespace {

constexpr const char *kGenericFailure = "Sign-in failed. Please try again.";

// An error with an empty message and the code "user-disabled" gives "Sign-in failed
// (user-disabled).", so the person never sees a blank text.
std::string messageOrCode(const backend::AuthError &error)
{
    const std::string message = error.what();
    if (!message.empty())
        return message;
    return "Sign-in failed (" + error.authCode() + ").";
}

} // namespace

std::string describeSignInError(std::exception_ptr error)
{
    static const std::map<std::string, std::string> texts{
        {"operation-not-allowed", "Google sign-in is not enabled for Veltrana yet."},
        {"account-exists-with-different-credential",
         "An account already exists for this email. Sign in with your email and password instead."},
        {"email-already-in-use",
         "An account already exists for this email. Sign in with your email and password instead."},
        {"invalid-credential",
         "Google rejected the sign-in. Check that the OAuth client belongs to this Veltrana backend."},
        {"unauthorized-domain", "This site is not an authorized domain for Veltrana sign-in."},
        {"user-disabled", "This account has been disabled."},
        {"network-request-failed", "Cannot reach Google. Check your connection and try again."},
    };
    if (!error)
        return kGenericFailure;
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        if (const auto found = texts.find(e.authCode()); found != texts.end())
            return found->second;
        return messageOrCode(e);
    } catch (const VeltranaException &e) {
        return e.message();
    } catch (...) {
        return kGenericFailure;
    }
}

std::string signInErrorText(std::exception_ptr error)
{
    if (!error)
        return kGenericFailure;
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        return messageOrCode(e);
    } catch (const VeltranaException &e) {
        return e.message();
    } catch (...) {
        return kGenericFailure;
    }
}

std::string debugSignInError(std::exception_ptr error)
{
    if (!error)
        return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        return "AuthError(" + e.authCode() + "): " + e.what();
    } catch (...) {
        // Inside the handler current_exception() is the exception just rethrown. A
        // VeltranaException lands here as well, since this function has no clause of its own for
        // it.
        return async::describeException(std::current_exception());
    }
}

} // namespace veltrana
