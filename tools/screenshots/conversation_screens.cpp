// The conversation screen: a busy channel (long names, code cards, pictures, files,
// reactions, replies, system lines, day dividers, the assistant, a task card), a direct
// message with the partner's status, an empty channel, and the composer offering mentions,
// editing a message and replying to one; over the busy channel, its sheets: a message's
// actions, a task from a message, the drawer, the details, the search, files and links,
// bookmarks, pinned messages, the webhooks (one of Ben's that has posted, and a new one with
// its address), and the composer with a chosen send time and scheduled messages (one
// failed); the composer with four files staged, and with their upload under way (the first
// done, the second part way).

#include "sample_files.h"
#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/data/typed_documents.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/core/locator/sl.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "app/screens/conversation/composer_attachments.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/scheduled_sending.h"
#include "app/screens/conversation_sheets/conversation_drawer.h"
#include "app/screens/conversation_sheets/integrations_sheet.h"
#include "app/screens/conversation_sheets/message_actions_sheet.h"
#include "app/screens/conversation_sheets/bookmarks_sheet.h"
#include "app/screens/conversation_sheets/conversation_details_sheet.h"
#include "app/screens/conversation_sheets/conversation_search_sheet.h"
#include "app/screens/conversation_sheets/files_and_links_sheet.h"
#include "app/screens/conversation_sheets/pinned_messages_sheet.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/messages_store.h"
#include "app/ui/widgets/snack_bar.h"
#include "backend/client/storage.h"
#include "backend/engine/functions/webhook_functions.h"
#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <filesystem>

namespace veltrana::screenshots {

namespace {

const QList<QSize> kWideOrNarrow{QSize(1440, 900), QSize(600, 800)};

// Fixed document ids: harbourConversations() stores the conversations under them and the screens
// open /conversation/<id> with them, so both sides must use these constants.
constexpr const char *kChannelId = "c-design-reviews";
constexpr const char *kDirectId = "dm_ana_marco";
constexpr const char *kEmptyId = "c-announcements";
constexpr const char *kPriyaUid = "priya";

// Writes documents as the server would (no access rules).
struct Writer
{
    // Only a reference, so a Writer must not outlive the setup call that the backend was handed
    // to.
    SignedInBackend &backend;
    Workspace workspace;

    // For kEmptyId this gives "workspaces/<workspace id>/conversations/c-announcements"; messages
    // and scheduled messages are stored in collections below it.
    std::string conversationPath(const QString &id) const
    {
        return "workspaces/" + workspace.id.toStdString() + "/conversations/" + id.toStdString();
    }
    // One commit for each document, under the system caller, so documents can be written in the
    // name of any member and with times in the past.
    void put(const std::string &path, backend::Map data)
    {
        backend.documents.commit(backend::CallerContext::system(),
                                 {backend::Write::set(backend::DocumentPath::parse(path), std::move(data))});
    }
    // Goes through the app's own converter, so the stored fields have the form the app reads back.
    void conversation(const Conversation &c) { put(conversationPath(c.id), documentConverter<Conversation>().write(c)); }
    void message(const Message &m)
    {
        // The path comes from the message itself, so conversationId and id must be set before the
        // message is written.
        put(conversationPath(m.conversationId) + "/messages/" + m.id.toStdString(), documentConverter<Message>().write(m));
    }
};

// A time `days` days before today at hour:minute, local.
QDateTime dayAt(int days, int hour, int minute)
{
    // dayAt(1, 16, 40) is yesterday at 16:40. Counting from today's date keeps the day dividers
    // alike from run to run, whatever the hour.
    return QDateTime(QDate::currentDate().addDays(-days), QTime(hour, minute));
}

// Fills what all messages have in common; the caller adds reactions, a reply or an edit time to
// the result. The given local time is stored as UTC.
Message messageOf(const QString &conversationId, const Workspace &workspace, const QString &id, const QString &sender,
                  const QString &senderName, MessageContent content, const QDateTime &at)
{
    Message m;
    m.id = id;
    m.conversationId = conversationId;
    m.workspaceId = workspace.id;
    m.senderId = sender;
    m.senderName = senderName;
    m.content = std::move(content);
    m.createdAt = at.toUTC();
    return m;
}

MessageContent textContent(const QString &text, QList<MessageMention> mentions = {})
{
    return TextMessageContent{text, std::move(mentions), {}};
}

// The bytes are really published, so the app can fetch and decode them. The file's name is also
// its path, so each picture needs a name of its own. Width and height repeat the size the image
// was drawn at, which gives the message the true proportions.
MessageFile conversationPicture(const QString &name, const QSize &size)
{
    MessageFile file;
    file.name = name;
    file.url = publishSampleFile(QStringLiteral("/") + name, landscapeJpeg(size), "image/jpeg").toString();
    file.contentType = QStringLiteral("image/jpeg");
    file.isImage = true;
    file.width = size.width();
    file.height = size.height();
    return file;
}

// Only a description: no bytes are published for it, and the size is simply the number given.
MessageFile document(const QString &name, const QString &type, qint64 size)
{
    MessageFile file;
    file.name = name;
    file.url = QStringLiteral("https://files.example.com/") + name;
    file.contentType = type;
    file.sizeBytes = size;
    return file;
}

// Ana's workspace with Ben, Marco and Priya, the busy channel, the direct message with Marco
// and an empty channel.
void harbourConversations(SignedInBackend &backend)
{
    // Order matters below: members first, then each conversation's fields complete, then its
    // document, then its messages. put() converts at once, so a field set after
    // write.conversation() would not be stored.
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    const QString ana = QString::fromLatin1(kSignedInUid);
    const QString ben = QString::fromLatin1(kTeammateUid);
    const QString marco = QString::fromLatin1(kMarcoUid);
    const QString priya = QString::fromLatin1(kPriyaUid);
    // Changes a single nested field, members / uid / displayName. The path is given as separate
    // parts, so the uid counts as one key whatever characters it holds.
    backend.documents.commit(backend::CallerContext::system(),
                             {backend::Write::update(backend::DocumentPath::parse("workspaces/" + harbour.id.toStdString()),
                                                     {backend::FieldChange::set(
                                                         backend::FieldPath({"members", kSignedInUid, "displayName"}),
                                                         backend::Value("Ana Reyes"))})});
    backend.addMember(harbour, {ben, QStringLiteral("Benedict Okafor-Whitmore"), QStringLiteral("ben.okafor@example.com")});
    backend.addMarco(harbour);
    backend.addMember(harbour, {priya, QStringLiteral("Priya Raghunathan-Castellanos de la Fuente"),
                                QStringLiteral("priya@harbour.studio")});
    Writer write{backend, harbour};
    // The one table of uids and shown names for the channel: it fills the member list and gives
    // add() the name of each sender.
    const QString names[][2] = {{ana, QStringLiteral("Ana Reyes")},
                                {ben, QStringLiteral("Benedict Okafor-Whitmore")},
                                {marco, QStringLiteral("Marco Villanueva")},
                                {priya, QStringLiteral("Priya Raghunathan-Castellanos de la Fuente")}};

    // The busy channel.
    Conversation::ChannelFields fields;
    fields.createdBy = ben;
    fields.workspaceId = harbour.id;
    fields.name = QStringLiteral("design-reviews-and-wayfinding-for-the-northern-pier");
    fields.topic = QStringLiteral("Work in progress, critiques and the final files");
    // Ids and names are filled from the same rows, so no member lacks a name.
    for (const auto &[uid, name] : names) {
        fields.memberIds.append(uid);
        fields.memberNames.set(uid, name);
    }
    Conversation channel = Conversation::channel(fields);
    // Replaces the id so that the channel can be opened by a known location; it must come before
    // any message, since messages copy it.
    channel.id = QString::fromLatin1(kChannelId);
    const QString c = channel.id;
    std::vector<Message> messages;
    // Returns a reference into the vector, which the next call may move elsewhere when the vector
    // grows. Each reference below (notes, reply, bot, edited) is therefore finished with before
    // add() is called again.
    const auto add = [&](const QString &id, const QString &sender, MessageContent content, const QDateTime &at) -> Message & {
        // Stays empty for a sender outside the table, as with the assistant, whose name is set by
        // hand afterwards.
        QString name;
        for (const auto &[uid, shown] : names)
            if (uid == sender)
                name = shown;
        messages.push_back(messageOf(c, harbour, id, sender, name, std::move(content), at));
        return messages.back();
    };
    // The messages lie on three days (9 days ago, yesterday and today), which gives the list
    // several day dividers. They are added in order of time, and the channel's last message is
    // later taken from the end of the vector.
    add(QStringLiteral("m01"), ben, SystemMessageContent{QStringLiteral("Benedict Okafor-Whitmore created the channel")},
        dayAt(9, 9, 12));
    add(QStringLiteral("m02"), ben,
        textContent(QStringLiteral("Welcome 👋 Post **work in progress** here; final files go in the pinned folder.")),
        dayAt(9, 9, 13));
    add(QStringLiteral("m03"), priya, FilesMessageContent{{conversationPicture(QStringLiteral("pier-map-v3.jpg"), QSize(1200, 800))},
                                                          QStringLiteral("First pass at the pier map. Thoughts?"), {}, {}},
        dayAt(1, 16, 40));
    // Used again further on: m06 replies to it, it is pinned, and the sheet that makes a task
    // starts from it. Its list and inline code also exercise the text formatting.
    Message &notes = add(QStringLiteral("m04"), ben,
                         textContent(QStringLiteral("Looks great! Two notes:\n- the legend overlaps the ferry terminal\n"
                                                    "- `#2E8B57` reads too dark on the night theme")),
                         dayAt(1, 16, 52));
    // Two members share one emoji and a third uses another, so the message has both a count of two
    // and a count of one.
    notes.reactions.set(ana, QStringLiteral("👍"));
    notes.reactions.set(marco, QStringLiteral("👍"));
    notes.reactions.set(priya, QStringLiteral("🎉"));
    // A square picture beside an upright one, with no caption, as against the single wide picture
    // with a caption in m03.
    add(QStringLiteral("m05"), marco, FilesMessageContent{{conversationPicture(QStringLiteral("night-a.jpg"), QSize(900, 900)),
                                                           conversationPicture(QStringLiteral("night-b.jpg"), QSize(800, 1000))},
                                                          std::nullopt, {}, {}},
        dayAt(1, 17, 5));
    Message &reply = add(QStringLiteral("m06"), ana, textContent(QStringLiteral("@[ben] I'll move the **legend** up tonight.")),
                         dayAt(1, 17, 21));
    // The quote is a copy of the sender and the beginning of m04, with its line breaks turned into
    // spaces. It must be changed along with the text of m04.
    reply.repliedMessage = RepliedMessage{QStringLiteral("m04"), ben, QStringLiteral("Benedict Okafor-Whitmore"),
                                          QStringLiteral("Looks great! Two notes: - the legend overlaps the ferry terminal")};
    add(QStringLiteral("m07"), marco,
        textContent(QStringLiteral("To render the night tiles:\n```\nnpm run build:maps -- --theme=night --scale=2\n```")),
        dayAt(0, 9, 2));
    // One very long file name and one short one, to show how names are cut in a narrow window.
    add(QStringLiteral("m08"), priya,
        FilesMessageContent{{document(QStringLiteral("Harbour_wayfinding_signage_final_v7_REALLY_final_for_print.pdf"),
                                      QStringLiteral("application/pdf"), 2'458'000),
                             document(QStringLiteral("pier-icons.zip"), QStringLiteral("application/zip"), 18'200'000)},
                            std::nullopt, {}, {}},
        dayAt(0, 9, 30));
    add(QStringLiteral("m09"), marco, SystemMessageContent{QStringLiteral("Marco Villanueva pinned a message")},
        dayAt(0, 9, 31));
    Message &bot = add(QStringLiteral("m10"), QStringLiteral("veltrana_bot"),
                       textContent(QStringLiteral("Summary so far: the map's legend moves up, the night palette gets a "
                                                  "lighter green, and the print files are in.")),
                       dayAt(0, 10, 4));
    // The flag and the name set this message apart from a member's; its sender is not in the
    // member table.
    bot.isAiBot = true;
    bot.senderName = QStringLiteral("veltrana");
    // Carries the titles of the task and the project itself; this setup stores no documents for
    // "t1" and "p1".
    add(QStringLiteral("m11"), ana,
        TaskRefMessageContent{QStringLiteral("t1"), QStringLiteral("p1"), QStringLiteral("Launch"),
                              QStringLiteral("Print the wayfinding signs"), false,
                              QStringLiteral("@[ben] can you take this one? Details on https://harbour.studio/print")},
        dayAt(0, 10, 15));
    // The channel's last message, written by the signed-in user. The screens for editing and for
    // message actions look it up by its id, "m12".
    Message &edited = add(QStringLiteral("m12"), ana, textContent(QStringLiteral("Thanks all, this is coming together.")),
                          dayAt(0, 10, 16));
    // Two minutes after it was sent, which marks the message as edited.
    edited.editedAt = dayAt(0, 10, 18).toUTC();
    // Ids of messages above, so the sheet of pinned messages finds them in this channel.
    channel.pinnedMessageIds = {QStringLiteral("m08"), QStringLiteral("m04")};
    channel.bookmarks = {ChannelBookmark{QStringLiteral("b1"), QStringLiteral("Wayfinding brief (final, approved by the harbour board)"),
                                         QStringLiteral("https://docs.harbour.studio/wayfinding/brief-final-approved"),
                                         QStringLiteral("📐")},
                         ChannelBookmark{QStringLiteral("b2"), QStringLiteral("Print shop"),
                                         QStringLiteral("https://print.example.com/orders/4471"), std::nullopt}};
    // These three fields repeat the last message, m12. A message added after it must change the
    // sender and the preview here as well; only the time follows by itself.
    channel.lastMessageAt = messages.back().createdAt;
    channel.lastMessageSenderId = ana;
    channel.lastMessagePreview = QStringLiteral("Thanks all, this is coming together.");
    // Written only now that pins, bookmarks and the last message are filled in.
    write.conversation(channel);
    for (const Message &m : messages)
        write.message(m);
    // Ana's scheduled messages: one waiting, one that failed.
    const auto schedule = [&](const QString &id, const QString &text, const QDateTime &at, ScheduledMessageStatus status) {
        // The same time serves as the message's own and as the time to send it. The document goes
        // to a collection beside the messages, so it does not appear among them.
        ScheduledMessage scheduled =
            ScheduledMessage::wrap(messageOf(c, harbour, id, ana, QStringLiteral("Ana Reyes"), textContent(text), at), at.toUTC());
        scheduled.status = status;
        write.put(write.conversationPath(c) + "/scheduledMessages/" + id.toStdString(),
                  documentConverter<ScheduledMessage>().write(scheduled));
    };
    // Tomorrow at 9:00 lies ahead at any hour of the run, as a waiting message needs. The failed
    // one below is set to 8:00 today.
    schedule(QStringLiteral("s1"), QStringLiteral("Reminder: **print proofs** are due at the shop by noon — @[ben] brings the USB stick"),
             QDateTime(QDate::currentDate().addDays(1), QTime(9, 0)), ScheduledMessageStatus::pending);
    schedule(QStringLiteral("s2"), QStringLiteral("Weekly wrap-up"), dayAt(0, 8, 0), ScheduledMessageStatus::failed);
    {
        Project launch = Project::initial(harbour.id, QStringLiteral("Northern pier launch"), std::nullopt, 0xFF5C6BC0, ana);
        // The id must equal the last part of the path in the next line, since the document is
        // written there directly.
        launch.id = QStringLiteral("p-launch");
        write.put("workspaces/" + harbour.id.toStdString() + "/projects/p-launch", documentConverter<Project>().write(launch));
    }

    // A webhook of Ben's on the busy channel that has posted for a while (as the server keeps
    // it: the hash of a secret nobody holds).
    write.put(std::string(backend::kWebhooksCollection) + "/hkBenDeploys0000000001",
              backend::Map{{"workspaceId", harbour.id.toStdString()},
                           {"conversationId", c.toStdString()},
                           {"name", "Print shop proofs"},
                           {"secretHash", std::string(64, '0')},
                           {"tokenHint", "hkBenD"},
                           {"createdBy", ben.toStdString()},
                           {"createdAt", backend::Timestamp::fromMillis(dayAt(12, 10, 0).toMSecsSinceEpoch())},
                           {"lastUsedAt", backend::Timestamp::fromMillis(dayAt(1, 15, 20).toMSecsSinceEpoch())},
                           {"messageCount", std::int64_t(14)}});

    // The direct message with Marco.
    Conversation::DirectMessageFields direct;
    // Members are given here only as names keyed by uid; unlike for the channel, no separate list
    // of ids is filled.
    direct.createdBy = ana;
    direct.workspaceId = harbour.id;
    direct.memberNames.set(ana, QStringLiteral("Ana Reyes"));
    direct.memberNames.set(marco, QStringLiteral("Marco Villanueva"));
    Conversation dm = Conversation::directMessage(direct);
    dm.id = QString::fromLatin1(kDirectId);
    const std::vector<Message> chat = {
        messageOf(dm.id, harbour, QStringLiteral("d1"), marco, QStringLiteral("Marco Villanueva"),
                  textContent(QStringLiteral("Do you have ten minutes before the review?")), dayAt(0, 8, 55)),
        messageOf(dm.id, harbour, QStringLiteral("d2"), ana, QStringLiteral("Ana Reyes"),
                  textContent(QStringLiteral("Sure, call me when you're ready")), dayAt(0, 8, 57)),
        messageOf(dm.id, harbour, QStringLiteral("d3"), ana, QStringLiteral("Ana Reyes"),
                  textContent(QStringLiteral("I'll bring the printed proofs 📎")), dayAt(0, 8, 58)),
    };
    // Taken from the last entry, so the chat must stay in order of time.
    dm.lastMessageAt = chat.back().createdAt;
    write.conversation(dm);
    for (const Message &m : chat)
        write.message(m);

    // An empty channel.
    Conversation::ChannelFields empty;
    // Gets no messages and no last message time, which is what makes the screen show its empty
    // state.
    empty.createdBy = ana;
    empty.workspaceId = harbour.id;
    empty.name = QStringLiteral("announcements");
    empty.memberIds = {ana, ben};
    Conversation announcements = Conversation::channel(empty);
    announcements.id = QString::fromLatin1(kEmptyId);
    write.conversation(announcements);

    backend.makeActive(harbour);
}

// All screens of this file start from this one setup; they differ only in what is done once the
// app shows.
QWidget *harbourApp(const Context &context)
{
    return signedInApp(context.themeName, harbourConversations);
}

// Hidden conversation screens under the widget are passed over. Null means that none is visible.
ConversationScreen *shownConversation(QWidget *widget)
{
    for (ConversationScreen *screen : widget->findChildren<ConversationScreen *>())
        if (screen->isVisible())
            return screen;
    return nullptr;
}

// Opens the conversation and waits for its messages and pictures.
ConversationScreen *openConversation(QWidget *widget, const QString &id)
{
    // The base of every screen here: wait for the app, go to the location, wait for the list, then
    // let the pictures settle. The result can be null when no conversation appeared in time, so
    // callers test it before use.
    untilTheAppShows(widget);
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(QStringLiteral("/conversation/") + id);
    ConversationScreen *screen = nullptr;
    // The screen is looked up anew at each test, because the route may build it only after some
    // rounds of the event loop. An empty list ends the wait too, since only the loading state is
    // waited out.
    waitUntil([&] {
        screen = shownConversation(widget);
        return screen && screen->listState() != ConversationScreen::ListState::loading;
    });
    // The condition does not come true, so the whole time passes: a fixed pause, used because
    // nothing here tells when the last picture has been decoded.
    waitUntil([] { return false; }, 1200); // the pictures arrive and decode
    settleScreen();
    return screen;
}

// Keeps the bare pointer until the screen is taken, so it must point to text that lives as long as
// the program, like the constants above.
std::function<void(QWidget *, const Context &)> at(const char *conversationId)
{
    return [conversationId](QWidget *widget, const Context &) { openConversation(widget, QString::fromLatin1(conversationId)); };
}

// Searches only the messages the store has loaded and returns a copy, so later changes in the
// store do not reach it.
std::optional<Message> messageWithId(ConversationScreen *screen, const QString &id)
{
    for (const SharedMessage &m : screen->store()->messages.peek())
        if (m->id == id)
            return *m;
    return std::nullopt;
}

// The busy channel read from its start: the channel's first lines, the reactions, the pictures.
void fromTheStart(QWidget *widget, const Context &)
{
    ConversationScreen *screen = openConversation(widget, QString::fromLatin1(kChannelId));
    if (!screen)
        return;
    // The list is moved to the top of its range. Rows shown for the first time may still need
    // their pictures, hence the second pause below.
    screen->messageList()->verticalScrollBar()->setValue(screen->messageList()->verticalScrollBar()->minimum());
    waitUntil([] { return false; }, 600);
    settleScreen();
}

void withSuggestions(QWidget *widget, const Context &)
{
    ConversationScreen *screen = openConversation(widget, QString::fromLatin1(kChannelId));
    if (!screen)
        return;
    // Focus comes first, as for a person typing. The text ends in a bare "@", which is what makes
    // the composer offer members.
    screen->composer()->field()->setFocus();
    screen->composer()->field()->insertPlainText(QStringLiteral("Can you look at the legend @"));
    settleScreen();
}

// Opens the busy channel and hands one of its messages to the store: to edit or to answer.
std::function<void(QWidget *, const Context &)> withMessage(const char *messageId,
                                                            void (MessagesStore::*start)(std::optional<Message>))
{
    // The start step is a member function of the store, so one helper serves both editing and
    // replying. When the screen or the message is not there, nothing is started and the picture
    // shows the plain conversation.
    return [messageId, start](QWidget *widget, const Context &) {
        ConversationScreen *screen = openConversation(widget, QString::fromLatin1(kChannelId));
        if (const auto message = screen ? messageWithId(screen, QString::fromLatin1(messageId)) : std::nullopt)
            ((*screen->store()).*start)(*message);
        settleScreen();
    };
}

// Opens the busy channel, then one of its sheets over it.
std::function<void(QWidget *, const Context &)> withSheet(std::function<void(ConversationScreen *)> open)
{
    // Despite its name it runs any step that needs the open screen; the composer's states below
    // use it too. The step runs only when a screen was found, so it can rely on a valid pointer.
    return [open](QWidget *widget, const Context &) {
        ConversationScreen *screen = openConversation(widget, QString::fromLatin1(kChannelId));
        if (!screen)
            return;
        open(screen);
        waitUntil([] { return false; }, 600); // the sheet's data and entrance
        settleScreen();
    };
}

void actionsSheet(ConversationScreen *screen)
{
    // Needs m12 among the loaded messages. It is the signed-in user's own message, so the sheet
    // can show the actions open to a message's author.
    MessageActionsRequest request;
    request.context = screen;
    request.message = *messageWithId(screen, QStringLiteral("m12"));
    request.myUid = QString::fromLatin1(kSignedInUid);
    request.store = screen->store();
    showMessageActionsSheet(request);
}

void createTaskSheet(ConversationScreen *screen)
{
    // Starts from m04, a teammate's message of several lines; it must be among the loaded
    // messages.
    showCreateTaskFromMessageSheet(screen, *messageWithId(screen, QStringLiteral("m04")), QString::fromLatin1(kSignedInUid),
                                   screen->store());
}

void searchSheet(ConversationScreen *screen)
{
    ModalOverlay *overlay = showConversationSearchSheet(screen, screen->store());
    auto *sheet = qobject_cast<ConversationSearchSheet *>(overlay->content());
    // The word occurs in m04, m06 and m10, so the search has several messages to find.
    sheet->field()->setText(QStringLiteral("legend"));
    // setText() does not count as pressing Enter, so the signal is emitted by name to start the
    // search.
    QMetaObject::invokeMethod(sheet->field(), "returnPressed");
}

void webhooksSheet(ConversationScreen *screen)
{
    ModalOverlay *overlay = showIntegrationsSheet(screen, *screen->store()->conversation.peek());
    auto *sheet = qobject_cast<IntegrationsSheet *>(overlay->content());
    // The list of existing webhooks must be in before a new one is made, so that the final wait
    // below sees the loading that belongs to the new one.
    waitUntil([sheet] { return !sheet->loading(); }, 3000);
    // A webhook made now: its card with the address.
    sheet->newButton()->click();
    settleScreen();
    // The button should have put a name dialog above the sheet. The comparison with the sheet's
    // own overlay keeps the sheet from being taken for that dialog when none has opened.
    if (ModalOverlay *ask = ModalOverlay::topmost(screen->window()); ask && ask != overlay) {
        auto *name = qobject_cast<NewWebhookDialog *>(ask->content());
        name->nameField()->setText(QStringLiteral("GitHub Actions"));
        name->createButton()->click();
    }
    // Both conditions are needed: the card shows the new webhook's address, and the list beneath
    // it must have finished loading.
    waitUntil([sheet] { return sheet->createdCard() && !sheet->loading(); }, 3000);
}

void scheduledComposer(ConversationScreen *screen)
{
    // The chosen time shows in the composer at once, while the strips of stored messages arrive
    // from the backend and have to be waited for.
    screen->composer()->setScheduledAt(QDateTime(QDate::currentDate().addDays(1), QTime(9, 0)));
    waitUntil([screen] { return !screen->composer()->scheduledStrips()->strips().empty(); }, 3000);
}

// Four files of Ana's staged in the composer under a caption: a picture, a PDF, a spreadsheet
// and a recording.
bool stageSampleAttachments(ConversationScreen *screen)
{
    // Static, because the composer holds paths to these files after this function returns; the
    // folder goes when the program ends. A second call writes the same names again, and opening
    // for writing empties the old file first.
    static QTemporaryDir desk;
    const auto write = [](const QString &name, const QByteArray &bytes) {
        QFile out(desk.filePath(name));
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
        return out.fileName();
    };
    // The picture is a real JPEG, so its preview can be decoded. The spreadsheet and the recording
    // are filler of 48,000 and 210,000 bytes, there for their names and sizes.
    const QStringList paths{write(QStringLiteral("harbour-at-dusk.jpg"), landscapeJpeg(QSize(640, 420))),
                            write(QStringLiteral("site-survey-tuesday.pdf"), QByteArray("%PDF-1.4\n%%EOF\n")),
                            write(QStringLiteral("budget-2026.xlsx"), QByteArray(48'000, 'x')),
                            write(QStringLiteral("standup.m4a"), QByteArray(210'000, 'a'))};
    std::vector<DroppedFile> files;
    for (const QString &path : paths)
        files.push_back(DroppedFile{QFileInfo(path).fileName(), path, QFileInfo(path).size()});
    // Takes the same way in as files dropped on the window, so no file dialog has to be driven.
    screen->composer()->addDroppedFiles(std::move(files));
    ComposerAttachments *attachments = screen->composer()->attachments();
    // Staging goes on in the event loop, so the count is waited for; the caption is typed only
    // afterwards.
    waitUntil([attachments] { return attachments->pending().size() == 4 && !attachments->isUploading(); });
    screen->composer()->field()->setFocus();
    screen->composer()->field()->insertPlainText(QStringLiteral("Photos and the survey from Tuesday"));
    waitUntil([] { return false; }, 300); // the picture's preview
    // Tested again because the wait above also ends when its time runs out. A false result tells
    // the caller that the files are not all there.
    return attachments->pending().size() == 4;
}

// A file store whose first upload completes and whose second stays at 62 %: the composer caught
// in the middle of a send.
class StalledUploads final : public backend::Storage
{
public:
    backend::UploadTask putFile(const backend::StorageReference &ref, std::filesystem::path file,
                                backend::SettableMetadata) override
    {
        // Shared between the returned task, the queued call below and this object, so it outlives
        // whichever of them ends first.
        auto state = std::make_shared<backend::detail::UploadState>();
        state->latest.ref = ref;
        const std::int64_t size = std::int64_t(std::filesystem::file_size(file));
        _uploads.push_back(state);
        // The state was added just before, so a size of 1 means the first upload of this object.
        // Each later one reports 62 % and is left unfinished.
        const bool first = _uploads.size() == 1;
        // Queued rather than called directly, so the caller has received the UploadTask and can
        // listen before progress is reported.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state, ref, size, first] {
                // Multiplied before dividing, as whole numbers would otherwise lose the fraction:
                // 48,000 bytes report 29,760.
                backend::TaskSnapshot snapshot{backend::TaskSnapshot::State::Running, first ? size : size * 62 / 100,
                                               size, ref};
                state->progress(snapshot);
                // Full progress is reported first and success follows, in the order of a real
                // upload.
                if (first) {
                    snapshot.state = backend::TaskSnapshot::State::Success;
                    state->succeed(snapshot);
                }
            },
            Qt::QueuedConnection);
        return backend::UploadTask(state);
    }
    QCoro::Task<std::string> downloadUrl(const backend::StorageReference &ref) override
    {
        // Nothing has been stored under this address; the finished upload only needs one to go on
        // with.
        co_return "https://files.example.com/" + ref.fullPath();
    }
    QCoro::Task<> deleteObject(const backend::StorageReference &) override { co_return; }

private:
    // Counts the uploads and keeps the unfinished ones alive for as long as the store exists.
    std::vector<std::shared_ptr<backend::detail::UploadState>> _uploads;
};

void stagedAttachments(ConversationScreen *screen)
{
    // The result is not needed here, because no further step depends on the files.
    stageSampleAttachments(screen);
}

void uploadingAttachments(ConversationScreen *screen)
{
    if (!stageSampleAttachments(screen))
        return;
    // Has to be in place before send() starts, so that the files go to the store that stalls. A
    // new one is made for each picture, which starts the count of uploads at zero again.
    sl().registerSingleton<RemoteFileStorageService>(
        std::make_shared<RemoteFileStorageService>(std::make_shared<StalledUploads>()));
    // Spawned and not waited for: the second upload does not finish, so waiting for send() would
    // block for good.
    async::spawn(screen->composer()->send(), "screenshots.send");
    ComposerAttachments *attachments = screen->composer()->attachments();
    // The size is tested first, so that index 1 exists when its progress is read.
    waitUntil([attachments] { return attachments->pending().size() == 4 && attachments->pending()[1].progress; });
}

// Staged files with a message banner that stays until acted on (as one from another
// conversation shows).
void bannerOverStagedAttachments(ConversationScreen *screen)
{
    // The banner is meant to lie over the staged files, so without all four the step is left out.
    if (!stageSampleAttachments(screen))
        return;
    SnackBarOptions options;
    options.floating = true;
    // Without this the banner could time out during the pause that withSheet() makes before the
    // picture is taken.
    options.persistent = true;
    options.actionLabel = QStringLiteral("View");
    SnackBarHost::of(screen)->show(new SimpleSnackBarContent(QStringLiteral("Ben in #design-review")), options);
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-banner"), harbourApp, withSheet(bannerOverStagedAttachments),
                           kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-attachments"), harbourApp, withSheet(stagedAttachments),
                           kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-uploading"), harbourApp, withSheet(uploadingAttachments),
                           kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-attach-menu"), harbourApp,
                           withSheet([](ConversationScreen *s) {
                               // Spawned because the menu's task lasts while the menu is open; the
                               // picture is taken in the meantime.
                               async::spawn(s->composer()->attachments()->showAttachMenu(), "screenshots.attach");
                           }),
                           kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-actions"), harbourApp, withSheet(actionsSheet), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-create-task"), harbourApp, withSheet(createTaskSheet), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-drawer"), harbourApp,
                           withSheet([](ConversationScreen *s) { showConversationDrawer(s, s->store()); }), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-details"), harbourApp,
                           withSheet([](ConversationScreen *s) { showConversationDetailsSheet(s, s->store()); }),
                           kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-search"), harbourApp, withSheet(searchSheet), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-files"), harbourApp,
                           withSheet([](ConversationScreen *s) { showFilesAndLinksSheet(s, s->store()); }), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-bookmarks"), harbourApp,
                           withSheet([](ConversationScreen *s) { showBookmarksSheet(s, s->store()); }), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-pinned"), harbourApp,
                           withSheet([](ConversationScreen *s) { showPinnedMessagesSheet(s, s->store()); }), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-webhooks"), harbourApp, withSheet(webhooksSheet), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-scheduled"), harbourApp, withSheet(scheduledComposer), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-channel"), harbourApp, at(kChannelId), kWideAndNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-channel-start"), harbourApp, fromTheStart, kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-direct"), harbourApp, at(kDirectId), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-empty"), harbourApp, at(kEmptyId), kWideOrNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-mentions"), harbourApp, withSuggestions, kWideOrNarrow});
// Uses the signed-in user's own last message, since editing is for one's own messages.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-editing"), harbourApp, withMessage("m12", &MessagesStore::setEditing),
                           kWideOrNarrow});
// Replies to a teammate's message with a code block, so the composer's quote has to cope with
// several lines.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("conversation-replying"), harbourApp,
                           withMessage("m07", &MessagesStore::setReplyingTo), kWideOrNarrow});

} // namespace veltrana::screenshots
