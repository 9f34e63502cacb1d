#pragma once

#include <QStringView>

namespace veltrana {

// True unless the whole text is exactly one ASCII letter or digit: the empty text, any
// text of two or more characters and every other single character count as special.
bool isSpecialCharacter(QStringView text);

} // namespace veltrana
