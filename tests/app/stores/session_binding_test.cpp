#include "app/stores/session_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrana {
namespace {

// A store that only records its disposal.
class RecordingStore final : public StoreBase
{
public:
    RecordingStore(std::string name, std::vector<std::string> &log) : StoreBase(std::move(name)), _log(log) {}

protected:
    QCoro::Task<> onDispose() override
    {
        _log.push_back("dispose " + storeName());
        co_return;
    }

private:
    std::vector<std::string> &_log;
};

struct Session
{
    std::vector<std::string> log;
    rx::Observable<std::optional<std::string>> activeId{"_WorkspaceStore.activeWorkspaceLive.id"};
    std::unique_ptr<SessionBinding> binding;

    explicit Session(SessionUser user)
    {
        binding = std::make_unique<SessionBinding>(std::move(user));
        for (const char *name : {"WorkspaceStore", "IncomingInvitesStore", "ConversationsStore"})
            binding->addStore(std::make_shared<RecordingStore>(name, log));
        for (const char *name : {"workspaces", "readCursors", "push"})
            binding->addUserListener([this, name](const std::string &uid) { log.push_back(std::string(name) + " " + uid); });
        binding->setEmailListener([this](const std::string &email) { log.push_back("invites " + email); });
        for (const char *name : {"tabs", "conversations", "taskMentions"}) {
            binding->addWorkspaceBound(
                {name, [this, name](const std::string &id, const SessionUser &u) {
                     log.push_back(std::string("bind ") + name + " " + id + " " + u.uid.value_or("-"));
                 },
                 [this, name] { log.push_back(std::string("unbind ") + name); }});
        }
        binding->addEndHook([this] { log.push_back("stop push"); });
    }

    void start()
    {
        binding->start([this] { return activeId.get(); });
    }
};

TEST(SessionBinding, UserListenersRunInOrderWhenThereIsAUser)
{
    struct Case
    {
        const char *name;
        SessionUser user;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"user with e-mail", {"u1", "a@b.c"}, {"workspaces u1", "readCursors u1", "push u1", "invites a@b.c"}},
        {"empty e-mail", {"u1", ""}, {"workspaces u1", "readCursors u1", "push u1"}},
        {"no e-mail", {"u1", std::nullopt}, {"workspaces u1", "readCursors u1", "push u1"}},
        {"no user id", {std::nullopt, "a@b.c"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.user);
        session.start();
        // No workspace is active yet: the reaction ran once, unbinding.
        auto expected = c.expected;
        for (const char *part : {"tabs", "conversations", "taskMentions"})
            expected.push_back(std::string("unbind ") + part);
        EXPECT_EQ(session.log, expected);
    }
}

TEST(SessionBinding, FollowsTheActiveWorkspace)
{
    Session session({"u1", std::nullopt});
    session.start();
    session.log.clear();
    session.activeId.set("w1");
    session.activeId.set("w1");
    session.activeId.set("w2");
    session.activeId.set(std::nullopt);
    const std::vector<std::string> expected = {
        "bind tabs w1 u1",     "bind conversations w1 u1", "bind taskMentions w1 u1",
        "bind tabs w2 u1",     "bind conversations w2 u1", "bind taskMentions w2 u1",
        "unbind tabs",         "unbind conversations",     "unbind taskMentions",
    };
    EXPECT_EQ(session.log, expected);
}

TEST(SessionBinding, EndStopsTheReactionThenDisposesStoresInOrder)
{
    Session session({"u1", std::nullopt});
    session.activeId.set("w1");
    session.start();
    session.log.clear();
    session.binding->end();
    session.binding->end();
    session.activeId.set("w2");
    const std::vector<std::string> expected = {"dispose WorkspaceStore", "dispose IncomingInvitesStore",
                                               "dispose ConversationsStore", "stop push"};
    EXPECT_EQ(session.log, expected);
}

TEST(SessionBinding, TheEmailListenerStartsOnceTheAddressIsKnown)
{
    Session session({"u1", std::nullopt});
    session.binding->updateEmail("early@b.c"); // before start: only remembered
    session.start();
    session.log.clear();
    session.binding->updateEmail("a@b.c");
    session.binding->updateEmail("a@b.c");
    session.binding->updateEmail("");
    session.binding->updateEmail("new@b.c");
    session.binding->end();
    session.binding->updateEmail("late@b.c");
    const std::vector<std::string> expected = {"invites a@b.c", "invites new@b.c", "dispose WorkspaceStore",
                                               "dispose IncomingInvitesStore", "dispose ConversationsStore",
                                               "stop push"};
    EXPECT_EQ(session.log, expected);
}

} // namespace
} // namespace veltrana
