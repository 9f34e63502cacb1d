/*
 * Pins the record encryption to values computed elsewhere, so that databases already on disk stay
 * readable. The cipher is tested first, then the codec built on it: a value becomes JSON with
 * markers for types that JSON lacks, is encrypted under the MD5 of the password with an eight-byte
 * IV, and is stored as the Base64 of the IV followed by the Base64 of the cipher text. Wrong keys,
 * damaged text and out-of-range timestamps must end in DatabaseCodecError.
 */
#include "app/core/database/encrypt_codec.h"
#include "app/core/database/salsa20.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typing error in a vector
// shows up as a wrong length or value, not as a failure here.
std::vector<std::uint8_t> fromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return {bytes.begin(), bytes.end()};
}

// Expected key streams computed independently with PyCryptodome 3.11 (Debian package
// python3-pycryptodome: Cryptodome.Cipher.Salsa20 with a 16-byte key). The first is also
// the published eSTREAM vector "Set 1, vector 0" of Salsa20/20 with a 128-bit key.
TEST(Salsa20Test, MatchesIndependentVectorsFor128BitKeys)
{
    // Sets the first byte; the other bytes are zero.
    Salsa20Key128 key{0x80};
    // XOR with zeros leaves the key stream itself, and 64 bytes are exactly one Salsa20 block.
    const auto stream = salsa20Xor(std::vector<std::uint8_t>(64, 0), key, Salsa20Nonce{});
    EXPECT_EQ(stream, fromHex("4dfa5e481da23ea09a31022050859936da52fcee218005164f267cb65f5cfd7f"
                              "2b4f97e0ff16924a52df269515110a07f9e460bc65ef95da58f740b7d1dbb0aa"));

    // Several blocks (the block counter advances), with MD5("quorbelfint") as the key.
    const auto md5 = fromHex("829427e018f25eacfca4f4558faee395");
    std::copy(md5.begin(), md5.end(), key.begin());
    // 200 bytes are three full blocks of 64 and a rest of 8, so both the advancing counter and a
    // partial last block are covered.
    std::vector<std::uint8_t> plain(200);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = std::uint8_t(i);
    const auto cipher = salsa20Xor(plain, key, Salsa20Nonce{1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(cipher, fromHex("510c3b62f8af8b7c95d61bc85a22c4816b719660b1c91dca8bda7f5bb4b4e63378832e2e0070061a466044de"
                              "e883532068fd861ab6a903efb018c2ee61d715ca905cf4445b83d137ce65f0ff36d97474593607045a6aad49"
                              "25a86daf6b5f03188b2997aae0f87404705b7300f12b8b39c6768902bc8c3660ebd23bf03b75b8dec2289f02"
                              "3ba05aee3702764430d7b4b1da994ff6888383931dceb7395f5e0580582e19678fea2a0f3f855b9b42bdc52c"
                              "5522bdac739113cf27126a1033b8f050fe5c1ff54d996d30"));
    // Applying the same key stream twice cancels out, so one function both encrypts and decrypts.
    EXPECT_EQ(salsa20Xor(cipher, key, Salsa20Nonce{1, 2, 3, 4, 5, 6, 7, 8}), plain);
}

TEST(EncryptCodecTest, KeyIsTheMd5OfThePassword)
{
    const EncryptRecordCodec codec(QStringLiteral("quorbelfint"));
    const auto expected = fromHex("829427e018f25eacfca4f4558faee395"); // md5sum of the text
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), codec.key().begin()));
    EXPECT_EQ(getEncryptSembastCodec(QStringLiteral("quorbelfint")).signature, "encrypt");
}

TEST(EncryptCodecTest, DecodesAnIndependentlyEncodedValue)
{
    // Base64(IV 01..08) + Base64(Salsa20(MD5("quorbelfint"), IV, "{\"a\":1}")), made with
    // PyCryptodome as above.
    const EncryptRecordCodec codec(QStringLiteral("quorbelfint"));
    EXPECT_EQ(codec.decode("AQIDBAUGBwg=Ki9YQ8ab8A=="), backend::Value(backend::Map{{"a", 1}}));
}

TEST(EncryptCodecTest, EncodingsUseFreshIvsAndRoundTripEveryType)
{
    const EncryptRecordCodec codec(QStringLiteral("quorbelfint"));
    // Picked for what plain JSON cannot tell apart: a double with a whole value, timestamps,
    // bytes, and ordinary maps whose keys start with "@" like the codec's own markers. The early
    // timestamp is the start of year 1.
    const backend::Value value(backend::Map{
        {"uid", "u1"},
        {"count", 3},
        {"ratio", 1.0},
        {"ok", true},
        {"none", nullptr},
        {"at", backend::Timestamp{1700000000, 123456789}},
        {"early", backend::Timestamp{-62135596800, 0}},
        {"bytes", backend::Bytes{0, 255, 7}},
        {"nested", backend::Map{{"@Blob", "not a blob"}}},
        {"list", backend::Array{1, "two", backend::Map{{"@", 1}}}},
    });
    const std::string first = codec.encode(value);
    const std::string second = codec.encode(value);
    // Equal input must not give equal output, as each encoding draws a new IV.
    EXPECT_NE(first, second);
    for (const auto &encoded : {first, second}) {
        // Eight IV bytes take 12 Base64 characters, the last being the padding "=" at index 11.
        // The size is asserted first so that the index is valid.
        ASSERT_GT(encoded.size(), 12u);
        EXPECT_EQ(encoded[11], '=');
        EXPECT_EQ(codec.decode(encoded), value);
    }
    EXPECT_EQ(codec.decode(codec.encode(backend::Value("plain text"))), backend::Value("plain text"));
}

TEST(EncryptCodecTest, TimestampAdapterStoresSecondsAndNanoseconds)
{
    EXPECT_EQ(encodeRecordJson(backend::Value(backend::Timestamp{5, 6})),
              R"({"@FirestoreTimestamp":{"seconds":5,"nanoseconds":6}})");
    EXPECT_EQ(FirestoreTimestampAdapter::toString(), "TypeAdapter(FirestoreTimestamp)");
    // Nanoseconds must stay below one full second, so 1,000,000,000 is the first value too large.
    EXPECT_THROW(decodeRecordJson(R"({"@FirestoreTimestamp":{"seconds":5,"nanoseconds":1000000000}})"),
                 DatabaseCodecError);
    // These seconds are the start of year 10000, one second past the end of 9999.
    EXPECT_THROW(decodeRecordJson(R"({"@FirestoreTimestamp":{"seconds":253402300800,"nanoseconds":0}})"),
                 DatabaseCodecError);
    // Fails on two counts: seconds is a text and nanoseconds is absent.
    EXPECT_THROW(decodeRecordJson(R"({"@FirestoreTimestamp":{"seconds":"5"}})"), DatabaseCodecError);
}

TEST(EncryptCodecTest, WrongKeyOrDamagedTextFails)
{
    const EncryptRecordCodec codec(QStringLiteral("quorbelfint"));
    const EncryptRecordCodec other(QStringLiteral("another password"));
    const std::string encoded = codec.encode(backend::Map{{"session", "abc"}, {"n", 1}});
    EXPECT_THROW(other.decode(encoded), DatabaseCodecError);
    // Shorter than the 12 characters of the IV part. The next case has a whole IV, but what
    // follows is not Base64.
    EXPECT_THROW(codec.decode("short"), DatabaseCodecError);
    EXPECT_THROW(codec.decode("AQIDBAUGBwg=***"), DatabaseCodecError);
    // Flip one bit of the first cipher byte: the plain text then starts with ';', not '{'.
    QByteArray cipher = QByteArray::fromBase64(QByteArray::fromStdString(encoded.substr(12)));
    // In a stream cipher a flipped cipher bit flips the same plain bit: "{" is 0x7B, and 0x7B ^
    // 0x40 is 0x3B, which is ";".
    cipher[0] = char(cipher[0] ^ 0x40);
    EXPECT_THROW(codec.decode(encoded.substr(0, 12) + cipher.toBase64().toStdString()), DatabaseCodecError);
    // A different IV turns the whole text into noise.
    EXPECT_THROW(codec.decode("AAAAAAAAAAA=" + encoded.substr(12)), DatabaseCodecError);
}

} // namespace
} // namespace veltrana
