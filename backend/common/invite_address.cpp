/*
 * Scans an address byte by byte and returns the first problem as a message.
 */
#include "backend/common/invite_address.h"

namespace veltrana::backend {

std::optional<std::string> inviteAddressProblem(std::string_view address)
{
    if (address.empty())
        return "The e-mail address is empty.";
    for (const char c : address) {
        if (c == '/' || c == '\\')
            return "The e-mail address must not contain \"/\" or \"\\\".";
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "The e-mail address must not contain control characters.";
    }
    return std::nullopt;
}

} // namespace veltrana::backend
