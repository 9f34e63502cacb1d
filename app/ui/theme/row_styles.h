#pragma once

// The named style of each kind of painted row: the room around and between its parts, its
// least height and the side of its leading part (an avatar, a glyph, a box). A delegate picks
// its kind's style (RowParts::of, app/ui/kit/row_geometry.h) and sets only what its content
// decides: the width of a time, a chip or a trailing glyph, the texts. No delegate sets a
// padding, a gap or a height of its own.

#include "app/ui/theme/metrics.h"

namespace veltrana {

struct RowStyle
{
    int leading = 0;       // the leading part's side; 0: none, or one the content sizes
    int padding = 0;       // on the left and on the right
    int verticalPadding = listRowVerticalPadding;
    int gap = listRowGap;  // between the leading part, the texts and the trailing part
    int textGap = space::xxs; // between the title and the subtitle
    int titleGap = space::s;  // between the title and the parts on its line
    int minimumHeight = listRowMinimumHeight;
    // The parts and the texts from the top of the row's content instead of its middle.
    bool topAligned = false;
};

namespace rowStyle {

// A conversation in the conversation lists: its avatar or box, the unread mark before the
// name, the time or the drag handle at the end; 44 high without a second line.
inline constexpr RowStyle conversation{.leading = 32, .padding = space::s, .verticalPadding = 0, .gap = 10,
                                       .textGap = 0, .titleGap = 5, .minimumHeight = 56};
inline constexpr RowStyle conversationOneLine{.leading = 32, .padding = space::s, .verticalPadding = 0, .gap = 10,
                                              .textGap = 0, .titleGap = 5, .minimumHeight = 44};
// A member of the workspace (its members page): avatar, name with the status emoji after it
// over the e-mail and status lines, the role chip and the actions at the end.
inline constexpr RowStyle member{.leading = listAvatarSize, .padding = 0, .verticalPadding = space::s,
                                 .gap = space::l, .textGap = space::xxs, .titleGap = 6, .minimumHeight = 0};
// A member to choose (a new conversation's people): avatar, name over e-mail, a check box.
inline constexpr RowStyle memberChoice{.leading = listAvatarSize, .padding = space::s, .textGap = 0,
                                       .minimumHeight = 64};
// An entry of the activity feed: the sender's avatar, the name with the time after it, the text.
inline constexpr RowStyle activity{.leading = 22, .padding = 10, .verticalPadding = 7, .gap = space::s,
                                   .textGap = 1, .titleGap = 6, .minimumHeight = 0, .topAligned = true};
// A task in a task list: the completion button, the title (label dots after its last line), the
// chips under it, the assignees at the end.
inline constexpr RowStyle task{.leading = 36, .padding = space::xs, .gap = space::s, .topAligned = true};
// A project card's row: the initials box, the name (the "Archived" chip after it) over the
// description.
inline constexpr RowStyle project{.leading = 32, .padding = space::s, .verticalPadding = space::s, .gap = 10,
                                  .textGap = 1, .titleGap = space::s, .minimumHeight = 0};
// An entry of a conversation's sheets (a file, a link, a picture): its box or picture, the
// title over the subtitle, the "open outside" glyph.
inline constexpr RowStyle sheetEntry{.leading = 44, .padding = space::m, .minimumHeight = 64};
// A search result: its glyph and its highlighted text over the subtitle, from the top.
inline constexpr RowStyle searchResult{.leading = 20, .padding = space::l, .verticalPadding = space::s,
                                       .gap = space::l, .textGap = space::xs, .minimumHeight = 56,
                                       .topAligned = true};
// A tile of a tile list (settings, notification rules, connected apps): its avatar or circle (its
// content sizes it), the title over the subtitle, a trailing text or glyph.
inline constexpr RowStyle tile{.padding = space::l, .verticalPadding = space::s, .textGap = 0, .minimumHeight = 56};
// A workspace in the reorder sheet: its mark, its name on one line, the drag handle.
inline constexpr RowStyle workspace{.leading = 32, .minimumHeight = 56};

} // namespace rowStyle

} // namespace veltrana
