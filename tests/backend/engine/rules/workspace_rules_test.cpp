/*
 * Checks which reads, queries, writes and object accesses the access rules allow around one
 * workspace, w1, whose owner, admin and member are olga, ann and max. Most tests call the rule
 * functions directly: the fixture fills a map-backed reader with w1 and an invitation for Ivy, and
 * each test hands checkRows a table of labelled calls with the expected verdict. Refused rows
 * mostly differ from an allowed one in a single respect, so a failure points at one condition. The
 * last test sends the same joining batch through the rules-checked store over an in-memory SQLite
 * store.
 */
#include "backend/engine/rules/access_rules.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace veltrana::backend {
namespace {

using test_values::doc;
using test_values::collection;
using test_values::with;

using namespace access_rules;

// The address counts as verified unless the call says otherwise, so a caller with an unverified
// one must pass false, as uma does.
CallerContext signedIn(const std::string &uid, const std::string &email = {}, bool verified = true)
{
    return CallerContext{uid, {}, false, email, verified};
}

// The displayName key is present but null. Rows that need a name, an address or a foreign key in
// the entry lay it over this with with().
Map entry(const std::string &uid, const std::string &role)
{
    return Map{{"uid", Value(uid)}, {"displayName", Value()}, {"role", Value(role)}};
}

// The three people must agree between ownerId, memberIds and the roles in members, since rows rely
// on each of them. The order olga, ann, max matters too: the joining test expects a new id after
// these and refuses a reordered list.
Map workspace()
{
    return Map{{"id", Value("w1")},
               {"name", Value("Acme")},
               {"ownerId", Value("olga")},
               {"memberIds", Value(Array{Value("olga"), Value("ann"), Value("max")})},
               {"members", Value(Map{{"olga", Value(entry("olga", "owner"))},
                                     {"ann", Value(entry("ann", "admin"))},
                                     {"max", Value(entry("max", "member"))}})}};
}

Map invite(const std::string &workspaceId, const std::string &email, const std::string &by = "ann")
{
    return Map{{"id", Value(workspaceId + "_" + email)},
               {"workspaceId", Value(workspaceId)},
               {"workspaceName", Value("Acme")},
               {"email", Value(email)},
               {"invitedByUid", Value(by)},
               {"invitedByName", Value()},
               {"createdAt", Value(Timestamp{1, 0})}};
}

// w1 as Ivy's joining leaves it: her id appended, her entry added.
Map joined(const std::string &uid = "ivy", const std::string &role = "member")
{
    // Both containers are copied out, extended and set back, leaving the other members' ids and
    // entries exactly as workspace() has them. A join is judged against that same workspace(), so
    // a stray difference here would turn the allowed row into a refusal.
    Map data = workspace();
    Array ids = data.find("memberIds")->asArray();
    ids.push_back(Value(uid));
    data.set("memberIds", Value(std::move(ids)));
    Map members = data.find("members")->asMap();
    members.set(uid, Value(entry(uid, role)));
    data.set("members", Value(std::move(members)));
    // workspace() has no updatedAt, so the join adds this key. The allowed row therefore also
    // shows that the rule accepts it beside the two membership fields.
    data.set("updatedAt", Value(Timestamp{2, 0}));
    return data;
}

// Documents as they are before the checked operation, and what the batch leaves of some.
struct Docs final : RuleReader
{
    std::map<std::string, Map> before;
    // Three states: a path not in the map is untouched by the batch, one holding a Map is left
    // with that content, and one holding nullopt is deleted.
    std::map<std::string, std::optional<Map>> after;

    std::optional<Map> get(const DocumentPath &path) const override
    {
        const auto it = before.find(path.toString());
        // The second arm names std::optional<Map> because nullopt and a plain Map have no common
        // type for the conditional.
        return it == before.end() ? std::nullopt : std::optional<Map>(it->second);
    }
    // An entry is returned even when it is nullopt, so a deletion is not mistaken for "unchanged";
    // without an entry the state before applies. With accepting, get(kIvyInvite) gives the
    // invitation and getAfter(kIvyInvite) gives nothing.
    std::optional<Map> getAfter(const DocumentPath &path) const override
    {
        const auto it = after.find(path.toString());
        return it == after.end() ? get(path) : it->second;
    }
};

// The check is stored as a function and not as a finished decision, so that it runs inside
// checkRows, under the trace that carries the row's label.
struct WorkspaceRuleRow
{
    const char *rule;
    std::function<RuleDecision()> check;
    bool allowed;
};

void checkRows(const std::vector<WorkspaceRuleRow> &rows)
{
    // The checks are EXPECT and not ASSERT, so one wrong row does not hide the ones after it.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        const RuleDecision decision = row.check();
        EXPECT_EQ(decision.allowed, row.allowed) << decision.reason;
        // A reason must be there exactly when the decision is a refusal: an allowed row with a
        // reason fails, and so does a refusal without one.
        EXPECT_EQ(decision.reason.empty(), row.allowed);
    }
}

// These callers carry no role. What olga, ann and max may do comes from their entries in
// workspace(); eve, ivy and uma have no entry there, and of the three addresses only Ivy's has an
// invitation.
const auto olga = signedIn("olga", "olga@example.com");
const auto ann = signedIn("ann", "ann@example.com");
const auto max = signedIn("max", "max@example.com");
const auto eve = signedIn("eve", "eve@example.com");
const auto ivy = signedIn("ivy", " Ivy@Example.com", true); // the token's address, normalised by the rules
const auto uma = signedIn("uma", "ivy@example.com", false); // claims Ivy's address, unverified
// The address stands in its normalised form, while Ivy's own context has it with a space and
// capitals. Rows where she reaches this document thus depend on the normalising.
const std::string kIvyInvite = "workspaceInvites/w1_ivy@example.com";

class WorkspaceRulesTest : public ::testing::Test
{
protected:
    WorkspaceRulesTest()
    {
        docs.before["workspaces/w1"] = workspace();
        docs.before[kIvyInvite] = invite("w1", "ivy@example.com");
        // Copied only after both documents are in docs.before; an earlier copy would lack the
        // workspace or the invitation, and every join would be refused for the wrong reason.
        accepting = docs;
        accepting.after[kIvyInvite] = std::nullopt; // the joining batch deletes the invitation
    }

    // With no after entries, getAfter answers the same as get: the batch changes nothing besides
    // the document under check.
    Docs docs;
    Docs accepting;
};

TEST_F(WorkspaceRulesTest, Workspaces)
{
    // The entry carries an email key that entry() does not set, and the creation is still allowed.
    // The "claims" row adds a different extra key and is refused, so the pair marks which keys an
    // entry may hold.
    const Map own = Map{{"ownerId", Value("eve")},
                        {"name", Value("Eve's")},
                        {"memberIds", Value(Array{Value("eve")})},
                        {"members", Value(Map{{"eve", Value(with(entry("eve", "owner"), "email", Value("e@x.y")))}})}};
    // The nullopt is the state before the write, which makes this a creation.
    const auto create = [&](const CallerContext &caller, Map data) {
        return canWriteDocument(caller, doc("workspaces/w2"), std::nullopt, std::move(data), docs);
    };
    // The shape of the filter decides, not what the query would find: array-contains with the
    // caller's own id passes, also with a further filter, while equality on the same field and
    // value is refused.
    const auto ownerQuery = [](const std::string &uid) {
        return collection("workspaces").whereArrayContains(FieldPath("memberIds"), Value(uid));
    };
    // The last two rows hold for the highest roles as well: an admin's direct edit of the name and
    // the owner's direct delete are both refused.
    checkRows({
        {"member reads", [&] { return canReadDocument(max, doc("workspaces/w1"), docs); }, true},
        {"outsider reads", [&] { return canReadDocument(eve, doc("workspaces/w1"), docs); }, false},
        {"own list", [&] { return canRunQuery(max, ownerQuery("max"), docs); }, true},
        {"own list, further filtered", [&] { return canRunQuery(max, ownerQuery("max").whereEqualTo(FieldPath("name"), Value("Acme")), docs); }, true},
        {"someone else's list", [&] { return canRunQuery(eve, ownerQuery("max"), docs); }, false},
        {"unfiltered list", [&] { return canRunQuery(max, collection("workspaces"), docs); }, false},
        {"list by equality", [&] { return canRunQuery(max, collection("workspaces").whereEqualTo(FieldPath("memberIds"), Value("max")), docs); }, false},
        {"creation as owner", [&] { return create(eve, own); }, true},
        {"creation for another owner", [&] { return create(eve, with(own, "ownerId", Value("olga"))); }, false},
        {"creation with a second member id", [&] { return create(eve, with(own, "memberIds", Value(Array{Value("eve"), Value("max")}))); }, false},
        {"creation with a second member entry", [&] { return create(eve, with(own, "members", Value(Map{{"eve", Value(entry("eve", "owner"))}, {"max", Value(entry("max", "member"))}}))); }, false},
        {"creation as admin", [&] { return create(eve, with(own, "members", Value(Map{{"eve", Value(entry("eve", "admin"))}}))); }, false},
        {"creation with a foreign key in the entry", [&] { return create(eve, with(own, "members", Value(Map{{"eve", Value(with(entry("eve", "owner"), "claims", Value(true)))}}))); }, false},
        {"creation signed out", [&] { return create(CallerContext{}, with(own, "ownerId", Value(""))); }, false},
        {"admin edits details directly", [&] { return canWriteDocument(ann, doc("workspaces/w1"), workspace(), with(workspace(), "name", Value("Mine")), docs); }, false},
        {"owner deletes", [&] { return canWriteDocument(olga, doc("workspaces/w1"), workspace(), std::nullopt, docs); }, false},
    });
}

TEST_F(WorkspaceRulesTest, JoiningByInvitation)
{
    // Each join starts from the plain workspace(), so after must differ from it by nothing but
    // what the row means to test.
    const auto join = [&](const CallerContext &caller, const Map &after, const Docs &reader) {
        return canWriteDocument(caller, doc("workspaces/w1"), workspace(), after, reader);
    };
    Docs wrongWorkspace = accepting;
    // The document keeps its w1 path while its content names w9, so a rule that looked at the path
    // alone would wrongly let Ivy in.
    wrongWorkspace.before[kIvyInvite] = invite("w9", "ivy@example.com");
    Map reordered = joined();
    // The same four ids as in joined(), with Ivy first instead of last: a comparison as sets would
    // miss the change.
    reordered.set("memberIds", Value(Array{Value("ivy"), Value("olga"), Value("ann"), Value("max")}));
    Map otherEntry = joined();
    Map members = otherEntry.find("members")->asMap();
    // Ivy's own part of the join stays correct; the one thing wrong is that max is raised from
    // member to admin in the same write.
    members.set("max", Value(entry("max", "admin")));
    otherEntry.set("members", Value(members));
    Map longName = joined();
    Map withLongName = longName.find("members")->asMap();
    withLongName.set("ivy", Value(with(entry("ivy", "member"), "displayName", Value(std::string(1'000'000, 'i')))));
    longName.set("members", Value(withLongName));
    // The rows compare only allowed or refused. The code is checked here because an oversized name
    // is to be reported as a bad argument, not as a lack of permission.
    EXPECT_EQ(join(ivy, longName, accepting).code, ErrorCode::InvalidArgument);
    checkRows({
        {"invitee joins, deleting the invitation", [&] { return join(ivy, joined(), accepting); }, true},
        {"invitation kept", [&] { return join(ivy, joined(), docs); }, false},
        {"unverified address", [&] { return join(uma, joined("uma"), accepting); }, false},
        {"no invitation", [&] { return join(eve, joined("eve"), accepting); }, false},
        {"invitation of another workspace", [&] { return join(ivy, joined(), wrongWorkspace); }, false},
        {"joins as admin", [&] { return join(ivy, joined("ivy", "admin"), accepting); }, false},
        {"renames while joining", [&] { return join(ivy, with(joined(), "name", Value("Ivy's")), accepting); }, false},
        {"member ids reordered", [&] { return join(ivy, reordered, accepting); }, false},
        {"another member's entry changed", [&] { return join(ivy, otherEntry, accepting); }, false},
        {"joins under a name of a megabyte", [&] { return join(ivy, longName, accepting); }, false},
        {"owner re-joins", [&] {
             // Olga gets a matching invitation that the batch deletes, so the invitation is not
             // what fails. Her id is already in memberIds and the write would turn her from owner
             // into member, which must be refused.
             Docs own = accepting;
             own.before["workspaceInvites/w1_olga@example.com"] = invite("w1", "olga@example.com");
             own.after["workspaceInvites/w1_olga@example.com"] = std::nullopt;
             Map data = workspace();
             Map m = data.find("members")->asMap();
             m.set("olga", Value(entry("olga", "member")));
             data.set("members", Value(m));
             return join(olga, data, own);
         }, false},
    });
}

TEST_F(WorkspaceRulesTest, Presence)
{
    // The state before is always nullopt, so "member clears own" is the delete of a beat the rule
    // sees as not there, and it is allowed. The uid in the path and the id in the data are given
    // separately so that rows can make them disagree.
    const auto beat = [&](const CallerContext &caller, const std::string &uid, std::optional<Map> after) {
        return canWriteDocument(caller, doc("workspaces/w1/presence/" + uid), std::nullopt, std::move(after), docs);
    };
    const Map maxBeat{{"id", Value("max")}, {"lastActiveAt", Value(Timestamp{5, 0})}};
    // The outsider's beat has matching path and id, leaving membership as the only ground for
    // refusal. The last row shows that being a member opens no other subcollection by itself.
    checkRows({
        {"member beats", [&] { return beat(max, "max", maxBeat); }, true},
        {"member beats for another", [&] { return beat(max, "olga", with(maxBeat, "id", Value("olga"))); }, false},
        {"member's beat names another", [&] { return beat(max, "max", with(maxBeat, "id", Value("olga"))); }, false},
        {"outsider beats", [&] { return beat(eve, "eve", with(maxBeat, "id", Value("eve"))); }, false},
        {"member clears own", [&] { return beat(max, "max", std::nullopt); }, true},
        {"member reads presence", [&] { return canReadDocument(max, doc("workspaces/w1/presence/olga"), docs); }, true},
        {"outsider reads presence", [&] { return canReadDocument(eve, doc("workspaces/w1/presence/olga"), docs); }, false},
        {"member lists presence", [&] { return canRunQuery(max, collection("workspaces/w1/presence"), docs); }, true},
        {"outsider lists presence", [&] { return canRunQuery(eve, collection("workspaces/w1/presence"), docs); }, false},
        {"other workspace subcollection", [&] { return canReadDocument(max, doc("workspaces/w1/secrets/s1"), docs); }, false},
    });
}

TEST_F(WorkspaceRulesTest, Invitations)
{
    const auto send = [&](const CallerContext &caller, const std::string &id, Map data) {
        return canWriteDocument(caller, doc("workspaceInvites/" + id), std::nullopt, std::move(data), docs);
    };
    const auto remove = [&](const CallerContext &caller) {
        return canWriteDocument(caller, doc(kIvyInvite), invite("w1", "ivy@example.com"), std::nullopt, docs);
    };
    const auto listBy = [&](const CallerContext &caller, const char *key, const char *value) {
        return canRunQuery(caller, collection("workspaceInvites").whereEqualTo(FieldPath(key), Value(value)), docs);
    };
    checkRows({
        {"admin sends", [&] { return send(ann, "w1_new@example.com", invite("w1", "new@example.com")); }, true},
        {"owner sends", [&] { return send(olga, "w1_new@example.com", invite("w1", "new@example.com", "olga")); }, true},
        {"member sends", [&] { return send(max, "w1_new@example.com", invite("w1", "new@example.com", "max")); }, false},
        {"sender named falsely", [&] { return send(ann, "w1_new@example.com", invite("w1", "new@example.com", "olga")); }, false},
        {"address not normalised", [&] { return send(ann, "w1_New@Example.com", invite("w1", "New@Example.com")); }, false},
        {"id of another address", [&] { return send(ann, "w1_other@example.com", invite("w1", "new@example.com")); }, false},
        {"address with a path character", [&] { return send(ann, "w1_a", invite("w1", "a/b@example.com")); }, false},
        {"admin replaces", [&] { return canWriteDocument(ann, doc(kIvyInvite), invite("w1", "ivy@example.com"), invite("w1", "ivy@example.com"), docs); }, true},
        {"invitee rewrites", [&] { return canWriteDocument(ivy, doc(kIvyInvite), invite("w1", "ivy@example.com"), invite("w1", "ivy@example.com", "ivy"), docs); }, false},
        {"admin reads", [&] { return canReadDocument(ann, doc(kIvyInvite), docs); }, true},
        {"invitee reads", [&] { return canReadDocument(ivy, doc(kIvyInvite), docs); }, true},
        {"unverified address reads", [&] { return canReadDocument(uma, doc(kIvyInvite), docs); }, false},
        {"member reads", [&] { return canReadDocument(max, doc(kIvyInvite), docs); }, false},
        {"missing own invitation read", [&] { return canReadDocument(ivy, doc("workspaceInvites/w9_ivy@example.com"), docs); }, true},
        {"missing invitation read by an admin", [&] { return canReadDocument(ann, doc("workspaceInvites/w1_x@example.com"), docs); }, true},
        {"missing invitation read by an outsider", [&] { return canReadDocument(eve, doc("workspaceInvites/w1_x@example.com"), docs); }, false},
        {"admin lists the workspace's", [&] { return listBy(ann, "workspaceId", "w1"); }, true},
        {"member lists the workspace's", [&] { return listBy(max, "workspaceId", "w1"); }, false},
        {"invitee lists own", [&] { return listBy(ivy, "email", "ivy@example.com"); }, true},
        {"invitee lists another's", [&] { return listBy(ivy, "email", "max@example.com"); }, false},
        {"unverified address lists", [&] { return listBy(uma, "email", "ivy@example.com"); }, false},
        {"unfiltered list", [&] { return canRunQuery(ann, collection("workspaceInvites"), docs); }, false},
        {"admin revokes", [&] { return remove(ann); }, true},
        {"invitee declines", [&] { return remove(ivy); }, true},
        {"member deletes", [&] { return remove(max); }, false},
        {"outsider deletes", [&] { return remove(eve); }, false},
        {"unverified address deletes", [&] { return remove(uma); }, false},
        {"missing invitation deleted by an outsider", [&] { return canWriteDocument(eve, doc("workspaceInvites/w1_x@example.com"), std::nullopt, std::nullopt, docs); }, false},
    });
}

TEST_F(WorkspaceRulesTest, Photos)
{
    // The object path gives only the workspace id; the role comes from the workspace document in
    // docs. The last row uses the owner, so it is the folder and not the role that is refused.
    checkRows({
        {"admin uploads", [&] { return canWriteObject(ann, ObjectPath::parse("workspaces/w1/photos/ws_1.png"), docs); }, true},
        {"member uploads", [&] { return canWriteObject(max, ObjectPath::parse("workspaces/w1/photos/ws_1.png"), docs); }, false},
        {"member reads", [&] { return canReadObject(max, ObjectPath::parse("workspaces/w1/photos/ws_1.png"), docs); }, true},
        {"outsider reads", [&] { return canReadObject(eve, ObjectPath::parse("workspaces/w1/photos/ws_1.png"), docs); }, false},
        {"other workspace folder", [&] { return canWriteObject(olga, ObjectPath::parse("workspaces/w1/files/a.pdf"), docs); }, false},
    });
}

// The joining batch against a real store: the rule sees the invitation deleted by the same batch.
TEST(WorkspaceRulesStoreTest, JoiningNeedsTheInvitationDeletedInTheSameBatch)
{
    // Declared before the checked store, which works on it by reference and so must be destroyed
    // first.
    SqliteDocumentStore inner{SqliteDocumentStore::Options::inMemory(applicationIndexes())};
    RulesCheckedDocumentStore checked(inner);
    // Set up through the inner store, so the rules do not judge the seeding.
    inner.commit(CallerContext::system(), {Write::set(doc("workspaces/w1"), workspace()),
                                           Write::set(doc(kIvyInvite), invite("w1", "ivy@example.com"))});
    // Ivy's id is not in the list yet, so the union appends it and gives olga, ann, max, ivy, the
    // order the rule asks for. The two-part field path sets her entry alone and leaves the other
    // members' entries as stored.
    const Write join = Write::update(
        doc("workspaces/w1"), {FieldChange::arrayUnion(FieldPath("memberIds"), Array{Value("ivy")}),
                               FieldChange::set(FieldPath{"members", "ivy"}, Value(entry("ivy", "member"))),
                               FieldChange::set(FieldPath("updatedAt"), Value(Timestamp{3, 0}))});
    // The refused commit must leave nothing behind: the next line sends the same write again and
    // needs Ivy to be still outside the workspace.
    EXPECT_THROW(checked.commit(ivy, {join}), BackendError);
    EXPECT_NO_THROW(checked.commit(ivy, {join, Write::remove(doc(kIvyInvite))}));
    EXPECT_FALSE(inner.get(CallerContext::system(), doc(kIvyInvite)).document);
    // Read through the checked store as Ivy, so it succeeds only if the committed membership is
    // what the rules now find.
    EXPECT_TRUE(checked.get(ivy, doc("workspaces/w1")).document);
}

} // namespace
} // namespace veltrana::backend
