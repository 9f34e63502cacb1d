#pragma once

// A workspace "w1" with members Ann (owner) and Bob on the in-process backend, the messaging
// repositories registered in sl as Ann sees them (the store under test is Ann's), Bob's own
// repositories for what he does, helpers to create channels and seed messages, and a fake
// clock and timers for the App's "now", typing and its timers. Stores opened through
// open() are disposed at the end.

#include "app/core/locator/sl.h"
#include "app/data/document_conventions.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/stores/messages_store.h"
#include "lib/async/fake_clock.h"
#include "tests/app/stores/store_backend_fixture.h"
#include "tests/app/stores/store_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana::test {

class MessagesStoreFixture
{
public:
    MessagesStoreFixture()
    {
        backend.writeWorkspace({"w1", "Acme", {{ann.uid, "owner", "Ann"}, {bob.uid, "member", "Bob"}}});
        preferences = std::make_shared<QSettings>(_dir.filePath("prefs.ini"), QSettings::IniFormat);
        registerAs(*ann.database, false);
    }

    // The stores opened from now on read and write through this database (Ann's, or one
    // standing in front of it); again: sl is reset first.
    void registerAs(backend::Database &db, bool again = true)
    {
        auto logger = log.logger;
        if (again) {
            sl().resetForTests();
            sl().registerSingleton<spdlog::logger>(logger);
        }
        sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(db, logger));
        sl().registerSingleton<ConversationRepository>(std::make_shared<ConversationRepository>(db, logger));
        sl().registerSingleton<TypingRepository>(std::make_shared<TypingRepository>(db, logger));
        sl().registerSingleton<ScheduledMessageRepository>(std::make_shared<ScheduledMessageRepository>(db, logger));
        sl().registerSingleton<ConversationAssetRepository>(std::make_shared<ConversationAssetRepository>(db, logger));
        sl().registerSingleton<QSettings>(preferences);
    }

    ~MessagesStoreFixture()
    {
        for (auto &store : _stores)
            await(store->dispose());
    }

    QString annId() const { return QString::fromStdString(ann.uid); }
    QString bobId() const { return QString::fromStdString(bob.uid); }

    // A channel of Bob's with both as members.
    Conversation newChannel(const QString &name, bool isPrivate = true)
    {
        Conversation::ChannelFields fields;
        fields.createdBy = bobId();
        fields.isPrivate = isPrivate;
        fields.memberIds = {bobId(), annId()};
        fields.memberNames.set(bobId(), QStringLiteral("Bob"));
        fields.memberNames.set(annId(), QStringLiteral("Ann"));
        fields.name = name;
        fields.workspaceId = QStringLiteral("w1");
        const Conversation channel = Conversation::channel(std::move(fields));
        await(bobConversations.createConversation(channel));
        return channel;
    }

    // A message of Bob's, created `offset` ms after a fixed start.
    Message bobMessage(const Conversation &c, const QString &id, MessageContent content, qint64 offset = 0) const
    {
        Message m;
        m.id = id;
        m.conversationId = c.id;
        m.workspaceId = c.workspaceId;
        m.senderId = bobId();
        m.senderName = QStringLiteral("Bob");
        m.content = std::move(content);
        m.createdAt = kStart.addMSecs(offset);
        return m;
    }
    // Bob sends the message (a named copy: the send keeps it across its waits).
    void sendAsBob(const Message &message)
    {
        const Message copy = message;
        await(bobMessages.sendMessage(copy));
    }
    static MessageContent text(const QString &body) { return TextMessageContent{body, {}, {}}; }

    // `count` text messages "m0".."m<count-1>" of Bob's, one millisecond apart (m0 oldest),
    // written by the server in batches, as an import would.
    void seedMessages(const Conversation &c, int count, const QString &prefix = QStringLiteral("m"))
    {
        const auto converter = documentConverter<Message>();
        std::vector<backend::Write> writes;
        for (int i = 0; i < count; ++i) {
            const Message m = bobMessage(c, prefix + QString::number(i), text(QStringLiteral("message %1").arg(i)), i);
            writes.push_back(backend::Write::set(backend::DocumentPath::parse(path(c, "messages/" + m.id.toStdString())),
                                                 converter.write(m)));
            if (writes.size() == 50 || i + 1 == count)
                serverCommit(std::exchange(writes, {}));
        }
    }

    // Ann's store bound to the conversation (not waiting for anything).
    std::shared_ptr<MessagesStore> open(const Conversation &c, std::optional<Conversation> initial = std::nullopt)
    {
        auto store = MessagesStore::create();
        _stores.push_back(store);
        store->listen(QStringLiteral("w1"), c.id, std::move(initial), annId());
        return store;
    }

    // Ann's store once its window holds `expected` messages.
    std::shared_ptr<MessagesStore> openLoaded(const Conversation &c, std::size_t expected)
    {
        auto store = open(c);
        EXPECT_TRUE(waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == expected; }))
            << store->toString();
        return store;
    }

    template<typename List>
    static QStringList ids(const List &list)
    {
        QStringList out;
        for (const Message &m : list)
            out << m.id;
        return out;
    }
    // Waits until the window holds a message with this id; returns it.
    static std::optional<Message> waitForMessage(const MessagesStore &store, const std::function<bool(const Message &)> &is)
    {
        std::optional<Message> found;
        waitUntil([&] {
            for (const Message &m : store.messages.peek())
                if (is(m)) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }

    static std::string path(const Conversation &c, const std::string &rest = {})
    {
        return "workspaces/w1/conversations/" + c.id.toStdString() + (rest.empty() ? "" : "/" + rest);
    }
    void serverCommit(std::vector<backend::Write> writes)
    {
        backend.serverStore().commit(backend::CallerContext::system(), std::move(writes));
    }
    std::optional<backend::Map> stored(const std::string &at)
    {
        auto document = backend.serverStore().get(backend::CallerContext::system(), backend::DocumentPath::parse(at)).document;
        return document ? std::optional<backend::Map>(document->data) : std::nullopt;
    }

    // The fake clock's time, as the App stamps it.
    QDateTime fakeNow() const { return nowForRecord(); }

    static inline const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());

private:
    QTemporaryDir _dir; // outlives the preferences, whose last changes reach the file when they go

public:
    RegisteredLogCapture log; // first: registers the logger, resets sl last
    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, clock};
    InProcessBackend backend;
    InProcessBackend::Client &ann = backend.client("ann@example.com");
    InProcessBackend::Client &bob = backend.client("bob@example.com");
    ConversationRepository bobConversations{*bob.database, log.logger};
    MessageRepository bobMessages{*bob.database, log.logger};
    TypingRepository bobTyping{*bob.database, log.logger};
    std::shared_ptr<QSettings> preferences;

private:
    std::vector<std::shared_ptr<MessagesStore>> _stores;
};

} // namespace veltrana::test
