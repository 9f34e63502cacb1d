#pragma once

// Invitations to a workspace are stored under workspaceInvites/{workspace id}_{address},
// the address trimmed and lower-cased. An address is refused (never encoded) when it could
// not stand inside that one document id: the App refuses it before writing and the access
// rules refuse it too, so no address reaches another path. E-mail addresses never need the
// refused characters in practice; encoding them would change the id other clients compute.

#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend {

// Why the (already normalised) address cannot name an invitation: empty, holding "/" or
// "\", or holding a control character. Nothing when it can.
std::optional<std::string> inviteAddressProblem(std::string_view address);

} // namespace veltrana::backend
