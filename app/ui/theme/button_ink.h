#pragma once

// A text button's ink chosen by the widget that owns the button, for a button that sits on a
// colour of its owner's rather than on the page (a snackbar's action on the emphasis colour):
// a QColor in this property of the button is the colour VeltranaStyle draws its label in.

namespace veltrana {

inline constexpr const char *kButtonInkProperty = "veltranaButtonInk";

} // namespace veltrana
