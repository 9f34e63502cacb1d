/*
 * Checks, with no database involved, how message and conversation records turn into previews,
 * titles, assets and stored maps, and back again. The helpers build one fixed message, m1 from u1
 * in c1, around whatever content a case needs, so expected asset ids such as m1_l0 follow from it.
 * Several tests serialise a record, damage one key of the resulting map and read it again. That
 * separates the fields that fall back to a default from those that make the whole read throw.
 */
#include "app/core/records/record_errors.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

// Fixed rather than taken from the clock, so the age limits and round-trip comparisons below give
// the same result on each run.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());

// Leaves deletedAt and the reactions at their defaults; a test that needs them sets them on the
// returned copy.
Message messageWith(MessageContent content)
{
    Message m;
    m.id = QStringLiteral("m1");
    m.conversationId = QStringLiteral("c1");
    m.workspaceId = QStringLiteral("w1");
    m.senderId = QStringLiteral("u1");
    m.senderName = QStringLiteral("Ada");
    m.content = std::move(content);
    m.createdAt = kNow;
    return m;
}

// The address is built from the name, while isImage is independent of it, which lets a case flag
// report.pdf as an image.
MessageFile file(const QString &name, bool isImage = false)
{
    MessageFile f;
    f.url = QStringLiteral("https://files/") + name;
    f.name = name;
    f.isImage = isImage;
    return f;
}

// Keeps the given order, so comparing the result checks the sequence of the assets as well as
// their numbering.
QStringList ids(const QList<ConversationAsset> &assets)
{
    QStringList out;
    for (const auto &a : assets)
        out << a.id;
    return out;
}

TEST(MessagingRecordsTest, ContentPreviews)
{
    const auto files = [](QList<MessageFile> list, std::optional<QString> caption) {
        return MessageContent(FilesMessageContent{std::move(list), std::move(caption), {}, {}});
    };
    struct Case
    {
        const char *what;
        MessageContent content;
        QString preview;
    };
    // A caption wins as soon as it holds a character, even if only spaces; an empty or absent one
    // falls back to the files. A single file shows its name, or the image label if flagged as one
    // whatever its extension; zero or several files show a count.
    const std::vector<Case> cases{
        {"text with markup", TextMessageContent{QStringLiteral("hi @[u2]"), {}, {}}, QStringLiteral("hi @[u2]")},
        {"blank caption", files({file("a.png", true)}, QStringLiteral("   ")), QStringLiteral("   ")},
        {"two files, empty caption", files({file("a"), file("b")}, QString()), QStringLiteral("📎 2 files")},
        {"no files", files({}, std::nullopt), QStringLiteral("📎 0 files")},
        {"one document", files({file("report.pdf")}, std::nullopt), QStringLiteral("📎 report.pdf")},
        {"one image", files({file("report.pdf", true)}, std::nullopt), QStringLiteral("📷 Image")},
        {"system line", SystemMessageContent{QStringLiteral("Ada created #general")}, QStringLiteral("Ada created #general")},
        {"done task", TaskRefMessageContent{QStringLiteral("t"), QStringLiteral("p"), {}, QStringLiteral("Ship"), true, {}}, QStringLiteral("☑ Ship")},
        {"open task", TaskRefMessageContent{QStringLiteral("t"), QStringLiteral("p"), {}, QStringLiteral("Ship"), false, {}}, QStringLiteral("📋 Ship")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.content.preview(), c.preview);
    }
    // The content still holds its text here, so the preview has to look at deletedAt first. The
    // scheduled wrapper must give the same answer for the message it carries.
    Message deleted = messageWith(TextMessageContent{QStringLiteral("secret"), {}, {}});
    deleted.deletedAt = kNow;
    EXPECT_EQ(deleted.preview(), QStringLiteral("This message was deleted"));
    EXPECT_EQ(ScheduledMessage::wrap(deleted, kNow).preview(), QStringLiteral("This message was deleted"));
}

TEST(MessagingRecordsTest, MessagesReadAndWriteTheirStoredForm)
{
    Message m = messageWith(FilesMessageContent{{file("a.png", true)}, QStringLiteral("look"), {MessageMention{QStringLiteral("u2"), std::nullopt}}, {}});
    // Reactions are keyed by member, so each member holds one at most. Counting groups the three
    // entries by emoji: u2 and u4 give 2, u3 gives 1.
    m.reactions.set(QStringLiteral("u2"), QStringLiteral("👍"));
    m.reactions.set(QStringLiteral("u3"), QStringLiteral("🎉"));
    m.reactions.set(QStringLiteral("u4"), QStringLiteral("👍"));
    const records::JsonMap json = records::toJsonMap(m);
    EXPECT_EQ(json.find("content")->asMap().find("contentType")->asString(), "files");
    ASSERT_NE(json.find("deletedAt"), nullptr) << "every key is written";
    EXPECT_TRUE(json.find("deletedAt")->isNull());
    EXPECT_EQ(records::fromJson<Message>(json), m);
    EXPECT_TRUE(m.content.toString().startsWith(QStringLiteral("MessageContent.files(files: ")));

    EXPECT_EQ(m.reactionCounts(), (records::OrderedMap<QString, int>{{QStringLiteral("👍"), 2}, {QStringLiteral("🎉"), 1}}));
    EXPECT_EQ(m.reactionOf(QStringLiteral("u3")), QStringLiteral("🎉"));
    EXPECT_EQ(m.reactionOf(QStringLiteral("u9")), std::nullopt);

    // Numbers of files read leniently.
    records::JsonMap stored = json;
    // The nested maps and arrays are edited as copies, so each changed level has to be set back
    // into its parent: file into files, files into content, content into stored.
    records::JsonMap content = stored.find("content")->asMap();
    backend::Array files = content.find("files")->asArray();
    records::JsonMap first = files[0].asMap();
    // A fraction is cut off, 1024.7 giving 1024, and an integer is accepted where the field is a
    // floating-point number.
    first.set("sizeBytes", 1024.7);
    first.set("width", std::int64_t(640));
    files[0] = first;
    content.set("files", files);
    stored.set("content", content);
    const auto read = records::fromJson<Message>(stored).content.as<FilesMessageContent>()->files.front();
    EXPECT_EQ(read.sizeBytes, 1024);
    EXPECT_EQ(read.width, 640.0);

    // An unknown kind of content fails the whole message.
    content.set("contentType", "poll");
    stored.set("content", content);
    // Caught by hand because the error text matters too: it must name the kind that was not
    // recognised.
    try {
        records::fromJson<Message>(stored);
        ADD_FAILURE() << "a poll was read";
    } catch (const records::RecordError &e) {
        EXPECT_NE(std::string(e.what()).find("Invalid union type \"poll\"!"), std::string::npos) << e.what();
    }
    stored.set("content", backend::Value());
    EXPECT_THROW(records::fromJson<Message>(stored), records::RecordError);
}

TEST(MessagingRecordsTest, ConversationsAndTheirTitles)
{
    // The creator is u2 and u2 is also named first, yet the id and memberIds come out sorted.
    // Whichever member starts the conversation, both arrive at the same id.
    const Conversation dm = Conversation::directMessage(
        {QStringLiteral("u2"), {{QStringLiteral("u2"), QStringLiteral("Bo")}, {QStringLiteral("u1"), QStringLiteral("Ann")}}, QStringLiteral("w1")});
    EXPECT_EQ(dm.id, QStringLiteral("dm_u1_u2"));
    EXPECT_EQ(dm.memberIds, (QList<QString>{QStringLiteral("u1"), QStringLiteral("u2")}));
    EXPECT_EQ(dm.titleFor(QStringLiteral("u1")), QStringLiteral("Bo"));
    EXPECT_EQ(dm.titleFor(QStringLiteral("u2")), QStringLiteral("Ann"));

    // The viewer's own name is left out of the title and the others are joined with commas.
    Conversation three = dm;
    three.memberNames.set(QStringLiteral("u3"), QStringLiteral("Cy"));
    EXPECT_EQ(three.titleFor(QStringLiteral("u1")), QStringLiteral("Bo, Cy"));
    // With nobody else to name, the viewer's own name is used; without any names the title becomes
    // a fixed phrase.
    const Conversation self = Conversation::directMessage({QStringLiteral("u1"), {{QStringLiteral("u1"), QStringLiteral("Ann")}}, QStringLiteral("w1")});
    EXPECT_EQ(self.titleFor(QStringLiteral("u1")), QStringLiteral("Ann"));
    Conversation unnamed = self;
    unnamed.memberNames = {};
    EXPECT_EQ(unnamed.titleFor(QStringLiteral("u1")), QStringLiteral("Direct message"));

    const Conversation channel = Conversation::channel({QStringLiteral("u1"), true, {QStringLiteral("u1")}, {}, std::nullopt, std::nullopt, QStringLiteral("w1")});
    EXPECT_EQ(channel.titleFor(QStringLiteral("u1")), QStringLiteral("channel"));
    EXPECT_EQ(channel.id.size(), 36) << "a random UUID";

    records::JsonMap stored = records::toJsonMap(channel);
    // Unset fields are written as well, so this count changes whenever a stored field is added or
    // dropped.
    EXPECT_EQ(stored.size(), 18u);
    EXPECT_EQ(records::fromJson<Conversation>(stored), channel);
    // Both an unknown and an absent type make the read throw, unlike the status of a scheduled
    // message, which has fallbacks for both.
    stored.set("type", "group");
    EXPECT_THROW(records::fromJson<Conversation>(stored), records::RecordError);
    stored.erase("type");
    EXPECT_THROW(records::fromJson<Conversation>(stored), records::RecordError);
}

TEST(MessagingRecordsTest, SideRecords)
{
    // The limit itself is already stale: an age of 5900 ms is fresh, 6000 ms is not. A marker
    // without a time is never fresh.
    TypingMarker marker{QStringLiteral("u1"), QString(), kNow};
    EXPECT_TRUE(marker.isFresh(kNow.addMSecs(5900)));
    EXPECT_FALSE(marker.isFresh(kNow.addMSecs(6000)));
    EXPECT_TRUE(marker.isFresh(kNow.addMSecs(-1000))) << "a time ahead counts as fresh";
    marker.updatedAt.reset();
    EXPECT_FALSE(marker.isFresh(kNow));
    EXPECT_EQ(records::fromJson<TypingMarker>(records::JsonMap{{"uid", "u1"}, {"name", backend::Value()}}).name, QString());

    // Wrapping reuses the message's id, starts as pending and also stamps the due time on the
    // message inside.
    const ScheduledMessage scheduled = ScheduledMessage::wrap(messageWith(TextMessageContent{QStringLiteral("later"), {}, {}}), kNow.addSecs(60));
    EXPECT_EQ(scheduled.id, QStringLiteral("m1"));
    EXPECT_EQ(scheduled.status, ScheduledMessageStatus::pending);
    EXPECT_EQ(scheduled.message.scheduledAt, kNow.addSecs(60));
    records::JsonMap json = records::toJsonMap(scheduled);
    // An unknown status reads as failed, so it is not taken for one still waiting to be sent; only
    // an absent status reads as pending.
    json.set("status", "exploded");
    EXPECT_EQ(records::fromJson<ScheduledMessage>(json).status, ScheduledMessageStatus::failed);
    json.erase("status");
    EXPECT_EQ(records::fromJson<ScheduledMessage>(json).status, ScheduledMessageStatus::pending);

    // The host is found even without a scheme, and an address that cannot be parsed gives an empty
    // string instead of an error.
    ConversationAsset asset;
    asset.url = QStringLiteral("www.example.com/docs");
    EXPECT_EQ(asset.linkHost(), QStringLiteral("www.example.com"));
    asset.url = QStringLiteral("http://[broken");
    EXPECT_EQ(asset.linkHost(), QString());
    records::JsonMap stored = records::toJsonMap(asset);
    // An unknown asset type degrades to a plain file, but an absent one is an error.
    stored.set("type", "video");
    EXPECT_EQ(records::fromJson<ConversationAsset>(stored).type, ConversationAssetType::file);
    stored.erase("type");
    EXPECT_THROW(records::fromJson<ConversationAsset>(stored), records::RecordError);
}

TEST(MessagingRecordsTest, AssetsSharedByAMessage)
{
    const auto textAssets = [](const char *body) {
        return ConversationAsset::extractFromMessage(messageWith(TextMessageContent{QString::fromUtf8(body), {}, {}}));
    };
    // The Markdown link comes first; the bare address, once its full stop is off, is the same.
    auto assets = textAssets("read https://example.org/docs. or [ docs ](https://example.org/docs)");
    ASSERT_EQ(assets.size(), 1);
    EXPECT_EQ(assets[0].name, QStringLiteral("docs"));
    // The id joins the message id, a letter for the kind and a position counted from zero.
    EXPECT_EQ(assets[0].id, QStringLiteral("m1_l0"));
    EXPECT_EQ(assets[0].type, ConversationAssetType::link);
    EXPECT_EQ(assets[0].addedBy, QStringLiteral("u1"));
    EXPECT_EQ(assets[0].createdAt, kNow);

    // Addresses inside a closed code fence or triple quotes are not collected.
    EXPECT_TRUE(textAssets("```\nhttps://example.org/in-code\n``` and '''www.quoted.org'''").isEmpty());
    // The comma, closing bracket and exclamation mark after the three addresses are dropped, and
    // numbering follows their order in the text.
    assets = textAssets("HTTPS://www.Example.org/x, then (see http://a.b/c) and www.c.d!");
    EXPECT_EQ(ids(assets), (QStringList{QStringLiteral("m1_l0"), QStringLiteral("m1_l1"), QStringLiteral("m1_l2")}));
    EXPECT_EQ(assets[0].url, QStringLiteral("www.Example.org/x")) << "only the www. part matches";
    EXPECT_EQ(assets[1].url, QStringLiteral("http://a.b/c"));
    EXPECT_EQ(assets[2].url, QStringLiteral("www.c.d"));
    EXPECT_TRUE(textAssets("```unclosed https://x.y/z").size() == 1) << "an unclosed fence hides nothing";

    // Files come before the links found in the caption, and each kind has its own count from zero,
    // hence f0, f1 and then l0.
    Message withFiles = messageWith(FilesMessageContent{{file("a.png", true), file("b.pdf")}, QStringLiteral("more at https://x.y"), {}, {}});
    assets = ConversationAsset::extractFromMessage(withFiles);
    EXPECT_EQ(ids(assets), (QStringList{QStringLiteral("m1_f0"), QStringLiteral("m1_f1"), QStringLiteral("m1_l0")}));
    EXPECT_EQ(assets[0].type, ConversationAssetType::image);
    EXPECT_EQ(assets[1].type, ConversationAssetType::file);
    EXPECT_EQ(assets[1].asMessageFile().url, QStringLiteral("https://files/b.pdf"));
    // A deleted message yields no assets even while its content still lists files; system lines
    // are not searched for links.
    withFiles.deletedAt = kNow;
    EXPECT_TRUE(ConversationAsset::extractFromMessage(withFiles).isEmpty());
    EXPECT_TRUE(ConversationAsset::extractFromMessage(messageWith(SystemMessageContent{QStringLiteral("https://x.y")})).isEmpty());
}

} // namespace
} // namespace veltrana
