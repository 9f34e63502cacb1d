#pragma once

// Small wrappers over libsodium used by accounts and objects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend::crypto {

// Initialises libsodium once; throws when it cannot.
void ensureInitialized();

// base64url without padding, and its strict inverse (nullopt on any bad character,
// padding or trailing bits).
std::string base64UrlEncode(const std::uint8_t *data, std::size_t size);
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

// `byteCount` random bytes as base64url text.
std::string randomToken(std::size_t byteCount);
// Random letters and digits, for ids.
std::string randomAlphanumeric(std::size_t length);

// BLAKE2b-256 of the text, as lower-case hex. Used to store secrets only as hashes.
std::string hashHex(std::string_view text);

// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace veltrana::backend::crypto
