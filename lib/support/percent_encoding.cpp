/*
 * Converts between raw bytes and percent escapes one byte at a time, without looking at the
 * character encoding: a two-byte UTF-8 letter becomes two escapes.
 */
#include "lib/support/percent_encoding.h"

namespace veltrana::support {

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The shift and the index need an unsigned value, since char may be signed and a byte such
        // as 0xC3 negative; here it gives 12 and 3, so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(ch)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text, PlusSign plus)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // -1 also stands for a digit past the end, so a text ending in "%4" is malformed.
            const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            out.push_back(char(high * 16 + low));
            // Passes the two digits, and the loop's ++i the "%"; the byte written is not read
            // again, so "%2541" becomes "%41".
            i += 2;
        } else if (c == '+' && plus == PlusSign::Blank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace veltrana::support
