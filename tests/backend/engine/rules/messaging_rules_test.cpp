/*
 * Runs the access rules for conversations, messages, assets, typing markers, schedules and
 * attachments against a small in-memory workspace instead of a real store. Each test builds its
 * own World, which acts as the reader the rules consult for stored documents and for the state a
 * batch would leave. The proposed document states are passed separately, as a before and an after
 * value, so nothing is ever written to World by a check. The first test walks a table of callers
 * and actions with the expected answer; the second looks at the error codes for overlong texts and
 * at which complaint comes first.
 */
#include "backend/engine/rules/access_rules.h"
#include "backend/engine/text_limits.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace veltrana::backend {
namespace {

using test_values::user;
using test_values::doc;
using test_values::collection;

// A workspace (olga owns it, ann is an admin, bob and max are members; eve is outside) with
// a public channel (bob and ann), a private channel (bob and max) and a direct message
// (ann and bob), a few messages, an asset and a scheduled message.
struct World final : RuleReader
{
    // Keyed by the full document path without a leading slash, in the form DocumentPath::toString
    // gives. A key spelled differently would simply never be found, and the rules would see a
    // missing document.
    std::map<std::string, Map> documents;
    // Three states matter here: no entry means the batch leaves the document alone, an entry with
    // a Map is the new content, and an entry holding nullopt means the batch deletes it.
    std::map<std::string, std::optional<Map>> afterBatch; // what the checked batch leaves

    std::optional<Map> get(const DocumentPath &path) const override
    {
        // An unknown path is a normal answer, not a failure: the rules get nullopt and decide for
        // themselves. The row reading the unopened dm_bob_max depends on this, since no such
        // document is stored.
        auto it = documents.find(path.toString());
        return it == documents.end() ? std::nullopt : std::optional<Map>(it->second);
    }
    // Gives the state as it will be once the whole batch is applied, so a rule can accept a
    // document that depends on another one written beside it.
    std::optional<Map> getAfter(const DocumentPath &path) const override
    {
        auto it = afterBatch.find(path.toString());
        // An entry of the batch wins even when it is nullopt, so a deletion is not hidden by the
        // stored copy. Without an entry the stored document is used: m9 comes from the batch,
        // while m1 falls through to get.
        return it == afterBatch.end() ? get(path) : it->second;
    }

    // Fills the stored documents only. afterBatch starts empty, so until a test adds an entry
    // getAfter answers exactly as get does.
    World()
    {
        // olga is listed in memberIds and named by ownerId but has no entry under members, so her
        // standing can't be read from a role there. ann is the one with the admin role, and eve
        // appears nowhere.
        documents["workspaces/w1"] = Map{
            {"ownerId", "olga"},
            {"memberIds", Array{"olga", "ann", "bob", "max"}},
            {"members", Map{{"ann", Map{{"role", "admin"}}}, {"bob", Map{{"role", "member"}}}, {"max", Map{{"role", "member"}}}}}};
        // max is left out of this channel on purpose: he belongs to the workspace, so what he may
        // do here comes from the channel being public and not from membership.
        documents[conv("pub")] = conversation("pub", "channel", false, "bob", {"bob", "ann"});
        // ann is left out of this one, which lets the table separate what an admin may do from
        // what a conversation member may do. bob is the creator, max a plain member.
        documents[conv("priv")] = conversation("priv", "channel", true, "bob", {"bob", "max"});
        // isPrivate is false here as well, so that flag alone does not tell a direct message from
        // a public channel; the type has to be looked at too.
        documents[conv("dm_ann_bob")] = conversation("dm_ann_bob", "directMessage", false, "ann", {"ann", "bob"});
        documents[conv("priv") + "/messages/m1"] = message("priv", "m1", "bob");
        documents[conv("pub") + "/messages/m2"] = message("pub", "m2", "ann");
        // Already marked as deleted, so the table can try to edit it. bob is its sender, which
        // leaves the deletion mark as the reason for the expected refusal.
        documents[conv("priv") + "/messages/gone"] = with(message("priv", "gone", "bob"), "deletedAt", Timestamp{5, 0});
        // The asset id starts with the id of its message, m1, which bob sent. The removal rows use
        // this: bob may remove the asset and max may not.
        documents[conv("priv") + "/assets/m1_f0"] = asset("priv", "m1_f0", "m1");
        documents[conv("priv") + "/scheduledMessages/s1"] = scheduled("priv", "s1", "bob");
    }

    // Subcollection paths are made by appending to this, as in conv("priv") + "/messages/m1".
    static std::string conv(const std::string &id) { return "workspaces/w1/conversations/" + id; }

    // Takes the map by value and returns the changed copy, so passing a stored document leaves
    // World as it was. Calls can be nested to change several fields.
    static Map with(Map data, const std::string &key, Value value)
    {
        data.set(key, std::move(value));
        return data;
    }

    // The id is stored as a field and is not compared with the path it is filed under. Callers
    // must pass the same id to conv, unless a mismatch is what they want to test.
    static Map conversation(const std::string &id, const std::string &type, bool isPrivate, const std::string &creator,
                            std::vector<std::string> members)
    {
        // Both member fields are built from the same list so that they agree. Each name equals its
        // id, so bob is stored as "bob" under the key "bob".
        Array ids;
        Map names;
        for (const auto &m : members) {
            ids.push_back(m);
            names.set(m, m);
        }
        // Fields without a value yet are present with an empty Value instead of being left out, so
        // a later change shows as a changed field and not as an added one.
        return Map{{"id", id}, {"workspaceId", "w1"}, {"type", type}, {"isPrivate", isPrivate}, {"createdBy", creator},
                   {"memberIds", ids}, {"memberNames", names}, {"pinnedMessageIds", Array{}}, {"bookmarks", Array{}},
                   {"lastMessagePreview", Value()}, {"lastMessageSenderId", Value()}, {"createdAt", Timestamp{1, 0}}};
    }

    // Builds an unedited, undeleted text message not posted by the bot. audienceIds starts empty,
    // which is why the row that sets it to "public" counts as a real change.
    static Map message(const std::string &conversation, const std::string &id, const std::string &sender)
    {
        return Map{{"id", id}, {"conversationId", conversation}, {"workspaceId", "w1"}, {"senderId", sender},
                   {"content", Map{{"contentType", "text"}, {"text", "hello"}}}, {"reactions", Map{}},
                   {"audienceIds", Array{}}, {"createdAt", Timestamp{2, 0}}, {"editedAt", Value()},
                   {"deletedAt", Value()}, {"deletedBy", Value()}, {"isAiBot", false}};
    }

    static Map asset(const std::string &conversation, const std::string &id, const std::string &messageId)
    {
        // addedBy is fixed to bob whoever the caller of a row is; only the ids vary.
        return Map{{"id", id}, {"workspaceId", "w1"}, {"conversationId", conversation}, {"messageId", messageId},
                   {"type", "file"}, {"url", "https://files/x"}, {"name", "x.pdf"}, {"addedBy", "bob"}};
    }

    // Builds a schedule still waiting to be sent. The message inside gets the same id,
    // conversation and sender as the schedule around it, so a row that wants them to disagree has
    // to replace the message field itself.
    static Map scheduled(const std::string &conversation, const std::string &id, const std::string &sender)
    {
        return Map{{"id", id}, {"workspaceId", "w1"}, {"conversationId", conversation}, {"senderId", sender},
                   {"status", "pending"}, {"scheduledAt", Timestamp{100, 0}}, {"createdAt", Timestamp{1, 0}},
                   {"sentAt", Value()}, {"sentMessageId", Value()}, {"error", Value()},
                   {"message", message(conversation, id, sender)}};
    }
};

// One line of the rule table: a label for failure output, the check and the answer expected from
// it.
struct MessagingRuleRow
{
    const char *rule;
    // Kept as a function so the rule runs inside the loop, under the trace of its own row, and not
    // while the table is being built.
    std::function<RuleDecision()> check;
    bool allowed;
};

// Builds helpers for the before and after states of a write, lists the rows and then runs them one
// after another. The rows capture the local values by reference, so these must stay alive and keep
// their meaning until the loop is done.
TEST(MessagingRulesTest, RuleTable)
{
    using namespace access_rules;
    World w;
    // olga never acts as a caller; she serves as a workspace member who can be added to a channel.
    const auto ann = user("ann"), bob = user("bob"), max = user("max"), eve = user("eve");
    const std::string pub = World::conv("pub"), priv = World::conv("priv"), dm = World::conv("dm_ann_bob");
    // Uses at, which throws for a path that was not put into World, so a mistyped path fails the
    // row instead of passing as a missing document.
    const auto stored = [&](const std::string &path) { return std::optional<Map>(w.documents.at(path)); };
    // The stored document with one field changed.
    const auto changed = [&](const std::string &path, const std::string &key, Value value) {
        return std::optional<Map>(World::with(w.documents.at(path), key, std::move(value)));
    };
    // The before state comes from the caller and is not looked up in w. That lets a row start from
    // a state World does not hold, such as a conversation that already has a summary. An after of
    // nullopt stands for a deletion.
    const auto write = [&](const CallerContext &c, const std::string &path, std::optional<Map> before,
                           std::optional<Map> after) { return canWriteDocument(c, doc(path), before, after, w); };
    // Changes exactly one field of a stored document, so the verdict of such a row hangs on that
    // field and the caller.
    const auto update = [&](const CallerContext &c, const std::string &path, const std::string &key, Value value) {
        return write(c, path, stored(path), changed(path, key, std::move(value)));
    };
    // A before of nullopt is what marks the write as a creation.
    const auto create = [&](const CallerContext &c, const std::string &path, Map data) {
        return write(c, path, std::nullopt, std::move(data));
    };
    // The stored conversation with a summary by `sender`.
    const auto summary = [&](const std::string &path, const std::string &sender, const std::string &preview) {
        // Works on a copy. The same text serves as sender name and sender id, which fits World
        // because names equal ids there; the row about a borrowed name overrides the name
        // afterwards.
        Map data = w.documents.at(path);
        data.set("lastMessagePreview", preview);
        data.set("lastMessageSenderName", sender);
        data.set("lastMessageSenderId", sender);
        return std::optional<Map>(std::move(data));
    };
    const auto group = [](const std::string &ws, const std::string &audience) {
        // The filters on workspace and audience are what the feed rows vary. The row that asks for
        // every workspace builds its query by hand because it must leave the first filter out.
        return Query::collectionGroup("messages").whereEqualTo("workspaceId", ws).whereArrayContains("audienceIds", audience)
            .orderBy("createdAt", Direction::Descending).limit(120);
    };
    // Valid as it stands when max creates it as c9. The refused rows each start from it and change
    // the caller, the path or a field.
    const Map newChannel = World::conversation("c9", "channel", true, "max", {"max", "bob"});
    // The id joins the two members in alphabetical order, giving dm_bob_max even though max is the
    // creator and listed first. The row using dm_max_bob expects a refusal.
    const Map newDm = World::conversation("dm_bob_max", "directMessage", false, "max", {"max", "bob"});
    const Map ownMessage = World::message("priv", "m9", "bob");
    // Holds a reaction under the key max on a message sent by bob. The same after state is
    // therefore expected to pass for max and to be refused for bob, so the key counts and not who
    // sent the message.
    const Map bobReacted = World::with(w.documents.at(priv + "/messages/m1"), "reactions", Map{{"max", "👍"}});
    // Leaving has to take max out of both memberIds and memberNames, so both are replaced
    // together. privWithBobOut is the mirror case, in which max would remove bob.
    Map privWithMaxOut = w.documents.at(priv);
    privWithMaxOut.set("memberIds", Array{"bob"});
    privWithMaxOut.set("memberNames", Map{{"bob", "bob"}});
    Map privWithBobOut = w.documents.at(priv);
    privWithBobOut.set("memberIds", Array{"max"});
    privWithBobOut.set("memberNames", Map{{"max", "max"}});
    // Only getAfter sees m9, because it is not among the stored documents. The asset row for m9
    // relies on it, while m7 is in neither map and its asset is expected to be refused.
    w.afterBatch[priv + "/messages/m9"] = ownMessage; // the message an asset of the same batch belongs to

    // Most allowed rows have a refused neighbour that differs in the caller or in one detail. Keep
    // new rows that close: a refusal passes whatever its cause, so a row wrong in two ways would
    // not show which rule was at work. The rows' own code does not modify w, so their order does
    // not matter.
    const std::vector<MessagingRuleRow> rows{
        // Reading conversations.
        {"member reads a private channel", [&] { return canReadDocument(bob, doc(priv), w); }, true},
        {"admin outside a private channel reads it", [&] { return canReadDocument(ann, doc(priv), w); }, false},
        {"workspace member reads a public channel", [&] { return canReadDocument(max, doc(pub), w); }, true},
        {"outsider reads a public channel", [&] { return canReadDocument(eve, doc(pub), w); }, false},
        {"member reads a direct message not opened yet", [&] { return canReadDocument(max, doc(World::conv("dm_bob_max")), w); }, true},
        {"own conversations listed", [&] { return canRunQuery(max, collection("workspaces/w1/conversations").whereEqualTo("type", "channel").whereArrayContains("memberIds", "max"), w); }, true},
        {"another's conversations listed", [&] { return canRunQuery(max, collection("workspaces/w1/conversations").whereEqualTo("type", "channel").whereArrayContains("memberIds", "bob"), w); }, false},
        {"public channels listed", [&] { return canRunQuery(max, collection("workspaces/w1/conversations").whereEqualTo("type", "channel").whereEqualTo("isPrivate", false), w); }, true},
        {"every channel listed", [&] { return canRunQuery(max, collection("workspaces/w1/conversations").whereEqualTo("type", "channel"), w); }, false},
        {"outsider lists public channels", [&] { return canRunQuery(eve, collection("workspaces/w1/conversations").whereEqualTo("type", "channel").whereEqualTo("isPrivate", false), w); }, false},
        // Creating conversations.
        {"channel created by a member", [&] { return create(max, World::conv("c9"), newChannel); }, true},
        {"channel created for another creator", [&] { return create(bob, World::conv("c9"), newChannel); }, false},
        {"channel created without its creator", [&] { return create(max, World::conv("c9"), World::with(newChannel, "memberIds", Array{"bob"})); }, false},
        {"channel with an outsider", [&] { return create(max, World::conv("c9"), World::with(newChannel, "memberIds", Array{"max", "eve"})); }, false},
        {"channel whose id is not its path's", [&] { return create(max, World::conv("c8"), newChannel); }, false},
        {"channel by an outsider", [&] { return create(eve, World::conv("c9"), World::with(World::with(newChannel, "createdBy", "eve"), "memberIds", Array{"eve"})); }, false},
        {"direct message under its derived id", [&] { return create(max, World::conv("dm_bob_max"), newDm); }, true},
        {"direct message under another id", [&] { return create(max, World::conv("dm_max_bob"), World::with(newDm, "id", "dm_max_bob")); }, false},
        // Changing conversations.
        {"summary written by a member", [&] { return write(bob, priv, stored(priv), summary(priv, "bob", "hi")); }, true},
        {"summary written in a public channel by any member", [&] { return write(max, pub, stored(pub), summary(pub, "max", "hi")); }, true},
        {"summary written by a non-member", [&] { return write(ann, priv, stored(priv), summary(priv, "ann", "hi")); }, false},
        {"summary naming another sender", [&] { return update(bob, priv, "lastMessageSenderId", "max"); }, false},
        {"summary text under another member's name", [&] { return write(max, priv, summary(priv, "bob", "hi"), World::with(*summary(priv, "bob", "forged"), "lastMessageSenderName", "bob")); }, false},
        {"summary edited by its sender", [&] { return write(bob, priv, summary(priv, "bob", "hi"), summary(priv, "bob", "hi, edited")); }, true},
        {"unchanged conversation rewritten by a member", [&] { return write(max, priv, stored(priv), stored(priv)); }, true},
        {"unchanged conversation rewritten by an admin outside it", [&] { return write(ann, priv, stored(priv), stored(priv)); }, false},
        {"unchanged conversation rewritten by an outsider", [&] { return write(eve, pub, stored(pub), stored(pub)); }, false},
        {"admin outside a private channel adds herself", [&] { return update(ann, priv, "memberIds", Array{"bob", "max", "ann"}); }, false},
        {"admin outside a private channel makes it public", [&] { return update(ann, priv, "isPrivate", false); }, false},
        {"admin outside a private channel adds another member", [&] { return update(ann, priv, "memberIds", Array{"bob", "max", "olga"}); }, true},
        {"creator makes a private channel public", [&] { return update(bob, priv, "isPrivate", false); }, true},
        {"member of a private channel adds an admin", [&] { return update(bob, priv, "memberIds", Array{"bob", "max", "ann"}); }, true},
        {"pin by a member", [&] { return update(max, priv, "pinnedMessageIds", Array{"m1"}); }, true},
        {"details by the creator", [&] { return update(bob, priv, "topic", "plans"); }, true},
        {"details by an admin", [&] { return update(ann, priv, "name", "renamed"); }, true},
        {"details by a plain member", [&] { return update(max, priv, "name", "renamed"); }, false},
        {"members added by the creator", [&] { return update(bob, priv, "memberIds", Array{"bob", "max", "olga"}); }, true},
        {"an outsider added", [&] { return update(bob, priv, "memberIds", Array{"bob", "max", "eve"}); }, false},
        {"leaving a channel", [&] { return write(max, priv, stored(priv), privWithMaxOut); }, true},
        {"removing another member", [&] { return write(max, priv, stored(priv), privWithBobOut); }, false},
        {"direct message members changed", [&] { return update(ann, dm, "memberIds", Array{"ann", "bob", "max"}); }, false},
        {"creator changed", [&] { return update(bob, priv, "createdBy", "max"); }, false},
        {"conversation deleted", [&] { return write(bob, priv, stored(priv), std::nullopt); }, false},
        // Messages.
        {"message sent by a member", [&] { return create(bob, priv + "/messages/m9", ownMessage); }, true},
        {"message sent in a public channel by any member", [&] { return create(max, pub + "/messages/m9", World::message("pub", "m9", "max")); }, true},
        {"message with a forged sender", [&] { return create(max, priv + "/messages/m9", ownMessage); }, false},
        {"message by a non-member", [&] { return create(ann, priv + "/messages/m9", World::message("priv", "m9", "ann")); }, false},
        {"message whose ids are not its path's", [&] { return create(bob, priv + "/messages/m8", ownMessage); }, false},
        {"message posted as the bot", [&] { return create(bob, priv + "/messages/m9", World::with(ownMessage, "isAiBot", true)); }, false},
        {"message read by a member", [&] { return canReadDocument(max, doc(priv + "/messages/m1"), w); }, true},
        {"message read by a non-member", [&] { return canReadDocument(ann, doc(priv + "/messages/m1"), w); }, false},
        {"messages listed by a member", [&] { return canRunQuery(max, collection(priv + "/messages").orderBy("createdAt", Direction::Descending).limit(60), w); }, true},
        {"messages listed by a non-member", [&] { return canRunQuery(ann, collection(priv + "/messages").orderBy("createdAt", Direction::Descending).limit(60), w); }, false},
        {"own reaction", [&] { return write(max, priv + "/messages/m1", stored(priv + "/messages/m1"), bobReacted); }, true},
        {"another's reaction", [&] { return write(bob, priv + "/messages/m1", stored(priv + "/messages/m1"), bobReacted); }, false},
        {"edit by the sender", [&] { return write(bob, priv + "/messages/m1", stored(priv + "/messages/m1"), World::with(*changed(priv + "/messages/m1", "content", Map{{"contentType", "text"}, {"text", "hi"}}), "editedAt", Timestamp{9, 0})); }, true},
        {"edit by another member", [&] { return write(max, priv + "/messages/m1", stored(priv + "/messages/m1"), World::with(*changed(priv + "/messages/m1", "content", Map{{"contentType", "text"}, {"text", "hi"}}), "editedAt", Timestamp{9, 0})); }, false},
        {"edit of a deleted message", [&] { return write(bob, priv + "/messages/gone", stored(priv + "/messages/gone"), World::with(*changed(priv + "/messages/gone", "content", Map{{"contentType", "text"}, {"text", "back"}}), "editedAt", Timestamp{9, 0})); }, false},
        {"deletion by the sender", [&] { return write(bob, priv + "/messages/m1", stored(priv + "/messages/m1"), World::with(*changed(priv + "/messages/m1", "deletedAt", Timestamp{9, 0}), "deletedBy", "bob")); }, true},
        {"deletion naming another", [&] { return write(bob, priv + "/messages/m1", stored(priv + "/messages/m1"), World::with(*changed(priv + "/messages/m1", "deletedAt", Timestamp{9, 0}), "deletedBy", "max")); }, false},
        {"message sent again whole (the backend sets its audience)", [&] { return update(bob, priv + "/messages/m1", "audienceIds", Array{"public"}); }, true}, // sent again whole: the backend sets it
        {"message removed", [&] { return write(bob, priv + "/messages/m1", stored(priv + "/messages/m1"), std::nullopt); }, false},
        {"unchanged message rewritten by a member", [&] { return write(max, priv + "/messages/m1", stored(priv + "/messages/m1"), stored(priv + "/messages/m1")); }, true},
        {"unchanged message rewritten by a non-member", [&] { return write(ann, priv + "/messages/m1", stored(priv + "/messages/m1"), stored(priv + "/messages/m1")); }, false},
        // The activity feed and search.
        {"public messages of one's workspace", [&] { return canRunQuery(max, group("w1", "public"), w); }, true},
        {"one's own audience", [&] { return canRunQuery(max, group("w1", "max"), w); }, true},
        {"another's audience", [&] { return canRunQuery(max, group("w1", "bob"), w); }, false},
        {"another workspace's messages", [&] { return canRunQuery(eve, group("w1", "public"), w); }, false},
        {"messages of every workspace", [&] { return canRunQuery(max, Query::collectionGroup("messages").whereArrayContains("audienceIds", "public"), w); }, false},
        // Assets.
        {"asset of a message of the same batch", [&] { return create(bob, priv + "/assets/m9_f0", World::asset("priv", "m9_f0", "m9")); }, true},
        {"asset of no message", [&] { return create(bob, priv + "/assets/m7_f0", World::asset("priv", "m7_f0", "m7")); }, false},
        {"asset under another id", [&] { return create(bob, priv + "/assets/x_f0", World::asset("priv", "m9_f0", "m9")); }, false},
        {"asset added by a non-member", [&] { return create(ann, priv + "/assets/m9_f0", World::asset("priv", "m9_f0", "m9")); }, false},
        {"asset removed by its message's sender", [&] { return write(bob, priv + "/assets/m1_f0", stored(priv + "/assets/m1_f0"), std::nullopt); }, true},
        {"asset removed by another member", [&] { return write(max, priv + "/assets/m1_f0", stored(priv + "/assets/m1_f0"), std::nullopt); }, false},
        // Typing markers.
        {"own typing marker", [&] { return create(max, priv + "/typing/max", Map{{"uid", "max"}, {"name", "Max"}}); }, true},
        {"another's typing marker", [&] { return create(max, priv + "/typing/bob", Map{{"uid", "bob"}, {"name", "Bob"}}); }, false},
        {"typing in a conversation one is not in", [&] { return create(ann, priv + "/typing/ann", Map{{"uid", "ann"}, {"name", "Ann"}}); }, false},
        {"typing markers listed by a member", [&] { return canRunQuery(max, collection(priv + "/typing"), w); }, true},
        // Scheduled messages.
        {"own schedule", [&] { return create(max, priv + "/scheduledMessages/s2", World::scheduled("priv", "s2", "max")); }, true},
        {"schedule carrying another's message", [&] { Map s = World::scheduled("priv", "s2", "max"); s.set("message", World::message("priv", "s2", "bob")); return create(max, priv + "/scheduledMessages/s2", s); }, false},
        {"schedule written as sent", [&] { return create(max, priv + "/scheduledMessages/s2", World::with(World::scheduled("priv", "s2", "max"), "status", "sent")); }, false},
        {"schedule in a conversation one is not in", [&] { return create(ann, priv + "/scheduledMessages/s2", World::scheduled("priv", "s2", "ann")); }, false},
        {"own schedule read", [&] { return canReadDocument(bob, doc(priv + "/scheduledMessages/s1"), w); }, true},
        {"another's schedule read", [&] { return canReadDocument(max, doc(priv + "/scheduledMessages/s1"), w); }, false},
        {"own schedules listed", [&] { return canRunQuery(max, collection(priv + "/scheduledMessages").whereEqualTo("senderId", "max"), w); }, true},
        {"every schedule listed", [&] { return canRunQuery(max, collection(priv + "/scheduledMessages"), w); }, false},
        {"own schedule cancelled", [&] { return write(bob, priv + "/scheduledMessages/s1", stored(priv + "/scheduledMessages/s1"), std::nullopt); }, true},
        {"another's schedule cancelled", [&] { return write(max, priv + "/scheduledMessages/s1", stored(priv + "/scheduledMessages/s1"), std::nullopt); }, false},
        // Read cursors live under the user.
        {"own read cursor", [&] { return create(max, "users/max/conversationReads/priv", Map{{"id", "priv"}}); }, true},
        {"another's read cursor", [&] { return create(max, "users/bob/conversationReads/priv", Map{{"id", "priv"}}); }, false},
        // Attachment objects.
        {"attachment uploaded by a member", [&] { return canWriteObject(max, ObjectPath::parse("workspaces/w1/conversations/priv/a.png"), w); }, true},
        {"attachment uploaded by a non-member", [&] { return canWriteObject(ann, ObjectPath::parse("workspaces/w1/conversations/priv/a.png"), w); }, false},
        {"attachment read in a public channel", [&] { return canReadObject(max, ObjectPath::parse("workspaces/w1/conversations/pub/a.png"), w); }, true},
        {"attachment read by an outsider", [&] { return canReadObject(eve, ObjectPath::parse("workspaces/w1/conversations/pub/a.png"), w); }, false},
    };
    for (const auto &row : rows) {
        // The rows share one assertion, so the label is what tells which of them failed.
        SCOPED_TRACE(row.rule);
        const RuleDecision decision = row.check();
        // EXPECT lets the loop go on after a failure, so one run reports every wrong row. Only the
        // yes or no is compared; the reason is printed as a help and the error code is not looked
        // at here.
        EXPECT_EQ(decision.allowed, row.allowed) << decision.reason;
    }
}

// Checks the error code as well as the refusal, since an overlong text and a forbidden change must
// be told apart. The steps run in order: the last one alters the stored document and would upset
// the earlier ones if moved up.
TEST(MessagingRulesTest, TextsAreBoundedWithAClearError)
{
    using namespace access_rules;
    World w;
    const std::string priv = World::conv("priv");
    // One byte over the limit, the smallest length that must fail. The letter x takes a single
    // byte, so the count of characters is also the count of bytes.
    const std::string tooLong(kMaxNameBytes + 1, 'x');
    // Sets whichever field is named by key, not just the name. The stored document is read at each
    // call, so a later change to w appears in both the before and the after state.
    const auto renamed = [&](const CallerContext &c, const std::string &key, Value value) {
        return canWriteDocument(c, doc(priv), w.documents.at(priv), World::with(w.documents.at(priv), key, std::move(value)), w);
    };
    // bob created the channel and may change its details, so the length is the only thing left to
    // object to.
    const RuleDecision overlong = renamed(user("bob"), "name", tooLong);
    EXPECT_FALSE(overlong.allowed);
    EXPECT_EQ(overlong.code, ErrorCode::InvalidArgument);
    // The message must name the field and say there is a maximum, so the caller knows which text
    // to shorten. The limit itself is not compared, which lets it change without touching this
    // test.
    EXPECT_NE(overlong.reason.find("\"name\" takes at most"), std::string::npos) << overlong.reason;
    // The limit also reaches texts nested in a map: here the field holds a Map and only the entry
    // under bob is too long.
    EXPECT_EQ(renamed(user("bob"), "memberNames", Map{{"bob", Value(tooLong)}, {"max", "max"}}).code, ErrorCode::InvalidArgument);
    // A caller who may not make the change at all hears only that.
    EXPECT_EQ(renamed(user("eve"), "name", tooLong).code, ErrorCode::PermissionDenied);
    // What the write leaves alone is not judged: an old long name does not block a pin.
    w.documents[priv].set("name", tooLong);
    // The before and after states both carry the long name now, and pinnedMessageIds is the only
    // field that differs. The name would block this write if the check looked at the whole
    // document instead of the changed fields.
    EXPECT_TRUE(renamed(user("bob"), "pinnedMessageIds", Array{"m1"}).allowed);
}

} // namespace
} // namespace veltrana::backend
