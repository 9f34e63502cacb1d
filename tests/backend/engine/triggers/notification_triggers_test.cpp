/*
 * Commits tasks, comments, messages and device registrations as ordinary users and checks which
 * notification documents and pushes come out. Seeding goes straight to the plain store, which runs
 * no triggers, while the actions under test go through the triggered store wrapped around it;
 * results are read back from the plain store. Small sets of recipients are served by the commit
 * itself, while large ones, due-date checks and pushes wait in the job queue until a test calls
 * drain(). Time stands still unless a test advances the manual clock, so due dates, quiet hours
 * and token ages are exact.
 */
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/notification_triggers.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace veltrana::backend {
namespace {

using test_values::doc;
using test_values::user;

// Holds its own copies of what was passed to deliver(), so a test can look at them long after the
// call has returned.
struct Delivery
{
    std::string uid;
    std::string token;
    Value message;
};

// Stands in for the real push channel: it keeps each message in call order and answers 1, so the
// tests can count deliveries and compare the whole payload.
class RecordingPush final : public PushDelivery
{
public:
    std::vector<Delivery> deliveries;
    int deliver(const std::string &uid, const std::string &deviceToken, const Value &message) override
    {
        deliveries.push_back({uid, deviceToken, message});
        return 1;
    }
};

// The ids in this path match the ones taskData() puts in the document (w1, p1, t1); the
// notification fields checked later carry the same ids.
constexpr const char *kTask = "workspaces/w1/projects/p1/tasks/t1";

// Builds a backend around an in-memory document store. Members are constructed in the order they
// are declared, not in the order of the initializer list, so the clock and directory must stay
// above the object store, the plain store above the triggered one, and that one above the job
// queue, because each takes an earlier one as an argument.
class NotificationTriggersTest : public ::testing::Test
{
protected:
    // The comma expression creates the directory before the object store opens a path inside it.
    // The callback handed to the job queue does nothing, so a queued job stays pending until the
    // test drains the queue itself.
    NotificationTriggersTest()
        : dir(std::filesystem::temp_directory_path() / ("veltrana-notifications-" + crypto::randomAlphanumeric(8)))
        , objects((std::filesystem::create_directories(dir), dir / "data"), clock, ObjectStoreOptions{}, ":memory:")
        , store(SqliteDocumentStore::Options::inMemory(applicationIndexes()))
        , triggered(store)
        , jobs(triggered, clock, [](std::function<void()>) {})
    {
        // The queue is built on top of the triggered store, so the store can only be given its
        // queue afterwards, here in the body. The push member is declared last but is fully
        // constructed by now, so handing out its address is fine.
        triggered.setJobQueue(&jobs);
        installBackendTriggers(TriggerServices{triggered, jobs, clock, objects, &push});
        Map members;
        Array ids;
        // The four people are listed both in memberIds and in members; the display names are what
        // later appears in titles, such as "Ann assigned you a task".
        for (const auto &[uid, name] : std::vector<std::pair<std::string, std::string>>{
                 {"ann", "Ann"}, {"ben", "Ben"}, {"cat", "Cat"}, {"dan", "Dan"}}) {
            members.set(uid, Value(Map{{"uid", Value(uid)}, {"displayName", Value(name)}}));
            ids.emplace_back(uid);
        }
        // Written to the plain store, so setting up the workspace and the project notifies nobody.
        // The column titles matter: a move to the column with id "done" is later announced as "To
        // Done".
        store.commit(CallerContext::system(),
                     {Write::set(doc("workspaces/w1"), Map{{"memberIds", Value(ids)}, {"members", Value(members)}}),
                      Write::set(doc("workspaces/w1/projects/p1"),
                                 Map{{"columns", Value(Array{Value(Map{{"id", Value("todo")}, {"title", Value("To do")}}),
                                                             Value(Map{{"id", Value("done")}, {"title", Value("Done")}})})}})});
    }

    // Ann is the creator whatever the assignees are, so she can be told about a task that isn't
    // assigned to her. The two dates are present but null, meaning not completed and not due;
    // tests overwrite them where they need to.
    static Map taskData(Array assignees, const std::string &column = "todo")
    {
        return Map{{"id", Value("t1")},          {"projectId", Value("p1")},    {"workspaceId", Value("w1")},
                   {"title", Value("Write plan")}, {"columnId", Value(column)},  {"assigneeIds", Value(std::move(assignees))},
                   {"createdBy", Value("ann")},  {"completedAt", Value()},     {"dueDate", Value()}};
    }

    // The user given here is the actor of the whole batch, the one who must not be told about
    // their own change. All writes land in a single commit, so the triggers see them together.
    void write(const std::string &uid, std::vector<Write> writes) { triggered.commit(user(uid), writes); }

    // uid -> notifications (type, title, body), in no particular order.
    std::vector<Map> notificationsOf(const std::string &uid)
    {
        // Reads as the system caller from the plain store, so no user's access rights get in the
        // way and reading has no side effects.
        std::vector<Map> out;
        for (const auto &d :
             store.run(CallerContext::system(), Query::collection(CollectionPath::parse("users/" + uid + "/notifications")))
                 .documents)
            out.push_back(d.data);
        return out;
    }
    // Sorting makes the result comparable with a fixed list, since the query gives no order.
    // Duplicates are kept, so a notification sent twice makes an exact comparison fail.
    std::vector<std::string> typesOf(const std::string &uid)
    {
        std::vector<std::string> out;
        for (const auto &n : notificationsOf(uid))
            out.push_back(n.find("type")->asString());
        std::sort(out.begin(), out.end());
        return out;
    }

    ~NotificationTriggersTest() override { std::filesystem::remove_all(dir); }

    // A fixed start time keeps every derived value the same from run to run; the quiet-hours test
    // works out its minute of the day from it.
    ManualClock clock{1'800'000'000'000};
    std::filesystem::path dir;
    ObjectStore objects;
    SqliteDocumentStore store;
    TriggeredDocumentStore triggered;
    JobQueue jobs;
    RecordingPush push;
};

// Follows one task through its life, with a different actor at each step. The notifications pile
// up, so each expected list contains those of the earlier steps too.
TEST_F(NotificationTriggersTest, TaskEventsReachTheirMembersButNeverTheActor)
{
    // Ann creates the task for herself and Ben: only Ben hears of it.
    write("ann", {Write::set(doc(kTask), taskData(Array{Value("ann"), Value("ben")}))});
    // Ann is both creator and assignee here, yet as the actor she is dropped.
    EXPECT_TRUE(typesOf("ann").empty());
    // Stops the test if the list differs, because the next line takes front(), which is undefined
    // on an empty vector.
    ASSERT_EQ(typesOf("ben"), std::vector<std::string>{"taskAssigned"});
    const Map assigned = notificationsOf("ben").front();
    // Pins the full number of fields, so adding or dropping one in the notification document fails
    // here even if the fields checked below still match.
    EXPECT_EQ(assigned.size(), 14u);
    EXPECT_EQ(*assigned.find("title"), Value("Ann assigned you a task"));
    EXPECT_EQ(*assigned.find("body"), Value("Write plan"));
    EXPECT_EQ(*assigned.find("recipientId"), Value("ben"));
    EXPECT_EQ(*assigned.find("actorId"), Value("ann"));
    EXPECT_EQ(*assigned.find("projectId"), Value("p1"));
    EXPECT_EQ(*assigned.find("taskId"), Value("t1"));
    // A task notification still has the conversation field, but as null; find() must return
    // something for this to be dereferenced at all.
    EXPECT_TRUE(assigned.find("conversationId")->isNull());
    EXPECT_TRUE(assigned.find("readAt")->isNull());
    // The plain store is built without the manual clock, so this match shows that the time comes
    // from the clock handed to the triggers.
    EXPECT_EQ(assigned.find("createdAt")->asTimestamp(), Timestamp::fromMillis(clock.nowMillis()));

    // Ben moves it: Ann (the creator) hears, Ben does not.
    write("ben", {Write::update(doc(kTask), {FieldChange::set(FieldPath("columnId"), Value("done"))})});
    EXPECT_EQ(typesOf("ann"), std::vector<std::string>{"taskMoved"});
    // The body carries the column's title, looked up in the project document, and not the raw
    // column id "done" that was written.
    EXPECT_EQ(*notificationsOf("ann").front().find("body"), Value("To Done"));

    // Cat, a member but no watcher, completes it; then comments mentioning Ben and an outsider.
    write("cat", {Write::update(doc(kTask), {FieldChange::serverTimestamp(FieldPath("completedAt"))})});
    // Ann and Ben are both assignees, so both hear of it, while Cat as the actor gets nothing. In
    // sorted order "taskCompleted" comes before "taskMoved", although it happened later.
    EXPECT_EQ(typesOf("ann"), (std::vector<std::string>{"taskCompleted", "taskMoved"}));
    EXPECT_EQ(typesOf("ben"), (std::vector<std::string>{"taskAssigned", "taskCompleted"}));
    EXPECT_TRUE(typesOf("cat").empty());
    // Three people are mentioned: Ben, who is a member; Eve, who is not; and Cat, who wrote the
    // comment. Only Ben may end up with a mention.
    write("cat", {Write::set(doc(std::string(kTask) + "/comments/c1"),
                             Map{{"id", Value("c1")}, {"taskId", Value("t1")}, {"workspaceId", Value("w1")},
                                 {"authorId", Value("cat")}, {"text", Value("@[ben] and @[eve], look")},
                                 {"mentions", Value(Array{Value(Map{{"userId", Value("ben")}}),
                                                          Value(Map{{"userId", Value("eve")}}),
                                                          Value(Map{{"userId", Value("cat")}})})}})});
    // Ben would qualify both as an assignee and as someone mentioned, but gets a single
    // notification, the mention. Ann, who isn't mentioned, gets the plain comment one.
    EXPECT_EQ(typesOf("ben"), (std::vector<std::string>{"taskAssigned", "taskCompleted", "taskMention"}));
    EXPECT_EQ(typesOf("ann"), (std::vector<std::string>{"taskComment", "taskCompleted", "taskMoved"}));
    EXPECT_TRUE(typesOf("eve").empty()); // not a member of the workspace
    EXPECT_TRUE(typesOf("cat").empty());
    // The check above has already shown that a mention exists, so this loop can't pass by finding
    // nothing. In the body, "@[ben]" becomes the display name "@Ben", while Eve, who has no entry
    // in the workspace, stays as her bare id.
    for (const auto &n : notificationsOf("ben"))
        if (n.find("type")->asString() == "taskMention") {
            EXPECT_EQ(*n.find("title"), Value("Cat mentioned you on Write plan"));
            EXPECT_EQ(*n.find("body"), Value("@Ben and @eve, look"));
        }

    // Editing an existing comment, or a task field nobody is told about, notifies nobody.
    const auto before = notificationsOf("ann").size() + notificationsOf("ben").size();
    write("cat", {Write::update(doc(std::string(kTask) + "/comments/c1"), {FieldChange::set(FieldPath("text"), Value("x"))}),
                  Write::update(doc(kTask), {FieldChange::set(FieldPath("title"), Value("Plan"))})});
    EXPECT_EQ(notificationsOf("ann").size() + notificationsOf("ben").size(), before);
}

// Each of the three switches off something different, and all are assigned by the same write, so
// the one commit shows which switch applies to tasks.
TEST_F(NotificationTriggersTest, RecipientsRulesDecide)
{
    // Ben turns off project notifications and Cat turns off all of them, so neither hears of a
    // task. Dan turns off only messages, which has no bearing on a task, so he is still told.
    store.commit(CallerContext::system(),
                 {Write::set(doc("users/ben/preferences/notificationSettings"), Map{{"projectNotifications", Value(false)}}),
                  Write::set(doc("users/cat/preferences/notificationSettings"), Map{{"allowNotifications", Value(false)}}),
                  Write::set(doc("users/dan/preferences/notificationSettings"), Map{{"messageNotifications", Value(false)}})});
    write("ann", {Write::set(doc(kTask), taskData(Array{Value("ben"), Value("cat"), Value("dan")}))});
    EXPECT_TRUE(typesOf("ben").empty());
    EXPECT_TRUE(typesOf("cat").empty());
    EXPECT_EQ(typesOf("dan"), std::vector<std::string>{"taskAssigned"});
}

// A due-soon check belongs to the moment one kDueSoonMillis before the due date. Counting in that
// unit from the start: a date at 3 is checked at 2, and after the move to 4 the check belongs at
// 3.
TEST_F(NotificationTriggersTest, DueDatesComingNearAreCheckedAtTheirTime)
{
    const std::int64_t day = kDueSoonMillis;
    Map task = taskData(Array{Value("ben"), Value("ann")});
    task.set("dueDate", Value(Timestamp::fromMillis(clock.nowMillis() + 3 * day)));
    write("ann", {Write::set(doc(kTask), task)});
    // Taken as the baseline, so the later comparisons say "nothing new since the assignment"
    // without repeating the list.
    const auto assignedOnly = typesOf("ben");
    // Run with the clock still at the start: the date is three units off, so the pending check
    // must not fire yet.
    jobs.drain();
    EXPECT_EQ(typesOf("ben"), assignedOnly);

    // Moved a day later before it comes near: only the new date counts.
    write("ann", {Write::update(doc(kTask), {FieldChange::set(FieldPath("dueDate"),
                                                              Value(Timestamp::fromMillis(clock.nowMillis() + 4 * day)))})});
    // Just past 2, where the check for the first date would have fired. The date now stands at 4,
    // still almost two units away, so Ben must hear nothing.
    clock.advanceMillis(2 * day + 1);
    jobs.drain();
    EXPECT_EQ(typesOf("ben"), assignedOnly);
    // Now just past 3, less than one unit before the new date, so the check fires.
    clock.advanceMillis(day);
    jobs.drain();
    EXPECT_EQ(typesOf("ben"), (std::vector<std::string>{"taskAssigned", "taskDueSoon"}));
    EXPECT_EQ(typesOf("ann"), std::vector<std::string>{"taskDueSoon"}); // due soon has no actor
    // Neither the check for the old date nor the one for the new date leaves a job behind.
    EXPECT_TRUE(jobs.pendingJobs().empty());

    // A task completed before its time is left alone.
    const std::string other = "workspaces/w1/projects/p1/tasks/t2";
    // The check for this task would fall one unit from now, as it is due in two.
    Map second = taskData(Array{Value("cat")});
    second.set("dueDate", Value(Timestamp::fromMillis(clock.nowMillis() + 2 * day)));
    write("ann", {Write::set(doc(other), second)});
    // Cat completes the task herself, so she isn't told of the completion either; her list must
    // stay at the assignment alone once the clock has passed both the check time and the due date.
    write("cat", {Write::update(doc(other), {FieldChange::serverTimestamp(FieldPath("completedAt"))})});
    clock.advanceMillis(2 * day);
    jobs.drain();
    EXPECT_EQ(typesOf("cat"), std::vector<std::string>{"taskAssigned"});
}

// With 1,200 recipients the notifications are not written in the commit that creates the task.
// That commit leaves one job behind, and not one per recipient, which does the writing when
// drained.
TEST_F(NotificationTriggersTest, ManyRecipientsGoThroughTheJobQueue)
{
    Map members;
    Array ids;
    for (int i = 0; i < 1200; ++i) {
        const std::string uid = "u" + std::to_string(i);
        ids.emplace_back(uid);
        members.set(uid, Value(Map{{"uid", Value(uid)}}));
    }
    ids.emplace_back("ann");
    // Replaces the workspace seeded by the fixture, so the generated users are now members. Ann is
    // in the id list only, without an entry in members.
    store.commit(CallerContext::system(),
                 {Write::set(doc("workspaces/w1"), Map{{"memberIds", Value(ids)}, {"members", Value(members)}})});
    write("ann", {Write::set(doc(kTask), taskData(ids))});
    // Checked before the drain: the assignment has been committed, yet even the first recipient
    // has nothing so far.
    EXPECT_TRUE(typesOf("u0").empty());
    EXPECT_EQ(jobs.pendingJobs().size(), 1u);
    jobs.drain();
    // The first, the last, and the 499th and 500th of the list, where a limit of 499 writes per
    // step would split it. Exact lists are compared, so a recipient skipped at such a border or
    // served twice would show.
    for (const char *uid : {"u0", "u498", "u499", "u1199"})
        EXPECT_EQ(typesOf(uid), std::vector<std::string>{"taskAssigned"}) << uid;
    // Ann is among the assignees here as well, so the rule that the actor is left out must hold in
    // the job too.
    EXPECT_TRUE(typesOf("ann").empty());
}

// A member is listed in "memberIds", has an entry in "members", or both; anyone else is told
// nothing, whether the recipients are few (written with the task) or many (by a job).
TEST_F(NotificationTriggersTest, OnlyWorkspaceMembersAreNotifiedHoweverManyTheRecipients)
{
    struct Case
    {
        const char *task;
        int perGroup;
    };
    // Four groups per case give 8 assignees for t1 and 160 for t2, so the same membership rule is
    // checked on both the direct and the queued path.
    for (const Case c : {Case{"t1", 2}, Case{"t2", 40}}) {
        Map members{{"ann", Value(Map{{"uid", Value("ann")}})}};
        Array ids{Value("ann")};
        Array assignees;
        for (int i = 0; i < c.perGroup; ++i) {
            // The task id is part of each name (t1_0, t2_0), so the second case works with fresh
            // people and can't be confused by notifications from the first.
            const std::string n = std::string(c.task) + "_" + std::to_string(i);
            // "listed" people go into memberIds only, "entered" into members only, "both" into the
            // two of them, and "stranger" into neither, though all four are assigned to the task.
            ids.emplace_back("listed" + n);
            ids.emplace_back("both" + n);
            members.set("entered" + n, Value(Map{{"uid", Value("entered" + n)}}));
            members.set("both" + n, Value(Map{{"uid", Value("both" + n)}}));
            for (const char *group : {"listed", "entered", "both", "stranger"})
                assignees.emplace_back(group + n);
        }
        store.commit(CallerContext::system(),
                     {Write::set(doc("workspaces/w1"), Map{{"memberIds", Value(ids)}, {"members", Value(members)}})});
        write("ann", {Write::set(doc(std::string("workspaces/w1/projects/p1/tasks/") + c.task), taskData(assignees))});
        // Needed for the large case; for the small one the notifications are already written by
        // the commit.
        jobs.drain();
        // Looks at the first and last person of each group, the places where an error at the edge
        // of a list or step would show.
        for (int i : {0, c.perGroup - 1}) {
            const std::string n = std::string(c.task) + "_" + std::to_string(i);
            for (const char *group : {"listed", "entered", "both"})
                EXPECT_EQ(typesOf(group + n), std::vector<std::string>{"taskAssigned"}) << group << n;
            EXPECT_TRUE(typesOf("stranger" + n).empty()) << n;
        }
    }
}

// Follows one device from registration through a push, a suppressed push and a change of owner.
// Pushes are sent from a job, so each step that expects one drains the queue first.
TEST_F(NotificationTriggersTest, PushesReachTheRecipientsDevicesOutsideQuietHours)
{
    // The age is subtracted from the clock at the time of the call. The token serves as the
    // document id as well, which lets two users register the same device under the same id.
    const auto registration = [&](const std::string &uid, const std::string &token, std::int64_t ageMillis) {
        return Write::set(doc("users/" + uid + "/messagingTokens/" + token),
                          Map{{"token", Value(token)}, {"platform", Value("linux")},
                              {"updatedAt", Value(Timestamp::fromMillis(clock.nowMillis() - ageMillis))}});
    };
    // The second registration is one millisecond past the staleness limit, so it is the youngest
    // age that must be treated as stale.
    write("ben", {registration("ben", "desk", 0), registration("ben", "old", kStaleDeviceTokenMillis + 1)});
    write("ann", {Write::set(doc(kTask), taskData(Array{Value("ben")}))});
    // The commit that assigns the task sends nothing to a device by itself.
    EXPECT_TRUE(push.deliveries.empty());
    jobs.drain();
    // One push for two registrations: the stale device was skipped. The elements are indexed next,
    // so a wrong count has to stop the test.
    ASSERT_EQ(push.deliveries.size(), 1u);
    EXPECT_EQ(push.deliveries[0].uid, "ben");
    EXPECT_EQ(push.deliveries[0].token, "desk");
    // The whole map is compared, so an extra or missing key fails. Its "type" is the broad
    // "project", not the "taskAssigned" stored in the notification document.
    const Map &data = push.deliveries[0].message.asMap().find("data")->asMap();
    EXPECT_EQ(data, (Map{{"workspaceId", Value("w1")}, {"type", Value("project")}, {"projectId", Value("p1")},
                         {"taskId", Value("t1")}, {"title", Value("Ann assigned you a task")}, {"body", Value("Write plan")}}));
    EXPECT_EQ(*push.deliveries[0].message.asMap().find("notification")->asMap().find("title"),
              Value("Ann assigned you a task"));
    // The stale registration was pruned.
    EXPECT_FALSE(store.get(CallerContext::system(), doc("users/ben/messagingTokens/old")).document);
    EXPECT_TRUE(store.get(CallerContext::system(), doc("users/ben/messagingTokens/desk")).document);

    // In Ben's quiet hours the notification is written but not pushed.
    const std::int64_t minuteOfDay = (clock.nowMillis() / 60'000) % (24 * 60);
    store.commit(CallerContext::system(),
                 {Write::set(doc("users/ben/preferences/notificationSettings"),
                             Map{{"dndSchedules", Value(Array{Value(Map{{"startMinute", Value(minuteOfDay)},
                                                                       {"endMinute", Value(minuteOfDay + 1)}})})}})});
    write("ann", {Write::update(doc(kTask), {FieldChange::set(FieldPath("columnId"), Value("done"))})});
    jobs.drain();
    EXPECT_EQ(typesOf("ben"), (std::vector<std::string>{"taskAssigned", "taskMoved"}));
    // Still the one delivery from before, although the line above shows that the second
    // notification was stored.
    EXPECT_EQ(push.deliveries.size(), 1u);

    // Cat registers the same device: it is Ben's no more.
    write("cat", {registration("cat", "desk", 0)});
    EXPECT_FALSE(store.get(CallerContext::system(), doc("users/ben/messagingTokens/desk")).document);
    EXPECT_TRUE(store.get(CallerContext::system(), doc("users/cat/messagingTokens/desk")).document);
}

// A fan-out that runs as a job carries its draft as a map, so a field lost in the conversion would
// change notifications for many recipients and not for few.
TEST_F(NotificationTriggersTest, DraftsSurviveTheJobPayload)
{
    NotificationDraft draft;
    draft.kind = notifications::Kind::reply;
    draft.title = "t";
    draft.workspaceId = "w1";
    draft.conversationId = "c1";
    draft.actorId = "ann";
    draft.directMessage = true;
    draft.text = "hello";
    const NotificationDraft back = NotificationDraft::fromPayload(draft.toPayload());
    EXPECT_EQ(back.kind, draft.kind);
    EXPECT_EQ(back.conversationId, draft.conversationId);
    // The draft never set a project, and that absence must come back as no value, not as an empty
    // string.
    EXPECT_EQ(back.projectId, std::nullopt);
    EXPECT_TRUE(back.directMessage);
    EXPECT_EQ(back.text, "hello");
    // An unknown kind is refused with an exception and isn't replaced by some default kind.
    EXPECT_THROW(NotificationDraft::fromPayload(Map{{"kind", Value("poke")}}), BackendError);
}

// ---- message events ---------------------------------------------------------------------

constexpr const char *kPlans = "workspaces/w1/conversations/plans"; // private: ann, ben, cat
constexpr const char *kLobby = "workspaces/w1/conversations/lobby"; // public channel
constexpr const char *kDirect = "workspaces/w1/conversations/dm_ann_ben";

// Adds three conversations to the workspace of the base fixture, whose constructor has already
// run. Dan is in the workspace but in none of the member lists here, which separates being in the
// workspace from being in a conversation.
class MessageNotificationsTest : public NotificationTriggersTest
{
protected:
    MessageNotificationsTest()
    {
        // Written to the plain store, so no trigger sees the conversations being created.
        store.commit(CallerContext::system(),
                     {Write::set(doc(kPlans), Map{{"type", Value("channel")}, {"name", Value("plans")},
                                                  {"isPrivate", Value(true)},
                                                  {"memberIds", Value(Array{Value("ann"), Value("ben"), Value("cat")})}}),
                      Write::set(doc(kLobby), Map{{"type", Value("channel")}, {"name", Value("lobby")},
                                                  {"isPrivate", Value(false)}, {"memberIds", Value(Array{Value("ann")})}}),
                      Write::set(doc(kDirect), Map{{"type", Value("directMessage")},
                                                   {"memberIds", Value(Array{Value("ann"), Value("ben")})}})});
    }

    // A text message by `sender` mentioning `mentions`, replying to `repliedTo`'s message when set.
    static Map message(const std::string &id, const std::string &sender, const std::string &text,
                       const std::vector<std::string> &mentions = {}, const std::string &repliedTo = {})
    {
        Array mentionList;
        // This list, not the "@[uid]" marks in the text, decides who gets a mention: one test
        // mentions Cat with the text "lunch?" and she still receives one.
        for (const auto &uid : mentions)
            mentionList.emplace_back(Map{{"userId", Value(uid)}});
        // The sender name is deliberately not a member's name. Titles read "Ann in #plans", which
        // shows that they take the name from the workspace and not from this field.
        return Map{{"id", Value(id)},
                   {"senderId", Value(sender)},
                   {"senderName", Value("Sender")},
                   {"content", Value(Map{{"contentType", Value("text")}, {"text", Value(text)},
                                         {"mentions", Value(std::move(mentionList))}, {"taskMentions", Value(Array{})}})},
                   {"repliedMessage", repliedTo.empty() ? Value()
                                                        : Value(Map{{"messageId", Value("m1")}, {"senderId", Value(repliedTo)}})},
                   {"reactions", Value(Map{})},
                   {"deletedAt", Value()}};
    }

    // Commits as the message's own sender, so the actor and senderId agree, and files the message
    // under its id.
    void send(const std::string &conversation, const Map &data)
    {
        write(data.find("senderId")->asString(),
              {Write::set(doc(conversation + "/messages/" + data.find("id")->asString()), data)});
    }

    // Goes through the people in a fixed order, each with sorted types, so the result can be
    // compared as a whole. Eve belongs to no workspace and is included to catch a notification to
    // an outsider.
    std::vector<std::string> allTypes()
    {
        std::vector<std::string> out;
        for (const char *uid : {"ann", "ben", "cat", "dan", "eve"})
            for (const auto &type : typesOf(uid))
                out.push_back(std::string(uid) + ":" + type);
        return out;
    }
};

// The state builds up from step to step, so each list of types repeats the earlier entries and
// shows exactly what the last step added.
TEST_F(MessageNotificationsTest, EachMessageEventReachesItsParticipantsButNeverTheActor)
{
    // Ann mentions Ben, Dan (in the workspace, not in the channel) and Eve (in neither).
    send(kPlans, message("m1", "ann", "@[ben] @[dan] @[eve] ship it", {"ben", "dan", "eve", "ann"}));
    // Ben gets the mention and Cat, who is in the channel, the ordinary message. Dan can't see the
    // private channel, Eve is a stranger and Ann mentioned herself, so these three get nothing.
    EXPECT_EQ(allTypes(), (std::vector<std::string>{"ben:mention", "cat:message"}));
    const Map mention = notificationsOf("ben").front();
    EXPECT_EQ(*mention.find("title"), Value("Ann mentioned you in #plans"));
    // Dan isn't notified, yet his name is filled in, since names come from the workspace; Eve has
    // no entry there and stays an id.
    EXPECT_EQ(*mention.find("body"), Value("@Ben @Dan @eve ship it"));
    EXPECT_EQ(*mention.find("conversationId"), Value("plans"));
    EXPECT_EQ(*mention.find("messageId"), Value("m1"));
    EXPECT_EQ(*mention.find("actorId"), Value("ann"));
    EXPECT_EQ(*mention.find("workspaceId"), Value("w1"));
    EXPECT_TRUE(mention.find("projectId")->isNull());
    EXPECT_EQ(*notificationsOf("cat").front().find("title"), Value("Ann in #plans"));

    // Ben replies to Ann: Ann hears of a reply, Cat of a message.
    send(kPlans, message("m2", "ben", "on it", {}, "ann"));
    // Ann gets a reply and not an ordinary message on top of it. Cat now has two messages, one for
    // each sent.
    EXPECT_EQ(allTypes(), (std::vector<std::string>{"ann:reply", "ben:mention", "cat:message", "cat:message"}));
    EXPECT_EQ(*notificationsOf("ann").front().find("title"), Value("Ben replied to your message in #plans"));

    // Cat reacts to Ann's message; Ann to her own; Ben changes nothing but the text.
    const std::string m1 = std::string(kPlans) + "/messages/m1";
    // The two-part field path sets only the entry of the reacting user, which leaves other
    // people's reactions in place.
    write("cat", {Write::update(doc(m1), {FieldChange::set(FieldPath({"reactions", "cat"}), Value("👍"))})});
    write("ann", {Write::update(doc(m1), {FieldChange::set(FieldPath({"reactions", "ann"}), Value("🎉"))})});
    write("ben", {Write::update(doc(m1), {FieldChange::set(FieldPath("senderName"), Value("x"))})});
    // Just one entry is new, "ann:reaction" from Cat. Ann's reaction to her own message and Ben's
    // change to a field outside the reactions add nothing.
    EXPECT_EQ(allTypes(), (std::vector<std::string>{"ann:reaction", "ann:reply", "ben:mention", "cat:message",
                                                    "cat:message"}));
    for (const auto &n : notificationsOf("ann")) {
        if (n.find("type")->asString() == "reaction") {
            EXPECT_EQ(*n.find("title"), Value("Cat reacted 👍 to your message in #plans"));
        }
    }

    // A public channel reaches every workspace member, whatever its member list says.
    send(kLobby, message("m3", "dan", "hello all"));
    EXPECT_TRUE(typesOf("dan").empty());
    for (const char *uid : {"ann", "ben", "cat"}) {
        const auto types = typesOf(uid);
        // Cat has the two messages from the private channel and this one, which makes three; Ann
        // and Ben have only this one of that type. The name is wrapped in a std::string because
        // comparing two char pointers would compare addresses.
        EXPECT_EQ(std::count(types.begin(), types.end(), "message"), uid == std::string("cat") ? 3 : 1) << uid;
    }
}

// Shows how a muted conversation, the mentions-only level and the direct-message exception
// combine, using the same senders throughout.
TEST_F(MessageNotificationsTest, RecipientsLevelsDecide)
{
    const auto settings = [&](const std::string &uid, Map data) {
        store.commit(CallerContext::system(),
                     {Write::set(doc("users/" + uid + "/preferences/notificationSettings"), std::move(data))});
    };
    // Conversations are muted by their id, "plans", not by their full path.
    settings("ben", Map{{"mutedConversationIds", Value(Array{Value("plans")})}});
    settings("cat", Map{{"messageLevel", Value("mentions")}});
    send(kPlans, message("m1", "ann", "plain"));
    EXPECT_TRUE(allTypes().empty()); // Ben muted it, Cat wants mentions only
    send(kPlans, message("m2", "ann", "@[cat]", {"cat"}));
    // A mention gets through the mentions-only level, so Cat hears of it. Ben still has the
    // channel muted and gets nothing from either message.
    EXPECT_EQ(allTypes(), std::vector<std::string>{"cat:mention"});

    // Direct messages reach a mentions-only member unless they turned that off.
    settings("ben", Map{{"messageLevel", Value("mentions")}});
    send(kDirect, message("d1", "ann", "psst"));
    EXPECT_EQ(allTypes(), (std::vector<std::string>{"ben:message", "cat:mention"}));
    // A conversation between two people is titled with the sender alone, without the "in #plans"
    // part that a channel adds.
    EXPECT_EQ(*notificationsOf("ben").front().find("title"), Value("Ann"));
    settings("ben", Map{{"messageLevel", Value("mentions")}, {"directMessagesAlwaysNotify", Value(false)}});
    send(kDirect, message("d2", "ann", "psst"));
    // Still the single message from d1: with the exception turned off, the mentions-only level
    // applies to direct messages as well.
    EXPECT_EQ(typesOf("ben"), std::vector<std::string>{"message"});
}

// A direct message of more than two is named as each recipient's list names it: by its other
// members; one of two by its sender alone.
TEST_F(MessageNotificationsTest, AGroupMessageNamesTheGroup)
{
    constexpr const char *kGroup = "workspaces/w1/conversations/dm_group";
    // The group carries its own map of member names, which the titles below are put together from.
    store.commit(CallerContext::system(),
                 {Write::set(doc(kGroup), Map{{"type", Value("directMessage")},
                                              {"memberIds", Value(Array{Value("ann"), Value("ben"), Value("cat")})},
                                              {"memberNames", Value(Map{{"ann", Value("Ann")}, {"ben", Value("Ben")},
                                                                        {"cat", Value("Cat")}})}})});
    send(kGroup, message("g1", "ann", "lunch?", {"cat"}));
    EXPECT_EQ(allTypes(), (std::vector<std::string>{"ben:message", "cat:mention"}));
    // Of Ann, Ben and Cat, the recipient is left out: Ben reads "Ann, Cat", Cat reads "Ann, Ben",
    // and Ann, told of the reaction further down, reads "Ben, Cat".
    EXPECT_EQ(*notificationsOf("ben").front().find("title"), Value("Ann in Ann, Cat"));
    EXPECT_EQ(*notificationsOf("cat").front().find("title"), Value("Ann mentioned you in Ann, Ben"));
    write("ben", {Write::update(doc(std::string(kGroup) + "/messages/g1"),
                                {FieldChange::set(FieldPath({"reactions", "ben"}), Value("👍"))})});
    const auto reactions = notificationsOf("ann");
    ASSERT_EQ(reactions.size(), 1u);
    EXPECT_EQ(*reactions.front().find("title"), Value("Ben reacted 👍 to your message in Ben, Cat"));

    send(kDirect, message("d1", "ann", "psst"));
    // Ben now has notifications from both conversations in no set order, so the right one is
    // picked by its conversation id.
    for (const auto &n : notificationsOf("ben"))
        if (*n.find("conversationId") == Value("dm_ann_ben")) {
            EXPECT_EQ(*n.find("title"), Value("Ann"));
        }
}

// The push payload of a message has the type "message" and a conversation id in place of the
// project and task ids. It is compared as a whole map, so a stray task key would fail.
TEST_F(MessageNotificationsTest, MessagePushesCarryTheConversation)
{
    write("ben", {Write::set(doc("users/ben/messagingTokens/desk"),
                             Map{{"token", Value("desk")}, {"platform", Value("linux")},
                                 {"updatedAt", Value(Timestamp::fromMillis(clock.nowMillis()))}})});
    send(kDirect, message("d1", "ann", "psst"));
    jobs.drain();
    ASSERT_EQ(push.deliveries.size(), 1u);
    EXPECT_EQ(push.deliveries[0].message.asMap().find("data")->asMap(),
              (Map{{"workspaceId", Value("w1")}, {"type", Value("message")}, {"conversationId", Value("dm_ann_ben")},
                   {"title", Value("Ann")}, {"body", Value("psst")}}));
}

// Splits one message between the two paths: the mentioned person is served in the commit, the rest
// of the 120 members by a job.
TEST_F(MessageNotificationsTest, APublicChannelOfManyFansOutThroughAJob)
{
    Map members;
    Array ids;
    for (int i = 0; i < 120; ++i) {
        const std::string uid = "u" + std::to_string(i);
        ids.emplace_back(uid);
        members.set(uid, Value(Map{{"uid", Value(uid)}}));
    }
    // Replaces the four members of the fixture; since the lobby is public, the new workspace
    // members are its audience even though its own list names none of them.
    store.commit(CallerContext::system(),
                 {Write::set(doc("workspaces/w1"), Map{{"memberIds", Value(ids)}, {"members", Value(members)}})});
    send(kLobby, message("m1", "u0", "@[u7] hi", {"u7"}));
    EXPECT_EQ(typesOf("u7"), std::vector<std::string>{"mention"}); // few: in the message's own batch
    EXPECT_TRUE(typesOf("u1").empty());
    jobs.drain();
    for (const char *uid : {"u1", "u60", "u119"})
        EXPECT_EQ(typesOf(uid), std::vector<std::string>{"message"}) << uid;
    // Checked again after the drain: the job must pass over u7, who already had the mention, or a
    // second entry would appear here.
    EXPECT_EQ(typesOf("u7"), std::vector<std::string>{"mention"});
    EXPECT_TRUE(typesOf("u0").empty());
}

} // namespace
} // namespace veltrana::backend
