/*
 * Implements the command line that administers accounts, workspaces, privacy policies and
 * assistant tool clients directly on the stores. run() reads the storage options, checks the
 * command and its options against a grammar table, prepares the data folder and calls one function
 * per command. Those functions open the account store through Backend, the document store, or
 * both, and print their result to `out`. Errors travel as exceptions up to run(), which writes
 * them to `err` and turns them into the exit status: 2 for wrong usage, 1 for other failures, 0
 * for success.
 */
#include "backend/server/admin/admin_commands.h"

#include "backend/engine/accounts/account_service.h"
#include "backend/common/auth_error.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "backend/engine/postgres/pg_connection.h"
#include "backend/engine/storage/storage_location.h"
#include "backend/engine/triggers/application_indexes.h"
#include "backend/engine/workspace_documents.h"

#include <QUuid>

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

namespace veltrana::backend::admin {

namespace {

// A mistake in how the tool was called. run() answers it with the usage text and status 2, so
// failures of the stores should use other types.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Printed as it stands; what is accepted is decided by the grammar table in run(), so a new option
// has to be entered in both.
constexpr const char *kUsage =
    "usage: veltrana-admin [--data DIR] [--database postgresql://...] <command> [options]\n"
    "  create-user --email E [--display-name N] [--phone P] [--photo-url U] [--email-unverified]\n"
    "              [--roles r1,r2]          (password on standard input; the address counts as\n"
    "                                       verified, which invitations need, unless told)\n"
    "  disable-user (--uid U | --email E)\n"
    "  enable-user (--uid U | --email E)\n"
    "  set-claims (--uid U | --email E) [--roles r1,r2 | --no-roles] [--deactivated true|false|unset]\n"
    "  publish-privacy-policy --version V --file F.html [--id ID]\n"
    "  create-workspace --name N --owner E [--members E1,E2]\n"
    "  register-mcp-client --name N --redirect-uri U [--redirect-uri U2 ...]\n"
    "  list-users\n";

// Options of one command: "--name value" pairs and bare flags.
struct Options
{
    std::map<std::string, std::string> values; // the last of each
    std::map<std::string, std::vector<std::string>> repeated; // all of each, in order
    std::vector<std::string> flags;

    std::optional<std::string> get(const std::string &name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    // An empty value counts as missing, so `--name ""` is refused here although parseOptions()
    // accepts it.
    std::string require(const std::string &name) const
    {
        auto value = get(name);
        if (!value || value->empty())
            throw UsageError("missing --" + name);
        return *value;
    }
    bool flag(const std::string &name) const
    {
        return std::find(flags.begin(), flags.end(), name) != flags.end();
    }
};

// Reads args from index `from` to the end and throws on anything not listed in the two name lists.
// After `--redirect-uri A --redirect-uri B`, values holds B and repeated holds A, B. The form
// `--name=value` is not split: the whole of "name=value" is looked up and refused as unknown.
Options parseOptions(const std::vector<std::string> &args, std::size_t from,
                     const std::vector<std::string> &valueNames,
                     const std::vector<std::string> &flagNames)
{
    Options options;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.rfind("--", 0) != 0)
            throw UsageError("unexpected argument \"" + arg + "\"");
        const std::string name = arg.substr(2);
        if (std::find(flagNames.begin(), flagNames.end(), name) != flagNames.end()) {
            options.flags.push_back(name);
        } else if (std::find(valueNames.begin(), valueNames.end(), name) != valueNames.end()) {
            // The next argument is taken as the value whatever it looks like, so `--name --phone`
            // sets the name to "--phone"; only the end of the list is an error.
            if (i + 1 >= args.size())
                throw UsageError("--" + name + " needs a value");
            // The increment steps over the value, so the next line reads the same argument and the
            // loop goes on behind it.
            options.values[name] = args[++i];
            options.repeated[name].push_back(args[i]);
        } else {
            throw UsageError("unknown option --" + name);
        }
    }
    return options;
}

// Splits at commas, dropping empty parts and repeats but keeping the order: "admin,,user,admin"
// gives admin, user. Blanks are not trimmed, and an empty text gives an empty list.
std::vector<std::string> parseRoles(const std::string &text)
{
    std::vector<std::string> roles;
    std::stringstream stream(text);
    std::string role;
    while (std::getline(stream, role, ',')) {
        if (role.empty())
            continue;
        // The names in the message are written out by hand; keep them in step with
        // isKnownRoleName().
        if (!isKnownRoleName(role))
            throw UsageError("unknown role \"" + role + "\"; known roles: admin, superAdmin, "
                             "clinician, user, owner, support");
        if (std::find(roles.begin(), roles.end(), role) == roles.end())
            roles.push_back(role);
    }
    return roles;
}

// Reads one line without echo on a terminal.
std::string readSecretLine(std::istream &in, std::ostream &err, bool interactive,
                           const char *prompt)
{
    std::string line;
    if (!interactive) {
        if (!std::getline(in, line))
            throw UsageError("no password on standard input");
        // getline() removes only the "\n", so input with Windows line ends would otherwise leave
        // "\r" as part of the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    // The prompt goes to `err`, which keeps `out` to the command's result.
    err << prompt << std::flush;
    termios old {};
    // Fails when standard input is no terminal; the line is then read as it comes, with no setting
    // to change or put back.
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerminal) {
        termios quiet = old;
        // Clears echo alone, leaving line editing and the interrupt key as they were.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // The outcome is only remembered here, so that the terminal gets its echo back before a failed
    // read throws.
    const bool ok = static_cast<bool>(std::getline(in, line));
    if (haveTerminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The user's Enter was not echoed either, so the cursor is still on the prompt's line.
    err << "\n";
    if (!ok)
        throw UsageError("no password given");
    return line;
}

// What the account commands share. The order of the members matters: `service` is built from the
// clock and the store, so both are declared before it, and are destroyed after it.
struct Backend
{
    explicit Backend(const StorageLocation &location)
        : store(openAccountStore(location))
        , service(*store, TokenSigner(SigningKey::loadOrCreate(signingKeyPath(location.dataFolder))), clock)
    {
    }
    SystemClock clock;
    std::unique_ptr<AccountStore> store;
    AccountService service;
};

// With both options given, --uid decides and --email is ignored; there is no second try by address
// when the uid is unknown.
UserRecord findUser(AccountStore &store, const Options &options)
{
    std::optional<UserRecord> user;
    if (const auto uid = options.get("uid"))
        user = store.userByUid(*uid);
    else if (const auto email = options.get("email"))
        user = store.userByEmail(*email);
    else
        throw UsageError("give --uid or --email");
    if (!user)
        throw AuthError(auth_codes::kUserNotFound, "no such user");
    return *user;
}

std::string describeClaims(const CustomClaims &claims)
{
    return claimsToJson(claims).dump();
}

// The person name card of a display name as the program's profile keeps it: the first word
// as the first name, the rest as the surname; none for a blank name.
std::optional<Map> adminPersonNameCard(const std::string &displayName)
{
    // Takes an unsigned char because std::isspace() is undefined for negative values, which the
    // bytes of non-ASCII letters can be where char is signed.
    const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto begin = std::find_if_not(displayName.begin(), displayName.end(), isBlank);
    const auto end = std::find_if_not(displayName.rbegin(), displayName.rend(), isBlank).base();
    // For a name of blanks only, the forward search stops at the end and the backward one at the
    // start, so `begin` lies behind `end`; for an empty name the two are equal.
    if (begin >= end)
        return std::nullopt;
    const std::string name(begin, end);
    // "  One  Two Three " is trimmed first, then gives "One" and "Two Three". A single word gives
    // an empty surname, as both searches stop at the end of the name.
    const auto firstEnd = std::find_if(name.begin(), name.end(), isBlank);
    const auto restBegin = std::find_if_not(firstEnd, name.end(), isBlank);
    return Map{{"type", Value("person")},
               {"firstName", Value(std::string(name.begin(), firstEnd))},
               {"surName", Value(std::string(restBegin, name.end()))}};
}

// Checks the options and the password before any store is opened, so a usage error leaves no
// account behind.
int createUser(const StorageLocation &location, const Options &options, std::istream &in,
               std::ostream &out, std::ostream &err, bool interactive)
{
    NewUser user;
    user.email = options.require("email");
    user.displayName = options.get("display-name");
    user.phoneNumber = options.get("phone");
    user.photoUrl = options.get("photo-url");
    // The operator vouches for the address: invitations reach only verified ones.
    if (options.flag("email-verified") && options.flag("email-unverified"))
        throw UsageError("give either --email-verified or --email-unverified");
    // Verified is the default; --email-verified only states it.
    user.emailVerified = !options.flag("email-unverified");
    // Without --roles the claim stays absent, which is not the same as an empty list.
    if (const auto roles = options.get("roles"))
        user.claims.roles = parseRoles(*roles);
    user.password = readSecretLine(in, err, interactive, "Password: ");
    // What is typed cannot be seen, so it is asked for twice; piped input is read once.
    if (interactive) {
        std::string again = readSecretLine(in, err, interactive, "Password again: ");
        const bool same = crypto::constantTimeEquals(user.password, again);
        // Cleared before the comparison's result is acted on, so the second copy is wiped whether
        // or not the two match.
        sodium_memzero(again.data(), again.size());
        if (!same)
            throw UsageError("the passwords differ");
    }
    // Needed in both modes: an empty piped line gets this far, and so do two empty entries, which
    // match each other.
    if (user.password.empty())
        throw UsageError("the password is empty");
    Backend backend(location);
    const UserRecord created = backend.service.createUser(user);
    // sodium_memzero() rather than memset(), which an optimizer may drop for a buffer that is not
    // read again.
    sodium_memzero(user.password.data(), user.password.size());
    // The name where the program reads it: the profile's name card in the user's document,
    // from which the profile page shows it and the workspaces name the member.
    if (const std::optional<Map> nameCard = adminPersonNameCard(user.displayName.value_or(std::string()))) {
        const auto documents = openDocumentStore(location, applicationIndexes(), applicationTotalledCollections(), false);
        // A merge, since the write names only the address and the name card and the user's
        // document may hold other fields.
        documents->commit(CallerContext::system(),
                          {Write::merge(CollectionPath::parse("users").document(created.uid),
                                        Map{{"email", Value(created.email)},
                                            {"profileCard", Value(Map{{"nameCard", Value(*nameCard)}})}})});
    }
    out << created.uid << "\n";
    return 0;
}

// Serves disable-user and enable-user. Enabling only lifts the mark: tokens and grants revoked
// earlier are not brought back.
int setDisabled(const StorageLocation &location, const Options &options, std::ostream &out,
                bool disabled)
{
    Backend backend(location);
    const UserRecord user = findUser(*backend.store, options);
    backend.store->setDisabled(user.uid, disabled);
    if (disabled) {
        // Whatever signed in as the account goes with it: the program's own refresh tokens
        // and the assistant tools' grants alike.
        backend.store->revokeRefreshTokensOf(user.uid, backend.clock.nowMillis());
        const auto documents = openDocumentStore(location, applicationIndexes(), applicationTotalledCollections(), false);
        McpAuthorizationServer(*documents, backend.clock, {}).revokeGrantsOf(user.uid);
    }
    out << user.uid << (disabled ? " disabled\n" : " enabled\n");
    return 0;
}

// Begins with the stored claims and changes only what the options name, so `--deactivated true`
// alone keeps the roles.
int setClaims(const StorageLocation &location, const Options &options, std::ostream &out)
{
    Backend backend(location);
    const UserRecord user = findUser(*backend.store, options);
    CustomClaims claims = user.claims;
    if (options.flag("no-roles") && options.get("roles"))
        throw UsageError("give either --roles or --no-roles");
    // Three outcomes: --no-roles removes the claim, --roles replaces the whole list rather than
    // adding to it, and with neither it stays as it was.
    if (options.flag("no-roles"))
        claims.roles.reset();
    else if (const auto roles = options.get("roles"))
        claims.roles = parseRoles(*roles);
    // "false" stores an explicit false, while "unset" removes the claim altogether.
    if (const auto deactivated = options.get("deactivated")) {
        if (*deactivated == "true")
            claims.deactivated = true;
        else if (*deactivated == "false")
            claims.deactivated = false;
        else if (*deactivated == "unset")
            claims.deactivated.reset();
        else
            throw UsageError("--deactivated takes true, false or unset");
    }
    backend.store->setClaims(user.uid, claims);
    out << user.uid << " " << describeClaims(claims) << "\n";
    return 0;
}

int publishPrivacyPolicy(const StorageLocation &location, const Options &options,
                         std::ostream &out)
{
    const std::string version = options.require("version");
    const std::string file = options.require("file");
    // Binary mode, so the text is stored byte for byte with its own line ends.
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throw UsageError("cannot read " + file);
    // Stream buffer iterators keep white space, which reading with >> would skip; the empty braces
    // make the end iterator.
    const std::string content{std::istreambuf_iterator<char>(input), {}};
    // Giving the id of an existing policy replaces that document, including its "createdAt",
    // because the write below is a set; without --id a new random one is used.
    const std::string id = options.get("id").value_or(crypto::randomAlphanumeric(20));

    const auto store = openDocumentStore(location, applicationIndexes(), applicationTotalledCollections(), false);
    const Timestamp now = Timestamp::now();
    const DocumentPath path = CollectionPath::parse("privacyPolicies").document(id);
    store->commit(CallerContext::system(),
                 {Write::set(path, Map{{"version", Value(version)},
                                       {"content", Value(content)},
                                       {"createdAt", Value(now)},
                                       {"publishedAt", Value(now)}})});
    out << path.toString() << "\n";
    return 0;
}

// "A,,B," gives A, B. Unlike parseRoles() it keeps repeats; for members newWorkspaceDocument()
// drops them.
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

// Throws for an address without an account. createWorkspace() resolves the owner and all members
// before it writes, so one wrong address means no workspace at all.
WorkspaceMemberProfile memberProfile(AccountStore &store, const std::string &email, const char *role)
{
    const auto user = store.userByEmail(email);
    if (!user)
        throw AuthError(auth_codes::kUserNotFound, "no user with the e-mail address " + email);
    return WorkspaceMemberProfile{user->uid, role, user->displayName, user->email, user->photoUrl};
}

// A workspace owned by one user with further users as members, as the App would have
// written it; prints its id.
int createWorkspace(const StorageLocation &location, const Options &options, std::ostream &out)
{
    const std::string name = options.require("name");
    Backend backend(location);
    const WorkspaceMemberProfile owner = memberProfile(*backend.store, options.require("owner"), "owner");
    std::vector<WorkspaceMemberProfile> members;
    for (const auto &email : splitList(options.get("members").value_or("")))
        members.push_back(memberProfile(*backend.store, email, "member"));

    // Without braces, since the id is both a path segment and the "id" field.
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const auto store = openDocumentStore(location, applicationIndexes(), applicationTotalledCollections(), false);
    // One clock reading serves as the creation time and as the joining time of each member.
    store->commit(CallerContext::system(),
                 {Write::create(workspaceDocumentPath(id),
                                newWorkspaceDocument(id, name, owner, members,
                                                     Timestamp::fromMillis(backend.clock.nowMillis())))});
    out << id << "\n";
    return 0;
}

// An outside assistant tool allowed to ask users for access; prints its client id.
int registerClient(const StorageLocation &location, const Options &options, std::ostream &out)
{
    const std::string name = options.require("name");
    // Called for its check alone: parseOptions() fills `values` and `repeated` together, so once
    // this passes, at() below finds the list.
    options.require("redirect-uri");
    const auto store = openDocumentStore(location, applicationIndexes(), applicationTotalledCollections(), false);
    SystemClock clock;
    const McpClientRegistration client = registerMcpClient(*store, clock, name, options.repeated.at("redirect-uri"));
    out << client.id << "\n";
    return 0;
}

// One line per account, its fields separated by tabs, below a heading line that must keep the same
// column order.
int listUsers(const StorageLocation &location, std::ostream &out)
{
    Backend backend(location);
    out << "uid\temail\tdisabled\tclaims\tcreatedAtMillis\n";
    for (const auto &user : backend.store->listUsers())
        out << user.uid << "\t" << user.email << "\t" << (user.disabled ? "yes" : "no") << "\t"
            << describeClaims(user.claims) << "\t" << user.createdAtMillis << "\n";
    return 0;
}

} // namespace

int run(const std::vector<std::string> &arguments, std::istream &in, std::ostream &out,
        std::ostream &err, bool interactive)
{
    try {
        std::size_t next = 0;
        StorageLocation location;
        // Storage options count only in front of the command; behind it parseOptions() refuses
        // them as unknown. When one is repeated, the last wins.
        while (next < arguments.size() && (arguments[next] == "--data" || arguments[next] == "--database")) {
            if (next + 1 >= arguments.size())
                throw UsageError(arguments[next] + " needs a value");
            if (arguments[next] == "--data") {
                location.dataFolder = arguments[next + 1];
            } else {
                if (!pg::isPostgresUrl(arguments[next + 1]))
                    throw UsageError("--database takes a postgresql:// address");
                location.database = arguments[next + 1];
            }
            next += 2;
        }
        // Filled in even when --database is given, because the signing key's path is derived from
        // the data folder.
        if (location.dataFolder.empty())
            location.dataFolder = defaultDataFolder();
        if (next >= arguments.size())
            throw UsageError("no command");
        const std::string command = arguments[next++];
        // Answered before the data folder is touched, so asking for help creates nothing.
        if (command == "--help" || command == "help") {
            out << kUsage;
            return 0;
        }
        // For each command, first the options that take a value, then the bare flags.
        static const std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>
            grammar{
                {"create-user", {{"email", "display-name", "phone", "photo-url", "roles"}, {"email-verified", "email-unverified"}}},
                {"disable-user", {{"uid", "email"}, {}}},
                {"enable-user", {{"uid", "email"}, {}}},
                {"set-claims", {{"uid", "email", "roles", "deactivated"}, {"no-roles"}}},
                {"publish-privacy-policy", {{"version", "file", "id"}, {}}},
                {"create-workspace", {{"name", "owner", "members"}, {}}},
                {"register-mcp-client", {{"name", "redirect-uri"}, {}}},
                {"list-users", {{}, {}}},
            };
        const auto rule = grammar.find(command);
        if (rule == grammar.end())
            throw UsageError("unknown command \"" + command + "\"");
        // Parsed before the folder is prepared, so a mistyped option does not create one.
        const Options options = parseOptions(arguments, next, rule->second.first, rule->second.second);
        // Created first if need be, then checked; no command opens a store before both calls have
        // passed.
        ensureDataFolder(location.dataFolder);
        requirePrivateDataFolder(location.dataFolder);

        if (command == "create-user")
            return createUser(location, options, in, out, err, interactive);
        if (command == "disable-user")
            return setDisabled(location, options, out, true);
        if (command == "enable-user")
            return setDisabled(location, options, out, false);
        if (command == "set-claims")
            return setClaims(location, options, out);
        if (command == "publish-privacy-policy")
            return publishPrivacyPolicy(location, options, out);
        if (command == "create-workspace")
            return createWorkspace(location, options, out);
        if (command == "register-mcp-client")
            return registerClient(location, options, out);
        // Only list-users is left here, since the table refused unknown names. A command added to
        // the table needs its own branch above, or it would list the users.
        return listUsers(location, out);
    } catch (const UsageError &error) {
        // UsageError derives from std::runtime_error, so its handler has to stand before the one
        // for std::exception.
        err << "veltrana-admin: " << error.what() << "\n" << kUsage;
        return 2;
    } catch (const AuthError &error) {
        err << "veltrana-admin: " << error.authCode() << ": " << error.what() << "\n";
        return 1;
    } catch (const BackendError &error) {
        err << "veltrana-admin: " << error.codeName() << ": " << error.what() << "\n";
        return 1;
    } catch (const std::exception &error) {
        err << "veltrana-admin: " << error.what() << "\n";
        return 1;
    }
}

} // namespace veltrana::backend::admin
