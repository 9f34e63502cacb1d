/*
 * Runs client and backend writes through a stack of stores and checks what the messaging triggers
 * leave behind. A client's commit enters at the rules-checking store, passes to the store that
 * runs triggers and ends in an in-memory SQLite store, which the tests read directly. Work that
 * cannot finish inside the commit, such as restamping many messages or sending at a later time,
 * goes to a job queue that moves on only when a test runs it. Time comes from a clock set by hand,
 * so due times are exact. The stack above the SQLite store can be torn down and rebuilt in
 * mid-test to show that pending work survives.
 */
#include "backend/engine/messaging_documents.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/messaging_triggers.h"
#include "backend/engine/triggers/application_indexes.h"
#include "backend/engine/workspace_documents.h"
#include "tests/backend/engine/engine_test_values.h"
#include "tests/support/failure.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace veltrana::backend {
namespace {

using test_values::doc;
using test_values::user;

constexpr const char *kPriv = "workspaces/w1/conversations/priv";
constexpr const char *kPub = "workspaces/w1/conversations/pub";
// The clock starts here and fixture documents carry it as their creation time, so a test writes a
// later moment as kStart plus milliseconds.
constexpr std::int64_t kStart = 1'700'000'000'000;

using veltrana::test::codeOf;

// Every field a client would write is present, with audienceIds left empty because the trigger
// decides it. The sender is a parameter of its own, so a test can commit under one user a message
// that names another.
Map message(const std::string &conversation, const std::string &id, const std::string &sender, Map content)
{
    return Map{{"id", id}, {"conversationId", conversation}, {"workspaceId", "w1"}, {"senderId", sender},
               {"senderName", sender}, {"content", std::move(content)}, {"reactions", Map{}},
               {"audienceIds", Array{}}, {"createdAt", Timestamp::fromMillis(kStart)}, {"deletedAt", Value()},
               {"deletedBy", Value()}, {"isAiBot", false}};
}

Map text(const std::string &body)
{
    return Map{{"contentType", "text"}, {"text", body}, {"mentions", Array{}}, {"taskMentions", Array{}}};
}

// A workspace (bob, max, ann) with a public channel (bob, ann) and a private one (bob,
// max), its backend triggers installed, clients acting through the access rules.
class MessagingTriggersTest : public ::testing::Test
{
protected:
    // The first commit goes through `triggered` as the system caller, so the triggers see the
    // workspace and both conversations being created while the client rules are not applied.
    // start() must come first, since `triggered` is null until then.
    MessagingTriggersTest()
        : clock(kStart)
        , inner(SqliteDocumentStore::Options::inMemory(applicationIndexes()))
        , objects(folder.path().toStdString(), clock, ObjectStoreOptions{}, ":memory:")
    {
        start();
        triggered->commit(CallerContext::system(),
                          {Write::set(doc("workspaces/w1"), Map{{"ownerId", "bob"}, {"memberIds", Array{"bob", "max", "ann"}}}),
                           Write::set(doc(kPub), conversation("pub", false, {"bob", "ann"})),
                           Write::set(doc(kPriv), conversation("priv", true, {"bob", "max"}))});
    }

    // The backend over the store: triggers, jobs and the rules clients pass.
    void start()
    {
        // The order matters: the rules store and the job queue both take a reference to the
        // triggered store, and the triggers take references to the store and the queue. The
        // triggered store in turn gets a plain pointer to the queue, which `jobs` goes on owning.
        triggered = std::make_unique<TriggeredDocumentStore>(inner);
        checked = std::make_unique<RulesCheckedDocumentStore>(*triggered);
        jobs = std::make_unique<JobQueue>(*triggered, clock);
        triggered->setJobQueue(jobs.get());
        installMessagingTriggers(TriggerServices{*triggered, *jobs, clock, objects, nullptr});
    }
    // The backend stops (what was committed stays) and starts again.
    void restart(std::function<void()> whileStopped = {})
    {
        // Torn down in the reverse order of start(), so the queue and the rules store are gone
        // before the store they refer to. `inner`, `objects` and `clock` are left alone; since the
        // database is in memory, keeping `inner` is what keeps the committed documents and jobs.
        jobs.reset();
        checked.reset();
        triggered.reset();
        // Runs while no queue or trigger exists, for instance to move the clock past a due time
        // unnoticed. An empty function is skipped.
        if (whileStopped)
            whileStopped();
        start();
    }

    // Both `isPrivate` values are of type "channel", and the last-message fields start as null, so
    // a test can tell that no summary was written. No audienceRevision is set; the first change of
    // audience brings it to 1.
    static Map conversation(const std::string &id, bool isPrivate, Array members)
    {
        return Map{{"id", id}, {"workspaceId", "w1"}, {"type", "channel"}, {"isPrivate", isPrivate},
                   {"createdBy", "bob"}, {"memberIds", std::move(members)}, {"memberNames", Map{}},
                   {"lastMessagePreview", Value()}, {"lastMessageAt", Value()}, {"lastMessageSenderId", Value()},
                   {"createdAt", Timestamp::fromMillis(kStart)}};
    }

    // Reads beneath the rules and the triggers, so it shows what is stored and not what a client
    // may see. A missing document reads as an empty map; use exists() to tell the two apart.
    Map data(const std::string &path)
    {
        auto document = inner.get(CallerContext::system(), doc(path)).document;
        return document ? document->data : Map{};
    }
    bool exists(const std::string &path) { return inner.get(CallerContext::system(), doc(path)).document.has_value(); }

    // Sends as a client would: the message and the conversation's summary.
    void send(const std::string &uid, const std::string &conversationPath, Map m)
    {
        // Copied out before `m` is moved into the write below.
        const std::string id = m.find("id")->asString();
        // Both writes share one commit, so a refused message must leave the summary untouched too.
        // The preview is the fixed word "hello", whatever the message says.
        checked->commit(user(uid), {Write::set(doc(conversationPath + "/messages/" + id), std::move(m)),
                                   Write::update(doc(conversationPath),
                                                 {FieldChange::set("lastMessagePreview", "hello"),
                                                  FieldChange::set("lastMessageSenderId", uid),
                                                  FieldChange::set("lastMessageAt", Timestamp::fromMillis(kStart))})});
    }

    // Members are built in this order and destroyed in reverse. `folder` precedes `objects`, which
    // takes its path, and `clock` precedes the object store and queue that are given it. The three
    // pointers come last so that they are destroyed before `inner`, with `jobs` going first.
    QTemporaryDir folder;
    ManualClock clock;
    SqliteDocumentStore inner;
    ObjectStore objects;
    std::unique_ptr<TriggeredDocumentStore> triggered;
    std::unique_ptr<RulesCheckedDocumentStore> checked;
    std::unique_ptr<JobQueue> jobs;
};

// The paths of conversations and workspaces are made once and handed out again while the
// same one is asked for: each answer is still the place asked for, whichever came before.
TEST(MessagingPlaces, EachPathIsThePlaceAskedFor)
{
    // The sequence repeats a pair, then changes only the conversation, then only the workspace,
    // and returns to an earlier pair. "w12" and "c12" begin with "w1" and "c1", so a comparison by
    // prefix would hand out the wrong path.
    const struct
    {
        std::string workspace, conversation;
    } asked[]{{"w1", "c1"}, {"w1", "c1"}, {"w1", "c2"}, {"w2", "c2"}, {"w2", "c1"},
              {"w1", "c1"}, {"w12", "c1"}, {"w1", "c12"}, {"w1", "c1"}};
    for (const auto &place : asked) {
        EXPECT_EQ(messaging::conversationPath(place.workspace, place.conversation).toString(),
                  "workspaces/" + place.workspace + "/conversations/" + place.conversation);
        EXPECT_EQ(messaging::ConversationPlace({place.workspace, place.conversation, {}, {}}).workspacePath().toString(),
                  "workspaces/" + place.workspace);
        EXPECT_EQ(workspaceDocumentPath(place.workspace).toString(), "workspaces/" + place.workspace);
    }
    // An id with a slash would add a path segment, so it is refused. The next call asks for the
    // pair that was valid just before, showing that a refused request does not spoil the path
    // handed out after it.
    EXPECT_THROW(messaging::conversationPath("w1", "a/b"), BackendError);
    EXPECT_EQ(messaging::conversationPath("w1", "c1").toString(), "workspaces/w1/conversations/c1");
}

// A private conversation's messages carry its member ids and a public one's carry the single entry
// "public". The trigger replaces whatever the client sent, so the forged "public" on a private
// message must not survive.
TEST_F(MessagingTriggersTest, EveryNewMessageGetsItsConversationsAudience)
{
    Map forged = message("priv", "m1", "max", text("hi"));
    forged.set("audienceIds", Array{"public"}); // what the client may not decide
    send("max", kPriv, forged);
    send("ann", kPub, message("pub", "m2", "ann", text("hello all")));

    EXPECT_EQ(*data(std::string(kPriv) + "/messages/m1").find("audienceIds"), Value(Array{"bob", "max"}));
    EXPECT_EQ(*data(std::string(kPub) + "/messages/m2").find("audienceIds"), Value(Array{"public"}));

    // A conversation and its first message in one batch: the audience of the new one.
    triggered->commit(CallerContext::system(),
                     {Write::set(doc("workspaces/w1/conversations/dm_bob_max"),
                                 Map{{"type", "directMessage"}, {"memberIds", Array{"bob", "max"}}}),
                      Write::set(doc("workspaces/w1/conversations/dm_bob_max/messages/m3"),
                                 message("dm_bob_max", "m3", "bob", text("psst")))});
    // The conversation did not exist before this commit, so its audience can only come from the
    // other write in the same batch. It has no isPrivate field, yet its messages go to its
    // members.
    EXPECT_EQ(*data("workspaces/w1/conversations/dm_bob_max/messages/m3").find("audienceIds"),
              Value(Array{"bob", "max"}));
}

// 1,200 messages are more than two steps of 499 can cover, so the job has to stop and resume: 499,
// 499 and then 202.
TEST_F(MessagingTriggersTest, AMembershipChangeReachesEveryMessageInResumableSteps)
{
    constexpr int kMessages = 1200;
    // The inner loop always adds 400 messages, so kMessages must stay a multiple of 400 or the
    // counts below would be wrong.
    for (int start = 0; start < kMessages; start += 400) {
        std::vector<Write> batch;
        for (int i = start; i < start + 400; ++i)
            batch.push_back(Write::set(doc(std::string(kPriv) + "/messages/m" + std::to_string(i)),
                                       message("priv", "m" + std::to_string(i), "bob", text("n"))));
        triggered->commit(CallerContext::system(), batch);
    }
    // Counts messages per audience, joining the ids with a comma after each: bob and max give
    // "bob,max,". The order of ids matters, so a union that adds ann is expected to give
    // "bob,max,ann,".
    const auto audiences = [&] {
        std::map<std::string, int> counts;
        for (const auto &d : inner.run(CallerContext::system(),
                                       Query::collection(CollectionPath::parse(std::string(kPriv) + "/messages")))
                                 .documents) {
            std::string key;
            for (const auto &id : d.data.find("audienceIds")->asArray())
                key += id.asString() + ",";
            ++counts[key];
        }
        return counts;
    };
    ASSERT_EQ(audiences(), (std::map<std::string, int>{{"bob,max,", kMessages}}));

    // The creator adds ann: the conversation's revision grows and a job is written with it.
    checked->commit(user("bob"), {Write::update(doc(kPriv), {FieldChange::arrayUnion("memberIds", Array{"ann"})})});
    // The revision is checked before any job has run, so it must have been written as part of the
    // member change itself.
    EXPECT_EQ(*data(kPriv).find("audienceRevision"), Value(std::int64_t(1)));
    ASSERT_EQ(jobs->pendingJobs().size(), 1u);

    // One step reaches at most 499 messages; a restarted backend goes on from there.
    EXPECT_EQ(jobs->runDue(), 1);
    // After one step 1,200 - 499 = 701 messages still have the old audience. The mixed state is
    // expected here, and it proves that the restart below really interrupts unfinished work.
    EXPECT_EQ(audiences(), (std::map<std::string, int>{{"bob,max,", kMessages - 499}, {"bob,max,ann,", 499}}));
    restart();
    jobs->drain();
    EXPECT_EQ(audiences(), (std::map<std::string, int>{{"bob,max,ann,", kMessages}}));
    EXPECT_TRUE(jobs->pendingJobs().empty());

    // Made public: every message is for the whole workspace.
    triggered->commit(CallerContext::system(), {Write::update(doc(kPriv), {FieldChange::set("isPrivate", false)})});
    // Drained fully, as this change again needs several steps to reach all the messages.
    jobs->drain();
    EXPECT_EQ(audiences(), (std::map<std::string, int>{{"public,", kMessages}}));

    // A change that keeps the audience (a public channel's members) starts no job.
    triggered->commit(CallerContext::system(), {Write::update(doc(kPriv), {FieldChange::arrayUnion("memberIds", Array{"max"})})});
    EXPECT_TRUE(jobs->pendingJobs().empty());
}

// The client's update touches only deletedAt and deletedBy. Emptying the text, removing the
// message's assets and rewriting the conversation's summary are left to the triggers.
TEST_F(MessagingTriggersTest, ASoftDeletedMessageKeepsItsDocumentButNotItsText)
{
    send("bob", kPriv, message("priv", "old", "bob", text("first secret")));
    triggered->commit(CallerContext::system(),
                      {Write::set(doc(std::string(kPriv) + "/assets/old_l0"), Map{{"messageId", "old"}, {"name", "secret link"}}),
                       Write::set(doc(std::string(kPriv) + "/assets/other_l0"), Map{{"messageId", "other"}})});
    Map newest = message("priv", "new", "bob", text("second secret"));
    // Ten milliseconds after "old", so which message is newest is not a tie. The batch is written
    // out in full because send() would put kStart and "hello" into the summary.
    newest.set("createdAt", Timestamp::fromMillis(kStart + 10));
    checked->commit(user("bob"), {Write::set(doc(std::string(kPriv) + "/messages/new"), newest),
                                 Write::update(doc(kPriv), {FieldChange::set("lastMessagePreview", "second secret"),
                                                            FieldChange::set("lastMessageSenderId", "bob"),
                                                            FieldChange::set("lastMessageAt", Timestamp::fromMillis(kStart + 10))})});
    const auto softDelete = [&](const std::string &id) {
        checked->commit(user("bob"), {Write::update(doc(std::string(kPriv) + "/messages/" + id),
                                                   {FieldChange::serverTimestamp("deletedAt"), FieldChange::set("deletedBy", "bob")})});
    };

    // Deleting in this order tests both cases: first a message the summary does not describe, then
    // the one it does.
    softDelete("old"); // not the newest: the summary stays
    EXPECT_EQ(*data(kPriv).find("lastMessagePreview"), Value("second secret"));
    EXPECT_FALSE(exists(std::string(kPriv) + "/assets/old_l0")) << "what it shared goes with its text";
    EXPECT_TRUE(exists(std::string(kPriv) + "/assets/other_l0"));
    softDelete("new");
    const Map deleted = data(std::string(kPriv) + "/messages/new");
    EXPECT_TRUE(deleted.find("deletedAt")->isTimestamp());
    EXPECT_EQ(*deleted.find("deletedBy"), Value("bob"));
    // The content map and its text field stay, with the text empty, so a reader of deleted
    // messages still finds the shape it expects.
    EXPECT_EQ(*deleted.find("content")->asMap().find("text"), Value(""));
    EXPECT_EQ(*data(std::string(kPriv) + "/messages/old").find("content")->asMap().find("text"), Value(""));
    EXPECT_EQ(*data(kPriv).find("lastMessagePreview"), Value("This message was deleted"));
}

// The three refusals have separate causes: bob is a member but sends 307,200 characters, ann is
// not a member of the private channel, and max is a member but names bob as the sender. All three
// use the id "big", so one look at that path covers them all.
TEST_F(MessagingTriggersTest, OversizedOrForeignMessagesAreRefusedWhole)
{
    const std::string path = std::string(kPriv) + "/messages/big";
    EXPECT_EQ(codeOf([&] { send("bob", kPriv, message("priv", "big", "bob", text(std::string(300 * 1024, 'x')))); }),
              "invalid-argument");
    EXPECT_EQ(codeOf([&] { send("ann", kPriv, message("priv", "big", "ann", text("let me in"))); }), "permission-denied");
    EXPECT_EQ(codeOf([&] { send("max", kPriv, message("priv", "big", "bob", text("as bob"))); }), "permission-denied");
    EXPECT_FALSE(exists(path));
    // The fixture wrote null here, so anything else would mean that the summary was stored without
    // its message.
    EXPECT_TRUE(data(kPriv).find("lastMessagePreview")->isNull()) << "the summary of a refused send is not written";
}

// Each batch has its own caller and its own outcome. A refused batch must neither undo those
// before it nor stop those after it, and a later batch must see what an earlier one in the group
// wrote.
TEST_F(MessagingTriggersTest, GroupedClientBatchesAreCheckedAndCompletedOneByOne)
{
    const std::string dm = "workspaces/w1/conversations/dm_bob_max";
    const auto batch = [](const std::string &uid, std::vector<Write> writes) {
        GroupedBatch b;
        b.caller = user(uid);
        b.writes = std::move(writes);
        return b;
    };
    const auto sendWrite = [](const std::string &conversationPath, Map m) {
        const std::string id = m.find("id")->asString();
        return Write::set(doc(conversationPath + "/messages/" + id), std::move(m));
    };
    std::vector<GroupedBatch> group;
    group.push_back(batch("bob", {Write::create(doc(dm), Map{{"id", "dm_bob_max"}, {"workspaceId", "w1"}, {"type", "directMessage"},
                                                             {"createdBy", "bob"}, {"memberIds", Array{"bob", "max"}}})}));
    group.push_back(batch("bob", {sendWrite(dm, message("dm_bob_max", "d1", "bob", text("first")))})); // needs the one before
    // Refused on the caller: ann is outside this conversation and the message names bob. The next
    // batch comes from a member under his own name, so only its size can be the reason.
    group.push_back(batch("ann", {sendWrite(kPriv, message("priv", "f1", "bob", text("forged")))}));
    group.push_back(batch("max", {sendWrite(kPriv, message("priv", "big", "max", text(std::string(300 * 1024, 'x'))))}));
    group.push_back(batch("max", {sendWrite(kPriv, message("priv", "p1", "max", text("fine")))}));

    const auto results = checked->commitGroup(std::move(group));
    // The error is held as an exception pointer, so it has to be rethrown to read its code.
    // Anything other than a BackendError leaves the lambda and fails the test.
    const auto outcome = [](const GroupedBatchResult &r) {
        try {
            if (r.error)
                std::rethrow_exception(r.error);
        } catch (const BackendError &e) {
            return std::string(e.codeName());
        }
        return std::string("committed");
    };
    std::vector<std::string> outcomes;
    for (const auto &r : results)
        outcomes.push_back(outcome(r));
    // Results are compared by position, so they must come back in the order the batches were
    // given.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"committed", "committed", "permission-denied", "invalid-argument", "committed"}));
    EXPECT_EQ(*data(dm + "/messages/d1").find("audienceIds"), Value(Array{"bob", "max"}));
    EXPECT_EQ(*data(std::string(kPriv) + "/messages/p1").find("audienceIds"), Value(Array{"bob", "max"}));
    EXPECT_FALSE(exists(std::string(kPriv) + "/messages/f1"));
    EXPECT_FALSE(exists(std::string(kPriv) + "/messages/big"));
}

// Adds a scheduled message to the fixture. The schedule sits at one fixed path, so calling
// schedule() again replaces the earlier one, and the message sent from it takes the schedule's id,
// "s1".
class ScheduledSendTest : public MessagingTriggersTest
{
protected:
    static constexpr const char *kSchedule = "workspaces/w1/conversations/priv/scheduledMessages/s1";

    void schedule(const std::string &body, std::int64_t atMillis, const std::string &uid = "max")
    {
        // The full message travels inside the schedule, and the due time is written both there and
        // on the schedule itself, with the same value.
        Map carried = message("priv", "s1", uid, text(body));
        carried.set("scheduledAt", Timestamp::fromMillis(atMillis));
        checked->commit(user(uid), {Write::set(doc(kSchedule),
                                              Map{{"id", "s1"}, {"workspaceId", "w1"}, {"conversationId", "priv"},
                                                  {"senderId", uid}, {"status", "pending"},
                                                  {"scheduledAt", Timestamp::fromMillis(atMillis)},
                                                  {"createdAt", Timestamp::fromMillis(kStart)}, {"sentAt", Value()},
                                                  {"sentMessageId", Value()}, {"error", Value()},
                                                  {"message", carried}})});
    }
    std::string sentText() { return data(std::string(kPriv) + "/messages/s1").find("content")->asMap().find("text")->asString(); }
};

// Sending has to do all that a normal send does: stamp the audience, update the summary and record
// the link as an asset.
TEST_F(ScheduledSendTest, SentAtItsTimeAsItsSenderWouldSendIt)
{
    schedule("see https://example.org/plan.", kStart + 60'000);
    // drain() returns with the job still pending, because the clock stands at kStart and the job
    // is due a minute later.
    jobs->drain();
    EXPECT_FALSE(exists(std::string(kPriv) + "/messages/s1")) << "not before its time";

    // Exactly the due time, so a job due now counts as due.
    clock.setMillis(kStart + 60'000);
    jobs->drain();
    const Map sent = data(std::string(kPriv) + "/messages/s1");
    EXPECT_EQ(sentText(), "see https://example.org/plan.");
    EXPECT_EQ(*sent.find("audienceIds"), Value(Array{"bob", "max"}));
    // The carried message said kStart; the sent one must bear the time it was sent, or it would
    // sort among older messages.
    EXPECT_EQ(*sent.find("createdAt"), Value(Timestamp::fromMillis(kStart + 60'000)));
    EXPECT_EQ(*data(kPriv).find("lastMessagePreview"), Value("see https://example.org/plan."));
    EXPECT_EQ(*data(kPriv).find("lastMessageSenderId"), Value("max"));
    // The full stop that ends the sentence stays in the message text but is not part of the link.
    EXPECT_EQ(*data(std::string(kPriv) + "/assets/s1_l0").find("url"), Value("https://example.org/plan"));
    const Map marked = data(kSchedule);
    EXPECT_EQ(*marked.find("status"), Value("sent"));
    EXPECT_EQ(*marked.find("sentAt"), Value(Timestamp::fromMillis(kStart + 60'000)));
    EXPECT_EQ(*marked.find("sentMessageId"), Value("s1"));
    EXPECT_TRUE(jobs->pendingJobs().empty());
}

// The second write moves the due time from one minute to two. At the first time nothing may go
// out, neither the old text nor the new one early.
TEST_F(ScheduledSendTest, AnEditedScheduleNeverSendsTheOldOne)
{
    schedule("first draft", kStart + 60'000);
    schedule("second draft", kStart + 120'000);
    clock.setMillis(kStart + 60'000);
    jobs->drain();
    EXPECT_FALSE(exists(std::string(kPriv) + "/messages/s1"));
    clock.setMillis(kStart + 120'000);
    jobs->drain();
    EXPECT_EQ(sentText(), "second draft");
}

TEST_F(ScheduledSendTest, ACancelledScheduleLeavesNothingBehind)
{
    schedule("never", kStart + 60'000);
    checked->commit(user("max"), {Write::remove(doc(kSchedule))});
    // Checked before any drain, so removing the schedule must itself withdraw the job.
    EXPECT_TRUE(jobs->pendingJobs().empty());
    clock.setMillis(kStart + 60'000);
    jobs->drain();
    EXPECT_FALSE(exists(std::string(kPriv) + "/messages/s1"));
}

// The right to post is judged when the message is due, not when it was scheduled: max was a member
// then and bob removes him before the minute is up. The refusal is recorded on the schedule, where
// its reason can be read.
TEST_F(ScheduledSendTest, ASenderWhoMayNoLongerPostGetsAFailedSchedule)
{
    schedule("too late", kStart + 60'000);
    checked->commit(user("bob"), {Write::update(doc(kPriv), {FieldChange::arrayRemove("memberIds", Array{"max"})})});
    clock.setMillis(kStart + 60'000);
    jobs->drain();
    EXPECT_FALSE(exists(std::string(kPriv) + "/messages/s1"));
    const Map marked = data(kSchedule);
    EXPECT_EQ(*marked.find("status"), Value("failed"));
    EXPECT_NE(marked.find("error")->asString().find("Only members of the conversation"), std::string::npos);
}

TEST_F(ScheduledSendTest, DueSchedulesOfAStoppedBackendAreSentAtStart)
{
    schedule("while you were away", kStart + 60'000);
    // The clock moves on an hour while nothing is running, which leaves the schedule 59 minutes
    // overdue when the backend returns.
    restart([&] { clock.setMillis(kStart + 3'600'000); });
    // No drain follows, so start() itself must have sent what was overdue by the time it returns.
    jobs->start();
    EXPECT_EQ(sentText(), "while you were away");
    EXPECT_EQ(*data(kSchedule).find("status"), Value("sent"));
}

} // namespace
} // namespace veltrana::backend
