// What members write into shared documents is bounded: every field a rule lets a client
// write has a kind and a bound in bytes (lists and maps in entries too), fields no document
// has are refused, and a conversation keeps room for the summary each message writes. What
// was stored before the bounds stays readable and keeps taking the program's own updates.

#include "backend/common/write.h"
#include "backend/engine/text_limits.h"

#include <limits>

#include "tests/backend/engine/rules/rules_world.h"

namespace veltrana::backend {
namespace {

using namespace test;

class BoundedDocumentsTest : public RulesWorld
{
protected:
    // What the program writes when bob sends a text in a conversation: the message and the
    // conversation's summary, in one batch.
    void send(const CallerContext &sender, const std::string &conversation, const std::string &id, const std::string &text)
    {
        const std::string conversationId = DocumentPath::parse(conversation).id();
        Map message = messageDoc(conversationId, id, sender.uid);
        message.set("senderName", sender.uid);
        message.set("content", Map{{"contentType", "text"}, {"text", text}, {"mentions", Array{}}, {"taskMentions", Array{}}});
        checked().commit(sender, {Write::set(doc(conversation + "/messages/" + id), message),
                                  Write::update(doc(conversation), {FieldChange::set(FieldPath("lastMessagePreview"), Value(text)),
                                                                    FieldChange::set(FieldPath("lastMessageSenderName"), Value(sender.uid)),
                                                                    FieldChange::set(FieldPath("lastMessageSenderId"), Value(sender.uid)),
                                                                    FieldChange::set(FieldPath("lastMessageAt"), Value(Timestamp{9, 0})),
                                                                    FieldChange::set(FieldPath("updatedAt"), Value(Timestamp{9, 0}))})});
    }

    static Map bookmark(const std::string &id, std::size_t urlBytes = 30)
    {
        return Map{{"id", id}, {"title", "Docs"}, {"url", "https://" + std::string(urlBytes, 'd')}, {"emoji", Value()}};
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, BoundedDocumentsTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

// A plain member cannot make a channel unusable: a bookmark or a pin list that would leave no
// room for the summary is refused, and with every field a member may write at its bound the
// largest message still posts.
TEST_P(BoundedDocumentsTest, AChannelKeepsRoomForItsSummary)
{
    const auto bob = verifiedUser("bob"), ann = verifiedUser("ann");
    const auto addBookmark = [&](const CallerContext &who, const Map &entry) {
        return refusalOf([&] {
            checked().commit(who, {Write::update(doc(kPub), {FieldChange::arrayUnion(FieldPath("bookmarks"), Array{entry})})});
        });
    };
    // The attack as it came: one bookmark of about a megabyte, by a plain member.
    EXPECT_EQ(addBookmark(bob, bookmark("huge", 1'000'000)).code, "invalid-argument");
    EXPECT_EQ(addBookmark(bob, Map{{"id", "odd"}, {"title", "x"}, {"url", "https://x"}, {"payload", std::string(50'000, 'p')}}).code,
              "invalid-argument");
    EXPECT_EQ(refusalOf([&] { checked().commit(bob, {Write::update(doc(kPub), {FieldChange::set(FieldPath("bookmarks"), Value(Array{Value("text")}))})}); }).code,
              "invalid-argument");
    // Bookmarks and pins up to their bounds in entries and bytes, the details at theirs.
    Array bookmarks;
    const auto bytes = [](const Array &list) { return documentSize(Map{{"", Value(list)}}) - 1; };
    while (bytes(bookmarks) + bytes(Array{bookmark("b", 600)}) <= 64 * 1024 && bookmarks.size() < 100)
        bookmarks.push_back(bookmark("b" + std::to_string(bookmarks.size()), 600));
    EXPECT_EQ(refusalOf([&] { checked().commit(bob, {Write::update(doc(kPub), {FieldChange::set(FieldPath("bookmarks"), Value(bookmarks))})}); }).code,
              "none");
    EXPECT_EQ(addBookmark(bob, bookmark("one-too-many", 600)).code, "invalid-argument");
    Array pins;
    for (int i = 0; i < 200; ++i)
        pins.push_back("message-" + std::to_string(i));
    EXPECT_EQ(refusalOf([&] { checked().commit(ann, {Write::update(doc(kPub), {FieldChange::set(FieldPath("pinnedMessageIds"), Value(pins))})}); }).code,
              "none");
    EXPECT_EQ(refusalOf([&] { checked().commit(ann, {Write::update(doc(kPub), {FieldChange::arrayUnion(FieldPath("pinnedMessageIds"), Array{"one-more"})})}); }).code,
              "invalid-argument");
    EXPECT_EQ(refusalOf([&] {
                  checked().commit(bob, {Write::update(doc(kPub), {FieldChange::set(FieldPath("description"), Value(std::string(kMaxDescriptionBytes, 'd'))),
                                                                   FieldChange::set(FieldPath("topic"), Value(std::string(kMaxStatusTextBytes, 't'))),
                                                                   FieldChange::set(FieldPath("name"), Value(std::string(kMaxNameBytes, 'n')))})});
              }).code,
              "none");
    // The largest text a message may carry still posts, summary and all.
    EXPECT_EQ(refusalOf([&] { send(bob, kPub, "big", std::string(kMaxMessageBytes - 2048, 'x')); }).code, "none");
    EXPECT_EQ(storedData(kPub).find("lastMessagePreview")->asString().size(), kMaxMessageBytes - 2048);
}

// A message is bounded whole, to the byte as a document's size counts it (every field, a
// null one too, and each text's closing byte); one over its size hears that, even when one
// of its fields is wrong as well, and a wrong field within the size is named.
TEST_P(BoundedDocumentsTest, AMessageIsBoundedWholeToTheByte)
{
    const auto bob = verifiedUser("bob");
    const auto messageOf = [](const std::string &id, std::size_t textBytes) {
        Map message = messageDoc("pub", id, "bob");
        message.set("content", Map{{"contentType", "text"}, {"text", std::string(textBytes, 'x')}});
        return message;
    };
    const auto post = [&](const Map &message) {
        return refusalOf([&] {
            checked().commit(bob, {Write::set(doc(kPub + "/messages/" + message.find("id")->asString()), message)});
        });
    };
    const auto plus = [](Map message, const std::string &key, const Value &value) {
        message.set(key, value);
        return message;
    };
    const std::string sizeRefusal = "A message may take at most";
    const std::size_t fits = kMaxMessageBytes - documentSize(messageOf("m8", 0));
    ASSERT_EQ(documentSize(messageOf("m8", fits)), kMaxMessageBytes);

    const Refusal over = post(messageOf("m9", fits + 1));
    EXPECT_EQ(over.code, "invalid-argument");
    EXPECT_NE(over.message.find(sizeRefusal), std::string::npos) << over;
    EXPECT_EQ(post(messageOf("m8", fits)).code, "none");

    const Refusal overAndWrong = post(plus(messageOf("m10", fits + 1), "extra", 1));
    EXPECT_EQ(overAndWrong.code, "invalid-argument");
    EXPECT_NE(overAndWrong.message.find(sizeRefusal), std::string::npos) << overAndWrong;
    const Refusal wrong = post(plus(messageOf("m11", 10), "extra", 1));
    EXPECT_EQ(wrong.code, "invalid-argument");
    EXPECT_NE(wrong.message.find("\"extra\" is not a field of a message"), std::string::npos) << wrong;
}

// A conversation stored before the bounds, larger than they allow, is still read and still
// takes the program's own writes (a message's summary, a pin); only growing the oversized
// field further is refused.
TEST_P(BoundedDocumentsTest, DocumentsStoredBeforeTheBoundsStayUsable)
{
    Array bookmarks;
    for (int i = 0; i < 150; ++i)
        bookmarks.push_back(bookmark("old" + std::to_string(i), 2000));
    _inner->commit(CallerContext::system(), {Write::update(doc(kPub), {FieldChange::set(FieldPath("bookmarks"), Value(bookmarks))})});
    const auto bob = verifiedUser("bob");
    EXPECT_EQ(refusalOf([&] { checked().get(bob, doc(kPub)); }).code, "none");
    EXPECT_EQ(refusalOf([&] { send(bob, kPub, "m9", "still here"); }).code, "none");
    EXPECT_EQ(refusalOf([&] { checked().commit(bob, {Write::update(doc(kPub), {FieldChange::arrayUnion(FieldPath("pinnedMessageIds"), Array{"m9"})})}); }).code,
              "none");
    EXPECT_EQ(refusalOf([&] { checked().commit(bob, {Write::update(doc(kPub), {FieldChange::arrayUnion(FieldPath("bookmarks"), Array{bookmark("new")})})}); }).code,
              "invalid-argument");
    // Still over the bound, the list may shrink.
    EXPECT_EQ(refusalOf([&] { checked().commit(bob, {Write::update(doc(kPub), {FieldChange::arrayRemove(FieldPath("bookmarks"), Array{bookmarks[0]})})}); }).code,
              "none");
    EXPECT_EQ(storedData(kPub).find("bookmarks")->asArray().size(), 149u);
}

// Each place a member could store a large or foreign value: refused with "invalid-argument"
// naming the field, while the same document as the program writes it is taken.
TEST_P(BoundedDocumentsTest, FieldsAreNamedTypedAndBounded)
{
    const auto bob = verifiedUser("bob"), ann = verifiedUser("ann");
    const std::string big(200'000, 'z');
    const Map channel = conversationDoc("c9", "channel", false, Array{"bob", "ann"});
    const Map typing{{"uid", "bob"}, {"name", "bob"}, {"updatedAt", Timestamp{4, 0}}};
    const Map presence{{"id", "bob"}, {"lastActiveAt", Timestamp{4, 0}}};
    const Map asset{{"id", "m1_f1"},       {"workspaceId", "w1"}, {"conversationId", "priv"}, {"messageId", "m1"},
                    {"type", "file"},      {"url", "https://f"}, {"name", "f.pdf"},          {"contentType", "application/pdf"},
                    {"sizeBytes", 10},     {"addedBy", "bob"},  {"addedByName", "bob"},      {"createdAt", Timestamp{2, 0}}};
    const Map invite{{"id", "w1_dora@example.com"}, {"workspaceId", "w1"},        {"workspaceName", "Acme"},
                     {"email", "dora@example.com"}, {"invitedByUid", "ann"},      {"invitedByName", "ann"},
                     {"createdAt", Timestamp{5, 0}}};
    const auto eveUser = verifiedUser("eve");
    const Map workspace{{"id", "w2"},
                        {"name", "Eve's"},
                        {"description", Value()},
                        {"photoUrl", Value()},
                        {"ownerId", "eve"},
                        {"memberIds", Array{"eve"}},
                        {"members", Map{{"eve", Map{{"uid", "eve"}, {"role", "owner"}, {"displayName", "Eve"}}}}},
                        {"createdAt", Timestamp{6, 0}},
                        {"updatedAt", Value()}};
    const Map task{{"id", "t2"}, {"projectId", "p1"}, {"workspaceId", "w1"}, {"title", "Ship"}, {"columnId", "c1"},
                   {"order", 1024.0}, {"priority", "medium"}, {"assignees", Map{}}, {"assigneeIds", Array{}},
                   {"subtasks", Array{}}, {"createdBy", "bob"}, {"createdAt", Timestamp{7, 0}}};
    const Map comment{{"id", "k1"}, {"taskId", "t1"}, {"workspaceId", "w1"}, {"authorId", "bob"},
                      {"authorName", "bob"}, {"text", "Looks good"}, {"mentions", Array{}}, {"createdAt", Timestamp{8, 0}}};
    const std::string project = "workspaces/w1/projects/p1";
    struct Row
    {
        const char *what;
        CallerContext caller;
        std::string path;
        Map data;       // set whole
        bool allowed;
    };
    const auto plus = [](Map data, const std::string &key, Value value) {
        data.set(key, std::move(value));
        return data;
    };
    const std::vector<Row> rows{
        {"channel as the program writes it", bob, "workspaces/w1/conversations/c9", channel, true},
        {"channel with an extra field", bob, "workspaces/w1/conversations/c9", plus(channel, "extra", big), false},
        {"channel with a small extra field", bob, "workspaces/w1/conversations/c9", plus(channel, "extra", 1), false},
        {"channel name as a map", bob, "workspaces/w1/conversations/c9", plus(channel, "name", Map{{"x", big}}), false},
        {"channel topic as a list", bob, "workspaces/w1/conversations/c9", plus(channel, "topic", Array{big}), false},
        {"typing marker as the program writes it", bob, kPub + "/typing/bob", typing, true},
        {"typing marker with an extra field", bob, kPub + "/typing/bob", plus(typing, "extra", big), false},
        {"typing marker's name as a map", bob, kPub + "/typing/bob", plus(typing, "name", Map{{"x", big}}), false},
        {"presence as the program writes it", bob, "workspaces/w1/presence/bob", presence, true},
        {"presence with an extra field", bob, "workspaces/w1/presence/bob", plus(presence, "extra", big), false},
        {"presence's time as a text", bob, "workspaces/w1/presence/bob", plus(presence, "lastActiveAt", big), false},
        {"asset as the program writes it", bob, kPriv + "/assets/m1_f1", asset, true},
        {"asset with an extra field", bob, kPriv + "/assets/m1_f1", plus(asset, "extra", big), false},
        {"invitation as the program writes it", ann, "workspaceInvites/w1_dora@example.com", invite, true},
        {"invitation with an extra field", ann, "workspaceInvites/w1_dora@example.com", plus(invite, "extra", big), false},
        {"workspace as the program creates it", eveUser, "workspaces/w2", workspace, true},
        {"workspace with an extra field", eveUser, "workspaces/w2", plus(workspace, "extra", big), false},
        {"workspace whose owner's status carries more", eveUser, "workspaces/w2",
         plus(workspace, "members", Map{{"eve", Map{{"uid", "eve"}, {"role", "owner"}, {"status", Map{{"text", "hi"}, {"extra", big}}}}}}), false},
        {"task as the program writes it", bob, project + "/tasks/t2", task, true},
        {"task with an extra field", bob, project + "/tasks/t2", plus(task, "extra", big), false},
        {"task with subtasks of a foreign shape", bob, project + "/tasks/t2", plus(task, "subtasks", Array{Map{{"id", "s"}, {"blob", big}}}), false},
        {"project with columns of 200 KB", bob, project,
         plus(storedData(project), "columns", Array{Map{{"id", "c1"}, {"title", big}}}), false},
        {"project with a thousand columns", bob, project,
         plus(storedData(project), "columns", [] { Array a; for (int i = 0; i < 1000; ++i) a.push_back(Map{{"id", std::to_string(i)}, {"title", "T"}}); return a; }()), false},
        {"comment as the program writes it", bob, project + "/tasks/t1/comments/k1", comment, true},
        {"comment's author name as a map", bob, project + "/tasks/t1/comments/k1", plus(comment, "authorName", Map{{"x", big}}), false},
        {"message with an extra field", bob, kPub + "/messages/m7", plus(messageDoc("pub", "m7", "bob"), "extra", 1), false},
        {"reaction of a long text", bob, kPub + "/messages/m2", plus(storedData(kPub + "/messages/m2"), "reactions", Map{{"bob", std::string(1000, 'r')}}), false},
    };
    // Refused rows first: each allowed one creates its document, which the refused ones of the
    // same place would otherwise update.
    std::vector<const Row *> ordered;
    for (const bool allowed : {false, true})
        for (const auto &row : rows)
            if (row.allowed == allowed)
                ordered.push_back(&row);
    for (const Row *r : ordered) {
        const Row &row = *r;
        SCOPED_TRACE(row.what);
        const Refusal refusal = refusalOf([&] { checked().commit(row.caller, {Write::set(doc(row.path), row.data)}); });
        EXPECT_EQ(refusal.code, row.allowed ? "none" : "invalid-argument") << refusal;
    }
}

// What an account fills as it likes (its preferences, workspace preferences, read marks, push
// registrations and its user document) is bounded in all: a write that would grow them past
// the bound is refused, whichever of them it lands in and however the batch is split; one that
// keeps their size or shrinks them passes, and so does what the server writes for the user.
// Another account is not held to the first one's bytes.
TEST_P(BoundedDocumentsTest, AnAccountsOwnDocumentsAreBoundedInAll)
{
    constexpr std::int64_t kBound = 64 * 1024;
    RulesCheckedDocumentStore bounded(*_inner, kBound);
    const auto bob = verifiedUser("bob"), ann = verifiedUser("ann");
    const auto blob = [](char c) { return Map{{"blob", std::string(20'000, c)}}; };
    const auto write = [&](const CallerContext &who, std::vector<Write> writes) {
        return refusalOf([&] { bounded.commit(who, writes); }).code;
    };
    // users/bob holds a small document already; three blobs fit, a fourth does not.
    EXPECT_EQ(write(bob, {Write::set(doc("users/bob/preferences/a"), blob('a'))}), "none");
    EXPECT_EQ(write(bob, {Write::set(doc("users/bob/workspacePrefs/w1"), blob('b')),
                          Write::set(doc("users/bob/conversationReads/pub"), blob('c'))}),
              "none");
    const Refusal over = refusalOf([&] { bounded.commit(bob, {Write::set(doc("users/bob/messagingTokens/t1"),
                                                                        Map{{"token", "t1"}, {"blob", std::string(20'000, 'd')}})}); });
    EXPECT_EQ(over.code, "resource-exhausted");
    EXPECT_NE(over.message.find(std::to_string(kBound)), std::string::npos) << over.message;
    EXPECT_EQ(write(bob, {Write::set(doc("users/bob/preferences/b"), blob('e'))}), "resource-exhausted");
    EXPECT_EQ(write(bob, {Write::update(doc("users/bob"), {FieldChange::set(FieldPath("profileCard"), Value(std::string(20'000, 'p')))})}),
              "resource-exhausted");
    EXPECT_FALSE(_inner->get(CallerContext::system(), doc("users/bob/preferences/b")).document);

    // The same size again, a smaller one, and a removal then a write in one batch pass.
    EXPECT_EQ(write(bob, {Write::set(doc("users/bob/preferences/a"), blob('z'))}), "none");
    EXPECT_EQ(write(bob, {Write::set(doc("users/bob/conversationReads/pub"), Map{{"lastReadAt", Timestamp{1, 0}}})}), "none");
    EXPECT_EQ(write(bob, {Write::remove(doc("users/bob/preferences/a")), Write::set(doc("users/bob/preferences/b"), blob('y'))}),
              "none");
    // The server's own writes for bob (a notification) are not his to answer for.
    _inner->commit(CallerContext::system(), {Write::set(doc("users/bob/notifications/n1"), blob('n'))});
    EXPECT_EQ(write(bob, {Write::set(doc("users/bob/preferences/c"), blob('x'))}), "none");
    EXPECT_EQ(write(ann, {Write::set(doc("users/ann/preferences/a"), blob('a')), Write::set(doc("users/ann/preferences/b"), blob('b'))}),
              "none");
}

// The numbers the App sorts a board by (a task's place, any member may move it) and paints
// (a colour) are ones it can sort and read: NaN, the infinities and numbers so large that a
// step or a midpoint between two of them overflows are refused, naming the field.
TEST_P(BoundedDocumentsTest, NumbersTheAppOrdersOrPaintsAreFinite)
{
    const auto max = verifiedUser("max"), bob = verifiedUser("bob");
    const std::string project = "workspaces/w1/projects/p1";
    const std::string task = project + "/tasks/t1";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row
    {
        const char *what;
        CallerContext caller;
        std::string path;
        std::string field;
        Value value;
        const char *refusalNames; // the field a refusal names; null: allowed
    };
    const auto label = [](Value color) { return Value(Array{Map{{"id", "l1"}, {"name", "Bug"}, {"colorValue", color}}}); };
    const auto subtask = [](Value order) {
        return Value(Array{Map{{"id", "s1"}, {"title", "Test"}, {"isDone", false}, {"order", order}}});
    };
    // The task shown on its project's board too, where a member moves it.
    checked().commit(bob, {Write::update(doc(task), {FieldChange::set(FieldPath("sharedProjectIds"), Value(Array{"p1"}))})});
    const auto placement = [](Value order) { return Value(Map{{"p1", Map{{"columnId", "c1"}, {"order", order}}}}); };
    const std::vector<Row> rows{
        {"order 1536.5", max, task, "order", Value(1536.5), nullptr},
        {"order -0.0", max, task, "order", Value(-0.0), nullptr},
        {"order as a whole number", max, task, "order", Value(std::int64_t(-2048)), nullptr},
        {"order NaN", max, task, "order", Value(nan), "order"},
        {"order infinity", max, task, "order", Value(infinity), "order"},
        {"order minus infinity", max, task, "order", Value(-infinity), "order"},
        {"order 1e308", max, task, "order", Value(1e308), "order"},
        {"subtask order NaN", bob, task, "subtasks", subtask(Value(nan)), "order"},
        {"subtask order 2048", bob, task, "subtasks", subtask(Value(2048.0)), nullptr},
        {"board place infinity", max, task, "placements", placement(Value(infinity)), "order"},
        {"board place 512", max, task, "placements", placement(Value(512.0)), nullptr},
        {"project colour ARGB", bob, project, "colorValue", Value(std::int64_t(0xFF336699)), nullptr},
        {"project colour -0.0", bob, project, "colorValue", Value(-0.0), nullptr},
        {"project colour NaN", bob, project, "colorValue", Value(nan), "colorValue"},
        {"project colour infinity", bob, project, "colorValue", Value(infinity), "colorValue"},
        {"project colour 1e308", bob, project, "colorValue", Value(1e308), "colorValue"},
        {"project colour below zero", bob, project, "colorValue", Value(std::int64_t(-1)), "colorValue"},
        {"label colour NaN", bob, project, "labels", label(Value(nan)), "colorValue"},
        {"label colour ARGB", bob, project, "labels", label(Value(std::int64_t(0xFFEE0000))), nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const Refusal refusal = refusalOf([&] {
            checked().commit(row.caller, {Write::update(doc(row.path), {FieldChange::set(FieldPath(row.field), row.value)})});
        });
        EXPECT_EQ(refusal.code, row.refusalNames ? "invalid-argument" : "none") << refusal;
        if (row.refusalNames) {
            EXPECT_NE(refusal.message.find("\"" + std::string(row.refusalNames) + "\""), std::string::npos) << refusal;
        }
    }
}

} // namespace
} // namespace veltrana::backend
