#pragma once

// How long the texts may be that clients hand the backend through its functions and write
// under its access rules (names, statuses, descriptions, previews), in UTF-8 bytes. A longer
// one is refused with "invalid-argument" naming the field and its limit; it never reaches a
// shared document, where it would grow what every member reads and writes (a workspace's
// member entries: a display name of a megabyte would leave no room for the next member).

#include "backend/common/path.h"
#include "backend/common/value.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrana::backend {

inline constexpr std::size_t kMaxNameBytes = 1000;          // display, workspace, channel, project names; titles
inline constexpr std::size_t kMaxStatusTextBytes = 1000;    // a member's status, a channel's topic
inline constexpr std::size_t kMaxEmojiBytes = 64;
inline constexpr std::size_t kMaxEmailBytes = 320;
inline constexpr std::size_t kMaxUrlBytes = 4096;
inline constexpr std::size_t kMaxMessageBytes = 256 * 1024; // a whole message a client writes
inline constexpr std::size_t kMaxPreviewBytes = kMaxMessageBytes; // a message's preview: its text
inline constexpr std::size_t kMaxDescriptionBytes = 16 * 1024;
inline constexpr std::size_t kMaxLongTextBytes = 100'000;   // a task's description, a comment
inline constexpr std::size_t kMaxIdBytes = kMaxSegmentBytes; // an id written into a document, as ids in paths
inline constexpr std::size_t kMaxTimestampBytes = 12;       // a timestamp, as a document's size counts it
inline constexpr std::size_t kMaxNumberBytes = 8;

struct TextBound
{
    std::string_view key;
    std::size_t maxBytes;
};

// "\"field\" takes at most N bytes."
std::string textTooLongMessage(std::string_view field, std::size_t maxBytes);

// ---- the shapes of documents -----------------------------------------------------------
// Every field a client may write into a shared document is named with its kind and its
// bounds: the bytes of the whole value (as a document's size counts them, nested values
// included) and, for a list or a map, its entries. A field no shape names is refused.

// Numbers the App orders by (a task's place on a board) or paints (a colour) take narrower
// kinds: a place is finite and small enough that the App's steps and midpoints between two
// places stay finite and apart (within +-2^53); a colour is a 32-bit ARGB value. Neither is
// NaN or infinite, which the App could neither sort nor read.
enum class FieldKind { text, boolean, number, place, color, timestamp, list, map, any };

struct FieldShape
{
    std::string_view key;
    FieldKind kind;
    std::size_t maxBytes;       // a text: its UTF-8 bytes; any other value: as documentSize counts it
    std::size_t maxEntries = 0; // a list's or a map's entries; 0: as many as the bytes hold
    // A list's or a map's entries: their kind and bytes (0: the field's bound alone), or, for
    // entries that are maps, the fields of each.
    FieldKind entryKind = FieldKind::any;
    std::size_t maxEntryBytes = 0;
    std::span<const FieldShape> entryFields = {};
};

// The refusal's message for the first field that `after` holds differently from `before`
// (absent: a new document) and that `fields` does not name, that holds another kind (null
// is every kind's "none"), or that is over its bounds; for a list or map with entry fields,
// every entry that is new or changed is judged the same way. Nothing when everything fits.
// What a write leaves alone is not judged, so a document stored before a bound was set
// stays readable and writable. `document` names it in the message ("a conversation").
std::optional<std::string> misshapenChange(const std::optional<Map> &before, const Map &after,
                                           std::span<const FieldShape> fields, std::string_view document);
// The same, adding up in the same walk what `after` takes as documentSize counts it: `size`
// is that whenever nothing is misshapen (after a problem, only part of it).
std::optional<std::string> misshapenChange(const std::optional<Map> &before, const Map &after,
                                           std::span<const FieldShape> fields, std::string_view document,
                                           std::size_t &size);

} // namespace veltrana::backend
