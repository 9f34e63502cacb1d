#pragma once

// The record codec of the local database: every stored value is encrypted.
//
// Encoded form of one value: Base64 (standard, padded) of a fresh random 8-byte IV
// (always 12 characters, ending in "="), immediately followed by the Base64 of the
// Salsa20 cipher text of the value's JSON text (UTF-8). The key is the MD5 digest of the
// password's UTF-8 bytes.
//
// The JSON layer writes maps, arrays, texts, numbers, booleans and null as JSON; values
// JSON lacks go through type adapters and are written as a one-entry map whose key is
// "@" + the adapter's name:
//   Timestamp  FirestoreTimestampAdapter  {"@FirestoreTimestamp": {"seconds": s, "nanoseconds": n}}
//   bytes      (built in)                 {"@Blob": "<base64>"}
// A map of the caller's with exactly one entry whose key starts with "@" is escaped as
// {"@": map}, so it never reads back as an adapted value.
//
// decode() raises DatabaseCodecError for text that is not a value of this codec (a wrong
// key or damaged text fails in the Base64, UTF-8 or JSON step, or in an adapter's range
// check). Thread rules: a codec is immutable after construction; use it from any thread.

#include "backend/common/value.h"

#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrana {

class DatabaseCodecError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Stores a Timestamp as {"seconds": integer, "nanoseconds": integer}.
class FirestoreTimestampAdapter
{
public:
    static constexpr std::string_view name = "FirestoreTimestamp";
    static backend::Map encode(const backend::Timestamp &timestamp);
    // Raises DatabaseCodecError for missing or non-integer fields, or values outside the
    // timestamp's range (years 1 to 9999, nanoseconds 0 to 999,999,999).
    static backend::Timestamp decode(const backend::Value &value);
    static QString toString() { return QStringLiteral("TypeAdapter(FirestoreTimestamp)"); }
};

class EncryptRecordCodec
{
public:
    // The codec for a password (the local database's password setting).
    explicit EncryptRecordCodec(const QString &password);

    std::string encode(const backend::Value &value) const;
    backend::Value decode(std::string_view encoded) const;

    const std::array<std::uint8_t, 16> &key() const { return _key; }

private:
    std::array<std::uint8_t, 16> _key{};
};

// The database codec: its signature and the record codec.
struct SembastCodec
{
    std::string signature;
    EncryptRecordCodec codec;
};

// The codec of the local database: signature "encrypt".
SembastCodec getEncryptSembastCodec(const QString &password);

// The JSON layer on its own (no encryption).
std::string encodeRecordJson(const backend::Value &value);
backend::Value decodeRecordJson(std::string_view text);

} // namespace veltrana
