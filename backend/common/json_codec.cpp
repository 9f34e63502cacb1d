#include "backend/common/json_codec.h"

#include "backend/common/errors.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace veltrana::backend {

namespace {

constexpr std::string_view kTimestampTag = "$timestamp";
constexpr std::string_view kBytesTag = "$bytes";
constexpr std::string_view kDoubleTag = "$double";

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string escapeKey(const std::string &key)
{
    if (!key.empty() && key.front() == '$')
        return "$" + key;
    return key;
}

// Keys written by escapeKey lose their first "$". A key with a single leading "$" was
// never written by it (text from elsewhere, such as a hand-made frame): it is read as
// it stands, which is unambiguous unless its escaped twin is in the same map; decode()
// refuses that pair rather than let one value replace the other.
std::string unescapeKey(const std::string &key)
{
    if (key.size() >= 2 && key[0] == '$' && key[1] == '$')
        return key.substr(1);
    return key;
}

template<typename Json>
Json encode(const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return v.asBool();
    case Value::Type::Integer: return v.asInteger();
    case Value::Type::Double: {
        const double d = v.asDouble();
        if (std::isfinite(d))
            return d;
        const char *name = std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
        return Json::object({{std::string(kDoubleTag), name}});
    }
    case Value::Type::Timestamp: {
        const auto &t = v.asTimestamp();
        return Json::object(
            {{std::string(kTimestampTag), Json::object({{"seconds", t.seconds}, {"nanos", t.nanos}})}});
    }
    case Value::Type::String: return v.asString();
    case Value::Type::Bytes: return Json::object({{std::string(kBytesTag), base64Encode(v.asBytes())}});
    case Value::Type::Array: {
        auto out = Json::array();
        for (const auto &e : v.asArray())
            out.push_back(encode<Json>(e));
        return out;
    }
    case Value::Type::Map: {
        auto out = Json::object();
        for (const auto &[k, e] : v.asMap())
            out[escapeKey(k)] = encode<Json>(e);
        return out;
    }
    }
    return nullptr;
}

[[noreturn]] void bad(const std::string &message)
{
    throwInvalidArgument("invalid JSON value: " + message);
}

template<typename Json>
std::int64_t integerField(const Json &obj, const char *name)
{
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_number_integer())
        bad(std::string("timestamp needs an integer \"") + name + "\"");
    if (it->is_number_unsigned() && it->template get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        bad("timestamp field out of range");
    return it->template get<std::int64_t>();
}

template<typename Json>
Value decode(const Json &j, int depth)
{
    if (depth > kMaxJsonDepth)
        bad("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(j.template get<bool>());
    case Json::value_t::number_integer: return Value(j.template get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto u = j.template get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            bad("integer " + std::to_string(u) + " does not fit in 64 bits");
        return Value(static_cast<std::int64_t>(u));
    }
    case Json::value_t::number_float: return Value(j.template get<double>());
    case Json::value_t::string: return Value(j.template get<std::string>());
    case Json::value_t::array: {
        Array out;
        out.reserve(j.size());
        for (const auto &e : j)
            out.push_back(decode(e, depth + 1));
        return Value(std::move(out));
    }
    case Json::value_t::object: {
        if (j.size() == 1) {
            const auto first = j.begin();
            const std::string &key = first.key();
            const auto &inner = first.value();
            if (key == kTimestampTag) {
                if (!inner.is_object() || inner.size() != 2)
                    bad("malformed $timestamp");
                Timestamp t{integerField(inner, "seconds"), 0};
                const auto nanos = integerField(inner, "nanos");
                if (nanos < 0 || nanos > 999'999'999)
                    bad("timestamp nanos out of range");
                t.nanos = static_cast<std::int32_t>(nanos);
                return Value(t);
            }
            if (key == kBytesTag) {
                if (!inner.is_string())
                    bad("malformed $bytes");
                return Value(base64Decode(inner.template get_ref<const std::string &>()));
            }
            if (key == kDoubleTag) {
                const std::string name = inner.is_string() ? inner.template get<std::string>() : std::string();
                if (name == "NaN")
                    return Value(std::numeric_limits<double>::quiet_NaN());
                if (name == "Infinity")
                    return Value(std::numeric_limits<double>::infinity());
                if (name == "-Infinity")
                    return Value(-std::numeric_limits<double>::infinity());
                bad("malformed $double");
            }
        }
        Map out;
        for (const auto &[key, e] : j.items()) {
            if (key == kTimestampTag || key == kBytesTag || key == kDoubleTag)
                bad("tag " + key + " inside a map with other keys");
            std::string field = unescapeKey(key);
            if (out.contains(field))
                bad("keys \"" + field + "\" and \"$" + field + "\" name the same field");
            out.set(std::move(field), decode(e, depth + 1));
        }
        return Value(std::move(out));
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
    }
    bad("unsupported JSON type");
}

} // namespace

nlohmann::ordered_json toJson(const Value &value)
{
    return encode<nlohmann::ordered_json>(value);
}

Value fromJson(const nlohmann::ordered_json &json)
{
    return decode(json, 0);
}

Value fromJson(const nlohmann::json &json)
{
    return decode(json, 0);
}

std::string toJsonText(const Value &value)
{
    // Invalid UTF-8 in strings is replaced rather than thrown on.
    return encode<nlohmann::ordered_json>(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Value fromJsonText(std::string_view text)
{
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::exception &e) {
        // Syntax errors, and numbers too large for any number type.
        bad(e.what());
    }
    return decode(j, 0);
}

std::string base64Encode(const Bytes &bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t n = bytes[i] << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

Bytes base64Decode(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        bad("base64 length is not a multiple of 4");
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int d[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                d[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (d[k] = digit(c)) < 0)
                bad("invalid base64 character");
        }
        const std::uint32_t n = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace veltrana::backend
