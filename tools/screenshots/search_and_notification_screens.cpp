// The global search (results of every kind, the empty page, no results), the notifications
// page, the in-app banner of a push message, the composer's link dialog and the GIF sheet (off
// without a key, and with results from a GIF web API on loopback).

#include "sample_files.h"
#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/services/giphy_service.h"
#include "app/data/typed_documents.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/gif_picker_sheet.h"
#include "app/screens/messaging/messaging_search_screen.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/push/push_notification_service.h"
#include "app/shell/router/go_router_service.h"
#include "app/ui/widgets/glass_search_field.h"

#include "lib/async/spawn.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QTextCursor>

namespace veltrana::screenshots {

namespace {

// Ties the seeding to the screens: the channel is stored under this id, the composer screens open
// it by route, and the push message refers to it.
constexpr const char *kSearchChannelId = "c-design";

// Keeps a reference to the backend and a copy of the workspace, so it must not outlive the
// backend.
struct SearchWriter
{
    SignedInBackend &backend;
    Workspace workspace;

    // Commits one document as the system caller, not as Ana, so the seed can include messages from
    // other people. The path alternates collection and document names.
    void put(const std::string &path, backend::Map data)
    {
        backend.documents.commit(backend::CallerContext::system(),
                                 {backend::Write::set(backend::DocumentPath::parse(path), std::move(data))});
    }
    std::string workspacePath() const { return "workspaces/" + workspace.id.toStdString(); }
};

// Ana's workspace with something of every kind about design, and her notifications.
void designWorkspace(SignedInBackend &backend)
{
    // The members come first because the channels and messages below refer to their ids, and the
    // workspace is made active at the very end, once its contents are stored.
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    backend.addMember(harbour, {QStringLiteral("lena"), QStringLiteral("Lena Hoffmann-Castellanos de la Vega"),
                                QStringLiteral("lena@harbour.studio")});
    backend.addMember(harbour, {QStringLiteral("ben"), QStringLiteral("Ben Okafor"), QStringLiteral("ben@design.example.com")});
    SearchWriter w{backend, harbour};
    const QString ana = QString::fromLatin1(kSignedInUid);

    // One set of fields serves both channels. What is not reassigned before the second one, namely
    // creator, members and workspace, carries over.
    Conversation::ChannelFields fields;
    fields.createdBy = ana;
    fields.memberIds = {ana, QStringLiteral("lena"), QStringLiteral("ben")};
    fields.name = QStringLiteral("design-reviews");
    fields.topic = QStringLiteral("Weekly critiques of everything we ship");
    fields.workspaceId = harbour.id;
    Conversation channel = Conversation::channel(fields);
    // The id is fixed by hand so that the document's own id agrees with the path it is written to.
    channel.id = QString::fromLatin1(kSearchChannelId);
    w.put(w.workspacePath() + "/conversations/" + kSearchChannelId, documentConverter<Conversation>().write(channel));
    fields.name = QStringLiteral("design-system-private");
    // Has to be cleared, or the private channel would inherit the topic of the first one.
    fields.topic = std::nullopt;
    fields.isPrivate = true;
    Conversation privateChannel = Conversation::channel(fields);
    privateChannel.id = QStringLiteral("c-design-private");
    w.put(w.workspacePath() + "/conversations/c-design-private",
          documentConverter<Conversation>().write(privateChannel));

    // No colour argument is left open here; the id is then replaced to match the p-design path
    // used for the project and its tasks.
    Project project = Project::initial(harbour.id, QStringLiteral("Design system"), std::nullopt, 0xFF5C6BC0, ana);
    project.id = QStringLiteral("p-design");
    w.put(w.workspacePath() + "/projects/p-design", documentConverter<Project>().write(project));
    const struct
    {
        const char *id;
        const char *title;
        bool done;
    } tasks[] = {{"t1", "Design review of the onboarding flow", false},
                 {"t2", "Update design tokens for dark mode", true}};
    for (const auto &t : tasks) {
        // Both tasks go in the first column, including the finished one, as the search screens
        // need a finished and an open match and not a realistic board.
        ProjectTask task = ProjectTask::initial(harbour.id, project.id, project.columns[0].id, 1024,
                                                QString::fromLatin1(t.title), ana);
        task.id = QString::fromLatin1(t.id);
        task.assignees.set(ana, QStringLiteral("Ana Reyes"));
        task.assigneeIds = {ana};
        // Leaves t1 open and marks t2 as completed a day ago.
        if (t.done)
            task.completedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        w.put(w.workspacePath() + "/projects/p-design/tasks/" + t.id, documentConverter<ProjectTask>().write(task));
    }
    const struct
    {
        const char *id;
        const char *sender;
        const char *name;
        const char *text;
        int hoursAgo;
    } messages[] = {{"m1", "lena", "Lena Hoffmann-Castellanos de la Vega",
                     "The design crit moves to Friday — bring the new onboarding screens and the icon set", 3},
                    {"m2", "ben", "Ben Okafor", "Shared the design tokens doc in the drive", 30}};
    for (const auto &m : messages) {
        Message message;
        message.id = QString::fromLatin1(m.id);
        message.conversationId = channel.id;
        message.workspaceId = harbour.id;
        message.senderId = QString::fromLatin1(m.sender);
        // Names and texts are read as UTF-8 because the first message contains a dash outside
        // Latin-1; fromLatin1 would garble it. The ids are plain ASCII.
        message.senderName = QString::fromUtf8(m.name);
        message.content = TextMessageContent{QString::fromUtf8(m.text), {}, {}};
        message.audienceIds = {QStringLiteral("public")};
        // Puts the messages 3 and 30 hours back, so the results show one recent and one older
        // time.
        message.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600 * m.hoursAgo);
        w.put(w.workspacePath() + "/conversations/" + kSearchChannelId + "/messages/" + m.id,
              documentConverter<Message>().write(message));
    }

    // Ages are in minutes, written as products where that reads better: 60 * 5 is five hours, 60 *
    // 30 is thirty hours and 60 * 24 * 9 is nine days. The first two are unread, n3 has a long
    // body to test wrapping and n4 has none.
    const struct
    {
        const char *id;
        const char *type;
        const char *title;
        const char *body;
        int minutesAgo;
        bool read;
    } notes[] = {{"n1", "taskAssigned", "Lena assigned you a task", "Design review of the onboarding flow", 4, false},
                 {"n2", "taskDueSoon", "A task is due tomorrow", "Update design tokens for dark mode", 90, false},
                 {"n3", "taskComment", "Ben commented on a task",
                  "I think the contrast on the secondary buttons is still too low in the dark theme — can we "
                  "try the next tone up before Friday's review?",
                  60 * 5, true},
                 {"n4", "taskMoved", "Ben moved a task to Done", "", 60 * 30, true},
                 {"n5", "taskCompleted", "Lena completed a task", "Icon set export", 60 * 24 * 9, true}};
    for (const auto &n : notes) {
        using backend::Value;
        // These documents are spelled out field by field without a converter, so the keys must
        // match what the notifications page reads. The cast to 64 bits keeps the milliseconds from
        // overflowing: an int would run out at about 24 days. An unread entry still has the readAt
        // key, with a null value.
        w.put(std::string("users/") + kSignedInUid + "/notifications/" + n.id,
              backend::Map{{"id", Value(n.id)},
                           {"recipientId", Value(kSignedInUid)},
                           {"workspaceId", Value(harbour.id.toStdString())},
                           {"type", Value(n.type)},
                           {"title", Value(n.title)},
                           {"body", Value(n.body)},
                           {"createdAt", Value(backend::Timestamp::fromMillis(QDateTime::currentMSecsSinceEpoch() -
                                                                              qint64(n.minutesAgo) * 60'000))},
                           {"readAt", n.read ? Value(backend::Timestamp::fromMillis(QDateTime::currentMSecsSinceEpoch()))
                                             : Value()}});
    }
    backend.makeActive(harbour);
}

QWidget *designApp(const Context &context)
{
    return signedInApp(context.themeName, designWorkspace);
}

// Goes to messaging first and pushes the search page from there. Returns null without a router, or
// when no search screen becomes visible within the default 8 seconds, so callers must check the
// result.
MessagingSearchScreen *openSearch(QWidget *widget)
{
    untilTheAppShows(widget);
    GoRouterService *router = GoRouterService::maybeInstance();
    if (!router)
        return nullptr;
    router->go(QStringLiteral("/messaging"));
    settleScreen();
    router->pushNamed(QStringLiteral("messagingSearch"));
    MessagingSearchScreen *screen = nullptr;
    // Looks again after each turn of the event loop, since the page is created some time after the
    // push. If several are visible, the last one found is kept.
    waitUntil([&] {
        for (MessagingSearchScreen *candidate : widget->findChildren<MessagingSearchScreen *>())
            if (candidate->isVisible())
                screen = candidate;
        return screen != nullptr;
    });
    settleScreen();
    return screen;
}

// Builds the prepare step for one query; the string is copied into the lambda because it runs
// after this function has returned.
std::function<void(QWidget *, const Context &)> searchingFor(const QString &query)
{
    return [query](QWidget *widget, const Context &) {
        MessagingSearchScreen *screen = openSearch(widget);
        // An empty query leaves the page as it opened, which is the picture wanted for
        // search-empty.
        if (!screen || query.isEmpty())
            return;
        screen->field()->lineEdit()->setText(query);
        // Starts the search explicitly, in addition to showing the text in the field.
        screen->search(query);
        // A condition that stays false turns this into a fixed pause of 800 ms. Unlike a sleep it
        // keeps events running, so results can arrive and be drawn.
        waitUntil([] { return false; }, 800);
        settleScreen();
    };
}

// The notifications page is reached by the route name "activity", pushed from messaging. The 600
// ms pause leaves time for its entries to load.
void onNotifications(QWidget *widget, const Context &)
{
    showLocation(widget, QStringLiteral("/messaging"));
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->pushNamed(QStringLiteral("activity"));
    waitUntil([] { return false; }, 600);
    settleScreen();
}

void withPushBanner(QWidget *widget, const Context &)
{
    showLocation(widget, QStringLiteral("/messaging"));
    // A service of its own: the banner needs nothing but the router.
    static std::unique_ptr<PushNotificationService> banners;
    // Held in a static because the grab happens after this function returns, and a local service
    // would be gone by then. Each run replaces the service of the previous one.
    banners = std::make_unique<PushNotificationService>(nullptr, nullptr, sl().getShared<RouteService>(),
                                                        sharedLogger());
    // Reports the app as being in the foreground whatever the state of the window, so the picture
    // does not depend on which window has the focus.
    banners->setForegroundCheck([] { return true; });
    // Mirrors the shape of a push message: the visible text under "notification", and under "data"
    // the type and the conversation it belongs to. The long title and the ** marks in the body
    // exercise eliding and markup.
    const backend::Value message(backend::Map{
        {"notification", backend::Value(backend::Map{{"title", "Lena Hoffmann-Castellanos de la Vega in #design-reviews"},
                                                     {"body", "Can you bring the onboarding screens to **Friday's crit**? "
                                                              "I'd like to walk through the empty states and the "
                                                              "error copy with everyone."}})},
        {"data", backend::Value(backend::Map{{"type", "message"}, {"conversationId", kSearchChannelId}})}});
    async::spawn(banners->handleMessage(message), "screenshots.banner");
    waitUntil([] { return false; }, 400);
    settleScreen();
}

// Opens the seeded channel and waits for a visible conversation screen that already has its
// composer, since the screen can appear before it. Returns null after the default timeout, and the
// callers then leave the page as it is.
ConversationComposer *composerOf(QWidget *widget)
{
    showLocation(widget, QStringLiteral("/conversation/") + QString::fromLatin1(kSearchChannelId));
    ConversationComposer *composer = nullptr;
    waitUntil([&] {
        for (ConversationScreen *screen : widget->findChildren<ConversationScreen *>())
            if (screen->isVisible() && screen->composer())
                composer = screen->composer();
        return composer != nullptr;
    });
    settleScreen();
    return composer;
}

void withLinkDialog(QWidget *widget, const Context &)
{
    ConversationComposer *composer = composerOf(widget);
    if (!composer)
        return;
    composer->setText(QStringLiteral("The notes are in the crit doc"));
    QTextCursor cursor = composer->field()->textCursor();
    // Selects positions 17 to 24 of the text, which is "the crit": the first call sets the anchor
    // and the second moves the end to 25. Changing the sentence means recounting both numbers.
    cursor.setPosition(17);
    cursor.setPosition(25, QTextCursor::KeepAnchor);
    composer->field()->setTextCursor(cursor);
    // Spawned, not awaited, because the dialog has to stay open while the lines below fill in its
    // address field.
    async::spawn(composer->insertLink(), "screenshots.link");
    settleScreen();
    // The field is found by its object name inside the topmost overlay. If no dialog opened, or
    // the name differs, the picture is taken without the address.
    if (ModalOverlay *overlay = ModalOverlay::topmost(widget))
        if (auto *url = overlay->content()->findChild<QLineEdit *>(QStringLiteral("linkUrl")))
            url->setText(QStringLiteral("docs.example.com/crit (draft)"));
    settleScreen();
}

// Opens the sheet through the composer's own action, with whatever GIF service the app has.
// withGifResults instead builds the sheet around a service of its own.
void withGifSheetOff(QWidget *widget, const Context &)
{
    ConversationComposer *composer = composerOf(widget);
    if (!composer)
        return;
    async::spawn(composer->pickGif(), "screenshots.gif");
    waitUntil([] { return false; }, 400);
    settleScreen();
}

// Expects a hue from 0 to 359. The second colour wraps round the circle, so 330 gives 10, and the
// circle's radius varies from 40 to 69 with the hue so that the previews can be told apart.
QByteArray gifPreviewPng(int hue)
{
    QImage image(200, 200, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 200, 200);
    gradient.setColorAt(0, QColor::fromHsv(hue, 160, 230));
    gradient.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 200, 150));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(100, 100), 40 + hue % 30, 40 + hue % 30);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void withGifResults(QWidget *widget, const Context &)
{
    ConversationComposer *composer = composerOf(widget);
    if (!composer)
        return;
    QJsonArray items;
    for (int i = 0; i < 11; ++i) {
        // Publishes each preview before the listing that names it, because its URL contains the
        // port chosen at run time. Hues step by 33, from 0 to 330.
        const QString preview =
            publishSampleFile(QStringLiteral("/gif/%1.png").arg(i), gifPreviewPng(i * 33 % 360), "image/png").toString();
        items.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("g%1").arg(i)},
            {QStringLiteral("title"), QStringLiteral("Celebration %1").arg(i)},
            {QStringLiteral("images"),
             QJsonObject{{QStringLiteral("fixed_width"), QJsonObject{{QStringLiteral("url"), preview}}},
                         {QStringLiteral("original"), QJsonObject{{QStringLiteral("url"), preview},
                                                                  {QStringLiteral("width"), "200"},
                                                                  {QStringLiteral("height"), "200"}}}}}});
    }
    // The server matches the whole target, so this query must equal the one GiphyService sends,
    // parameter order included. A different key, rating or limit on either side would give a 404
    // and an empty sheet.
    const QUrl api = publishSampleFile(
        QStringLiteral("/v1/gifs/trending?api_key=shot&rating=pg-13&bundle=messaging_non_clips&limit=24"),
        QJsonDocument(QJsonObject{{QStringLiteral("data"), items}}).toJson(QJsonDocument::Compact), "application/json");
    GiphyService::Options options;
    options.apiKey = QStringLiteral("shot");
    // Dropping the path and query leaves scheme, host and port, so the service's requests go to
    // the loopback server.
    options.baseUrl = QUrl(api.toString(QUrl::RemovePath | QUrl::RemoveQuery));
    auto *sheet = new GifPickerSheet(std::make_shared<GiphyService>(options));
    // Takes 60 percent of the window height, for example 540 pixels at 900 and 480 at 800.
    sheet->setFixedHeight(int(widget->height() * 0.6));
    ModalOverlay::show(composer, sheet, {.kind = ModalKind::sheet, .maxWidth = 560, .dismissible = true,
                                         .accessibleName = QStringLiteral("GIFs"),
                                         .initialFocus = sheet->searchField()});
    // Covers the listing alone; the preview images are fetched separately, which is why a fixed
    // pause follows.
    waitUntil([sheet] { return !sheet->isLoading(); });
    waitUntil([] { return false; }, 1200); // the previews arrive and decode
    settleScreen();
}

// Defined ahead of the registrations below, which copy it during static initialization.
const QList<QSize> kSearchSizes{QSize(1440, 900), QSize(800, 600)};

} // namespace

// "de" occurs in the seeded channel names, the project, the tasks and the messages, so the results
// cover several kinds at once.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("search-results"), designApp, searchingFor(QStringLiteral("de")),
                           {QSize(1440, 900), QSize(800, 600), QSize(600, 900)}});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("search-empty"), designApp, searchingFor(QString()), kSearchSizes});
// "zebra" appears nowhere in the seeded data.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("search-no-results"), designApp, searchingFor(QStringLiteral("zebra")),
                           kSearchSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("notifications"), designApp, onNotifications,
                           {QSize(1440, 900), QSize(600, 800)}});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("push-banner"), designApp, withPushBanner, kSearchSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("link-dialog"), designApp, withLinkDialog, kSearchSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("gif-sheet-off"), designApp, withGifSheetOff, kSearchSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("gif-sheet-results"), designApp, withGifResults,
                           {QSize(1440, 900), QSize(600, 800)}});

} // namespace veltrana::screenshots
