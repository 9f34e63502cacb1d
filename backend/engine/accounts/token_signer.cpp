/*
 * Keeps an Ed25519 key pair and uses it to issue and check signed identity tokens. The pair is
 * made in memory or read from a key file that holds only the secret key; the public key and the
 * key id are worked out from it. Issuing encodes a header naming the key id and the claims as
 * JSON, then signs that text. Checking verifies the signature before any JSON is parsed, then
 * looks at the header, the claim fields and the times.
 */
#include "backend/engine/accounts/token_signer.h"

#include "backend/common/auth_error.h"
#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/engine/accounts/crypto_util.h"
#include "lib/support/private_file.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace veltrana::backend {

namespace {

// Applied only to the issue time, for clocks that disagree slightly: with now at 1000, an issue
// time of 1060 passes and 1061 is refused.
constexpr std::int64_t kClockSkewSeconds = 60;

// Being [[noreturn]], it lets verify() dereference its optionals right after testing them. Callers
// pass fixed text, which keeps the token out of the message.
[[noreturn]] void invalidToken(const std::string &why)
{
    throw AuthError(auth_codes::kInvalidUserToken, "The identity token is invalid: " + why);
}

struct Fd
{
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

SigningKey::~SigningKey()
{
    // sodium_memzero is not optimised away, as a plain memset before a free may be. A moved-from
    // key has an empty vector and is skipped.
    if (!_secretKey.empty())
        sodium_memzero(_secretKey.data(), _secretKey.size());
}

SigningKey::SigningKey(SigningKey &&) noexcept = default;
SigningKey &SigningKey::operator=(SigningKey &&) noexcept = default;

SigningKey SigningKey::generate()
{
    crypto::ensureInitialized();
    SigningKey key;
    key._publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    key._secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(key._publicKey.data(), key._secretKey.data());
    key._deriveKeyId();
    return key;
}

SigningKey SigningKey::loadOrCreate(const std::filesystem::path &file)
{
    crypto::ensureInitialized();
    // A new key is written whole to a file of its own, then linked under the name, which
    // fails when the name exists: a process starting at the same time (backends sharing a
    // data folder) reads either no file or a complete one, and all end with one key.
    if (!std::filesystem::exists(file)) {
        // Placed beside the final file because a hard link cannot cross file systems; the random
        // part keeps processes starting together from sharing one temporary file.
        const std::filesystem::path temporary = file.string() + "." + crypto::randomAlphanumeric(12) + ".new";
        SigningKey key = generate();
        const std::string_view bytes(reinterpret_cast<const char *>(key._secretKey.data()), key._secretKey.size());
        const bool written = !support::writePrivateFile(temporary, bytes);
        const bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
        // Saved before unlink() can overwrite errno; EEXIST below tells a lost race from a real
        // failure.
        const int linkError = errno;
        if (written)
            ::unlink(temporary.c_str());
        if (linked)
            return key;
        if (!written || linkError != EEXIST)
            throw BackendError(ErrorCode::Internal, "cannot write the signing key file " + file.string());
        // Another process made it first: use that one.
    }

    Fd existing{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (existing.fd < 0)
        throw BackendError(ErrorCode::Internal, "cannot read the signing key file " + file.string());
    struct stat info {};
    if (::fstat(existing.fd, &info) != 0)
        throw BackendError(ErrorCode::Internal, "cannot read the signing key file " + file.string());
    // 077 masks the group and other bits: 0644 leaves 044 and is tightened, 0600 leaves 0 and is
    // left alone.
    if ((info.st_mode & 077) != 0)
        ::chmod(file.c_str(), 0600);

    SigningKey key;
    key._secretKey.resize(crypto_sign_SECRETKEYBYTES);
    std::size_t got = 0;
    while (got < key._secretKey.size()) {
        const ssize_t n = ::read(existing.fd, key._secretKey.data() + got,
                                 key._secretKey.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // One more read must return 0, the end of the file, so a file that is too long is refused like
    // one that is too short.
    std::uint8_t extra;
    if (got != key._secretKey.size() || ::read(existing.fd, &extra, 1) != 0)
        throw BackendError(ErrorCode::DataLoss, "the signing key file " + file.string() + " is damaged");
    key._publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_ed25519_sk_to_pk(key._publicKey.data(), key._secretKey.data());
    key._deriveKeyId();
    return key;
}

// Needs _publicKey filled first. The id depends on nothing but the public key, so a restart with
// the same key file still matches the "kid" of tokens issued before.
void SigningKey::_deriveKeyId()
{
    const std::string hex = crypto::hashHex(
        std::string_view(reinterpret_cast<const char *>(_publicKey.data()), _publicKey.size()));
    _keyId = hex.substr(0, 16);
}

std::string SigningKey::sign(std::string_view message) const
{
    std::uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const std::uint8_t *>(message.data()),
                         message.size(), _secretKey.data());
    return crypto::base64UrlEncode(signature, sizeof signature);
}

bool SigningKey::verify(std::string_view message, const std::vector<std::uint8_t> &signature) const
{
    // The length is tested first because libsodium reads crypto_sign_BYTES from the pointer
    // whatever the vector holds; it returns 0 for a valid signature.
    return signature.size() == crypto_sign_BYTES
        && crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const std::uint8_t *>(message.data()),
                                       message.size(), _publicKey.data())
        == 0;
}

Map tokenClaimsToMap(const IdTokenClaims &claims)
{
    Map map{{"sub", Value(claims.uid)},
            {"uid", Value(claims.uid)},
            {"email", Value(claims.email)},
            {"email_verified", Value(claims.emailVerified)},
            {"iat", Value(claims.issuedAtSeconds)},
            {"exp", Value(claims.expiresAtSeconds)}};
    for (auto &[key, value] : claimsToMap(claims.claims))
        map.set(key, std::move(value));
    return map;
}

TokenSigner::TokenSigner(SigningKey key)
    : _key(std::move(key))
{
}

std::string TokenSigner::issue(const IdTokenClaims &claims) const
{
    const nlohmann::json header{{"alg", "EdDSA"}, {"typ", "JWT"}, {"kid", _key.keyId()}};
    const std::string payload = toJsonText(Value(tokenClaimsToMap(claims)));
    // The signature covers the encoded text, dot included, so verify() can check the characters as
    // received without rebuilding the JSON.
    const std::string signingInput =
        crypto::base64UrlEncode(header.dump()) + "." + crypto::base64UrlEncode(payload);
    return signingInput + "." + _key.sign(signingInput);
}

IdTokenClaims TokenSigner::verify(std::string_view token, std::int64_t nowSeconds) const
{
    if (token.empty() || token.size() > 16 * 1024)
        invalidToken("wrong size");
    const auto firstDot = token.find('.');
    const auto lastDot = token.rfind('.');
    // In "a.b.c" the dots are at 1 and 3 and the search from 2 finds 3. "a.b" has a single dot,
    // and in "a.b.c.d" the search finds 3 while the last dot is at 5.
    if (firstDot == std::string_view::npos || firstDot == lastDot
        || token.find('.', firstDot + 1) != lastDot)
        invalidToken("not three parts");
    const std::string_view signingInput = token.substr(0, lastDot);
    const auto signature = crypto::base64UrlDecode(token.substr(lastDot + 1));
    if (!signature || !_key.verify(signingInput, *signature))
        invalidToken("bad signature");

    // Only a token this key signed gets this far; still, read it defensively.
    const auto headerBytes = crypto::base64UrlDecode(token.substr(0, firstDot));
    const auto payloadBytes =
        crypto::base64UrlDecode(token.substr(firstDot + 1, lastDot - firstDot - 1));
    if (!headerBytes || !payloadBytes)
        invalidToken("bad encoding");
    // With exceptions off, malformed JSON gives a discarded value, for which is_object() is false,
    // so the test below refuses it.
    const auto header = nlohmann::json::parse(headerBytes->begin(), headerBytes->end(), nullptr,
                                              false);
    const auto payload = nlohmann::json::parse(payloadBytes->begin(), payloadBytes->end(),
                                               nullptr, false);
    IdTokenClaims claims;
    try {
        if (!header.is_object() || header.at("alg").get<std::string>() != "EdDSA"
            || header.at("kid").get<std::string>() != _key.keyId() || !payload.is_object())
            invalidToken("bad header or payload");
        claims.uid = payload.at("uid").get<std::string>();
        claims.email = payload.at("email").get<std::string>();
        claims.emailVerified = payload.at("email_verified").get<bool>();
        claims.issuedAtSeconds = payload.at("iat").get<std::int64_t>();
        claims.expiresAtSeconds = payload.at("exp").get<std::int64_t>();
        claims.claims = claimsFromJson(payload);
    } catch (const AuthError &) {
        // Keeps the message of the invalidToken() call inside the try; a missing or mistyped field
        // goes to the next handler.
        throw;
    } catch (const std::exception &) {
        invalidToken("bad header or payload fields");
    }
    if (claims.uid.empty() || claims.issuedAtSeconds > nowSeconds + kClockSkewSeconds)
        invalidToken("bad subject or issue time");
    // No leeway here: a token expiring at 1000 is already refused when now is 1000.
    if (claims.expiresAtSeconds <= nowSeconds)
        throw AuthError(auth_codes::kUserTokenExpired, "The identity token has expired.");
    return claims;
}

} // namespace veltrana::backend
