#pragma once

// Small pieces several stores share.
//
// - cutAtGraphemeBoundary(): a text cut to at most a number of UTF-16 code units without
//   splitting a user-perceived character (an emoji with modifiers, a flag, a letter with
//   combining marks, a surrogate pair), for previews and snapshots that have a length cap.
// - LatestOnly: tells the newest of overlapping requests (a search typed quickly, a load
//   restarted) from the older ones, so that only the newest writes its answer.
// - messageSearchText() and messageMatches(): what a message search looks in, for the
//   searches of one conversation and of the whole workspace.
//
// Thread rules: main thread only.

#include <QString>

#include <cstdint>

namespace veltrana {

class MessageContent;
struct Message;

// The longest start of `text` of at most maxUnits UTF-16 code units that ends on a
// grapheme cluster boundary; the text itself when it is short enough. A single cluster
// longer than maxUnits at the start gives an empty text (never half a character).
QString cutAtGraphemeBoundary(const QString &text, qsizetype maxUnits);

// A generation counter: begin() starts a request and returns its ticket; a later begin()
// or invalidate() makes every earlier ticket stale.
class LatestOnly
{
public:
    using Ticket = std::uint64_t;

    Ticket begin() { return ++_generation; }
    void invalidate() { ++_generation; }
    bool isCurrent(Ticket ticket) const { return ticket == _generation; }

private:
    Ticket _generation = 0;
};

// The text a search looks in, by content kind: a text or system message's text; a files
// message's caption (empty when absent), a blank and the names of its files joined by
// blanks; a task reference's title, a blank and its project name (empty when absent).
QString messageSearchText(const MessageContent &content);

// Whether `needle` (already trimmed and in lower case) stands in the message's search text
// or, failing that, in its sender's name, both in lower case. A deleted message never
// matches.
bool messageMatches(const Message &message, const QString &needle);

} // namespace veltrana
