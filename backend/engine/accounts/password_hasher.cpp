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

PasswordHasher::PasswordHasher(PasswordHashParams params)
    : _params(params)
{
    crypto::ensureInitialized();
    _dummyHash = hash(crypto::randomToken(16));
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
