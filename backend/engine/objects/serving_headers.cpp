/*
 * Turns a stored object's metadata into the response headers of its download, and decides whether
 * a browser may show it inline. The text goes through a small cursor-based reader that accepts or
 * rejects the whole value. The parsed result picks both the declared type and the disposition.
 * Nothing here keeps state between calls, and malformed input is reported as an empty optional
 * instead of an exception.
 */
#include "backend/engine/objects/serving_headers.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace veltrana::backend {

namespace {

constexpr const char *kOctetStream = "application/octet-stream";

bool isTchar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The view excludes the literal's terminating NUL, so a NUL byte in the input is not taken for
    // a token character.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Changes ASCII letters only, whatever the locale, so comparisons of the result don't vary between
// machines.
std::string lowerHeaderText(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// Reads what the grammar accepts from `text`, moving `at` past it.
class HeaderReader
{
public:
    explicit HeaderReader(std::string_view text) : _text(text) {}

    bool atEnd() const { return _at == _text.size(); }
    // Precondition: not atEnd().
    char peek() const { return _text[_at]; }
    bool take(char c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++_at;
        return true;
    }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(peek()))
            ++_at;
    }
    std::optional<std::string_view> token()
    {
        const std::size_t start = _at;
        while (!atEnd() && isTchar(peek()))
            ++_at;
        if (_at == start)
            return std::nullopt;
        return _text.substr(start, _at - start);
    }
    // quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE, ASCII only here.
    std::optional<std::string> quotedString()
    {
        if (!take('"'))
            return std::nullopt;
        std::string out;
        while (!atEnd()) {
            const char c = _text[_at++];
            if (c == '"')
                return out;
            if (c == '\\') {
                if (atEnd())
                    return std::nullopt;
                const char escaped = _text[_at++];
                // Where char is signed, bytes from 0x80 up are negative and fail the lower bound;
                // where it is unsigned they fail the upper one.
                if (!isBlank(escaped) && (escaped < 0x21 || escaped > 0x7e))
                    return std::nullopt;
                out += escaped;
                continue;
            }
            if (!isBlank(c) && (c < 0x21 || c > 0x7e))
                return std::nullopt;
            out += c;
        }
        return std::nullopt; // unterminated
    }

private:
    std::string_view _text;
    std::size_t _at = 0;
};

// RFC 8187 attr-char: everything else is percent-encoded.
std::string encodeExtValue(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            // Room for "%", two hex digits and the terminator. The cast keeps a negative char from
            // printing as eight digits: the UTF-8 bytes C3 A9 become "%C3%A9".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out;
}

} // namespace

std::optional<MediaType> parseMediaType(std::string_view text)
{
    HeaderReader reader(text);
    reader.skipBlanks();
    MediaType result;
    const auto type = reader.token();
    if (!type || !reader.take('/'))
        return std::nullopt;
    const auto subtype = reader.token();
    if (!subtype)
        return std::nullopt;
    result.type = lowerHeaderText(*type);
    result.subtype = lowerHeaderText(*subtype);
    // Each pass that goes on consumes one ";", so the loop ends. For "text/plain,text/html" the
    // subtype stops at the comma, which is not ";", and the text is refused.
    while (true) {
        reader.skipBlanks();
        if (reader.atEnd())
            return result;
        if (!reader.take(';'))
            return std::nullopt;
        reader.skipBlanks();
        if (reader.atEnd() || reader.peek() == ';')
            continue; // an empty parameter is allowed
        const auto name = reader.token();
        // No blanks are allowed around "=": "charset =utf-8" is refused.
        if (!name || !reader.take('='))
            return std::nullopt;
        std::optional<std::string> value;
        if (!reader.atEnd() && reader.peek() == '"')
            value = reader.quotedString();
        else if (const auto plain = reader.token())
            value = std::string(*plain);
        // A bare "a=" fails here, while a="" passes with an empty value.
        if (!value)
            return std::nullopt;
        result.parameters.emplace_back(lowerHeaderText(*name), std::move(*value));
    }
}

bool isPassiveMediaType(const MediaType &mediaType)
{
    static constexpr std::array<std::string_view, 22> passive{
        "image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp", "image/avif", "image/heic", "image/heif",
        "audio/mpeg", "audio/mp4", "audio/aac", "audio/wav", "audio/ogg", "audio/webm", "audio/flac",
        "video/mp4", "video/quicktime", "video/webm", "video/ogg", "video/x-matroska",
        "application/pdf", "text/plain"};
    // The comparison is exact, so it relies on the lower case that parseMediaType() produces.
    const std::string essence = mediaType.essence();
    return essence == kOctetStream || std::find(passive.begin(), passive.end(), essence) != passive.end();
}

std::vector<std::pair<std::string, std::string>> servingHeaders(const StoredObject &object)
{
    std::optional<MediaType> mediaType;
    if (object.contentType)
        mediaType = parseMediaType(*object.contentType);
    std::string contentType = kOctetStream;
    if (mediaType) {
        contentType = *object.contentType;
        // A parsed type holds at least one non-blank character, so both searches succeed.
        const auto first = contentType.find_first_not_of(" \t");
        contentType = contentType.substr(first, contentType.find_last_not_of(" \t") - first + 1);
    }
    // No stored type counts as passive and is served inline, but a stored type that doesn't parse
    // gets an attachment, though both are declared as application/octet-stream.
    const bool passive = object.contentType ? mediaType && isPassiveMediaType(*mediaType) : true;

    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Content-Type", contentType);
    headers.emplace_back("Content-Length", std::to_string(object.size));
    if (object.cacheControl)
        headers.emplace_back("Cache-Control", *object.cacheControl);
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    headers.emplace_back("Content-Security-Policy", "sandbox");
    if (!passive) {
        // Without a slash, rfind() gives npos, and adding 1 wraps to 0, which keeps the whole
        // path.
        const std::string name = object.path.substr(object.path.rfind('/') + 1);
        headers.emplace_back("Content-Disposition", "attachment; filename*=UTF-8''" + encodeExtValue(name));
    }
    return headers;
}

} // namespace veltrana::backend
