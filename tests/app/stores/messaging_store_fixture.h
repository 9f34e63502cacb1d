#pragma once

// Conversation-side stores against the whole backend in this process (access rules and
// triggers on), on a fake clock: workspace "w1" of Ada (owner), Bob and Cy, workspace "w2"
// of Ada and Bob; Eve belongs to none. Stores act as the user actAs() chose: it puts that
// user's repositories in sl, where stores fetch them at each call (a live query keeps the
// user it was opened with, so each user's store is bound while acting as that user).
// Every user's repositories stay alive for the whole test.

#include "app/data/models/workspace.h"
#include "tests/app/stores/messaging_repositories.h"

#include "lib/async/fake_clock.h"
#include "tests/support/fake_time.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace veltrana::test {

class MessagingStoreTest : public ::testing::Test
{
protected:
    struct User
    {
        InProcessBackend::Client &client;
        MessagingRepositories repositories;

        QString uid() const { return QString::fromStdString(client.uid); }
    };

    MessagingStoreTest()
    {
        writeWorkspace("w1", {&ada, &bob, &cy});
        writeWorkspace("w2", {&ada, &bob});
        actAs(ada);
    }
    ~MessagingStoreTest() override { sl().resetForTests(); }

    // The stores act as `user` from now on.
    void actAs(User &user)
    {
        sl().resetForTests();
        sl().registerSingleton<spdlog::logger>(log.logger);
        backend.useClient(user.client);
        user.repositories.registerInSl();
    }

    // The workspace as it was written.
    const Workspace &workspace(const QString &id) { return _workspaces.at(id); }

    // A channel written by its first member, created a second after the previous step.
    Conversation channel(const QString &name, bool isPrivate, const std::vector<User *> &members,
                         const QString &workspaceId = "w1")
    {
        clock.advance(1s);
        Conversation::ChannelFields fields;
        fields.createdBy = members.front()->uid();
        fields.isPrivate = isPrivate;
        for (const User *m : members) {
            fields.memberIds.append(m->uid());
            fields.memberNames.set(m->uid(), QString::fromStdString(m->client.email));
        }
        fields.name = name;
        fields.workspaceId = workspaceId;
        const Conversation c = Conversation::channel(std::move(fields));
        await(members.front()->repositories.conversations->createConversation(c));
        return c;
    }

    // A text message from sender, sent a second after the previous step.
    Message send(User &sender, const Conversation &c, const QString &text)
    {
        clock.advance(1s);
        Message m;
        m.id = newRecordId();
        m.conversationId = c.id;
        m.workspaceId = c.workspaceId;
        m.senderId = sender.uid();
        m.senderName = QString::fromStdString(sender.client.email);
        m.content = TextMessageContent{text, {}, {}};
        m.createdAt = nowForRecord();
        await(sender.repositories.messages->sendMessage(m));
        return m;
    }

    std::optional<backend::Map> stored(const std::string &path) { return backend.stored(path); }

    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, clock};
    LogCapture log;
    InProcessBackend backend;
    User ada = user("ada@example.com");
    User bob = user("bob@example.com");
    User cy = user("cy@example.com");
    User eve = user("eve@example.com");

private:
    std::map<QString, Workspace> _workspaces;

    User user(const std::string &email)
    {
        auto &client = backend.client(email);
        return User{client, MessagingRepositories(client, log.logger)};
    }

    void writeWorkspace(const std::string &id, const std::vector<User *> &members)
    {
        InProcessBackend::WorkspaceSeed seed{id, id, {}};
        Workspace &workspace = _workspaces[QString::fromStdString(id)];
        workspace.id = QString::fromStdString(id);
        workspace.name = workspace.id;
        workspace.ownerId = ada.uid();
        for (const User *m : members) {
            // Roster labels: the part of the address before the "@", capitalised.
            std::string label = m->client.email.substr(0, m->client.email.find('@'));
            label[0] = char(std::toupper(label[0]));
            WorkspaceMember member;
            member.uid = m->uid();
            member.role = m == &ada ? WorkspaceRole::owner : WorkspaceRole::member;
            member.displayName = QString::fromStdString(label);
            member.email = QString::fromStdString(m->client.email);
            workspace.memberIds.append(m->uid());
            workspace.members.set(m->uid(), member);
            seed.members.push_back({m->client.uid, m == &ada ? "owner" : "member", label, m->client.email});
        }
        backend.writeWorkspace(seed);
    }
};

} // namespace veltrana::test
