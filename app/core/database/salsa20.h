#pragma once

// Salsa20/20 with a 128-bit key and a 64-bit nonce, as a stream cipher (encryption and
// decryption are the same operation). libsodium's crypto_stream_salsa20 takes 256-bit
// keys only; the 128-bit variant differs in its constant ("expand 16-byte k") and in
// using the key twice, which libsodium's Salsa20 core function lets us express.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrana {

using Salsa20Key128 = std::array<std::uint8_t, 16>;
using Salsa20Nonce = std::array<std::uint8_t, 8>;

// XORs data with the key stream of (key, nonce) starting at block 0.
std::vector<std::uint8_t> salsa20Xor(std::span<const std::uint8_t> data, const Salsa20Key128 &key,
                                     const Salsa20Nonce &nonce);

} // namespace veltrana
