#pragma once

// The commands of veltrana-admin, separated from main() so that they read their input
// and write their output through streams.
//
//   veltrana-admin [--data DIR] [--database postgresql://...] <command> [options]
//                   --database: the PostgreSQL database of backends that share one
//                   (accounts and documents are there; the signing key stays in DIR)
//   create-user --email E [--display-name N] [--phone P] [--photo-url U]
//               [--email-verified] [--roles r1,r2]
//                   the password is read from standard input (one line), or prompted
//                   for twice without echo when standard input is a terminal; it is
//                   never taken from the command line; a display name is also written
//                   as the name card of the user's profile (users/<uid>: first word and
//                   the rest), where the program shows and shares names
//   disable-user (--uid U | --email E)
//   enable-user  (--uid U | --email E)
//   set-claims   (--uid U | --email E) [--roles r1,r2 | --no-roles]
//                [--deactivated true|false|unset]
//   publish-privacy-policy --version V --file F.html [--id ID]
//   create-workspace --name N --owner E [--members E1,E2]
//                   a workspace owned by the user with e-mail E, the users of E1, E2, ...
//                   its members; prints the new workspace's id
//   register-mcp-client --name N --redirect-uri U [--redirect-uri U2 ...]
//                   an outside assistant tool (MCP client) that may ask users for access,
//                   returning only to these exact addresses (a loopback http one with any
//                   port); prints the new client id
//   list-users
//
// Exit status: 0 on success, 1 for a refused operation, 2 for a usage error.

#include <iosfwd>
#include <string>
#include <vector>

namespace veltrana::backend::admin {

int run(const std::vector<std::string> &arguments, std::istream &in, std::ostream &out,
        std::ostream &err, bool interactive);

} // namespace veltrana::backend::admin
