#pragma once

// The sizes screens lay out with, in logical pixels (Qt's device pixel ratio does the rest):
// the spacing scale for margins, gaps and paddings, and the metrics of the kit's components
// (app/ui/kit). A screen takes its margins and spacings from here, never as literal pixels;
// scripts/check-literal-spacing refuses new literal margins and spacings under app/screens and
// app/shell.

#include <QMargins>

namespace veltrana {

// The spacing scale: every gap between and inside the screens' parts is one of these steps.
namespace space {
inline constexpr int none = 0;
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
inline constexpr int s = 8;
inline constexpr int m = 12;
inline constexpr int l = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
inline constexpr int xxxl = 48;
} // namespace space

// The corner scale: every rounded corner of the screens' boxes is one of these radii (a stadium,
// a pill or a circle takes half its height instead).
namespace corner {
inline constexpr double xxs = 2;
inline constexpr double xs = 4;
inline constexpr double s = 8;
inline constexpr double m = 12;
inline constexpr double l = 16;
} // namespace corner

// Margins made of steps of the scale.
namespace insets {
inline constexpr QMargins none{};
constexpr QMargins all(int step) { return QMargins(step, step, step, step); }
constexpr QMargins symmetric(int horizontal, int vertical)
{
    return QMargins(horizontal, vertical, horizontal, vertical);
}
} // namespace insets

// The sizes of the kit's icon button: the glyph, in a square box whose edge is the button's
// size (and its tap target).
enum class IconButtonSize {
    dense,      // 16 in 24: a dismiss inside a strip or a chip-high row
    small,      // 16 in 32: an action at the end of a list row, a calendar's arrows
    medium,     // 20 in 36: a section's or a column header's actions
    large,      // 22 in 40: an app bar's actions
    extraLarge, // 36 in 44: the media viewer's page arrows over the picture
    tile,       // 14 in 22: a control in the corner of a picture tile (an attachment's remove)
};

struct IconButtonMetrics
{
    int glyph = 0;
    int box = 0;
};

constexpr IconButtonMetrics iconButtonMetrics(IconButtonSize size)
{
    switch (size) {
    case IconButtonSize::dense:
        return {16, 24};
    case IconButtonSize::small:
        return {16, 32};
    case IconButtonSize::medium:
        return {20, 36};
    case IconButtonSize::large:
        break;
    case IconButtonSize::extraLarge:
        return {36, 44};
    case IconButtonSize::tile:
        return {14, 22};
    }
    return {22, 40};
}

// A text button (the style's filled, tonal, outlined and text buttons) is textButtonHeight high; the
// main action of a page or sheet (its submit, its sign-in, the one the rest of it leads to)
// stands mainButtonHeight high, a button in a section's header or a toolbar row
// compactButtonHeight. A glyph before a button's label is buttonGlyphSize.
inline constexpr int textButtonHeight = 40;
inline constexpr int mainButtonHeight = 48;
inline constexpr int compactButtonHeight = 32;
inline constexpr int buttonGlyphSize = 18;

// An app bar (a page's, the main screen's, the workspace header over the conversations) is this
// high.
inline constexpr int appBarHeight = 56;

// A caption (a field's label, a card's or a group's title) stands this far above what it names.
inline constexpr int captionGap = space::s;

// A small tinted or bordered box holding a line (a banner over the composer, a scheduled
// message's strip, a task field's value, a blocker): its content inset by this much.
inline constexpr int compactBoxVerticalPadding = 6;
inline constexpr QMargins compactBoxPadding{space::m, compactBoxVerticalPadding, space::m, compactBoxVerticalPadding};

// The room a scrolling page leaves under its last row for the floating action button over its
// corner.
inline constexpr int floatingButtonClearance = 96;

// A painted list that fills a page (the conversations, the activity feed): its rows this far
// from its sides, its first row this far below its top, and the floating action button's
// room under its last row.
inline constexpr QMargins paintedListPadding{space::m, space::s, space::m, floatingButtonClearance};

// A divider: a line of one pixel in the outline-variant colour.
inline constexpr int dividerThickness = 1;

// A glyph box: the glyph inside a padding of one step of the scale, in a rounded box.
inline constexpr int glyphBoxPadding = space::s;
inline constexpr double glyphBoxRadius = 8;

// A badge: a pill this high, its label padded by badgeAlertPadding on both sides for a count
// that asks for attention, by badgeLabelPadding for a quiet count or a word.
inline constexpr int badgeHeight = 16;
inline constexpr int badgeAlertPadding = space::xs;
inline constexpr int badgeLabelPadding = space::s;
// A badge without a label: a dot this wide, inside a button's top-right corner by space::xs.
inline constexpr int badgeDotSize = 8;

// Pills, the badge's variant (app/ui/kit/badge.h).
// A pill names something rather than counts it (a task's labels, priority, points and blockers
// on its card; the day numbers of the calendar): its label in label small, pillPadding beside it
// (a glyph before the label inside the same padding) and pillVerticalPadding above and below,
// so a pill is as high as its label's line and that much more. Its corners by its shape: a tag
// (a task's label) corner::xs, a rounded pill (a task's priority, points, blockers)
// pillRoundedRadius, a stadium half its height.
enum class PillShape { stadium, rounded, tag };
inline constexpr int pillPadding = 6;
inline constexpr int pillVerticalPadding = space::xxs;
inline constexpr double pillRoundedRadius = 6;
constexpr double pillRadius(PillShape shape, double height)
{
    switch (shape) {
    case PillShape::rounded:
        return pillRoundedRadius;
    case PillShape::tag:
        return corner::xs;
    case PillShape::stadium:
        break;
    }
    return height / 2;
}

// Tasks: the board's cards, the task rows and a task's details (app/screens/shared/task_card,
// task_list_view; app/screens/task_details).
// A member's avatar beside a task (an assignee on a card or a row, the creator in the details):
// this wide and high.
inline constexpr int taskAvatarSize = 20;
// The glyph before a task's meta item on a card or a row (a due date, sub-tasks, blockers): this
// wide and high.
inline constexpr int taskMetaGlyphSize = 13;

// A chip: a box rounded by chipRadius of a named size (ChipSize): its height, its label's text
// role (app/ui/kit/chip.cpp), the padding beside the label at either end and beside a glyph, dot
// or avatar at either end, and the sizes of those parts; chipGap between the parts. A chip's
// natural width stops at chipMaxWidth (its label then ends in an ellipsis). A remove button at
// the end is a dense icon button, chipButtonPadding from the end.
enum class ChipSize {
    small,  // 24 high, label small: a removable pick in a sheet's field, a scheduled time
    medium, // 28 high, body medium: a keyword, a composer's candidate, a member's role
    large,  // 32 high, label large: a filter, a task's labels, dates and people
};

struct ChipMetrics
{
    int height = 0;
    int padding = 0;     // beside the label
    int partPadding = 0; // beside a glyph, dot or avatar
    int glyph = 0;
    int dot = 0;
    int avatar = 0;
};

constexpr ChipMetrics chipMetrics(ChipSize size)
{
    switch (size) {
    case ChipSize::small:
        return {24, space::s, space::s, 14, 8, 16};
    case ChipSize::medium:
        return {28, space::m, space::s, 14, 10, 20};
    case ChipSize::large:
        break;
    }
    return {32, space::m, space::s, 16, 12, 20};
}

inline constexpr double chipRadius = 8;
inline constexpr int chipGap = 6;
inline constexpr int chipButtonPadding = space::xs;
inline constexpr int chipMaxWidth = 260;

// A list row: at least this high, its content this far from its top and bottom, its leading
// widget, texts and trailing widget this far apart.
inline constexpr int listRowMinimumHeight = 48;
inline constexpr int listRowVerticalPadding = 6;
inline constexpr int listRowGap = space::l;

// A list row's leading avatar (or a box of initials in its place): this wide and high.
inline constexpr int listAvatarSize = 40;

// An entry of a menu sheet (a sheet of actions, each a glyph and a label): this high, its glyph
// this wide and high, its glyph and label space::l from its sides and from each other.
inline constexpr int menuSheetItemHeight = 56;
inline constexpr int menuSheetGlyphSize = 24;

// A sheet's box for its loader, or for its empty state, while its list is not shown.
inline constexpr int sheetPlaceholderHeight = 160;

// The tile at the head of a page that says what the page is about (a workspace's mark, an app
// asking for access, the connected apps): a rounded square this wide and high.
inline constexpr int heroTileSize = 56;

// A text field: at least this high; in a dialog or a form's row, at least this wide.
inline constexpr int textFieldMinimumHeight = 48;
inline constexpr int fieldMinimumWidth = 280;

// A check box: its box this wide and high.
inline constexpr int checkBoxSize = 18;

// A switch: a stadium track this wide and high, its thumb this wide off and on.
inline constexpr int switchTrackWidth = 52;
inline constexpr int switchTrackHeight = 32;
inline constexpr int switchThumbSize = 16;
inline constexpr int switchSelectedThumbSize = 24;

// A section header: the title in capitals, label small, spread by this much between letters.
inline constexpr double sectionHeaderLetterSpacing = 0.8;

// Sizes the shell and the messaging, settings and workspace screens share.

// A master-detail page's list pane: this wide until the user drags it. On the profile tab the
// workspace header stands as wide, where the list pane stands on the other tabs.
inline constexpr int masterPaneDefaultWidth = 320;

// The widest a page's column stands on a wide window: a page of settings (tiles, switches, a
// theme's choices) and a form of the user's own details (the profile, its editor, an app asking
// for access to them).
inline constexpr int settingsColumnMaxWidth = 720;
inline constexpr int formColumnMaxWidth = 520;

// A glyph at the end of a painted row that is not a button of its own (a drag handle, the mark
// of a link that opens outside): this wide and high.
inline constexpr int rowTrailingGlyphSize = 18;

// An icon beside a menu's entry (a glyph, a workspace's mark): this wide and high.
inline constexpr int menuIconSize = 20;

} // namespace veltrana
