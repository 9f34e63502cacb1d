#pragma once

// How long the texts may be that clients hand the backend through its functions and write
// under its access rules (names, statuses, descriptions, previews), in UTF-8 bytes. A longer
// one is refused with "invalid-argument" naming the field and its limit; it never reaches a
// shared document, where it would grow what every member reads and writes (a workspace's
// member entries: a display name of a megabyte would leave no room for the next member).

#include "backend/common/value.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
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

struct TextBound
{
    std::string_view key;
    std::size_t maxBytes;
};

// "\"field\" takes at most N bytes."
std::string textTooLongMessage(std::string_view field, std::size_t maxBytes);

// The first of `bounds` whose key `after` holds as a text over its bound while `before`
// holds something else there (a write is judged by what it changes; an old overlong value
// left alone stays): the refusal's message. Nothing when everything fits.
std::optional<std::string> overlongChangedText(const std::optional<Map> &before, const std::optional<Map> &after,
                                               std::initializer_list<TextBound> bounds);

} // namespace veltrana::backend
