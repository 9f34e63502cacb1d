/*
 * Encodes bytes as unpadded URL-safe base64 and back, and makes random tokens, random ids, digests
 * and comparisons with libsodium. The functions that draw random bytes or hash call
 * ensureInitialized() themselves, so callers need no start-up step. That one initialisation result
 * is the only state kept between calls.
 */
#include "backend/engine/accounts/crypto_util.h"

#include "backend/common/errors.h"

#include <sodium.h>

#include <stdexcept>

namespace veltrana::backend::crypto {

void ensureInitialized()
{
    // The static local runs sodium_init() once, even when threads race here. A failure is kept
    // too, so each later call throws again. A result of 1 means already initialised and passes.
    static const int result = sodium_init();
    if (result < 0)
        throw BackendError(ErrorCode::Internal, "libsodium cannot be initialised");
}

std::string base64UrlEncode(const std::uint8_t *data, std::size_t size)
{
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The computed length includes the terminating NUL: 32 bytes give 44 here, and the resize
    // below cuts that to 43 characters.
    std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string base64UrlEncode(std::string_view bytes)
{
    return base64UrlEncode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text)
{
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    const char *end = nullptr;
    // Given an end pointer, the decoder reports success even when it stops at a foreign character,
    // so end must also have reached the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    // Reject encodings with non-zero trailing bits so that every token has one spelling.
    if (base64UrlEncode(out.data(), out.size()) != text)
        return std::nullopt;
    return out;
}

std::string randomToken(std::size_t byteCount)
{
    ensureInitialized();
    std::vector<std::uint8_t> bytes(byteCount);
    randombytes_buf(bytes.data(), bytes.size());
    std::string text = base64UrlEncode(bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

std::string randomAlphanumeric(std::size_t length)
{
    ensureInitialized();
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(length, '\0');
    // randombytes_uniform() avoids the bias of a plain remainder; subtracting 1 leaves out the
    // literal's NUL, so indexes run from 0 to 61.
    for (auto &c : out)
        c = alphabet[randombytes_uniform(sizeof(alphabet) - 1)];
    return out;
}

std::string hashHex(std::string_view text)
{
    ensureInitialized();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(text.data()),
                       text.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace veltrana::backend::crypto
