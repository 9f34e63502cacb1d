/*
 * Checks a document's new fields against a table of shapes and words the refusal for the first
 * that does not fit. Both public overloads run the same walk, which compares each new field with
 * the old one, finds its shape, then tests kind, bytes and entries in that order. Lists and maps
 * with entry rules go on to a check of each entry, which calls back into the public function when
 * entries are maps with fields of their own. No state is kept between calls, and a refusal is
 * returned as text, not thrown.
 */
#include "backend/engine/text_limits.h"

#include "backend/common/write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrana::backend {

std::string textTooLongMessage(std::string_view field, std::size_t maxBytes)
{
    return "\"" + std::string(field) + "\" takes at most " + std::to_string(maxBytes) + " bytes.";
}

namespace {

// Doubles hold every whole number up to this size exactly; above it neighbours start to fall
// together.
constexpr double kLargestPlace = 9007199254740992.0; // 2^53
constexpr double kLargestColor = 4294967295.0;       // 0xFFFFFFFF

// The number a value holds, when it holds one.
std::optional<double> numberOf(const Value &value)
{
    if (value.isInteger())
        return double(value.asInteger());
    if (value.isDouble())
        return value.asDouble();
    return std::nullopt;
}

bool isKind(const Value &value, FieldKind kind)
{
    switch (kind) {
    case FieldKind::text: return value.isString();
    case FieldKind::boolean: return value.isBool();
    case FieldKind::number: return value.isInteger() || value.isDouble();
    case FieldKind::place: {
        const std::optional<double> number = numberOf(value);
        return number && std::isfinite(*number) && std::abs(*number) <= kLargestPlace;
    }
    case FieldKind::color: {
        const std::optional<double> number = numberOf(value);
        return number && std::isfinite(*number) && *number >= 0 && *number <= kLargestColor;
    }
    case FieldKind::timestamp: return value.isTimestamp();
    case FieldKind::list: return value.isArray();
    case FieldKind::map: return value.isMap();
    case FieldKind::any: return true;
    }
    // The switch has no default, so a value outside the listed kinds ends here and fits nothing.
    return false;
}

// Worded to follow "must be" in a refusal. The limits for places and colours are written out here
// by hand, so they must change together with kLargestPlace and kLargestColor.
const char *fieldKindName(FieldKind kind)
{
    switch (kind) {
    case FieldKind::text: return "a text";
    case FieldKind::boolean: return "true or false";
    case FieldKind::number: return "a number";
    case FieldKind::place: return "a finite number from -2^53 to 2^53";
    case FieldKind::color: return "a 32-bit ARGB colour, a number from 0 to 4294967295";
    case FieldKind::timestamp: return "a timestamp";
    case FieldKind::list: return "a list";
    case FieldKind::map: return "a map";
    case FieldKind::any: return "a value";
    }
    return "a value";
}

// A text's bytes; any other value's as a document's size counts it (nested values included).
std::size_t bytesOf(const Value &value)
{
    return value.isString() ? value.asString().size() : valueSize(value);
}

// A value that is neither list nor map counts 0 entries, so an entry bound cannot refuse it.
std::size_t entriesOf(const Value &value)
{
    return value.isArray() ? value.asArray().size() : value.isMap() ? value.asMap().size() : 0;
}

// The entries of a list or map value that `before` does not hold as they are.
std::optional<std::string> misshapenEntries(const Value *before, const Value &after, const FieldShape &shape)
{
    // The field's name, made only where a text needs it.
    const auto field = [&] { return std::string(shape.key); };
    // Null gets no exemption here, unlike a field of the document: a null entry fits only when the
    // entry kind is any.
    const auto judge = [&](const Value &entry) -> std::optional<std::string> {
        if (!shape.entryFields.empty()) {
            if (!entry.isMap())
                return "Each entry of \"" + field() + "\" must be a map.";
            // No old state is passed on, so a changed entry is judged whole: even its untouched
            // fields must fit, and the leave to stay over a bound while shrinking does not reach
            // inside entries.
            return misshapenChange(std::nullopt, entry.asMap(), shape.entryFields, "an entry of \"" + field() + "\"");
        }
        if (!isKind(entry, shape.entryKind))
            return "Each entry of \"" + field() + "\" must be " + fieldKindName(shape.entryKind) + ".";
        if (shape.maxEntryBytes && bytesOf(entry) > shape.maxEntryBytes)
            return "Each entry of \"" + field() + "\" takes at most " + std::to_string(shape.maxEntryBytes) + " bytes.";
        return std::nullopt;
    };
    if (after.isArray()) {
        const Array *old = before && before->isArray() ? &before->asArray() : nullptr;
        for (const auto &entry : after.asArray()) {
            // List entries are matched by value, not position, so reordering, removing or
            // repeating old entries is not judged. Each new entry may scan the whole old list.
            if (old && std::find(old->begin(), old->end(), entry) != old->end())
                continue;
            if (auto problem = judge(entry))
                return problem;
        }
    } else if (after.isMap()) {
        const Map *old = before && before->isMap() ? &before->asMap() : nullptr;
        for (const auto &[key, entry] : after.asMap()) {
            // Map entries are matched by key, so an old value moved to a new key is judged again.
            const Value *was = old ? old->find(key) : nullptr;
            if (was && *was == entry)
                continue;
            if (auto problem = judge(entry))
                return problem;
        }
    }
    return std::nullopt;
}

// Whether a shape's key is `key`: the length first, then the bytes.
bool shapeKeyIs(const FieldShape &shape, const std::string &key)
{
    return shape.key.size() == key.size() && std::memcmp(shape.key.data(), key.data(), key.size()) == 0;
}

// misshapenChange; with `size`, also adds up `after`'s size as documentSize counts it (whole
// only when nothing is misshapen: the walk stops at the first problem).
std::optional<std::string> misshapenWalk(const std::optional<Map> &before, const Map &after,
                                         std::span<const FieldShape> fields, std::string_view document,
                                         std::size_t *size)
{
    // Documents mostly hold their fields in the order their shapes name them: each search
    // starts after the shape found last, and goes round once.
    std::size_t next = 0;
    // With shapes a, b, c and a document holding a and c, a is found at 0 and the search for c
    // starts at 1, finding it at 2. `next` is then 3, which the modulo turns back into 0. With no
    // shapes the loop never runs, so the modulo never divides by zero.
    const auto shapeOf = [&](const std::string &key) {
        for (std::size_t n = 0; n < fields.size(); ++n) {
            const std::size_t i = (next + n) % fields.size();
            if (shapeKeyIs(fields[i], key)) {
                next = i + 1;
                return fields.begin() + std::ptrdiff_t(i);
            }
        }
        return fields.end();
    };
    // Only fields present in `after` are visited, so a write may drop any field.
    for (const auto &[key, value] : after) {
        if (size)
            *size += key.size() + 1;
        const Value *was = before ? before->find(key) : nullptr;
        // Comes before the shape lookup, so a stored field that no shape names passes while its
        // value stays the same.
        if (was && *was == value) {
            if (size)
                *size += valueSize(value);
            continue;
        }
        const auto shape = shapeOf(key);
        if (shape == fields.end())
            return "\"" + key + "\" is not a field of " + std::string(document) + ".";
        // Must stand between the lookup and the kind test: a null under an unknown name is still
        // refused, while a null under a known one would fail most kinds below.
        if (value.isNull()) {
            if (size)
                *size += valueSize(value);
            continue;
        }
        if (!isKind(value, shape->kind))
            return "\"" + key + "\" of " + std::string(document) + " must be " + fieldKindName(shape->kind) + ".";
        // Over a bound, a field may still shrink: a list stored before the bound loses entries.
        const std::size_t bytes = bytesOf(value);
        if (size)
            *size += value.isString() ? bytes + 1 : bytes; // a text counts its closing byte
        const std::size_t entries = entriesOf(value);
        // With a bound of 1000 bytes and a stored text of 1500, a new text of 1200 passes and one
        // of 1600 is refused. A field that is new or was of another kind counts as growing, so it
        // gets no such leave.
        const bool grows =
            !was || !isKind(*was, shape->kind) || bytes > bytesOf(*was) || entries > entriesOf(*was);
        if (bytes > shape->maxBytes && grows)
            return textTooLongMessage(key, shape->maxBytes);
        if (shape->maxEntries && entries > shape->maxEntries && grows)
            return "\"" + key + "\" holds at most " + std::to_string(shape->maxEntries) + " entries.";
        if (!shape->entryFields.empty() || shape->entryKind != FieldKind::any || shape->maxEntryBytes)
            if (auto problem = misshapenEntries(was, value, *shape))
                return problem;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> misshapenChange(const std::optional<Map> &before, const Map &after,
                                           std::span<const FieldShape> fields, std::string_view document)
{
    return misshapenWalk(before, after, fields, document, nullptr);
}

std::optional<std::string> misshapenChange(const std::optional<Map> &before, const Map &after,
                                           std::span<const FieldShape> fields, std::string_view document,
                                           std::size_t &size)
{
    // The walk only adds to the size, so whatever the caller left in it must be cleared first.
    size = 0;
    return misshapenWalk(before, after, fields, document, &size);
}

} // namespace veltrana::backend
