// The workspace-wide search: the four lists matched from what the caller holds, the
// messages read from the backend as the searching user may see them, the backend refusing
// a workspace the user is not in, and overlapping searches where only the latest writes.

#include "app/stores/messaging_search_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/data/document_conventions.h"
#include "tests/app/stores/held_reads.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using test::await;

// The session-side lists are plain members here because search() takes them as arguments, while
// messages are read through the MessageRepository found in sl. A test therefore controls the local
// matches by editing vectors and the message matches by posting to the backend.
class MessagingSearchStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    // The second workspace, w2, is needed to show that a search stays inside its workspace and
    // that a non-member is refused.
    MessagingSearchStoreTest() : StoreFixture({.twoTeams = true}) {}

    test::Person &cy = person("cy@example.com");
    test::Person &eve = person("eve@example.com");

    // Keeps the order in which the store lists the messages, so comparing with a QStringList
    // checks the sorting as well as the matches.
    static QStringList messageIds(const MessagingSearchStore &store)
    {
        return test::textsOf(store.messageResults.peek(), &Message::id);
    }

    // Runs before the StoreFixture base is destroyed, so the stores finish while the backend they
    // read from still exists. It also covers tests that stop early on a failed ASSERT.
    ~MessagingSearchStoreTest() override
    {
        for (auto &store : _stores)
            await(store->dispose());
    }

    // The copy kept in _stores keeps the store alive until the destructor has awaited its
    // disposal, even when the test's own pointer goes out of scope inside a loop.
    std::shared_ptr<MessagingSearchStore> open()
    {
        auto store = MessagingSearchStore::create();
        _stores.push_back(store);
        return store;
    }

    // A message with this content from sender, sent a second after the previous step.
    Message post(test::Person &sender, const Conversation &c, MessageContent content, const QString &id)
    {
        // Advancing before createdAt is taken gives each message a later time than the one before
        // it, which makes the expected newest-first order definite.
        clock.advance(1s);
        Message m;
        m.id = id;
        m.conversationId = c.id;
        m.workspaceId = c.workspaceId;
        m.senderId = sender.uid();
        // The sender's name is the email address, which is why queries such as "Bob" and
        // "@example.com" find messages whose text holds neither.
        m.senderName = QString::fromStdString(sender.client.email);
        m.content = std::move(content);
        m.createdAt = nowForRecord();
        // Goes through the sender's own repository rather than the one in sl, so posting does not
        // depend on which user the stores currently act as.
        await(sender.messaging.messages->sendMessage(m));
        return m;
    }

    // Exists only in memory and is never written to the backend; the search sees it because the
    // caller passes it in. Name and topic may both be absent, as for dm_a_b.
    static Conversation localConversation(const QString &id, std::optional<QString> name, std::optional<QString> topic)
    {
        Conversation c;
        c.id = id;
        c.workspaceId = "w1";
        c.name = std::move(name);
        c.topic = std::move(topic);
        return c;
    }
    static Project localProject(const QString &id, const QString &name)
    {
        Project p;
        p.id = id;
        p.workspaceId = "w1";
        p.name = name;
        return p;
    }
    static ProjectTask localTask(const QString &id, const QString &title, std::optional<QString> description)
    {
        ProjectTask t;
        t.id = id;
        t.workspaceId = "w1";
        t.title = title;
        t.description = std::move(description);
        return t;
    }

    // Searches w1 with what the session stores of the test hold, as `who`.
    QCoro::Task<> searchAs(MessagingSearchStore &store, const QString &query, const test::Person &who,
                           const QString &workspaceId = "w1")
    {
        // The members always come from w1, even when another workspaceId is given, so only the
        // backend read changes with that argument. The task is returned without being awaited,
        // which lets a test start a second search while the first is still waiting.
        return store.search(query, conversations, workspace("w1").sortedMembers(), projects, tasks, workspaceId,
                            who.uid());
    }

    // For "launch" only "design" matches, and only through its topic. "dm_a_b" has neither name
    // nor topic and must simply not match.
    std::vector<Conversation> conversations{
        localConversation("design", "Design", "Launch plans"),
        localConversation("random", "random", std::nullopt),
        localConversation("dm_a_b", std::nullopt, std::nullopt),
    };
    // The capitals in "Spring LAUNCH" check that the stored text is compared without regard to
    // letter case, not just the query.
    std::vector<Project> projects{localProject("p-launch", "Spring LAUNCH"), localProject("p-hiring", "Hiring")};
    // "t-notes" holds "launch" in its title and "t-venue" only in its description, so dropping
    // either field from the match loses one of them.
    std::vector<ProjectTask> tasks{
        localTask("t-notes", "Write launch notes", std::nullopt),
        localTask("t-venue", "Book venue", QStringLiteral("for the launch party")),
        localTask("t-other", "Other", std::nullopt),
    };

private:
    std::vector<std::shared_ptr<MessagingSearchStore>> _stores;
};

// The same posted messages are searched by a table of queries and users. Each row gives the full
// expected content of all five lists, so an extra match fails just as a missing one does.
TEST_F(MessagingSearchStoreTest, FindsEachKindAndOnlyMessagesTheUserMaySee)
{
    const Conversation general = channel("general", false, {&ann, &bob, &cy});
    const Conversation secret = channel("secret", true, {&ann, &bob});
    const Conversation elsewhere = channel("elsewhere", false, {&ann, &bob}, "w2");

    MessageFile report;
    // The address does not contain "report", so the REPORT row can only match through the file's
    // name.
    report.url = "https://files.example/q3.pdf";
    report.name = "quarterly-report.pdf";
    post(ann, general, TextMessageContent{"The launch is on Friday", {}, {}}, "text");
    post(ann, general, FilesMessageContent{{report}, std::nullopt, {}, {}}, "files");
    post(ann, general, SystemMessageContent{"Ann renamed the channel to launch-room"}, "system");
    // Can be found in two ways: "launch" is in the title, and "go-to-market" is in the project
    // name alone.
    TaskRefMessageContent ref;
    ref.taskId = "t-venue";
    ref.projectId = "p-launch";
    ref.projectName = QStringLiteral("Go-to-market");
    ref.title = "Venue for the LAUNCH";
    post(ann, general, ref, "taskref");
    post(ann, general, TextMessageContent{"launch secret, please delete", {}, {}}, "deleted");
    // The text matched "launch" when it was sent, so its absence from every row shows that
    // deletion removes a message from the results.
    await(ann.messaging.messages->deleteMessage("w1", general.id, "deleted", ann.uid()));
    post(bob, general, TextMessageContent{"see you there", {}, {}}, "by-bob");
    post(ann, secret, TextMessageContent{"launch budget", {}, {}}, "private");
    post(ann, elsewhere, TextMessageContent{"launch in the other workspace", {}, {}}, "other-workspace");

    struct Case
    {
        // Passed on exactly as written here, blanks and capitals included. The lists below hold
        // ids in the order the store must show them.
        const char *query;
        test::Person *who;
        QStringList conversations, members, projects, tasks, messages;
    };
    const QString annId = ann.uid(), bobId = bob.uid(), cyId = cy.uid();
    // In the first row "  LAUNCH " is matched as "launch": "private" was posted last in w1 and
    // comes first, "by-bob" and "files" do not hold the word, and "text" is the oldest match. Cy's
    // row is the same without "private".
    const Case cases[] = {
        // Every kind; the deleted message and the other workspace's never; newest first.
        {"  LAUNCH ", &ann, {"design"}, {}, {"p-launch"}, {"t-notes", "t-venue"},
         {"private", "taskref", "system", "text"}},
        // Cy is no member of the private channel.
        {"launch", &cy, {"design"}, {}, {"p-launch"}, {"t-notes", "t-venue"}, {"taskref", "system", "text"}},
        // Only the attached file's name (in lower case) holds it.
        {"REPORT", &ann, {}, {}, {}, {}, {"files"}},
        // A task reference's project name.
        {"go-to-market", &ann, {}, {}, {}, {}, {"taskref"}},
        // The user's own name never lists the user; the sender's name finds messages.
        {"ann", &ann, {}, {}, {}, {}, {"private", "taskref", "system", "files", "text"}},
        {"Bob", &ann, {}, {bobId}, {}, {}, {"by-bob"}},
        {"@example.com", &cy, {}, {annId, bobId}, {}, {}, {"by-bob", "taskref", "system", "files", "text"}},
        {"random", &ann, {"random"}, {}, {}, {}, {}},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.query);
        // The user is switched before the search because messages are read with that user's
        // access. The uid given to searchAs is a separate input, used to leave the searcher out of
        // the member results.
        actAs(*each.who);
        auto store = open();
        await(searchAs(*store, each.query, *each.who));
        // The query is kept as typed; trimming and lower-casing affect the matching only.
        EXPECT_EQ(store->query.peek(), QString(each.query));
        EXPECT_EQ(test::textsOf(store->conversationResults.peek(), &Conversation::id), each.conversations);
        EXPECT_EQ(test::textsOf(store->memberResults.peek(), &WorkspaceMember::uid), each.members);
        EXPECT_EQ(test::textsOf(store->projectResults.peek(), &Project::id), each.projects);
        EXPECT_EQ(test::textsOf(store->taskResults.peek(), &ProjectTask::id), each.tasks);
        EXPECT_EQ(messageIds(*store), each.messages);
        EXPECT_FALSE(store->searching.peek());
        EXPECT_EQ(store->errorMessage.peek(), std::nullopt);
    }
    // Checked once after all rows: empty results and messages hidden from the user are ordinary
    // outcomes and log no error.
    EXPECT_EQ(log.count(spdlog::level::err), 0u);
}

TEST_F(MessagingSearchStoreTest, AWorkspaceTheUserIsNotInIsRefusedByTheBackend)
{
    const Conversation general = channel("general", false, {&ann, &bob, &cy});
    const Conversation elsewhere = channel("elsewhere", false, {&ann, &bob}, "w2");
    post(ann, general, TextMessageContent{"launch day", {}, {}}, "w1-launch");
    post(ann, elsewhere, TextMessageContent{"launch in w2", {}, {}}, "w2-launch");

    // Cy, a member of w1 only: w1 answers, w2 is refused.
    actAs(cy);
    // Stands between Cy's repository and her database, numbering the reads from 1 and holding each
    // until its number is released.
    test::HeldReads reads(*cy.client.database);
    // Releasing ten numbers ahead means no read here is held, so the wrapper serves only to count
    // reads. Two searches of two queries each use four of them.
    for (int read = 1; read <= 10; ++read)
        reads.release(read);
    // Clears the registrations so that MessageRepository can be replaced by one reading through
    // `reads`. The logger has to go back in, since the test counts the logged errors. No other
    // repository is needed because the remaining lists are passed to search().
    sl().resetForTests();
    sl().registerSingleton<spdlog::logger>(log.logger);
    sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(reads, log.logger));
    auto store = open();
    await(searchAs(*store, "launch", cy));
    // Stops the test if this fails: the later check that the old answer stays shown means nothing
    // unless there was one.
    ASSERT_EQ(messageIds(*store), QStringList{"w1-launch"});

    await(searchAs(*store, "launch", cy, "w2"));
    const auto shown = store->errorMessage.peek();
    ASSERT_TRUE(shown.has_value());
    EXPECT_NE(*shown, QStringLiteral("Search failed")) << "the backend's own explanation is shown";
    EXPECT_TRUE(shown->contains(QStringLiteral("permission"), Qt::CaseInsensitive)) << shown->toStdString();
    EXPECT_FALSE(store->searching.peek());
    // A failed read leaves the message list as it was, while the local lists are written
    // regardless of how the backend answers.
    EXPECT_EQ(messageIds(*store), QStringList{"w1-launch"}) << "the last answer stays shown";
    EXPECT_EQ(test::textsOf(store->projectResults.peek(), &Project::id), QStringList{"p-launch"})
        << "the local part is still shown";
    // The successful w1 search logged nothing, so the single entry belongs to the refused one.
    EXPECT_EQ(log.count(spdlog::level::err, "MessagingSearchStore error"), 1u);

    // A blank query clears everything, the error included, and asks the backend nothing.
    const int readsBefore = reads.issued();
    await(searchAs(*store, " \t ", cy));
    EXPECT_EQ(reads.issued(), readsBefore);
    // Even a query that counts as blank is stored as typed.
    EXPECT_EQ(store->query.peek(), QStringLiteral(" \t "));
    EXPECT_TRUE(store->conversationResults.peek().empty());
    EXPECT_TRUE(store->memberResults.peek().empty());
    EXPECT_TRUE(store->projectResults.peek().empty());
    EXPECT_TRUE(store->taskResults.peek().empty());
    EXPECT_TRUE(store->messageResults.peek().empty());
    EXPECT_FALSE(store->searching.peek());
    EXPECT_EQ(store->errorMessage.peek(), std::nullopt);

    // Eve belongs to no workspace: refused too, and nothing of w1 reaches her.
    actAs(eve);
    // A new store is used so that the error seen below can only come from Eve's search and not
    // from earlier use of Cy's store.
    auto outsider = open();
    await(searchAs(*outsider, "launch", eve));
    EXPECT_TRUE(outsider->messageResults.peek().empty());
    EXPECT_TRUE(outsider->errorMessage.peek().has_value());
    // One entry for Cy and one for Eve; the blank search in between added none.
    EXPECT_EQ(log.count(spdlog::level::err, "MessagingSearchStore error"), 2u);
}

// Posts m0 to m79, all matching, then one newer message that does not match. With newest first and
// a limit of 50 the result runs from m79 down to m30, since 79 - 49 = 30. "newest" must not use up
// a place, so the limit applies to matches and not to messages read.
TEST_F(MessagingSearchStoreTest, KeepsTheFirstFiftyMatchingMessages)
{
    const Conversation general = channel("general", false, {&ann, &bob, &cy});
    for (int i = 0; i < 80; ++i)
        post(ann, general, TextMessageContent{QStringLiteral("status %1").arg(i), {}, {}}, QStringLiteral("m%1").arg(i));
    post(ann, general, TextMessageContent{"unrelated", {}, {}}, "newest");

    auto store = open();
    await(searchAs(*store, "status", ann));
    const auto &found = store->messageResults.peek();
    // An ASSERT because front() and back() below need a list that is not empty.
    ASSERT_EQ(found.size(), MessagingSearchStore::kMessageResultLimit);
    EXPECT_EQ(found.front().id, QStringLiteral("m79"));
    EXPECT_EQ(found.back().id, QStringLiteral("m30"));
}

// Uses held reads to decide which of two overlapping searches is answered first, and tries both
// orders: the newer first, then the older first.
TEST_F(MessagingSearchStoreTest, OnlyTheLatestSearchWritesItsMessagesAndEndsSearching)
{
    const Conversation general = channel("general", false, {&ann, &bob, &cy});
    post(ann, general, TextMessageContent{"alpha release", {}, {}}, "alpha");
    post(ann, general, TextMessageContent{"beta release", {}, {}}, "beta");
    post(ann, general, TextMessageContent{"gamma release", {}, {}}, "gamma");
    test::HeldReads reads(*ann.client.database);
    sl().resetForTests();
    sl().registerSingleton<spdlog::logger>(log.logger);
    sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(reads, log.logger));
    auto store = open();

    // Each search reads the workspace's messages in two queries (public and the user's).
    auto first = searchAs(*store, "alpha", ann);
    auto second = searchAs(*store, "beta", ann);
    // Both searches have sent their reads before either is awaited: 1 and 2 belong to "alpha", 3
    // and 4 to "beta". The releases below rely on this numbering, so the test stops if the count
    // differs.
    ASSERT_EQ(reads.issued(), 4);
    EXPECT_TRUE(store->searching.peek());
    // The backend answers the second search first.
    reads.release(3);
    reads.release(4);
    await(std::move(second));
    EXPECT_EQ(messageIds(*store), QStringList{"beta"});
    EXPECT_FALSE(store->searching.peek());
    reads.release(1);
    reads.release(2);
    // Waits until the overtaken search has fully ended; otherwise the check below could pass
    // before its late answer was handled.
    await(std::move(first));
    EXPECT_EQ(messageIds(*store), QStringList{"beta"}) << "the older answer wrote nothing";
    EXPECT_FALSE(store->searching.peek());
    EXPECT_EQ(store->query.peek(), QStringLiteral("beta"));

    // An older search answering first neither writes nor ends the newer one's `searching`.
    auto third = searchAs(*store, "gamma", ann);
    // Takes reads 7 and 8, after 5 and 6 of "gamma".
    auto fourth = searchAs(*store, "alpha", ann);
    reads.release(5);
    reads.release(6);
    await(std::move(third));
    // The "gamma" search has ended, but it was already superseded, so `searching` stays true for
    // "alpha" and the messages are still those of "beta".
    EXPECT_TRUE(store->searching.peek());
    EXPECT_EQ(messageIds(*store), QStringList{"beta"});
    reads.release(7);
    reads.release(8);
    await(std::move(fourth));
    EXPECT_EQ(messageIds(*store), QStringList{"alpha"});
    EXPECT_FALSE(store->searching.peek());
}

// Calls the static failureText directly, so it needs neither a store nor a backend.
TEST(MessagingSearchStoreFailureText, ShowsTheBackendsExplanationWhenThereIsOne)
{
    // Wraps the given details in the app's own exception type. Its message is "Search failed"
    // unless a caller passes another.
    const auto failure = [](backend::Value details, std::string message = "Search failed") {
        VeltranaException::Fields fields;
        fields.message = std::move(message);
        fields.details = std::move(details);
        return std::make_exception_ptr(VeltranaException(std::move(fields)));
    };
    struct Case
    {
        std::exception_ptr error;
        QString shown;
    };
    // A string under "error" is shown as it is, and any other value there as JSON, so a map with
    // code 9 becomes {"code":9}. Details without that key, or no details, give "Search failed". An
    // exception of another type shows its what() text.
    const Case cases[] = {
        {failure(backend::Map{{"error", "The query requires an index: https://console.example/idx"}}),
         "The query requires an index: https://console.example/idx"},
        {failure(backend::Map{{"error", backend::Map{{"code", 9}}}}), "{\"code\":9}"},
        {failure(backend::Map{{"errorCode", "x"}}), "Search failed"},
        {failure(backend::Value()), "Search failed"},
        {std::make_exception_ptr(std::runtime_error("socket closed")), "socket closed"},
    };
    for (const Case &each : cases)
        EXPECT_EQ(MessagingSearchStore::failureText(each.error), each.shown);
}

} // namespace
} // namespace veltrana
