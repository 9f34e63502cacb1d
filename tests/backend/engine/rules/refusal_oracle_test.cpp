// A refusal tells a caller nothing of what they may not read: over every verb, a document
// that exists and one that does not (and any value guessed for its fields) are refused with
// the same code and the same message. Run against the real engines through the rules.

#include "tests/backend/engine/rules/rules_world.h"

namespace veltrana::backend {
namespace {

using namespace test;
using test_values::collection;

class RefusalOracleTest : public RulesWorld
{
protected:
    // Every verb a client has on one document, each with the values an outsider might guess:
    // the stored document's own fields, and other values.
    std::vector<std::pair<std::string, std::function<void()>>> documentVerbs(const CallerContext &caller,
                                                                              const DocumentPath &path,
                                                                              const Map &stored)
    {
        std::vector<std::pair<std::string, std::function<void()>>> verbs{
            {"get", [=, this] { checked().get(caller, path); }},
            {"listen", [=, this] { checked().listen(caller, path, {}); }},
            {"set as stored", [=, this] { checked().commit(caller, {Write::set(path, stored)}); }},
            {"set otherwise", [=, this] { checked().commit(caller, {Write::set(path, Map{{"id", "x"}})}); }},
            {"create", [=, this] { checked().commit(caller, {Write::create(path, stored)}); }},
            {"delete", [=, this] { checked().commit(caller, {Write::remove(path)}); }},
            {"delete if it exists",
             [=, this] { checked().commit(caller, {Write::remove(path, Precondition::Exists)}); }},
            {"batch",
             [=, this] {
                 checked().commit(caller, {Write::set(DocumentPath::parse("users/" + caller.uid + "/preferences/general"), Map{}),
                                           Write::update(path, {FieldChange::set(FieldPath("id"), Value("x"))})});
             }},
        };
        for (const auto &[key, value] : stored) {
            const FieldPath field{key};
            for (const auto &[guess, guessed] : {std::pair<std::string, Value>{"as stored", value},
                                                 std::pair<std::string, Value>{"otherwise", Value("guess")},
                                                 std::pair<std::string, Value>{"as null", Value()}}) {
                verbs.emplace_back("update \"" + key + "\" " + guess, [=, this] {
                    checked().commit(caller, {Write::update(path, {FieldChange::set(field, guessed)})});
                });
                verbs.emplace_back("merge \"" + key + "\" " + guess, [=, this] {
                    checked().commit(caller, {Write::merge(path, Map{{key, guessed}})});
                });
            }
            verbs.emplace_back("delete \"" + key + "\"", [=, this] {
                checked().commit(caller, {Write::update(path, {FieldChange::remove(field)})});
            });
        }
        return verbs;
    }

};

INSTANTIATE_TEST_SUITE_P(Engines, RefusalOracleTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

// Each verb on the existing document and on the missing one, with every guess: one refusal.
TEST_P(RefusalOracleTest, ADocumentOneMayNotReadIsRefusedAlikeWhetherItExistsOrNot)
{
    struct Pair
    {
        const char *what;
        CallerContext caller;
        std::string existing;
        std::string missing;
    };
    const auto eve = verifiedUser("eve"), max = verifiedUser("max");
    const std::vector<Pair> pairs{
        // eve is outside the workspace.
        {"workspace", eve, "workspaces/w1", "workspaces/w9"},
        {"presence", eve, "workspaces/w1/presence/bob", "workspaces/w1/presence/zed"},
        {"presence in another workspace", eve, "workspaces/w1/presence/bob", "workspaces/w9/presence/bob"},
        {"public channel", eve, kPub, "workspaces/w1/conversations/gone"},
        {"private channel", eve, kPriv, "workspaces/w1/conversations/gone"},
        {"direct message", eve, kDm, "workspaces/w1/conversations/dm_ann_zed"},
        {"message", eve, kPriv + "/messages/m1", kPriv + "/messages/none"},
        {"public message", eve, kPub + "/messages/m2", kPub + "/messages/none"},
        {"message of a missing conversation", eve, kPriv + "/messages/m1", "workspaces/w1/conversations/gone/messages/m1"},
        {"typing marker", eve, kPriv + "/typing/bob", kPriv + "/typing/zed"},
        {"asset", eve, kPriv + "/assets/m1_f0", kPriv + "/assets/m9_f0"},
        {"scheduled message", eve, kPriv + "/scheduledMessages/s1", kPriv + "/scheduledMessages/s9"},
        {"invitation", eve, "workspaceInvites/w1_carl@example.com", "workspaceInvites/w1_dora@example.com"},
        {"project", eve, "workspaces/w1/projects/p1", "workspaces/w1/projects/p9"},
        {"task", eve, "workspaces/w1/projects/p1/tasks/t1", "workspaces/w1/projects/p1/tasks/t9"},
        {"user", eve, "users/bob", "users/zed"},
        // max is in the workspace but outside the private channel and the direct message.
        {"direct message between others", max, kDm, "workspaces/w1/conversations/dm_ann_olga"},
        {"private channel of others", max, kPriv, "workspaces/w1/conversations/gone"},
        {"message of a direct message between others", max, kDm + "/messages/m3", kDm + "/messages/none"},
        {"message of a private channel", max, kPriv + "/messages/m1", kPriv + "/messages/none"},
        {"typing in a private channel", max, kPriv + "/typing/bob", kPriv + "/typing/zed"},
        {"asset of a private channel", max, kPriv + "/assets/m1_f0", kPriv + "/assets/m9_f0"},
        {"schedule in a private channel", max, kPriv + "/scheduledMessages/s1", kPriv + "/scheduledMessages/s9"},
        {"invitation to a workspace one does not administer", max, "workspaceInvites/w1_carl@example.com",
         "workspaceInvites/w1_dora@example.com"},
    };
    int differing = 0;
    for (const auto &pair : pairs) {
        const Map stored = storedData(pair.existing);
        const auto onExisting = documentVerbs(pair.caller, doc(pair.existing), stored);
        const auto onMissing = documentVerbs(pair.caller, doc(pair.missing), stored);
        std::optional<Refusal> first;
        for (std::size_t i = 0; i < onExisting.size(); ++i) {
            SCOPED_TRACE(std::string(pair.what) + ", " + onExisting[i].first);
            const Refusal existing = refusalOf(onExisting[i].second);
            const Refusal missing = refusalOf(onMissing[i].second);
            EXPECT_EQ(existing.code, "permission-denied") << existing;
            differing += existing != missing;
            EXPECT_EQ(existing, missing);
            // Every verb of one caller on one document says the same.
            if (!first)
                first = existing;
            EXPECT_EQ(existing, *first);
        }
    }
    EXPECT_EQ(differing, 0);
}

// Queries and listeners of a place one may not read: refused alike whether it exists.
TEST_P(RefusalOracleTest, APlaceOneMayNotReadIsListedAlikeWhetherItExistsOrNot)
{
    const auto eve = verifiedUser("eve"), max = verifiedUser("max");
    const auto conversations = [](const std::string &ws, const std::string &uid) {
        return collection("workspaces/" + ws + "/conversations").whereEqualTo("type", "channel").whereArrayContains("memberIds", uid);
    };
    const auto messages = [](const std::string &ws, const std::string &audience) {
        return Query::collectionGroup("messages").whereEqualTo("workspaceId", ws).whereArrayContains("audienceIds", audience);
    };
    struct Pair
    {
        const char *what;
        CallerContext caller;
        Query existing;
        Query missing;
    };
    const std::vector<Pair> pairs{
        {"conversations", eve, conversations("w1", "eve"), conversations("w9", "eve")},
        {"public channels", eve, collection("workspaces/w1/conversations").whereEqualTo("type", "channel").whereEqualTo("isPrivate", false),
         collection("workspaces/w9/conversations").whereEqualTo("type", "channel").whereEqualTo("isPrivate", false)},
        {"messages", eve, collection(kPriv + "/messages"), collection("workspaces/w1/conversations/gone/messages")},
        {"typing", eve, collection(kPriv + "/typing"), collection("workspaces/w1/conversations/gone/typing")},
        {"presence", eve, collection("workspaces/w1/presence"), collection("workspaces/w9/presence")},
        {"projects", eve, collection("workspaces/w1/projects"), collection("workspaces/w9/projects")},
        {"tasks of a workspace", eve, Query::collectionGroup("tasks").whereEqualTo("workspaceId", "w1"),
         Query::collectionGroup("tasks").whereEqualTo("workspaceId", "w9")},
        {"activity", eve, messages("w1", "public"), messages("w9", "public")},
        {"invitations of a workspace", eve, collection("workspaceInvites").whereEqualTo("workspaceId", "w1"),
         collection("workspaceInvites").whereEqualTo("workspaceId", "w9")},
        {"messages of others' direct message", max, collection(kDm + "/messages"),
         collection("workspaces/w1/conversations/dm_ann_olga/messages")},
        {"typing in a private channel", max, collection(kPriv + "/typing"), collection("workspaces/w1/conversations/gone/typing")},
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair.what);
        const Refusal existing = refusalOf([&] { checked().run(pair.caller, pair.existing); });
        EXPECT_EQ(existing.code, "permission-denied") << existing;
        EXPECT_EQ(existing, refusalOf([&] { checked().run(pair.caller, pair.missing); }));
        EXPECT_EQ(existing, refusalOf([&] { checked().listen(pair.caller, pair.existing, {}); }));
        EXPECT_EQ(existing, refusalOf([&] { checked().listen(pair.caller, pair.missing, {}); }));
    }
}

// Those who may read a place keep the refusals that help them.
TEST_P(RefusalOracleTest, InsidersHearWhatIsWrong)
{
    const auto bob = verifiedUser("bob"), max = verifiedUser("max");
    // A participant learns that a message is missing, or that it is another's.
    EXPECT_EQ(refusalOf([&] {
                  checked().commit(bob, {Write::update(doc(kPub + "/messages/none"), {FieldChange::set(FieldPath("x"), Value(1))})});
              }).code,
              "not-found");
    EXPECT_EQ(refusalOf([&] {
                  checked().commit(bob, {Write::update(doc(kPub + "/messages/m2"),
                                                       {FieldChange::set(FieldPath("content"), Value(Map{{"contentType", "text"}, {"text", "x"}})),
                                                        FieldChange::serverTimestamp(FieldPath("editedAt"))})});
              }).message,
              "Missing or insufficient permissions. Only its sender may change a message.");
    // A member may open a direct message of their own before it exists; a channel outside
    // which they are answers them alike whether it exists or not.
    EXPECT_EQ(refusalOf([&] { checked().get(max, doc("workspaces/w1/conversations/dm_bob_max")); }).code, "none");
    EXPECT_EQ(refusalOf([&] { checked().get(max, doc("workspaces/w1/conversations/gone")); }),
              refusalOf([&] { checked().get(max, doc(kPriv)); }));
}

// Only a direct message takes an id that starts with "dm_": a channel under one would keep
// its members from opening their direct message, and telling whether it could be made
// would tell whether they have one.
TEST_P(RefusalOracleTest, NoChannelTakesTheIdOfADirectMessage)
{
    const auto max = verifiedUser("max");
    const auto channel = [](const std::string &id) {
        return Map{{"id", id}, {"workspaceId", "w1"}, {"type", "channel"}, {"isPrivate", true}, {"createdBy", "max"},
                   {"name", "mine"}, {"memberIds", Array{"max"}}, {"memberNames", Map{{"max", "max"}}}};
    };
    for (const std::string id : {"dm_bob_max", "dm_max_olga"}) {
        SCOPED_TRACE(id);
        const Refusal refused = refusalOf([&] {
            checked().commit(max, {Write::set(doc("workspaces/w1/conversations/" + id), channel(id))});
        });
        EXPECT_EQ(refused.code, "permission-denied") << refused;
        EXPECT_EQ(refusalOf([&] { checked().get(max, doc("workspaces/w1/conversations/" + id)); }).code, "none");
    }
    // A channel of another id is made as before.
    EXPECT_EQ(refusalOf([&] { checked().commit(max, {Write::set(doc("workspaces/w1/conversations/mine"), channel("mine"))}); }).code,
              "none");
}

} // namespace
} // namespace veltrana::backend
