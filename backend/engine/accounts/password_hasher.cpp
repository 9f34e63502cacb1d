#include "backend/engine/accounts/password_hasher.h"

#include "backend/common/errors.h"
#include "backend/engine/accounts/crypto_util.h"

#include <sodium.h>

#include <stdexcept>

namespace veltrana::backend {

PasswordHashParams PasswordHashParams::cheapest()
{
    return {crypto_pwhash_argon2id_OPSLIMIT_MIN, 8u * 1024u};
}

namespace {

// Argon2 1.3 (0x13), the version crypto_pwhash_ALG_ARGON2ID13 writes into its strings.
constexpr int kArgon2Version = 19;

std::string base64NoPadding(const unsigned char *bytes, std::size_t size)
{
    const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, variant);
    out.resize(out.find('\0'));
    return out;
}

} // namespace

PasswordHasher::PasswordHasher(PasswordHashParams params)
    : _params(params)
{
    crypto::ensureInitialized();
    // What an unknown e-mail's password is checked against: a hash string in the stored form,
    // with this hasher's parameters, a random salt and a random digest. Checking a password
    // against it runs Argon2id with those parameters, as against a real hash, and never
    // matches. Computing a real hash of something instead would cost a whole hash's time and
    // memory (64 MiB) at every start for nothing.
    unsigned char salt[crypto_pwhash_SALTBYTES];
    unsigned char digest[32];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(digest, sizeof digest);
    _dummyHash = "$argon2id$v=" + std::to_string(kArgon2Version) + "$m="
                 + std::to_string(_params.memLimitBytes / 1024u) + ",t=" + std::to_string(_params.opsLimit)
                 + ",p=1$" + base64NoPadding(salt, sizeof salt) + "$" + base64NoPadding(digest, sizeof digest);
}

std::string PasswordHasher::hash(std::string_view password) const
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), _params.opsLimit,
                              _params.memLimitBytes, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw BackendError(ErrorCode::Internal, "password hashing ran out of memory");
    return out;
}

bool PasswordHasher::verify(std::string_view storedHash, std::string_view password) const
{
    const std::string hashText(storedHash);
    if (hashText.rfind("$argon2id$", 0) != 0)
        return false;
    return crypto_pwhash_str_verify(hashText.c_str(), password.data(), password.size()) == 0;
}

bool PasswordHasher::needsRehash(std::string_view storedHash) const
{
    const std::string hashText(storedHash);
    return crypto_pwhash_str_needs_rehash(hashText.c_str(), _params.opsLimit,
                                          _params.memLimitBytes)
        != 0;
}

void PasswordHasher::verifyDummy(std::string_view password) const
{
    const int result =
        crypto_pwhash_str_verify(_dummyHash.c_str(), password.data(), password.size());
    static_cast<void>(result);
}

} // namespace veltrana::backend
