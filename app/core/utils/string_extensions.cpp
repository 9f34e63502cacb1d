#include "app/core/utils/string_extensions.h"

namespace veltrana {

bool isSpecialCharacter(QStringView text)
{
    if (text.size() != 1)
        return true;
    const char16_t c = text.front().unicode();
    const bool asciiAlphanumeric = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    return !asciiAlphanumeric;
}

} // namespace veltrana
