#pragma once

// Google sign-in on this system, behind a provider interface.
//
// A provider asks the person to pick a Google account and returns that account with its
// identity token, which the backend then accepts as a credential. No provider is
// configured by default: the App registers one in sl() only when the system offers Google
// sign-in, and without one a Google sign-in fails with the backend's
// "operation-not-allowed" (the "not enabled" answer of the sign-in screen).
//
// The identity token is a secret: it is handed to the backend and never stored, logged
// or shown.
//
// Thread rules: main thread only.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace veltrana {

struct GoogleSignInAccount
{
    QString id;
    QString email;
    std::optional<QString> displayName;
    std::optional<QString> photoUrl;
    std::optional<QString> idToken; // may be absent (a provider set up without a client id)
};

// A failure of the provider. Code "canceled" (or the platform's "sign_in_canceled" /
// "sign_in_cancelled") means the person closed the dialogue.
class GoogleSignInError : public std::runtime_error
{
public:
    GoogleSignInError(std::string code, const std::string &message)
        : std::runtime_error(message), _code(std::move(code))
    {
    }
    const std::string &code() const { return _code; }

private:
    std::string _code;
};

class GoogleSignInProvider
{
public:
    virtual ~GoogleSignInProvider() = default;

    // Prepares the provider; called once per process before the first sign-in.
    virtual QCoro::Task<> initialize() = 0;
    // Asks the person to pick an account. Throws GoogleSignInError.
    virtual QCoro::Task<GoogleSignInAccount> authenticate() = 0;
    // Forgets the picked account, and revokes the App's access to it.
    virtual QCoro::Task<> signOut() = 0;
    virtual QCoro::Task<> disconnect() = 0;
};

} // namespace veltrana
