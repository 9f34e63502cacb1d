/*
 * Turns a message held as a Map into three derived things: a one-line preview, the web links in
 * its text, and a list of asset records for its files and links. Link search works on code points:
 * the text is decoded, fenced blocks are blanked out, markdown links are taken and blanked, and
 * bare addresses are sought in what is left. One LinkList runs through both searches, so an
 * address is reported once. Asset records are built from the file entries or from the links found
 * in the message's text or caption. Fields that are missing or of another type lead to fallbacks
 * or to no result.
 */
#include "backend/common/message_content.h"

#include <cmath>
#include <set>

namespace veltrana::backend {

namespace {

// Null both for a missing key and for a value that is not a string. The pointer leads into `data`,
// so it is good only while that map lives unchanged.
const std::string *text(const Map &data, std::string_view key)
{
    const Value *value = data.find(key);
    return value && value->isString() ? &value->asString() : nullptr;
}

// ---- code points ----------------------------------------------------------------------

std::u32string decodeUtf8(std::string_view in)
{
    std::u32string out;
    // Each pass of the loop consumes at least one byte and adds one code point, so the byte count
    // is an upper bound.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto byte = static_cast<unsigned char>(in[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        char32_t cp = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool valid = length > 0 && i + std::size_t(length) <= in.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(in[i + std::size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        out.push_back(valid ? cp : U'\uFFFD');
        // After a bad sequence only one byte is skipped, so a valid character right behind it is
        // still read. A text cut off after E2 82 gives two U+FFFD.
        i += valid ? std::size_t(length) : 1;
    }
    return out;
}

std::string encodeUtf8(std::u32string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (const char32_t cp : in) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// White space as regular expressions of the web platform know it ("\s").
bool isSpace(char32_t c)
{
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
           || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// `at` may equal the size (nothing but an empty prefix matches there) but must not exceed it,
// since substr throws then. A prefix running past the end compares unequal.
bool startsWith(std::u32string_view text, std::size_t at, std::u32string_view prefix)
{
    return text.substr(at, prefix.size()) == prefix;
}

// For every position, the first position at or after it where stop() holds (or the size).
template<typename Stop>
std::vector<std::size_t> nextWhere(std::u32string_view text, Stop stop)
{
    // The extra last entry holds the size, so callers may look up the position just past the text
    // without a check.
    std::vector<std::size_t> next(text.size() + 1, text.size());
    // Runs from the back so that each entry can reuse its right neighbour, which calls stop() once
    // per position. For "a]b]" with stop at "]" the result is 1, 1, 3, 3, 4.
    for (std::size_t i = text.size(); i-- > 0;)
        next[i] = stop(i) ? i : next[i + 1];
    return next;
}

std::u32string_view trim(std::u32string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The length of the address scheme at `at` ("https://", "http://" or "www."), or 0.
std::size_t schemeLength(std::u32string_view text, std::size_t at)
{
    if (startsWith(text, at, U"https://"))
        return 8;
    if (startsWith(text, at, U"http://"))
        return 7;
    if (startsWith(text, at, U"www."))
        return 4;
    return 0;
}

// Every fenced block replaced by one blank: three backticks (or three single quotes), the
// shortest run of anything, the same three again.
std::u32string withoutFencedBlocks(std::u32string_view text)
{
    const auto fenceAt = [&](std::u32string_view fence) {
        return nextWhere(text, [&](std::size_t i) { return startsWith(text, i, fence); });
    };
    const auto nextBackticks = fenceAt(U"```");
    const auto nextQuotes = fenceAt(U"'''");
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t p = 0; p < text.size();) {
        const std::vector<std::size_t> *next = startsWith(text, p, U"```")   ? &nextBackticks
                                               : startsWith(text, p, U"'''") ? &nextQuotes
                                                                             : nullptr;
        // The match at p guarantees p + 3 is at most the size, so the lookup is in range. A result
        // equal to the size means no closing fence, and the opening characters are then copied as
        // ordinary text. In "a```b```c" the fence at 1 finds its close at 5 and reading goes on at
        // 8, giving "a c".
        if (next && (*next)[p + 3] < text.size()) {
            out += U' ';
            p = (*next)[p + 3] + 3;
            continue;
        }
        out += text[p++];
    }
    return out;
}

// Links in the order first added, one per exact address. When an address comes again, the name
// given first stays.
class LinkList
{
public:
    void add(std::u32string_view url, std::u32string_view name)
    {
        std::string address = encodeUtf8(url);
        if (!_seen.insert(address).second)
            return;
        _links.push_back(SharedLink{std::move(address), encodeUtf8(name)});
    }
    // Moves the list out but leaves the seen addresses, so it belongs after the last add().
    std::vector<SharedLink> take() { return std::move(_links); }

private:
    std::set<std::string> _seen;
    std::vector<SharedLink> _links;
};

// "[name](address)" links, each replaced by one blank in what is returned.
std::u32string takeMarkdownLinks(std::u32string_view text, LinkList &links)
{
    // A line break ends the search too, so a label cannot span lines; the check for "]" below
    // tells the two stops apart.
    const auto labelEnd = nextWhere(text, [&](std::size_t i) { return text[i] == U']' || text[i] == U'\n'; });
    const auto urlEnd = nextWhere(text, [&](std::size_t i) { return isSpace(text[i]) || text[i] == U')'; });
    std::u32string rest;
    rest.reserve(text.size());
    for (std::size_t p = 0; p < text.size();) {
        if (text[p] == U'[') {
            const std::size_t close = labelEnd[p + 1];
            // The bounds test must come before the reads of text[close] and text[close + 1], since
            // close equals the size when no stop was found. An empty label, "[]", is refused.
            if (close > p + 1 && close + 1 < text.size() && text[close] == U']' && text[close + 1] == U'(') {
                const std::size_t urlStart = close + 2;
                const std::size_t scheme = schemeLength(text, urlStart);
                if (scheme) {
                    const std::size_t end = urlEnd[urlStart + scheme];
                    if (end > urlStart + scheme && end < text.size() && text[end] == U')') {
                        links.add(text.substr(urlStart, end - urlStart), trim(text.substr(p + 1, close - p - 1)));
                        rest += U' ';
                        p = end + 1;
                        continue;
                    }
                }
            }
        }
        rest += text[p++];
    }
    return rest;
}

// Finds addresses standing in plain text, with the address itself as the name. A scheme counts at
// any position, also in the middle of a word.
void takeBareLinks(std::u32string_view text, LinkList &links)
{
    const auto stop = nextWhere(text, [&](std::size_t i) { return isSpace(text[i]) || text[i] == U'<' || text[i] == U')'; });
    static constexpr std::u32string_view trailing = U".,;:!?)";
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t scheme = schemeLength(text, p);
        const std::size_t end = scheme ? stop[p + scheme] : p;
        if (!scheme || end == p + scheme) {
            ++p;
            continue;
        }
        std::u32string_view url = text.substr(p, end - p);
        while (!url.empty() && trailing.find(url.back()) != std::u32string_view::npos)
            url.remove_suffix(1);
        if (!url.empty())
            links.add(url, url);
        p = end;
    }
}

} // namespace

// No value means there is nothing to preview: an unknown or missing kind, or a text message
// without a string body. An empty body still gives an empty string, which is a different answer.
std::optional<std::string> messageContentPreview(const Map &content)
{
    const std::string *kind = text(content, "contentType");
    if (!kind)
        return std::nullopt;
    if (*kind == "text" || *kind == "system") {
        const std::string *body = text(content, "text");
        return body ? std::optional<std::string>(*body) : std::nullopt;
    }
    if (*kind == "files") {
        if (const std::string *caption = text(content, "caption"); caption && !caption->empty())
            return *caption;
        const Value *files = content.find("files");
        // A missing or non-array list counts as 0, so `files` is dereferenced below only when it
        // is known to be an array.
        const std::size_t count = files && files->isArray() ? files->asArray().size() : 0;
        if (count == 1 && files->asArray().front().isMap()) {
            const Map &file = files->asArray().front().asMap();
            const Value *isImage = file.find("isImage");
            if (isImage && isImage->isBool() && isImage->asBool())
                return std::string("📷 Image");
            const std::string *name = text(file, "name");
            return "📎 " + (name ? *name : std::string());
        }
        return "📎 " + std::to_string(count) + " files";
    }
    if (*kind == "taskRef") {
        const Value *complete = content.find("isComplete");
        const std::string *title = text(content, "title");
        // Anything but a boolean true shows the task as open.
        return std::string(complete && complete->isBool() && complete->asBool() ? "☑ " : "📋 ")
               + (title ? *title : std::string());
    }
    return std::nullopt;
}

// The order of the steps matters. Fences go first so that links in code are not reported, and
// markdown links go before bare ones so that their addresses are not found twice. In the result
// markdown links therefore precede bare ones, wherever they stood in the text.
std::vector<SharedLink> collectSharedLinks(std::string_view input)
{
    LinkList links;
    const std::u32string rest = takeMarkdownLinks(withoutFencedBlocks(decodeUtf8(input)), links);
    takeBareLinks(rest, links);
    return links.take();
}

// Pairs of asset id and record. A message with a non-null deletedAt, without a string id or
// without a map as content has no assets.
std::vector<std::pair<std::string, Map>> messageAssets(const Map &message)
{
    std::vector<std::pair<std::string, Map>> out;
    if (const Value *deleted = message.find("deletedAt"); deleted && !deleted->isNull())
        return out;
    const std::string *messageId = text(message, "id");
    const Value *content = message.find("content");
    if (!messageId || !content || !content->isMap())
        return out;
    const auto valueOf = [&](const Map &data, std::string_view key) {
        const Value *value = data.find(key);
        return value ? *value : Value();
    };
    const auto asset = [&](std::string id, std::string type, Value url, Value name, Value contentType, Value size) {
        // The id is copied into the record here because it is moved into the pair at the end; both
        // hold the same text.
        Map m{{"id", Value(id)},
              {"workspaceId", valueOf(message, "workspaceId")},
              {"conversationId", valueOf(message, "conversationId")},
              {"messageId", Value(*messageId)},
              {"type", Value(std::move(type))},
              {"url", std::move(url)},
              {"name", std::move(name)},
              {"contentType", std::move(contentType)},
              {"sizeBytes", std::move(size)},
              {"addedBy", valueOf(message, "senderId")},
              {"addedByName", valueOf(message, "senderName")},
              {"createdAt", valueOf(message, "createdAt")}};
        out.emplace_back(std::move(id), std::move(m));
    };
    const auto addLinks = [&](const std::string &body) {
        // Numbering starts at 0 on each call, so ids such as "m1_l0" stay unique only because a
        // message reaches this at most once, by its caption or its text.
        std::size_t n = 0;
        for (auto &link : collectSharedLinks(body))
            asset(*messageId + "_l" + std::to_string(n++), "link", Value(std::move(link.url)),
                  Value(std::move(link.name)), Value(), Value());
    };
    const Map &body = content->asMap();
    const std::string *kind = text(body, "contentType");
    if (kind && *kind == "files") {
        if (const Value *files = body.find("files"); files && files->isArray()) {
            std::size_t i = 0;
            for (const auto &entry : files->asArray()) {
                // An entry that is not a map still yields a record and uses up a number, so the id
                // suffix is the entry's index in the array: the third file of "m1" is "m1_f2".
                const Map file = entry.isMap() ? entry.asMap() : Map{};
                const Value *isImage = file.find("isImage");
                Value size = valueOf(file, "sizeBytes");
                // A finite fractional size is cut toward zero, 12.7 to 12; integers, NaN and
                // infinities pass through as they are.
                if (size.isDouble() && std::isfinite(size.asDouble()))
                    size = Value(std::int64_t(std::trunc(size.asDouble())));
                asset(*messageId + "_f" + std::to_string(i++),
                      isImage && isImage->isBool() && isImage->asBool() ? "image" : "file", valueOf(file, "url"),
                      valueOf(file, "name"), valueOf(file, "contentType"), std::move(size));
            }
        }
        if (const std::string *caption = text(body, "caption"); caption && !caption->empty())
            addLinks(*caption);
    } else if (kind && *kind == "text") {
        if (const std::string *t = text(body, "text"))
            addLinks(*t);
    }
    return out;
}

} // namespace veltrana::backend
