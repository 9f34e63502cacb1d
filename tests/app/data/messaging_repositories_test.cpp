/*
 * Runs the messaging repositories against an in-process backend that enforces access rules, with
 * separate clients for ada, bob, cy and eve. The fixture commits workspace w1 directly to the
 * server store. Tests then act through one client's database, where a refusal surfaces as an
 * error, and inspect the outcome through the server store as the system caller. Live queries are
 * held in Latest and polled until a condition is met, while one-off calls are awaited and their
 * expected failures turned into values by raised. Work the backend queues, such as sending due
 * messages, is run by draining its jobs before the result is awaited.
 */
#include "app/core/errors/veltrana_exception.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/typed_documents.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

using Client = test::InProcessBackend::Client;

// Base time for the messages; tests add explicit offsets in milliseconds to it, so their order
// does not depend on how fast they are sent.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());

// The latest value a stream delivered (or its error), while the listening lasts.
template<typename T>
struct Latest
{
    std::optional<T> value;
    std::exception_ptr error;
    int deliveries = 0;
    // Declared last and therefore destroyed first, before the value and error its callbacks write
    // to.
    async::Subscription subscription;

    explicit Latest(const async::Stream<T> &stream)
    {
        // Both callbacks capture the address of this object, so a Latest must stay where it was
        // constructed and must not be copied or moved while listening.
        subscription = stream.listen(
            [this](const T &v) {
                value = v;
                ++deliveries;
            },
            [this](std::exception_ptr e) { error = e; });
    }
    // Returns at once if a value has ever arrived, so it suits the first delivery only; for a
    // later change use waitFor. An error ends the wait too, and without a value this throws rather
    // than dereference an empty optional.
    const T &wait()
    {
        EXPECT_TRUE(test::waitUntil([&] { return value.has_value() || error; }));
        if (!value)
            throw std::runtime_error("the stream delivered nothing");
        return *value;
    }
    // Waits until the delivered value satisfies `done`.
    bool waitFor(const std::function<bool(const T &)> &done)
    {
        // The value is checked first, so the predicate never sees an empty one. Unlike wait, an
        // error does not end this wait early.
        return test::waitUntil([&] { return value && done(*value); });
    }
};

// What a failed call raised.
VeltranaException raised(QCoro::Task<> task)
{
    // Catches only VeltranaException, so a raw backend error escapes and fails the calling test
    // instead of passing for the wrapped one.
    try {
        test::await(std::move(task));
    } catch (const VeltranaException &e) {
        return e;
    }
    // Records the failure without stopping the test, then returns a blank exception so that the
    // caller's own comparisons can still run.
    ADD_FAILURE() << "nothing was raised";
    return VeltranaException(VeltranaException::Fields{});
}

// Gives an empty string when the details are not a map, have no error entry or hold something
// other than text there, so callers can search the result without checking first.
std::string errorDetail(const VeltranaException &e)
{
    const backend::Value *error = e.details().isMap() ? e.details().asMap().find("error") : nullptr;
    return error && error->isString() ? error->asString() : std::string();
}

// Sorted because conversations are listed by id, and channel ids are random.
QStringList idsOf(const std::vector<Conversation> &list)
{
    QStringList out;
    for (const auto &c : list)
        out << c.id;
    out.sort();
    return out;
}

// The order is left alone, since tests rely on it to check that the newest message comes first.
QStringList idsOf(const std::vector<Message> &list)
{
    QStringList out;
    for (const auto &m : list)
        out << m.id;
    return out;
}

// A workspace of ada (owner), bob and cy; eve is not in it.
class MessagingRepositoriesTest : public ::testing::Test
{
protected:
    // The clients are declared further down, yet usable here: all members are initialised before
    // the constructor's body runs.
    MessagingRepositoriesTest()
    {
        backend::Map members;
        backend::Array ids;
        for (const Client *c : {&ada, &bob, &cy}) {
            ids.push_back(c->uid);
            members.set(c->uid, backend::Map{{"uid", c->uid}, {"role", c == &ada ? "owner" : "member"}});
        }
        // Committed as the system caller, so the setup does not depend on what a member is allowed
        // to write.
        server().commit(backend::CallerContext::system(),
                        {backend::Write::set(backend::DocumentPath::parse("workspaces/w1"),
                                             backend::Map{{"id", "w1"}, {"name", "W"}, {"ownerId", ada.uid},
                                                          {"memberIds", ids}, {"members", members},
                                                          {"createdAt", backend::Timestamp::fromMillis(1)}})});
    }

    backend::DocumentStore &server() { return backend.serverStore(); }
    // Returns a copy of the document as it is now, or nothing if it does not exist. A copy kept in
    // a variable does not follow later writes, so tests call this again after each step.
    std::optional<backend::Map> stored(const std::string &path)
    {
        auto document = server().get(backend::CallerContext::system(), backend::DocumentPath::parse(path)).document;
        return document ? std::optional<backend::Map>(document->data) : std::nullopt;
    }
    // The document must exist, as the result is dereferenced unchecked. Tests compare two of these
    // times to show that a call wrote nothing in between.
    backend::Timestamp updateTime(const std::string &path)
    {
        return server().get(backend::CallerContext::system(), backend::DocumentPath::parse(path)).document->updateTime;
    }

    // The client passed here decides whose rights the calls run under. User ids given to the
    // repository methods do not, which is how tests act in another member's name and expect a
    // refusal.
    ConversationRepository conversations(Client &c) { return ConversationRepository(*c.database, log.logger); }
    MessageRepository messages(Client &c) { return MessageRepository(*c.database, log.logger); }

    // The first member creates the channel, so the list must not be empty. Members are named by
    // their e-mail. The id is random, so a test has to keep the returned record to find the
    // channel again.
    Conversation channel(const QString &name, bool isPrivate, const std::vector<Client *> &members)
    {
        Conversation::ChannelFields fields;
        fields.createdBy = QString::fromStdString(members.front()->uid);
        fields.isPrivate = isPrivate;
        for (const Client *m : members) {
            fields.memberIds.append(QString::fromStdString(m->uid));
            fields.memberNames.set(QString::fromStdString(m->uid), QString::fromStdString(m->email));
        }
        fields.name = name;
        fields.workspaceId = QStringLiteral("w1");
        const Conversation c = Conversation::channel(std::move(fields));
        test::await(conversations(*members.front()).createConversation(c));
        return c;
    }

    // Only builds the record and sends nothing. The sender is separate from the client that later
    // sends it, so a test can let bob send a message that claims to be from ada.
    static Message message(const Conversation &c, const Client &sender, const QString &id, MessageContent content,
                           qint64 offsetMillis = 0)
    {
        Message m;
        m.id = id;
        m.conversationId = c.id;
        m.workspaceId = c.workspaceId;
        m.senderId = QString::fromStdString(sender.uid);
        m.senderName = QString::fromStdString(sender.email);
        m.content = std::move(content);
        m.createdAt = kStart.addMSecs(offsetMillis);
        return m;
    }
    static MessageContent text(const char *body) { return TextMessageContent{QString::fromUtf8(body), {}, {}}; }

    // Without a second argument this is the conversation document itself; with "messages/f1" it is
    // the message f1 beneath it. The workspace is fixed to w1.
    static std::string path(const Conversation &c, const std::string &rest = {})
    {
        return "workspaces/w1/conversations/" + c.id.toStdString() + (rest.empty() ? "" : "/" + rest);
    }

    test::LogCapture log;
    test::InProcessBackend backend;
    // The clients are references obtained from backend, so backend has to stay declared above
    // them.
    Client &ada = backend.client("ada@example.com");
    Client &bob = backend.client("bob@example.com");
    Client &cy = backend.client("cy@example.com");
    Client &eve = backend.client("eve@example.com");
    const QString w1 = QStringLiteral("w1");
};

TEST_F(MessagingRepositoriesTest, EachMemberListsTheConversationsTheyMaySee)
{
    // Bob belongs to both channels and cy to neither, so whatever cy sees comes from a channel
    // being public.
    const Conversation general = channel(QStringLiteral("general"), false, {&ada, &bob});
    const Conversation secret = channel(QStringLiteral("secret"), true, {&ada, &bob});
    const Conversation dm = test::await(conversations(ada).getOrCreateDirectMessage(Conversation::directMessage(
        {QString::fromStdString(ada.uid),
         {{QString::fromStdString(ada.uid), QStringLiteral("Ada")}, {QString::fromStdString(bob.uid), QStringLiteral("Bob")}},
         w1})));
    // A channel the lists cannot read is left out with a warning.
    server().commit(backend::CallerContext::system(),
                    {backend::Write::set(backend::DocumentPath::parse("workspaces/w1/conversations/broken"),
                                         backend::Map{{"id", "broken"}, {"type", "channel"}, {"memberIds", backend::Array{bob.uid}}})});

    const QString bobId = QString::fromStdString(bob.uid), cyId = QString::fromStdString(cy.uid);
    Latest bobsChannels(conversations(bob).listenToMemberChannels(w1, bobId));
    Latest bobsDms(conversations(bob).listenToDirectMessages(w1, bobId));
    Latest cysChannels(conversations(cy).listenToMemberChannels(w1, cyId));
    Latest cysPublic(conversations(cy).listenToPublicChannels(w1));
    Latest evesPublic(conversations(eve).listenToPublicChannels(w1));
    // Listed by document id, which is random: compare as sets.
    QStringList bobsChannelIds = idsOf(bobsChannels.wait()), bothChannels{general.id, secret.id};
    bobsChannelIds.sort();
    bothChannels.sort();
    // Exact equality also shows that neither the direct message nor the broken document is among
    // bob's channels.
    EXPECT_EQ(bobsChannelIds, bothChannels);
    EXPECT_EQ(idsOf(bobsDms.wait()), QStringList{dm.id});
    // Belonging to no channel delivers an empty list, not an error.
    EXPECT_TRUE(cysChannels.wait().empty());
    EXPECT_EQ(idsOf(cysPublic.wait()), QStringList{general.id}) << "a public channel is in two of bob's lists, one of cy's";
    EXPECT_TRUE(test::waitUntil([&] { return evesPublic.error != nullptr; })) << "an outsider's query fails";
    EXPECT_EQ(log.count(spdlog::level::warn, "ConversationRepository.memberChannels: skipping undecodable doc broken"), 1u);

    Latest single(conversations(cy).listenToConversation(w1, general.id));
    // The delivered value is itself nullable, hence the arrow. Cy may read this channel without
    // being a member because it is public.
    EXPECT_EQ(single.wait()->name, QStringLiteral("general"));
    // A channel one is no participant of reads alike whether or not it exists: refused.
    Latest missing(conversations(cy).listenToConversation(w1, QStringLiteral("nothing")));
    EXPECT_TRUE(test::waitUntil([&] { return missing.error != nullptr; })) << "a missing channel is refused, not null";
}

// Reads a document as missing once, as a member does who looked a moment before another
// created it.
class StaleFirstRead final : public backend::Database
{
public:
    // Only single-document reads are affected; queries, commits and live snapshots go straight to
    // the wrapped database.
    explicit StaleFirstRead(backend::Database &inner) : _inner(inner) {}
    QCoro::Task<backend::DocumentSnapshot> get(backend::DocumentReference ref) override
    {
        // The exchange clears the flag as it tests it, so the first read of whatever document
        // reports no data and each later one reaches the real store.
        if (std::exchange(_stale, false))
            co_return backend::DocumentSnapshot{ref, std::nullopt, {}, {}, {}};
        co_return co_await _inner.get(ref);
    }
    QCoro::Task<backend::QuerySnapshot> get(backend::Query query) override { return _inner.get(std::move(query)); }
    QCoro::Task<backend::Timestamp> commit(std::vector<backend::Write> writes) override
    {
        return _inner.commit(std::move(writes));
    }
    async::Stream<backend::DocumentSnapshot> snapshots(backend::DocumentReference ref) override
    {
        return _inner.snapshots(std::move(ref));
    }
    async::Stream<backend::QuerySnapshot> snapshots(backend::Query query) override
    {
        return _inner.snapshots(std::move(query));
    }

private:
    // Held by reference, so the wrapped database must outlive this object.
    backend::Database &_inner;
    bool _stale = true;
};

TEST_F(MessagingRepositoriesTest, OpeningADirectMessageTwiceKeepsTheFirstOne)
{
    // Only the creator differs between the two records. The members are the same, and the id is
    // derived from them, so both attempts aim at one document.
    const auto dmOf = [&](const Client &creator) {
        return Conversation::directMessage({QString::fromStdString(creator.uid),
                                            {{QString::fromStdString(ada.uid), QStringLiteral("Ada")},
                                             {QString::fromStdString(bob.uid), QStringLiteral("Bob")}},
                                            w1});
    };
    // The message gives the stored conversation a preview that a freshly built record lacks.
    // Finding "hi bob" later therefore proves that the first one survived.
    const Conversation first = test::await(conversations(ada).getOrCreateDirectMessage(dmOf(ada)));
    test::await(messages(ada).sendMessage(message(first, ada, QStringLiteral("m1"), text("hi bob"))));
    // Taken after the message is sent, because sending updates the conversation's summary and with
    // it this time.
    const auto written = updateTime(path(first));

    // Bob opens it later: the stored one comes back and nothing is written.
    const Conversation again = test::await(conversations(bob).getOrCreateDirectMessage(dmOf(bob)));
    EXPECT_EQ(again.lastMessagePreview, QStringLiteral("hi bob"));
    // The record bob passed in names bob as creator, so seeing ada here means that the stored
    // conversation was returned.
    EXPECT_EQ(again.createdBy, QString::fromStdString(ada.uid));
    EXPECT_EQ(updateTime(path(first)), written);

    // Bob opened it at the same moment (his read came before Ada's write): Ada's stays.
    StaleFirstRead racing(*bob.database);
    // The first read claims that nothing exists, so the repository cannot rely on it alone. It
    // must still return the stored record, without resetting its preview or moving its update
    // time.
    const Conversation raced = test::await(ConversationRepository(racing, log.logger).getOrCreateDirectMessage(dmOf(bob)));
    EXPECT_EQ(raced.lastMessagePreview, QStringLiteral("hi bob"));
    EXPECT_EQ(stored(path(first))->find("lastMessagePreview")->asString(), "hi bob");
    EXPECT_EQ(updateTime(path(first)), written);

    // A direct message of someone else's members cannot be opened.
    const auto refused = raised([&]() -> QCoro::Task<> {
        // Wrapped in a coroutine because raised takes a task without a result, while this call
        // yields a conversation. The lambda must live as long as the task; it does, since raised
        // finishes awaiting within the same expression.
        co_await conversations(cy).getOrCreateDirectMessage(dmOf(ada));
    }());
    EXPECT_EQ(refused.message(), "Failed to open direct message");
}

TEST_F(MessagingRepositoriesTest, ChannelDetailsMembersBookmarksAndPins)
{
    const Conversation c = channel(QStringLiteral("plans"), true, {&ada, &bob});
    auto repo = conversations(ada);
    // Stores a topic first, as otherwise the null found after the second call would prove nothing.
    test::await(repo.updateDetails(w1, c.id, QStringLiteral("what we plan"), QStringLiteral("plans"), QStringLiteral("Q3")));
    test::await(repo.updateDetails(w1, c.id, std::nullopt, QStringLiteral("plans"), std::nullopt));
    EXPECT_TRUE(stored(path(c))->find("topic")->isNull()) << "no topic clears the stored one";

    const auto before = updateTime(path(c));
    test::await(repo.addChannelMembers(w1, c.id, {}));
    EXPECT_EQ(updateTime(path(c)), before) << "no members, no write";
    const QString cyId = QString::fromStdString(cy.uid);
    // Adding a member touches two fields, the id list and the map of names; both are checked
    // below.
    test::await(repo.addChannelMembers(w1, c.id, {{cyId, QStringLiteral("Cy")}}));
    // Read back as ada through the typed converter, which also shows that the document still
    // decodes as a conversation after the partial update.
    Conversation now = *test::await(TypedDocumentReference<Conversation>(
                                        *ada.database, ada.database->doc(path(c)), documentConverter<Conversation>())
                                        .get());
    EXPECT_TRUE(now.memberIds.contains(cyId));
    EXPECT_EQ(*now.memberNames.find(cyId), QStringLiteral("Cy"));
    test::await(repo.removeChannelMember(w1, c.id, cyId));
    const backend::Map afterRemoval = *stored(path(c));
    // The name has to go together with the id. The two ids left are those of ada and bob.
    EXPECT_FALSE(afterRemoval.find("memberNames")->asMap().contains(cy.uid));
    EXPECT_EQ(afterRemoval.find("memberIds")->asArray().size(), 2u);

    // Pins behave as a set: pinning m1 twice stores it once, and unpinning m2, which was never
    // pinned, changes nothing.
    test::await(repo.setPinned(w1, c.id, QStringLiteral("m1"), true));
    test::await(repo.setPinned(w1, c.id, QStringLiteral("m1"), true));
    test::await(repo.setPinned(w1, c.id, QStringLiteral("m2"), false));
    EXPECT_EQ(stored(path(c))->find("pinnedMessageIds")->asArray(), (backend::Array{"m1"}));

    const ChannelBookmark docs{QStringLiteral("b1"), QStringLiteral("Docs"), QStringLiteral("https://docs"), std::nullopt};
    test::await(repo.addBookmark(w1, c.id, docs));
    // The id, title and address match but the emoji differs, so this removal finds nothing to take
    // out.
    test::await(repo.removeBookmark(w1, c.id, ChannelBookmark{docs.id, docs.title, docs.url, QStringLiteral("📘")}));
    EXPECT_EQ(stored(path(c))->find("bookmarks")->asArray().size(), 1u) << "only an equal bookmark is removed";
    test::await(repo.removeBookmark(w1, c.id, docs));
    EXPECT_TRUE(stored(path(c))->find("bookmarks")->asArray().empty());

    // A failed write reaches the caller as one exception with three parts: a general message, the
    // repository as its source and the underlying error in its details.
    const auto failure = raised(repo.updateDetails(w1, QStringLiteral("missing"), std::nullopt, QStringLiteral("x"), std::nullopt));
    EXPECT_EQ(failure.message(), "Failed to update channel");
    EXPECT_EQ(*failure.source().text(), "ConversationRepository");
    EXPECT_FALSE(errorDetail(failure).empty());
    // A refusal carries the same message as a missing channel; only the details can tell the two
    // apart.
    EXPECT_EQ(raised(conversations(cy).updateDetails(w1, c.id, std::nullopt, QStringLiteral("mine"), std::nullopt)).message(),
              "Failed to update channel");
}

TEST_F(MessagingRepositoriesTest, SendingWritesTheMessageItsSummaryAndItsAssetsAtOnce)
{
    const Conversation c = channel(QStringLiteral("team"), true, {&ada, &bob});
    auto repo = messages(ada);
    test::await(repo.sendMessage(message(c, ada, QStringLiteral("t1"),
                                         TaskRefMessageContent{QStringLiteral("t"), QStringLiteral("p"), {}, QStringLiteral("Ship"), false, {}})));
    EXPECT_EQ(stored(path(c))->find("lastMessagePreview")->asString(), "📋 Ship");

    MessageFile image;
    image.url = QStringLiteral("https://files/a.png");
    image.name = QStringLiteral("a.png");
    image.isImage = true;
    // Shares its name with the first image and differs only in address, yet must get an asset of
    // its own.
    MessageFile second = image;
    second.url = QStringLiteral("https://files/b.png");
    test::await(repo.sendMessage(message(c, ada, QStringLiteral("f1"), FilesMessageContent{{image, second}, std::nullopt, {}, {}}, 10)));
    const backend::Map summary = *stored(path(c));
    EXPECT_EQ(summary.find("lastMessagePreview")->asString(), "📎 2 files");
    EXPECT_EQ(summary.find("lastMessageSenderId")->asString(), ada.uid);
    // The summary takes the message's own createdAt, 10 ms after kStart, and not the time at which
    // the server stored it.
    EXPECT_EQ(summary.find("lastMessageAt")->asTimestamp(), backend::Timestamp::fromMillis(kStart.addMSecs(10).toMSecsSinceEpoch()));
    // One asset is stored per file, numbered by its position in the message: f1_f0 and f1_f1.
    EXPECT_EQ(stored(path(c, "assets/f1_f0"))->find("type")->asString(), "image");
    EXPECT_TRUE(stored(path(c, "assets/f1_f1")));
    // The message was built without an audience, so these ids come from the two members of the
    // private channel.
    EXPECT_EQ(stored(path(c, "messages/f1"))->find("audienceIds")->asArray(), (backend::Array{ada.uid, bob.uid}));

    // Nothing is written when any part fails.
    Conversation gone = c;
    // Only the id is changed, so the missing conversation is the one thing wrong. The text holds a
    // link, which would leave an asset behind if the parts were written one by one.
    gone.id = QStringLiteral("gone");
    const auto noConversation = raised(repo.sendMessage(message(gone, ada, QStringLiteral("x1"), text("https://x.y"))));
    EXPECT_EQ(noConversation.message(), "Failed to send message");
    EXPECT_EQ(*noConversation.source().text(), "MessageRepository");
    EXPECT_FALSE(stored("workspaces/w1/conversations/gone/messages/x1"));
    EXPECT_FALSE(stored("workspaces/w1/conversations/gone/assets/x1_l0"));

    // Bad input: a forged sender, a conversation one is not in, ids unlike the path.
    const auto forged = raised(messages(bob).sendMessage(message(c, ada, QStringLiteral("x2"), text("as ada"))));
    // The wrapped exception keeps the backend's own refusal text in its details.
    EXPECT_NE(errorDetail(forged).find("Missing or insufficient permissions"), std::string::npos);
    EXPECT_EQ(raised(messages(cy).sendMessage(message(c, cy, QStringLiteral("x3"), text("let me in")))).message(),
              "Failed to send message");
    // The message claims workspace w2, while its conversation lives in w1.
    Message misplaced = message(c, ada, QStringLiteral("x4"), text("elsewhere"));
    misplaced.workspaceId = QStringLiteral("w2");
    EXPECT_EQ(raised(MessageRepository(*ada.database, log.logger).sendMessage(misplaced)).message(), "Failed to send message");
    // The body is 300 KiB, or 307,200 bytes, against a limit of 256 KiB, or 262,144.
    const auto oversized = raised(repo.sendMessage(message(c, ada, QStringLiteral("x5"), text(std::string(300 * 1024, 'x').c_str()))));
    EXPECT_NE(errorDetail(oversized).find("at most 256 KiB"), std::string::npos);
    for (const char *id : {"x2", "x3", "x4", "x5"})
        EXPECT_FALSE(stored(path(c, std::string("messages/") + id))) << id;
    // After four refused messages the summary still describes f1, so no refused attempt updated
    // the conversation on its own.
    EXPECT_EQ(stored(path(c))->find("lastMessagePreview")->asString(), "📎 2 files");
}

TEST_F(MessagingRepositoriesTest, EditingDeletingAndReacting)
{
    const Conversation c = channel(QStringLiteral("team"), true, {&ada, &bob});
    auto repo = messages(ada);
    MessageFile file;
    file.url = QStringLiteral("https://files/plan.pdf");
    file.name = QStringLiteral("plan.pdf");
    test::await(repo.sendMessage(message(c, ada, QStringLiteral("f1"), FilesMessageContent{{file}, QStringLiteral("the plan"), {}, {}})));
    // Sent 10 ms after f1, so the conversation's summary now describes m1 while f1 is the one
    // edited first.
    test::await(repo.sendMessage(message(c, ada, QStringLiteral("m1"), text("see https://a.example and https://b.example"), 10)));

    // A files message keeps its files; its caption is what changes.
    test::await(repo.editMessage(w1, c.id, QStringLiteral("f1"), TextMessageContent{QStringLiteral("the final plan"), {}, {}}, std::nullopt));
    // Fetched as the system caller and decoded through the converter, so that the typed content
    // can be examined.
    const Message edited = documentConverter<Message>().read(backend::toSnapshot(
        server().get(backend::CallerContext::system(), backend::DocumentPath::parse(path(c, "messages/f1")))));
    // The result is null for any other kind of content, which would reveal an edit that had
    // replaced the files with plain text.
    const auto *files = edited.content.as<FilesMessageContent>();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->files.size(), 1);
    EXPECT_EQ(files->caption, QStringLiteral("the final plan"));
    EXPECT_TRUE(edited.editedAt.has_value());
    EXPECT_EQ(stored(path(c))->find("lastMessagePreview")->asString(), "see https://a.example and https://b.example")
        << "no preview, no summary change";

    // The last argument is the new summary text. Passing it updates the conversation along with
    // the message, and leaving it out, as for f1, does not.
    test::await(repo.editMessage(w1, c.id, QStringLiteral("m1"), TextMessageContent{QStringLiteral("see nothing"), {}, {}},
                                 QStringLiteral("see nothing")));
    EXPECT_EQ(stored(path(c))->find("lastMessagePreview")->asString(), "see nothing");
    // Bob belongs to the channel but did not write m1, and membership alone does not allow
    // editing.
    EXPECT_EQ(raised(messages(bob).editMessage(w1, c.id, QStringLiteral("m1"), TextMessageContent{QStringLiteral("mine now"), {}, {}}, std::nullopt)).message(),
              "Failed to edit message");

    // A member has one reaction per message: the second replaces the first, and passing none
    // removes the entry, leaving an empty map behind.
    test::await(messages(bob).setReaction(w1, c.id, QStringLiteral("m1"), QStringLiteral("👍"), QString::fromStdString(bob.uid)));
    test::await(messages(bob).setReaction(w1, c.id, QStringLiteral("m1"), QStringLiteral("🎉"), QString::fromStdString(bob.uid)));
    EXPECT_EQ(stored(path(c, "messages/m1"))->find("reactions")->asMap(), (backend::Map{{bob.uid, "🎉"}}));
    test::await(messages(bob).setReaction(w1, c.id, QStringLiteral("m1"), std::nullopt, QString::fromStdString(bob.uid)));
    EXPECT_TRUE(stored(path(c, "messages/m1"))->find("reactions")->asMap().empty());
    // Bob's client names ada as the one reacting. A member may change only their own entry.
    EXPECT_EQ(raised(messages(bob).setReaction(w1, c.id, QStringLiteral("m1"), QStringLiteral("👎"), QString::fromStdString(ada.uid))).message(),
              "Failed to react");

    // Deleting the newest message: its assets go, its document stays without its text.
    ASSERT_TRUE(stored(path(c, "assets/m1_l0")));
    // The earlier edit removed the links from the text, yet m1_l0 is still stored. The assets to
    // delete therefore cannot be worked out from the current text.
    test::await(repo.deleteMessage(w1, c.id, QStringLiteral("m1"), QString::fromStdString(ada.uid)));
    const backend::Map deleted = *stored(path(c, "messages/m1"));
    EXPECT_TRUE(deleted.find("deletedAt")->isTimestamp());
    EXPECT_EQ(deleted.find("deletedBy")->asString(), ada.uid);
    // The content map stays in place with its text emptied, so the deleted message keeps a content
    // entry.
    EXPECT_EQ(deleted.find("content")->asMap().find("text")->asString(), "");
    EXPECT_FALSE(stored(path(c, "assets/m1_l0")));
    EXPECT_FALSE(stored(path(c, "assets/m1_l1")));
    EXPECT_TRUE(stored(path(c, "assets/f1_f0"))) << "another message's asset stays";
    EXPECT_EQ(stored(path(c))->find("lastMessagePreview")->asString(), "This message was deleted");
    // As with editing, a member who is not the sender may not delete the message.
    EXPECT_EQ(raised(messages(bob).deleteMessage(w1, c.id, QStringLiteral("f1"), QString::fromStdString(bob.uid))).message(),
              "Failed to delete message");
}

TEST_F(MessagingRepositoriesTest, ReadingOneConversation)
{
    const Conversation c = channel(QStringLiteral("team"), true, {&ada, &bob});
    auto repo = messages(bob);
    // Creates m0 to m4, one millisecond apart, with m4 the newest.
    for (int i = 0; i < 5; ++i)
        test::await(messages(ada).sendMessage(message(c, ada, QStringLiteral("m%1").arg(i), text("n"), i)));
    // Has an id and a time but no content, so it cannot be decoded. Its time, 3 ms after kStart,
    // ties with m3 and places it among the newest three.
    server().commit(backend::CallerContext::system(),
                    {backend::Write::set(backend::DocumentPath::parse(path(c, "messages/bad")),
                                         backend::Map{{"id", "bad"}, {"createdAt", backend::Timestamp::fromMillis(kStart.toMSecsSinceEpoch() + 3)}})});

    // The limit counts stored documents, before undecodable ones are dropped: m4, m3 and the bad
    // one fill the three places and two messages remain. A list shorter than the limit thus does
    // not mean that there is nothing older.
    Latest newest(repo.listenToMessages(w1, c.id, 3));
    EXPECT_EQ(idsOf(newest.wait()), (QStringList{QStringLiteral("m4"), QStringLiteral("m3")})) << "the undecodable one is skipped";
    EXPECT_EQ(log.count(spdlog::level::warn, "MessageRepository.listen: skipping undecodable doc bad"), 1u);
    // Without an explicit limit all five readable messages come back, again without the bad one.
    EXPECT_EQ(test::await(repo.fetchRecentMessages(w1, c.id)).size(), 5u);

    // An id that does not exist is left out quietly, whereas one that cannot be decoded is left
    // out with a warning.
    EXPECT_EQ(idsOf(test::await(repo.fetchByIds(w1, c.id, {QStringLiteral("m3"), QStringLiteral("m1"), QStringLiteral("nope"), QStringLiteral("bad")}))),
              (QStringList{QStringLiteral("m3"), QStringLiteral("m1")}));
    EXPECT_EQ(log.count(spdlog::level::warn, "MessageRepository.fetchByIds: skipping undecodable message bad"), 1u);
    EXPECT_TRUE(test::await(repo.fetchByIds(w1, c.id, {})).empty());
    // Writes wrap their failures in VeltranaException, but this read lets the BackendError out, so
    // callers have to handle that type.
    EXPECT_THROW(test::await(messages(cy).fetchByIds(w1, c.id, {QStringLiteral("m1")})), backend::BackendError)
        << "read errors pass through";
}

TEST_F(MessagingRepositoriesTest, TheActivityFeedShowsWhatEachMemberMaySee)
{
    // Ada is the only member here, so bob and cy can see p1 only because the channel is public.
    const Conversation open = channel(QStringLiteral("general"), false, {&ada});
    const Conversation closed = channel(QStringLiteral("secret"), true, {&ada, &bob});
    test::await(messages(ada).sendMessage(message(open, ada, QStringLiteral("p1"), text("for all"), 1)));
    test::await(messages(ada).sendMessage(message(closed, ada, QStringLiteral("s1"), text("for bob"), 2)));

    // The feed joins two live queries, one for public messages and one for those addressed to the
    // given user, and sorts the result with the newest first.
    Latest bobs(messages(bob).listenToWorkspaceMessages(w1, QString::fromStdString(bob.uid)));
    Latest cys(messages(cy).listenToWorkspaceMessages(w1, QString::fromStdString(cy.uid)));
    EXPECT_EQ(idsOf(bobs.wait()), (QStringList{QStringLiteral("s1"), QStringLiteral("p1")}));
    EXPECT_EQ(idsOf(cys.wait()), QStringList{QStringLiteral("p1")}) << "the private conversation's message stays hidden";
    // The feed holds back until both queries have answered, so a listener does not first see a
    // list with one half missing.
    EXPECT_EQ(bobs.deliveries, 1) << "one delivery once both halves answered";

    // Live: a new private message reaches its member only; cy joining makes the old one visible.
    test::await(messages(bob).sendMessage(message(closed, bob, QStringLiteral("s2"), text("still secret"), 3)));
    // A value is already present from before, so wait would return the old list; the condition has
    // to name the expected size.
    EXPECT_TRUE(bobs.waitFor([](const auto &list) { return list.size() == 3; }));
    test::await(conversations(ada).addChannelMembers(w1, closed.id, {{QString::fromStdString(cy.uid), QStringLiteral("Cy")}}));
    // The messages sent before cy joined become visible through work the backend has queued, so
    // the queue is run before waiting.
    backend.jobs().drain();
    // The three are p1, visible all along, and the two private messages, both sent before cy was
    // added.
    EXPECT_TRUE(cys.waitFor([](const auto &list) { return list.size() == 3; }));
    EXPECT_EQ(idsOf(*cys.value), (QStringList{QStringLiteral("s2"), QStringLiteral("s1"), QStringLiteral("p1")}));

    // Signed out of the personal half: the public one alone answers.
    Latest anonymousHalf(messages(bob).listenToWorkspaceMessages(w1, QString()));
    // The client is still bob's, but without a user id the private messages are left out, and the
    // missing half does not hold up the delivery.
    EXPECT_EQ(idsOf(anonymousHalf.wait()), QStringList{QStringLiteral("p1")});

    // A half that fails is logged and counts as empty; the feed goes on.
    Latest outsider(messages(eve).listenToWorkspaceMessages(w1, QString::fromStdString(eve.uid)));
    // Although p1 exists and is public, eve gets an empty list and no error, so an empty feed does
    // not prove that nothing was posted.
    EXPECT_TRUE(outsider.wait().empty());
    EXPECT_EQ(outsider.error, nullptr);
    EXPECT_EQ(log.count(spdlog::level::err, "MessageRepository.listenToWorkspaceMessages error (audience slot 0)"), 1u);
}

TEST_F(MessagingRepositoriesTest, SearchMergesBothHalvesAndKeepsTheNewest200)
{
    const Conversation open = channel(QStringLiteral("general"), false, {&ada});
    const Conversation closed = channel(QStringLiteral("secret"), true, {&ada, &bob});
    // Collected and committed in one go as the system caller, which avoids sending 400 messages
    // one at a time.
    std::vector<backend::Write> writes;
    for (int i = 0; i < 200; ++i) {
        for (const auto *c : {&open, &closed}) {
            // Public messages get offsets from 1000 to 1199 ms and private ones from 0 to 199, so
            // every public message is newer than every private one.
            const Message m = message(*c, ada, QStringLiteral("%1-%2").arg(c == &open ? "p" : "s").arg(i), text("n"),
                                      c == &open ? 1000 + i : i);
            writes.push_back(backend::Write::set(backend::DocumentPath::parse(path(*c, "messages/" + m.id.toStdString())),
                                                 records::toJsonMap(m)));
        }
    }
    server().commit(backend::CallerContext::system(), writes);

    const auto found = test::await(messages(bob).searchWorkspaceMessages(w1, QString::fromStdString(bob.uid)));
    // There are 400 candidates for 200 places. The newest private message, at 199 ms, is older
    // than p-0 at 1000 ms, so the result runs from p-199 down to p-0 with no private one in it.
    ASSERT_EQ(found.size(), 200u);
    EXPECT_EQ(found.front().id, QStringLiteral("p-199"));
    EXPECT_EQ(found.back().id, QStringLiteral("p-0"));

    // One undecodable message fails the whole search.
    server().commit(backend::CallerContext::system(),
                    {backend::Write::set(backend::DocumentPath::parse(path(open, "messages/bad")),
                                         backend::Map{{"id", "bad"}, {"workspaceId", "w1"},
                                                      {"createdAt", backend::Timestamp::fromMillis(kStart.toMSecsSinceEpoch() + 5000)}})});
    // At 5000 ms the bad message is newer than p-199 at 1199 ms, so the limit of 200 cannot push
    // it out. The listeners skip such a document with a warning, whereas a search reports failure
    // rather than an incomplete result.
    try {
        test::await(messages(bob).searchWorkspaceMessages(w1, QString::fromStdString(bob.uid)));
        ADD_FAILURE() << "the search succeeded";
    } catch (const VeltranaException &e) {
        EXPECT_EQ(e.message(), "Search failed");
    }
}

TEST_F(MessagingRepositoriesTest, AssetsCursorsTypingAndSchedules)
{
    const Conversation c = channel(QStringLiteral("team"), true, {&ada, &bob});
    const QString adaId = QString::fromStdString(ada.uid), bobId = QString::fromStdString(bob.uid);
    // The two links are stored as assets m1_l0 and m1_l1 by the send itself.
    test::await(messages(ada).sendMessage(message(c, ada, QStringLiteral("m1"), text("https://one.example https://two.example"))));

    // Back-fill: only what is not known yet, in one batch.
    ConversationAssetRepository assets(*bob.database, log.logger);
    Latest listed(assets.listenToAssets(w1, c.id));
    EXPECT_EQ(listed.wait().size(), 2u);
    // Built from the same message id with a third link, which yields the two stored ids again plus
    // m1_l2. Nothing is sent here.
    auto candidates = ConversationAsset::extractFromMessage(message(c, ada, QStringLiteral("m1"), text("https://one.example https://two.example https://three.example")));
    const auto before = updateTime(path(c, "assets/m1_l0"));
    // The set names m1_l2 as known although it is not stored. The method goes by the caller's set
    // and does not look in the database.
    test::await(assets.writeMissingAssets(w1, c.id, candidates, {QStringLiteral("m1_l0"), QStringLiteral("m1_l1"), QStringLiteral("m1_l2")}));
    EXPECT_FALSE(stored(path(c, "assets/m1_l2"))) << "all known: nothing written";
    // Now only m1_l0 counts as known. The already stored m1_l1 is passed as missing along with
    // m1_l2, and that must not make the batch fail.
    test::await(assets.writeMissingAssets(w1, c.id, candidates, {QStringLiteral("m1_l0")}));
    EXPECT_TRUE(stored(path(c, "assets/m1_l2")));
    EXPECT_EQ(updateTime(path(c, "assets/m1_l0")), before) << "a known asset is not written again";
    EXPECT_EQ(raised(ConversationAssetRepository(*cy.database, log.logger).writeMissingAssets(w1, c.id, candidates, {})).message(),
              "Failed to index shared files & links");

    // Read cursors: the user's own, best effort.
    ReadStateRepository reads(*bob.database, log.logger);
    // With no message given, the cursor still stores the key, with a null value.
    test::await(reads.markRead(bobId, c.id, kStart, std::nullopt));
    EXPECT_TRUE(stored("users/" + bob.uid + "/conversationReads/" + c.id.toStdString())->find("lastReadMessageId")->isNull());
    Latest cursors(reads.listenMyCursors(bobId));
    EXPECT_EQ(cursors.wait().front().lastReadAt, kStart);
    test::await(reads.markRead(adaId, c.id, kStart, QStringLiteral("m1"))); // someone else's: refused, logged
    // The refused call was awaited without raising anything: a failed cursor update shows up only
    // in the log, so callers cannot detect it.
    EXPECT_EQ(log.count(spdlog::level::err, "ReadStateRepository.markRead error"), 1u);

    // Typing markers.
    TypingRepository typing(*bob.database, log.logger);
    Latest markers(typing.listen(w1, c.id));
    // There is one marker per user, so the second touch replaces the name from the first instead
    // of adding an entry.
    test::await(typing.touch(w1, c.id, QStringLiteral("Bob"), bobId));
    test::await(typing.touch(w1, c.id, QStringLiteral("Bobby"), bobId));
    EXPECT_TRUE(markers.waitFor([](const auto &list) { return list.size() == 1 && list.front().name == QStringLiteral("Bobby"); }));
    test::await(typing.clear(w1, c.id, bobId));
    // Clearing a marker that is already gone must succeed quietly.
    test::await(typing.clear(w1, c.id, bobId));
    EXPECT_TRUE(markers.waitFor([](const auto &list) { return list.empty(); }));
    // Cy is not in the channel, so the write is refused; like the read cursor this is only logged,
    // here as a warning.
    test::await(TypingRepository(*cy.database, log.logger).touch(w1, c.id, QStringLiteral("Cy"), QString::fromStdString(cy.uid)));
    EXPECT_EQ(log.count(spdlog::level::warn, "TypingRepository.touch error"), 1u);

    // Scheduled messages: the user's pending and failed ones, soonest first.
    ScheduledMessageRepository scheduled(*bob.database, log.logger);
    // Due times are counted from the backend's clock, because the test moves that clock by hand.
    // The sender is always bob, whichever client schedules the result.
    const auto wrap = [&](const char *id, int minutes) {
        return ScheduledMessage::wrap(message(c, bob, QString::fromUtf8(id), text("later")),
                                      QDateTime::fromMSecsSinceEpoch(backend.clock().nowMillis(), QTimeZone::utc()).addSecs(60 * minutes));
    };
    // Scheduled out of order, at 30, 10 and 1 minutes, so that a list starting with "now" shows
    // sorting by due time rather than by insertion.
    test::await(scheduled.schedule(wrap("late", 30)));
    test::await(scheduled.schedule(wrap("soon", 10)));
    test::await(scheduled.schedule(wrap("now", 1)));
    Latest mine(scheduled.listenMine(w1, c.id, bobId));
    EXPECT_TRUE(mine.waitFor([](const auto &list) { return list.size() == 3; }));
    EXPECT_EQ(mine.value->front().id, QStringLiteral("now"));
    // Advancing 60,000 ms reaches the due time of "now" alone. The clock does not send anything by
    // itself; the drained job does.
    backend.clock().advanceMillis(60'000);
    backend.jobs().drain();
    EXPECT_TRUE(mine.waitFor([](const auto &list) { return list.size() == 2; })) << "a sent one is no longer listed";
    EXPECT_EQ(mine.value->front().id, QStringLiteral("soon"));
    // The sent message appears among the conversation's messages under its scheduled id and keeps
    // bob as its sender.
    EXPECT_EQ(stored(path(c, "messages/now"))->find("senderId")->asString(), bob.uid);
    // The failed state is set by hand on the server, so no real sending failure is needed.
    server().commit(backend::CallerContext::system(),
                    {backend::Write::update(backend::DocumentPath::parse(path(c, "scheduledMessages/soon")),
                                            {backend::FieldChange::set("status", "failed")})});
    // Removes the last pending one, leaving only the failed "soon" in the list.
    test::await(scheduled.cancel(w1, c.id, QStringLiteral("late")));
    EXPECT_TRUE(mine.waitFor([](const auto &list) { return list.size() == 1; }));
    EXPECT_EQ(mine.value->front().status, ScheduledMessageStatus::failed) << "a failed one stays listed";
    // Cy is outside the channel, and the message names bob as its sender.
    EXPECT_EQ(raised(ScheduledMessageRepository(*cy.database, log.logger).schedule(wrap("forged", 5))).message(),
              "Failed to schedule the message");
    // The scheduled message "soon" still exists at this point, so the failure comes from cy's lack
    // of rights and not from a missing document.
    EXPECT_EQ(raised(ScheduledMessageRepository(*cy.database, log.logger).cancel(w1, c.id, QStringLiteral("soon"))).message(),
              "Failed to cancel the scheduled message");
}

} // namespace
} // namespace veltrana
