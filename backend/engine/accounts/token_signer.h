#pragma once

// Identity tokens: compact "header.payload.signature" texts (base64url, no padding),
// signed with Ed25519. The payload carries the user id, e-mail, e-mail-verified flag,
// custom claims and issue and expiry times in seconds.
//
// Thread rules: a SigningKey and a TokenSigner do not change once made; their const members
// (sign, verify, issue, keyId, ...) may be called from any number of threads at once, such
// as the network front's sign-in workers beside the engine's thread (libsodium keeps no
// state between calls). Making, moving and destroying one needs the usual exclusive access.
// loadOrCreate() may run in several processes at once (see there).

#include "backend/engine/accounts/custom_claims.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

struct IdTokenClaims
{
    std::string uid;
    std::string email;
    bool emailVerified = false;
    CustomClaims claims;
    std::int64_t issuedAtSeconds = 0;
    std::int64_t expiresAtSeconds = 0;

    bool operator==(const IdTokenClaims &) const = default;
};

// Every claim of an identity token, as its payload carries them: "sub" and "uid" (both
// the user id), "email", "email_verified", "iat", "exp", then the custom claims ("roles",
// "deactivated") that are set.
Map tokenClaimsToMap(const IdTokenClaims &claims);

// The Ed25519 key pair of this backend.
class SigningKey
{
public:
    // Reads the key from `file`, or generates one and writes it there (mode 0600, in place
    // at once, so that processes starting together end with one key) when the file does
    // not exist. A key file readable by others is
    // tightened to 0600. Throws std::runtime_error when the file is unreadable or broken.
    static SigningKey loadOrCreate(const std::filesystem::path &file);
    // A fresh key that lives only in memory (tests).
    static SigningKey generate();

    ~SigningKey();
    SigningKey(SigningKey &&) noexcept;
    SigningKey &operator=(SigningKey &&) noexcept;
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    // A short public identifier of the key, put in the token header.
    const std::string &keyId() const { return _keyId; }
    const std::vector<std::uint8_t> &publicKey() const { return _publicKey; }

    std::string sign(std::string_view message) const;
    bool verify(std::string_view message, const std::vector<std::uint8_t> &signature) const;

private:
    SigningKey() = default;
    void _deriveKeyId();

    std::vector<std::uint8_t> _secretKey;
    std::vector<std::uint8_t> _publicKey;
    std::string _keyId;
};

class TokenSigner
{
public:
    explicit TokenSigner(SigningKey key);

    std::string issue(const IdTokenClaims &claims) const;

    // Checks the form, the signature and the times against `nowSeconds`. Throws AuthError
    // "user-token-expired" for an expired token and "invalid-user-token" for anything
    // else wrong (never quoting the token).
    IdTokenClaims verify(std::string_view token, std::int64_t nowSeconds) const;

    const SigningKey &key() const { return _key; }

private:
    SigningKey _key;
};

} // namespace veltrana::backend
