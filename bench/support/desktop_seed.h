/*
 * Fills a data folder through an in-process BackendServices and hands back the ids and the refresh
 * token a benchmark needs. The account comes first, because its uid goes into the documents that
 * follow. Documents are queued in one `writes` vector, in the order workspace, conversations with
 * their messages, projects, big channel, and flush() commits the queue as it fills. A last forced
 * flush commits the rest before the jobs are drained.
 */
#pragma once

// The workspace the desktop program's benchmarks sign in to, written into a veltrana-backend
// data folder before the backend starts: one user (bench0@example.com, "Ann Bench") with a
// refresh token, the workspace "w1" ("Bench") she owns, `conversations` conversations (seven
// in ten channels, the rest direct messages with made-up teammates, every other one with a
// last message, each channel holding `messagesPerChannel` messages), `projects` projects with
// the default columns, and, when `bigChannelMessages` is above zero, the channel "big" holding
// that many messages. Messages have ids "m" and five digits, 200 a day, a sender run of three
// and sentences of a few lengths. Written by the server as an import would; the backend's jobs
// for them run before it returns.

#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/models/project.h"
#include "app/data/typed_documents.h"
#include "backend/server/backend_services.h"
#include "bench/support/seeding_options.h"

#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace veltrana::bench {

struct DesktopSeed
{
    std::string uid;
    std::string refreshToken;
    // In the order written: channels, then direct messages, then the big channel.
    std::vector<QString> conversationIds; // the seeded conversations, big channel included
    std::vector<QString> projectIds;
    QString bigChannelId;                 // empty without one
};

struct DesktopSeedSize
{
    int conversations = 200;
    int projects = 20;
    int bigChannelMessages = 0;
    // For the numbered channels only: the big channel has its own count, and direct messages get
    // none.
    int messagesPerChannel = 0;
};

inline DesktopSeed seedDesktopWorkspace(const std::string &dataFolder, const DesktopSeedSize &size)
{
    using namespace veltrana::backend;
    DesktopSeed seed;
    const BackendServicesOptions options = veltrana::bench::seedingOptions(dataFolder);
    BackendServices services(options);
    NewUser user;
    user.email = "bench0@example.com";
    user.password = "bench password";
    user.emailVerified = true;
    user.displayName = "Ann Bench";
    seed.uid = services.accounts().createUser(user).uid;
    seed.refreshToken = services.accounts().signInWithPassword(user.email, user.password).refreshToken;
    const QString me = QString::fromStdString(seed.uid);

    std::vector<Write> writes;
    // Commits once 200 writes wait, or whatever is left when `always` is true; std::exchange
    // leaves the queue empty for the next batch. The default sizes make 1 + 200 + 20 = 221 writes:
    // 200 go out during the conversation loop, the other 21 at the end.
    const auto flush = [&](bool always) {
        if (!writes.empty() && (always || writes.size() >= 200))
            services.serverDocuments().commit(CallerContext::system(), std::exchange(writes, {}));
    };
    // The owner is listed in memberIds and again in the members map, keyed by uid; keep the two in
    // step when adding members.
    writes.push_back(Write::set(
        DocumentPath::parse("workspaces/w1"),
        Map{{"id", Value("w1")},
            {"name", Value("Bench")},
            {"ownerId", Value(seed.uid)},
            {"memberIds", Value(Array{Value(seed.uid)})},
            {"members", Value(Map{{seed.uid, Value(Map{{"uid", Value(seed.uid)}, {"role", Value("owner")}})}})},
            {"createdAt", Value(Timestamp::fromMillis(1))}}));

    // A fixed UTC instant, so the times counted from it do not depend on the clock or time zone of
    // the machine.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    static const QStringList texts = {
        QStringLiteral("Sounds good, thanks!"),
        QStringLiteral("I moved the release checklist to the shared board, can you look at the last two items "
                       "before tomorrow's review?"),
        QStringLiteral("The build is green again: `npm run build` passes on the new runners. See "
                       "[the report](https://ci.example.com/runs/4312) for details."),
        QStringLiteral("**Heads up**: the staging database restarts at 18:00 today"),
        QStringLiteral("ok"),
        QStringLiteral("Here is what I found while going through the customer feedback from last week. Most of "
                       "it is about the onboarding flow, and a few people asked for keyboard shortcuts in the "
                       "board view. I grouped the notes by theme in the doc https://docs.example.com/feedback."),
    };
    const auto messageConverter = documentConverter<Message>();
    // Ids restart at m00000 in each conversation, which works because the conversation id is part
    // of the document path.
    const auto addMessages = [&](const QString &conversationId, int count) {
        for (int i = 0; i < count; ++i) {
            Message m;
            // The zero padding makes ids sort as text in the order of i, up to m99999; six-digit
            // ids would break that order.
            m.id = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'));
            m.conversationId = conversationId;
            m.workspaceId = QStringLiteral("w1");
            // i / 3 numbers the runs and its parity picks the sender: 0 to 2 are from u2, 3 to 5
            // from Ann, 6 to 8 from u2 again. The name below repeats the test and must change with
            // it.
            m.senderId = (i / 3) % 2 ? me : QStringLiteral("u2");
            m.senderName = (i / 3) % 2 ? QStringLiteral("Ann Bench") : QStringLiteral("Marco Bellini");
            // Six texts and a six-message sender cycle repeat together, so each text keeps one
            // sender; adding a text ends that.
            m.content = TextMessageContent{texts[i % texts.size()], {}, {}};
            // 86400 / 200 = 432 seconds, so message 200 falls exactly one day after `start`.
            // Widening to qint64 keeps the product from overflowing int near five million
            // messages.
            m.createdAt = start.addSecs(qint64(i) * 432);
            writes.push_back(Write::set(DocumentPath::parse("workspaces/w1/conversations/" + conversationId.toStdString()
                                                            + "/messages/" + m.id.toStdString()),
                                        messageConverter.write(m)));
            flush(false);
        }
    };
    const auto conversationConverter = documentConverter<Conversation>();
    // Multiplied before dividing, as 7 / 10 alone is 0 in integers: 200 gives 140 channels, 5
    // gives 3.
    const int channels = size.conversations * 7 / 10;
    const auto addConversation = [&](Conversation &c) {
        writes.push_back(Write::set(DocumentPath::parse("workspaces/w1/conversations/" + c.id.toStdString()),
                                    conversationConverter.write(c)));
        seed.conversationIds.push_back(c.id);
        flush(false);
    };
    for (int i = 0; i < size.conversations; ++i) {
        Conversation c;
        c.workspaceId = QStringLiteral("w1");
        c.createdBy = me;
        c.createdAt = start.addSecs(i);
        if (i < channels) {
            c.id = QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
            c.type = ConversationType::channel;
            c.name = QStringLiteral("channel-%1-%2").arg(i).arg(i % 3 ? QStringLiteral("team")
                                                                      : QStringLiteral("design-reviews"));
            c.topic = QStringLiteral("What channel %1 is about").arg(i);
            c.memberIds = {me};
        } else {
            // The index runs on from the channels, so 200 conversations give the teammates u140 to
            // u199. No accounts are created for them here.
            const QString other = QStringLiteral("u%1").arg(i);
            c.type = ConversationType::directMessage;
            c.memberIds = {me, other};
            // Sorted before the id is made from them, so the id does not depend on which member
            // was listed first.
            std::sort(c.memberIds.begin(), c.memberIds.end());
            c.id = Conversation::directMessageId(c.memberIds);
            c.memberNames.set(me, QStringLiteral("Ann Bench"));
            c.memberNames.set(other, QStringLiteral("Teammate %1").arg(i));
        }
        if (i % 2 == 0) {
            // An hour plus a minute per index, so later conversations have the more recent
            // activity: conversation 10 is at 4200 seconds.
            c.lastMessageAt = start.addSecs(3600 + i * 60);
            c.lastMessagePreview = QStringLiteral("The build is green again, see the report for details");
            c.lastMessageSenderName = QStringLiteral("Marco");
            c.lastMessageSenderId = me;
        }
        addConversation(c);
        if (c.type == ConversationType::channel)
            addMessages(c.id, size.messagesPerChannel);
    }

    const auto projectConverter = documentConverter<Project>();
    for (int i = 0; i < size.projects; ++i) {
        Project p = Project::initial(QStringLiteral("w1"), QStringLiteral("Project %1").arg(i + 1),
                                     QStringLiteral("What project %1 delivers").arg(i + 1), 0xFF3F51B5, me);
        // Ids count from 0 but names from 1: p000 is "Project 1".
        p.id = QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
        p.createdAt = start.addSecs(i);
        writes.push_back(Write::set(DocumentPath::parse("workspaces/w1/projects/" + p.id.toStdString()),
                                    projectConverter.write(p)));
        seed.projectIds.push_back(p.id);
        flush(false);
    }

    if (size.bigChannelMessages > 0) {
        Conversation big;
        big.id = QStringLiteral("big");
        big.workspaceId = QStringLiteral("w1");
        big.createdBy = me;
        big.createdAt = start;
        big.type = ConversationType::channel;
        big.name = QStringLiteral("big-history");
        big.memberIds = {me};
        // One step past the newest message: with 1000 messages the last is at 999 * 432 seconds,
        // and this is 432000, five days after `start`.
        big.lastMessageAt = start.addSecs(qint64(size.bigChannelMessages) * 432);
        big.lastMessagePreview = QStringLiteral("ok");
        big.lastMessageSenderId = me;
        addConversation(big);
        seed.bigChannelId = big.id;
        addMessages(big.id, size.bigChannelMessages);
    }
    flush(true);
    services.jobs().drain();
    return seed;
}

} // namespace veltrana::bench
