/*
 * Tests the functions that change a workspace's details, roles and members, and each member's own
 * profile. The fixture signs in six accounts, places five of them in a workspace with different
 * ranks, and can write that workspace anew between cases. A test sends a request with one person's
 * token, checks the error code, and then reads the stored document to confirm that exactly the
 * allowed change happened. Tables of cases cover the combinations of caller and target, and
 * malformed requests.
 */
#include "backend/engine/accounts/account_service.h"
#include "backend/engine/functions/workspace_functions.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/text_limits.h"
#include "backend/engine/triggers/application_indexes.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace veltrana::backend {
namespace {

struct Outcome
{
    std::string code = "none"; // the error's code, or "none"
    // Empty when the call succeeds, or when the details hold no text under that key.
    std::string errorCode;     // its details' "errorCode"
    std::string message;       // its message
    Value reply;
};

// Turns a backend error into plain data, so that a test can compare refusals as values. Other
// exception types pass through and fail the test.
QCoro::Task<Outcome> outcomeOf(FunctionRegistry &registry, std::string token, std::string name, Value payload)
{
    Outcome outcome;
    try {
        outcome.reply = co_await registry.call(std::move(token), std::move(name), std::move(payload));
    } catch (const BackendError &error) {
        outcome.code = std::string(error.codeName());
        outcome.message = error.what();
        const Value *errorCode = error.details().get("errorCode");
        outcome.errorCode = errorCode && errorCode->isString() ? errorCode->asString() : "";
    }
    co_return outcome;
}

const DocumentPath kWorkspace = DocumentPath::parse("workspaces/w1");

// Holds the accounts, which live as long as the fixture, and the workspace, which reset() can
// restore as often as a test needs.
class WorkspaceFunctionsTest : public ::testing::Test
{
protected:
    WorkspaceFunctionsTest()
        : accountStore(openSqliteAccountStore(":memory:"))
        , accounts(*accountStore, TokenSigner(SigningKey::generate()), clock, {PasswordHashParams::cheapest(), 3600, 8})
        , documents(SqliteDocumentStore::Options::inMemory(applicationIndexes()))
        , registry(accounts)
    {
        registerWorkspaceFunctions(registry, documents, clock);
        for (const char *name : {"owner", "admin", "admin2", "member", "member2", "outsider"}) {
            NewUser user;
            user.email = std::string(name) + "@example.com";
            user.password = "long enough password";
            uid[name] = accounts.createUser(user).uid;
            token[name] = accounts.signInWithPassword(user.email, user.password).idToken;
        }
        // Needs the uids, so it has to follow the sign-ups. The outsider gets an account above but
        // no place in the workspace here.
        reset();
    }

    // w1: the owner, two admins and two members, each with a presence document.
    void reset()
    {
        Map members;
        Array ids;
        std::vector<Write> writes;
        for (const auto &[name, role] : std::vector<std::pair<std::string, std::string>>{
                 {"owner", "owner"}, {"admin", "admin"}, {"admin2", "admin"}, {"member", "member"}, {"member2", "member"}}) {
            // The id list and the map of entries must agree, since a member counts as fully
            // present only when found in both. The checks below look at each separately.
            ids.push_back(Value(uid[name]));
            members.set(uid[name], Value(Map{{"uid", Value(uid[name])}, {"role", Value(role)}, {"displayName", Value(name)}}));
            writes.push_back(Write::set(DocumentPath::parse("workspaces/w1/presence/" + uid[name]), Map{{"id", Value(uid[name])}}));
        }
        // Built last because it needs the finished list and map, but placed before the presence
        // documents in the commit. Setting the document as a whole brings back members, roles and
        // details that an earlier case changed.
        writes.insert(writes.begin(), Write::set(kWorkspace, Map{{"id", Value("w1")},
                                                                 {"name", Value("Acme")},
                                                                 {"description", Value("Tools")},
                                                                 {"ownerId", Value(uid["owner"])},
                                                                 {"memberIds", Value(ids)},
                                                                 {"members", Value(members)}}));
        documents.commit(CallerContext::system(), writes);
    }

    Outcome call(const std::string &who, const std::string &name, Map payload)
    {
        return veltrana::test::await(outcomeOf(registry, token[who], name, Value(std::move(payload))));
    }

    // Reads the store afresh and returns a copy. A pointer found in the result is good only until
    // the end of the statement, as in workspace().find("name") used directly in a check; keep the
    // map in a variable to use it longer.
    Map workspace() { return documents.get(CallerContext::system(), kWorkspace).document->data; }

    const Value *memberField(const std::string &who, const std::string &key)
    {
        // The map is static so that the returned pointer stays valid after the return, but only
        // until the next call, which overwrites it. Copy the value to keep it across calls. The
        // result is null when the person has no entry or the entry lacks the key.
        static Map last;
        last = workspace();
        return lookupField(last, FieldPath{"members", uid[who], key});
    }

    // Looks only at the id list; an entry in the members map does not count here.
    bool listed(const std::string &who)
    {
        const Map data = workspace();
        for (const auto &id : data.find("memberIds")->asArray())
            if (id.asString() == uid[who])
                return true;
        return false;
    }

    ManualClock clock;
    std::unique_ptr<AccountStore> accountStore;
    AccountService accounts;
    SqliteDocumentStore documents;
    FunctionRegistry registry;
    std::map<std::string, std::string> uid;
    std::map<std::string, std::string> token;
};

// Who acts on whom, and whether it may; shared by the role and the removal tests.
struct RoleCase
{
    const char *caller;
    const char *target; // "self": the caller
    bool allowed;
};

TEST_F(WorkspaceFunctionsTest, SetRoleNeedsAHigherRank)
{
    // The caller must stand strictly above the target, so an admin cannot change another admin,
    // and nobody here can change their own role, not even the owner.
    const std::vector<RoleCase> cases{
        {"owner", "self", false},   {"owner", "admin", true},    {"owner", "member", true},
        {"admin", "owner", false},  {"admin", "admin2", false},  {"admin", "member", true},  {"admin", "self", false},
        {"member", "owner", false}, {"member", "admin", false},  {"member", "member2", false}, {"member", "self", false},
        {"outsider", "owner", false}, {"outsider", "member", false},
    };
    for (const auto &c : cases) {
        // Both roles are tried, so the rank rule is shown not to depend on the role asked for: an
        // admin may raise a member to admin, and may also set the role the member already has.
        for (const char *role : {"admin", "member"}) {
            SCOPED_TRACE(std::string(c.caller) + " -> " + c.target + " as " + role);
            // A case that succeeds changes ranks. After the owner turns the admin into a member,
            // the admin's own rows would fail for the wrong reason without a fresh start.
            reset();
            const std::string target = std::string(c.target) == "self" ? c.caller : c.target;
            // A copy, because the pointer's target is overwritten when memberField is called again
            // below.
            const Value before = *memberField(target, "role");
            const Outcome outcome = call(c.caller, "setWorkspaceMemberRole",
                                         Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid[target])}, {"role", Value(role)}});
            if (c.allowed) {
                EXPECT_EQ(outcome.code, "none");
                EXPECT_EQ(*memberField(target, "role"), Value(role));
                EXPECT_EQ(*memberField(target, "displayName"), Value(target)); // the rest of the entry stays
            } else {
                EXPECT_EQ(outcome.code, "permission-denied");
                EXPECT_EQ(outcome.errorCode, "permission-denied");
                EXPECT_EQ(*memberField(target, "role"), before);
            }
        }
    }
}

TEST_F(WorkspaceFunctionsTest, RemovalByAdminsOrOneselfNeverTheOwner)
{
    // Differs from the role rules in two ways: an admin may remove another admin, and people may
    // remove themselves. The owner can be removed by nobody, themselves included.
    const std::vector<RoleCase> cases{
        {"owner", "self", false},    {"owner", "admin", true},    {"owner", "member", true},
        {"admin", "owner", false},   {"admin", "admin2", true},   {"admin", "member", true},   {"admin", "self", true},
        {"member", "owner", false},  {"member", "admin", false},  {"member", "member2", false}, {"member", "self", true},
        {"outsider", "member", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " removes " + c.target);
        reset();
        const std::string target = std::string(c.target) == "self" ? c.caller : c.target;
        const Outcome outcome =
            call(c.caller, "removeWorkspaceMember", Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid[target])}});
        // Looked up in both outcomes: a removal must take the presence document along, and a
        // refusal must leave it.
        const bool presence =
            documents.get(CallerContext::system(), DocumentPath::parse("workspaces/w1/presence/" + uid[target])).document.has_value();
        if (c.allowed) {
            EXPECT_EQ(outcome.code, "none");
            EXPECT_FALSE(listed(target));
            // Removal has to clear the id list and the members map alike; a leftover in either
            // would be half a membership.
            EXPECT_EQ(memberField(target, "uid"), nullptr);
            EXPECT_FALSE(presence);
            // The fixture writes no updatedAt, so finding one shows that the removal stamped the
            // workspace.
            EXPECT_TRUE(workspace().find("updatedAt")->isTimestamp());
        } else {
            EXPECT_EQ(outcome.code, "permission-denied");
            EXPECT_TRUE(listed(target));
            EXPECT_NE(memberField(target, "uid"), nullptr);
            EXPECT_TRUE(presence);
        }
    }
}

TEST_F(WorkspaceFunctionsTest, ARemovedMemberLeavesThePrivateChannelsOnly)
{
    // Each conversation starts with the same two people, listed by id and by name, so the counts
    // afterwards show which of the three were changed.
    const auto conversation = [&](const std::string &id, const std::string &type, bool isPrivate) {
        const std::string m = uid["member"], o = uid["owner"];
        return Write::set(DocumentPath::parse("workspaces/w1/conversations/" + id),
                          Map{{"id", Value(id)}, {"type", Value(type)}, {"isPrivate", Value(isPrivate)},
                              {"memberIds", Value(Array{Value(o), Value(m)})},
                              {"memberNames", Value(Map{{o, Value("owner")}, {m, Value("member")}})}});
    };
    documents.commit(CallerContext::system(), {conversation("secret", "channel", true), conversation("open", "channel", false),
                                               conversation("dm", "dm", false)});
    const auto members = [&](const std::string &id) {
        const Map data = documents.get(CallerContext::system(), DocumentPath::parse("workspaces/w1/conversations/" + id)).document->data;
        // The counts are taken while the local copy of the document is alive; returning pointers
        // into it would not work.
        return std::make_pair(data.find("memberIds")->asArray().size(), data.find("memberNames")->asMap().size());
    };

    EXPECT_EQ(call("admin", "removeWorkspaceMember", Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid["member"])}}).code, "none");
    // The removed member disappears from both the ids and the names, taking each from 2 to 1. The
    // public channel and the direct conversation keep 2 and 2.
    EXPECT_EQ(members("secret"), std::make_pair(std::size_t(1), std::size_t(1)));
    EXPECT_EQ(members("open"), std::make_pair(std::size_t(2), std::size_t(2)));
    EXPECT_EQ(members("dm"), std::make_pair(std::size_t(2), std::size_t(2)));
}

TEST_F(WorkspaceFunctionsTest, BadRequestsAndMissingTargets)
{
    struct Case
    {
        const char *name;
        const char *function;
        Map payload;
        const char *code;
    };
    // The owner sends each of these, so rank is not what refuses them. Most texts that are too
    // long exceed their limit by a single byte, which pins the limit itself. An absent workspace
    // gives permission-denied rather than not-found, even to someone who owns another one.
    const std::vector<Case> cases{
        {"no workspace id", "setWorkspaceMemberRole", Map{{"targetUid", Value(uid["member"])}, {"role", Value("admin")}}, "invalid-argument"},
        {"workspace id not text", "removeWorkspaceMember", Map{{"workspaceId", Value(7)}, {"targetUid", Value(uid["member"])}}, "invalid-argument"},
        {"workspace id with a slash", "updateWorkspaceDetails", Map{{"workspaceId", Value("w1/presence")}, {"name", Value("x")}}, "invalid-argument"},
        {"no such workspace", "removeWorkspaceMember", Map{{"workspaceId", Value("w9")}, {"targetUid", Value(uid["member"])}}, "permission-denied"},
        {"role owner", "setWorkspaceMemberRole", Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid["member"])}, {"role", Value("owner")}}, "invalid-argument"},
        {"unknown role", "setWorkspaceMemberRole", Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid["member"])}, {"role", Value("wizard")}}, "invalid-argument"},
        {"target no member", "setWorkspaceMemberRole", Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid["outsider"])}, {"role", Value("admin")}}, "not-found"},
        {"removing a non-member", "removeWorkspaceMember", Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid["outsider"])}}, "not-found"},
        {"name cleared", "updateWorkspaceDetails", Map{{"workspaceId", Value("w1")}, {"name", Value()}}, "invalid-argument"},
        {"description a number", "updateWorkspaceDetails", Map{{"workspaceId", Value("w1")}, {"description", Value(3)}}, "invalid-argument"},
        {"status a text", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"status", Value("busy")}}, "invalid-argument"},
        {"expiry not a date", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"status", Value(Map{{"expiresAt", Value("soon")}})}}, "invalid-argument"},
        // Every text is bounded: a display name of a megabyte would leave the workspace
        // document no room for the next member to join.
        {"display name of a megabyte", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"displayName", Value(std::string(1'000'000, 'n'))}}, "invalid-argument"},
        {"status text too long", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"status", Value(Map{{"text", Value(std::string(kMaxStatusTextBytes + 1, 's'))}})}}, "invalid-argument"},
        {"status emoji too long", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"status", Value(Map{{"emoji", Value(std::string(kMaxEmojiBytes + 1, 'e'))}})}}, "invalid-argument"},
        {"workspace name too long", "updateWorkspaceDetails", Map{{"workspaceId", Value("w1")}, {"name", Value(std::string(kMaxNameBytes + 1, 'w'))}}, "invalid-argument"},
        {"description too long", "updateWorkspaceDetails", Map{{"workspaceId", Value("w1")}, {"description", Value(std::string(kMaxDescriptionBytes + 1, 'd'))}}, "invalid-argument"},
    };
    const Map before = workspace();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = call("owner", c.function, c.payload);
        EXPECT_EQ(outcome.code, c.code);
        // Where a function gives no finer reason of its own, the details repeat the general code.
        EXPECT_EQ(outcome.errorCode, c.code);
    }
    // No reset runs between the cases, so one comparison at the end shows that none of them
    // changed the workspace.
    EXPECT_EQ(workspace(), before);
}

// An outsider learns nothing of a workspace: each function answers alike whether it exists.
TEST_F(WorkspaceFunctionsTest, AnOutsiderHearsTheSameWhetherTheWorkspaceExists)
{
    // The payloads leave out the workspace id, which the loop adds: once the real one, once one
    // that does not exist. The last row has the outsider removing themselves, which must not be
    // answered with not-found, as that would confirm the workspace.
    const std::vector<std::pair<const char *, Map>> calls{
        {"updateWorkspaceDetails", Map{{"name", Value("Mine")}}},
        {"updateMyWorkspaceMemberProfile", Map{{"displayName", Value("Eve")}}},
        {"setWorkspaceMemberRole", Map{{"targetUid", Value(uid["member"])}, {"role", Value("admin")}}},
        {"removeWorkspaceMember", Map{{"targetUid", Value(uid["member"])}}},
        {"removeWorkspaceMember", Map{{"targetUid", Value(uid["outsider"])}}},
    };
    for (const auto &[function, payload] : calls) {
        SCOPED_TRACE(function);
        Map existing = payload, missing = payload;
        existing.set("workspaceId", Value("w1"));
        missing.set("workspaceId", Value("w9"));
        const Outcome there = call("outsider", function, existing);
        const Outcome nowhere = call("outsider", function, missing);
        // Rules out that the two answers match merely because both calls succeeded.
        EXPECT_EQ(there.code, "permission-denied");
        // The message is compared as well, since a different wording would give the workspace away
        // just as a different code would.
        EXPECT_EQ(std::tie(there.code, there.errorCode, there.message),
                  std::tie(nowhere.code, nowhere.errorCode, nowhere.message));
    }
}

TEST_F(WorkspaceFunctionsTest, DetailsChangeOnlyThePresentKeys)
{
    struct Case
    {
        const char *caller;
        bool allowed;
    };
    // Owner and admin may edit the details; for the others the name must still be the one written
    // by reset().
    for (const Case &c : {Case{"owner", true}, Case{"admin", true}, Case{"member", false}, Case{"outsider", false}}) {
        SCOPED_TRACE(c.caller);
        reset();
        const Outcome outcome = call(c.caller, "updateWorkspaceDetails", Map{{"workspaceId", Value("w1")}, {"name", Value("Renamed")}});
        EXPECT_EQ(outcome.code, c.allowed ? "none" : "permission-denied");
        EXPECT_EQ(*workspace().find("name"), Value(c.allowed ? "Renamed" : "Acme"));
        EXPECT_EQ(*workspace().find("description"), Value("Tools")); // absent: unchanged
    }
    reset();
    // A null is a request to clear, unlike an absent key, which means no change. The description
    // is then stored as null instead of being dropped. The name cannot be cleared this way, as the
    // table of bad requests shows.
    const Outcome cleared = call("admin", "updateWorkspaceDetails",
                                 Map{{"workspaceId", Value("w1")}, {"description", Value()}, {"photoUrl", Value("https://example.com/p.png")}});
    EXPECT_EQ(cleared.code, "none");
    EXPECT_EQ(*cleared.reply.get("message"), Value("Workspace details updated"));
    EXPECT_TRUE(workspace().find("description")->isNull());
    EXPECT_EQ(*workspace().find("photoUrl"), Value("https://example.com/p.png"));
    EXPECT_EQ(*workspace().find("name"), Value("Acme"));
    // The manual clock does not move during the test, so the stamp must match to the millisecond.
    EXPECT_EQ(*workspace().find("updatedAt"), Value(Timestamp::fromMillis(clock.nowMillis())));
}

TEST_F(WorkspaceFunctionsTest, MembersChangeOnlyTheirOwnEntry)
{
    const Outcome changed = call("member", "updateMyWorkspaceMemberProfile",
                                 Map{{"workspaceId", Value("w1")},
                                     {"displayName", Value("Max")},
                                     {"targetUid", Value(uid["owner"])}, // ignored: the caller comes from the token
                                     {"status", Value(Map{{"emoji", Value(":)")}, {"expiresAt", Value("2030-01-02T03:04:05.678Z")}})}});
    EXPECT_EQ(changed.code, "none");
    EXPECT_EQ(*memberField("member", "displayName"), Value("Max"));
    EXPECT_EQ(*memberField("owner", "displayName"), Value("owner"));
    // Copied, because the later memberField calls replace the map that the pointer leads into.
    const Value status = *memberField("member", "status");
    EXPECT_EQ(*status.get("emoji"), Value(":)"));
    // The request named no text, yet the stored status has the key with a null: a status is stored
    // with its parts spelled out, not just as sent.
    EXPECT_TRUE(status.get("text")->isNull());
    // The ISO text becomes a real timestamp. 2030-01-02 begins at 1,893,542,400 seconds; 03:04:05
    // adds 11,045, giving 1,893,553,445, and the fraction adds 678 milliseconds.
    EXPECT_EQ(*status.get("expiresAt"), Value(Timestamp::fromMillis(1'893'553'445'678)));
    EXPECT_EQ(*memberField("member", "role"), Value("member"));

    // Null clears the status as a whole, where a map sets it.
    EXPECT_EQ(call("member", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"status", Value()}}).code, "none");
    EXPECT_TRUE(memberField("member", "status")->isNull());
    EXPECT_EQ(*memberField("member", "displayName"), Value("Max")); // absent: unchanged

    EXPECT_EQ(call("outsider", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"displayName", Value("Eve")}}).code,
              "permission-denied");
    // The refused call must not have created an entry for someone outside the workspace.
    EXPECT_EQ(memberField("outsider", "displayName"), nullptr);
}

TEST_F(WorkspaceFunctionsTest, AMemberWithoutAnEntryGetsOneBeforeItChanges)
{
    // The owner and a member listed only by id: their changes make a proper entry first.
    Map data = workspace();
    // The entries are taken out of a copy and the whole document is written back, while memberIds
    // and ownerId stay. The two people remain members by id but have no entry to update.
    Map members = data.find("members")->asMap();
    members.erase(uid["owner"]);
    members.erase(uid["member"]);
    data.set("members", Value(members));
    documents.commit(CallerContext::system(), {Write::set(kWorkspace, data)});

    EXPECT_EQ(call("owner", "updateMyWorkspaceMemberProfile", Map{{"workspaceId", Value("w1")}, {"photoUrl", Value("https://example.com/o.png")}}).code,
              "none");
    EXPECT_EQ(*memberField("owner", "uid"), Value(uid["owner"]));
    // The request carries only a photo. The uid and role must be filled in from the workspace,
    // where ownerId is what still marks this person as the owner.
    EXPECT_EQ(*memberField("owner", "role"), Value("owner"));
    EXPECT_EQ(*memberField("owner", "photoUrl"), Value("https://example.com/o.png"));

    EXPECT_EQ(call("owner", "setWorkspaceMemberRole", Map{{"workspaceId", Value("w1")}, {"targetUid", Value(uid["member"])}, {"role", Value("admin")}}).code,
              "none");
    // The new role must not end up alone in a bare entry: the uid is written with it, so later
    // reads find a complete member.
    EXPECT_EQ(*memberField("member", "uid"), Value(uid["member"]));
    EXPECT_EQ(*memberField("member", "role"), Value("admin"));
}

} // namespace
} // namespace veltrana::backend
