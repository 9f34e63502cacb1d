#pragma once

// Argon2id password hashes in libsodium's self-describing string form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrana::backend {

struct PasswordHashParams
{
    // Argon2id with 2 passes over 64 MiB: one sign-in costs about 180 ms on the
    // development machine (bench/accounts). Tests pass cheaper ones.
    std::uint64_t opsLimit = 2;
    std::size_t memLimitBytes = 64u * 1024u * 1024u;

    // The cheapest parameters libsodium accepts; for tests only.
    static PasswordHashParams cheapest();
};

class PasswordHasher
{
public:
    explicit PasswordHasher(PasswordHashParams params = {});

    // Throws std::runtime_error when memory runs out; never includes the password.
    std::string hash(std::string_view password) const;
    // False for a wrong password and for a hash that is not an Argon2id string.
    bool verify(std::string_view storedHash, std::string_view password) const;
    // True when the hash was made with other parameters than this hasher's.
    bool needsRehash(std::string_view storedHash) const;
    // Spends the time of one verification without a stored hash, so that an unknown
    // e-mail takes as long to refuse as a wrong password.
    void verifyDummy(std::string_view password) const;
    // The hash verifyDummy() checks against: in the stored form, with this hasher's
    // parameters, the hash of no password.
    const std::string &dummyHash() const { return _dummyHash; }

    const PasswordHashParams &params() const { return _params; }

private:
    PasswordHashParams _params;
    std::string _dummyHash;
};

} // namespace veltrana::backend
