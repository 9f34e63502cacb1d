/*
 * Turns a backend value into encrypted text and back. Encoding builds a JSON tree, dumps it to
 * text, runs that through Salsa20 under a new IV and joins two Base64 pieces; decoding undoes
 * these steps in reverse and checks the result of each. The tree functions carry the type
 * information JSON lacks, so the writer and the reader must change together. Failures found by
 * these checks are raised as DatabaseCodecError.
 */
#include "app/core/database/encrypt_codec.h"

#include "app/core/database/salsa20.h"

#include "backend/common/json_codec.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstring>
#include <limits>

namespace veltrana {

namespace {

using Json = nlohmann::ordered_json;

// These tags are part of the stored format: after a change, existing records fail as having an
// unknown type adapter.
constexpr const char *kTimestampTag = "@FirestoreTimestamp";
constexpr const char *kBlobTag = "@Blob";
// Bounds the recursion when writing and when reading, so a deeply nested value raises an error
// instead of exhausting the stack. The root is depth 0, and depth 512 is still accepted.
constexpr int kMaxDepth = 512;

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr std::int64_t kMinSeconds = -62135596800;
constexpr std::int64_t kMaxSecondsExclusive = 253402300800;

std::string base64(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toBase64().toStdString();
}

QByteArray strictBase64(std::string_view text)
{
    // By default Qt skips characters that are not Base64; this option makes them an error, so
    // damaged text is not silently shortened.
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw DatabaseCodecError("Invalid Base64 in a stored record");
    return std::move(*result);
}

Json toJsonTree(const backend::Value &value, int depth)
{
    if (depth > kMaxDepth)
        throw DatabaseCodecError("Value nested too deeply to store");
    using T = backend::Value::Type;
    switch (value.type()) {
    case T::Null:
        return nullptr;
    case T::Bool:
        return value.asBool();
    case T::Integer:
        return value.asInteger();
    // A double with a whole value keeps its decimal point in the dump (2.0, not 2), so it reads
    // back as a double and not as an integer.
    case T::Double:
        return value.asDouble();
    case T::String:
        return value.asString();
    case T::Timestamp: {
        const auto encoded = FirestoreTimestampAdapter::encode(value.asTimestamp());
        // The encoded timestamp is a plain map of two integers, so it goes through this function
        // again; having two entries, it is not escaped below.
        return Json{{kTimestampTag, toJsonTree(encoded, depth + 1)}};
    }
    case T::Bytes:
        return Json{{kBlobTag, base64(value.asBytes().data(), value.asBytes().size())}};
    case T::Array: {
        Json array = Json::array();
        for (const auto &element : value.asArray())
            array.push_back(toJsonTree(element, depth + 1));
        return array;
    }
    case T::Map: {
        Json object = Json::object();
        for (const auto &[key, entry] : value.asMap())
            object[key] = toJsonTree(entry, depth + 1);
        const auto &map = value.asMap();
        // The caller's map {"@Blob": "x"} is stored as {"@": {"@Blob": "x"}}; unescaped, it would
        // read back as bytes. Maps with two or more entries need no escape because the reader
        // looks for tags in one-entry objects only.
        if (map.size() == 1 && map.begin()->first.starts_with('@'))
            return Json{{"@", std::move(object)}};
        return object;
    }
    }
    throw DatabaseCodecError("Unknown value type");
}

backend::Value fromJsonTree(const Json &json, int depth)
{
    if (depth > kMaxDepth)
        throw DatabaseCodecError("Stored record nested too deeply");
    switch (json.type()) {
    case Json::value_t::null:
        return {};
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return json.get<std::int64_t>();
    // The parser reports non-negative integers as unsigned, so an ordinary 5 arrives here and
    // negative numbers arrive above. 9223372036854775808, one past the signed maximum, is refused
    // rather than wrapped to a negative number.
    case Json::value_t::number_unsigned: {
        const auto n = json.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DatabaseCodecError("Stored integer out of range");
        return static_cast<std::int64_t>(n);
    }
    case Json::value_t::number_float:
        return json.get<double>();
    case Json::value_t::string:
        return json.get<std::string>();
    case Json::value_t::array: {
        backend::Array array;
        array.reserve(json.size());
        for (const auto &element : json)
            array.push_back(fromJsonTree(element, depth + 1));
        return array;
    }
    case Json::value_t::object: {
        if (json.size() == 1) {
            const auto first = json.begin();
            const std::string &key = first.key();
            const Json &inner = first.value();
            if (key == "@") {
                if (!inner.is_object())
                    throw DatabaseCodecError("Malformed escaped map in a stored record");
                backend::Map map;
                // The inner entries are copied without a tag test, which is what brings {"@Blob":
                // "x"} back as a map. They lie two JSON levels down, below the wrapper and the
                // escaped map, hence depth + 2.
                for (const auto &[k, v] : inner.items())
                    map.set(k, fromJsonTree(v, depth + 2));
                return map;
            }
            if (key == kTimestampTag)
                return FirestoreTimestampAdapter::decode(fromJsonTree(inner, depth + 1));
            if (key == kBlobTag) {
                if (!inner.is_string())
                    throw DatabaseCodecError("Malformed blob in a stored record");
                const QByteArray bytes = strictBase64(inner.get_ref<const std::string &>());
                return backend::Bytes(bytes.begin(), bytes.end());
            }
            // The writer escapes one-entry maps with such a key, so one found bare was not written
            // by this codec and is not passed on as data.
            if (key.starts_with('@'))
                throw DatabaseCodecError("Unknown type adapter '" + key.substr(1) + "' in a stored record");
        }
        backend::Map map;
        for (const auto &[k, v] : json.items())
            map.set(k, fromJsonTree(v, depth + 1));
        return map;
    }
    default:
        throw DatabaseCodecError("Unsupported JSON in a stored record");
    }
}

std::int64_t integerField(const backend::Value &value, std::string_view key)
{
    const backend::Value *field = value.get(key);
    if (!field || !field->isInteger())
        throw DatabaseCodecError("Timestamp field '" + std::string(key) + "' missing or not an integer");
    return field->asInteger();
}

void ensureSodium()
{
    // sodium_init() returns 0 on success, 1 when already initialised and -1 on failure. The static
    // runs it once and keeps the outcome, so after a failure later calls throw too.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw DatabaseCodecError("libsodium could not be initialised");
}

} // namespace

backend::Map FirestoreTimestampAdapter::encode(const backend::Timestamp &timestamp)
{
    return backend::Map{{"seconds", timestamp.seconds}, {"nanoseconds", static_cast<std::int64_t>(timestamp.nanos)}};
}

backend::Timestamp FirestoreTimestampAdapter::decode(const backend::Value &value)
{
    const std::int64_t seconds = integerField(value, "seconds");
    const std::int64_t nanos = integerField(value, "nanoseconds");
    // Checked before the cast below, which would otherwise cut a large number down to 32 bits.
    if (nanos < 0 || nanos > 999'999'999)
        throw DatabaseCodecError("Timestamp nanoseconds out of range: " + std::to_string(nanos));
    if (seconds < kMinSeconds || seconds >= kMaxSecondsExclusive)
        throw DatabaseCodecError("Timestamp seconds out of range: " + std::to_string(seconds));
    return backend::Timestamp{seconds, static_cast<std::int32_t>(nanos)};
}

std::string encodeRecordJson(const backend::Value &value)
{
    return toJsonTree(value, 0).dump();
}

backend::Value decodeRecordJson(std::string_view text)
{
    Json json;
    try {
        json = Json::parse(text.begin(), text.end());
    } catch (const Json::exception &e) {
        // Parser errors become DatabaseCodecError, so callers of decode() meet one type for text
        // that cannot be read.
        throw DatabaseCodecError(std::string("Stored record is not valid JSON: ") + e.what());
    }
    return fromJsonTree(json, 0);
}

EncryptRecordCodec::EncryptRecordCodec(const QString &password)
{
    const QByteArray digest = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5);
    // An MD5 digest has 16 bytes, the size of the key; the check keeps memcpy from reading past a
    // shorter result.
    if (std::size_t(digest.size()) != _key.size())
        throw DatabaseCodecError("MD5 digest failed");
    std::memcpy(_key.data(), digest.constData(), _key.size());
}

std::string EncryptRecordCodec::encode(const backend::Value &value) const
{
    ensureSodium();
    Salsa20Nonce iv;
    // Reusing an IV under the same key would repeat the key stream. It also means that encoding
    // one value twice gives different texts, so compare decoded values and not stored ones.
    randombytes_buf(iv.data(), iv.size());
    const std::string plain = encodeRecordJson(value);
    const auto cipher = salsa20Xor(
        std::span(reinterpret_cast<const std::uint8_t *>(plain.data()), plain.size()), _key, iv);
    // The cipher text is as long as the JSON. An empty map is "{}", 2 bytes or 4 Base64
    // characters, so with the 12 of the IV the record has 16.
    return base64(iv.data(), iv.size()) + base64(cipher.data(), cipher.size());
}

backend::Value EncryptRecordCodec::decode(std::string_view encoded) const
{
    // Exactly 12 characters pass here as an IV with no cipher text, and then fail in the JSON step
    // because empty text is not a value.
    if (encoded.size() < 12)
        throw DatabaseCodecError("Stored record too short");
    const QByteArray ivBytes = strictBase64(encoded.substr(0, 12));
    // Twelve Base64 characters can also decode to 7 or 9 bytes, depending on the padding; only 8
    // fit the nonce copied below.
    if (ivBytes.size() != 8)
        throw DatabaseCodecError("Stored record has a malformed IV");
    Salsa20Nonce iv;
    std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
    const QByteArray cipher = strictBase64(encoded.substr(12));
    const auto plain = salsa20Xor(
        std::span(reinterpret_cast<const std::uint8_t *>(cipher.constData()), std::size_t(cipher.size())), _key, iv);
    const std::string_view text(reinterpret_cast<const char *>(plain.data()), plain.size());
    if (!QUtf8StringView(text.data(), qsizetype(text.size())).isValidUtf8())
        throw DatabaseCodecError("Stored record is not UTF-8 text");
    return decodeRecordJson(text);
}

SembastCodec getEncryptSembastCodec(const QString &password)
{
    // The signature ends up in the marker that the database service compares on opening, so
    // changing it makes existing files count as written by another codec.
    return SembastCodec{"encrypt", EncryptRecordCodec(password)};
}

} // namespace veltrana
