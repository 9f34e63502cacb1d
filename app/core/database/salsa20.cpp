/*
 * XORs a copy of the data with 64-byte key stream blocks, each made by libsodium's Salsa20 core
 * from the key, the nonce and a block counter. The counter restarts at 0 on each call, so a
 * message must be passed whole: a second piece would meet the first piece's key stream.
 */
#include "app/core/database/salsa20.h"

#include "app/core/database/encrypt_codec.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace veltrana {

std::vector<std::uint8_t> salsa20Xor(std::span<const std::uint8_t> data, const Salsa20Key128 &key,
                                     const Salsa20Nonce &nonce)
{
    static_assert(crypto_core_salsa20_INPUTBYTES == 16 && crypto_core_salsa20_KEYBYTES == 32
                  && crypto_core_salsa20_CONSTBYTES == 16 && crypto_core_salsa20_OUTPUTBYTES == 64);
    static const unsigned char tau[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '1', '6', '-', 'b', 'y', 't', 'e', ' ', 'k'};

    unsigned char doubledKey[32];
    std::memcpy(doubledKey, key.data(), 16);
    std::memcpy(doubledKey + 16, key.data(), 16);

    unsigned char input[16] = {};
    std::memcpy(input, nonce.data(), 8); // bytes 8..15: the block counter, little-endian

    std::vector<std::uint8_t> out(data.begin(), data.end());
    unsigned char block[64];
    std::uint64_t counter = 0;
    for (std::size_t offset = 0; offset < out.size(); offset += 64, ++counter) {
        for (int i = 0; i < 8; ++i)
            input[8 + i] = static_cast<unsigned char>(counter >> (8 * i));
        if (crypto_core_salsa20(block, input, doubledKey, tau) != 0)
            throw DatabaseCodecError("Salsa20 core failed");
        // The last block may be used in part: with 70 bytes, the second round XORs 6.
        const std::size_t n = std::min<std::size_t>(64, out.size() - offset);
        for (std::size_t i = 0; i < n; ++i)
            out[offset + i] ^= block[i];
    }
    // Unlike a plain memset before return, sodium_memzero is not optimised away.
    sodium_memzero(doubledKey, sizeof doubledKey);
    sodium_memzero(block, sizeof block);
    return out;
}

} // namespace veltrana
