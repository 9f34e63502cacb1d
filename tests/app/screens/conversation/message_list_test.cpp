// The message list of a conversation: which rows open with the sender line and a day
// divider, the day labels, the reading position while older pages load above and new
// messages arrive below, and what a tap or a right-click on a row asks for; over a
// messages store on the in-process backend.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/stores/store_fixture.h"
#include "tests/support/scoped_environment.h"

#include "app/screens/conversation/message_list_model.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/screens/conversation/message_rows.h"
#include "app/screens/conversation/message_tile.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#endif

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace veltrana {

namespace {

using test::StoreFixture;

// Names from a table; nothing pinned; no statuses.
class TableTileSource final : public MessageTileSource
{
public:
    // An unknown uid gives std::nullopt rather than an empty name, so a test can tell "no such
    // member" from "member with a blank name".
    std::optional<QString> memberName(const QString &uid) const override
    {
        return names.contains(uid) ? std::optional<QString>(names.value(uid)) : std::nullopt;
    }
    std::optional<QString> photoUrl(const QString &, const Message &message) const override
    {
        return message.senderPhotoUrl;
    }
    std::optional<QString> statusEmoji(const QString &) const override { return std::nullopt; }
    bool isPinned(const QString &id) const override { return pinned.contains(id); }
    std::optional<QString> taskTitle(const QString &, const QString &) const override { return std::nullopt; }
    QString viewerUid() const override { return viewer; }
    // Constant, even when a test edits names or viewer. A test that does so once the view exists
    // has to call sourceChanged() on the view itself, as the tap test below does.
    quint64 generation() const override { return 1; }

    // Keyed by uid. The tests write these three fields directly, and the view reads them through
    // the overrides above.
    QHash<QString, QString> names;
    QSet<QString> pinned;
    QString viewer;
};

// The structural signals and data changes of a message model, as short texts.
struct MessageModelSignals
{
    // The lambdas hold this, while the connections last as long as the model. The recorder must
    // therefore stay at one address, and the model must not signal once the recorder is gone.
    // Moves and layout changes are not recorded.
    explicit MessageModelSignals(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model, [this](const QModelIndex &, int a, int b) {
            seen << QStringLiteral("insert %1-%2").arg(a).arg(b);
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [this](const QModelIndex &, int a, int b) {
            seen << QStringLiteral("remove %1-%2").arg(a).arg(b);
        });
        QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                         [this](const QModelIndex &a, const QModelIndex &b) {
                             seen << QStringLiteral("change %1-%2").arg(a.row()).arg(b.row());
                         });
        QObject::connect(model, &QAbstractItemModel::modelReset, model, [this] { seen << QStringLiteral("reset"); });
    }
    // In the order of arrival, with rows counted from 0 and both ends included: one row inserted
    // at 10 reads "insert 10-10". Tests compare the whole list, so an extra signal fails them just
    // as a missing one does.
    QStringList seen;
};

// The id is the sender followed by the time in milliseconds, so two messages of one sender need
// different times to be told apart. A system message still carries the sender, which lets a test
// vary the kind of line and nothing else.
Message messageAt(const QString &sender, const QDateTime &at, bool system = false)
{
    Message m;
    m.id = sender + QString::number(at.toMSecsSinceEpoch());
    m.senderId = sender;
    m.createdAt = at;
    if (system)
        m.content = SystemMessageContent{QStringLiteral("Ann joined")};
    else
        m.content = TextMessageContent{QStringLiteral("hello"), {}, {}};
    return m;
}

// Shows the list at a fixed size over a store that the test usually keeps a pointer to as well, so
// it can compare the rows with what the store holds.
struct ListUnderTest
{
    // The names are filled in before the view is built, so its first layout already finds them.
    // The view is shown and settled here, which lets a test read row positions straight after
    // construction.
    explicit ListUnderTest(std::shared_ptr<MessagesStore> store, QSize size = QSize(600, 400))
    {
        source.names = {{QStringLiteral("bob"), QStringLiteral("Bob")}};
        view = std::make_unique<MessageListView>(std::move(store), &source);
        view->resize(size);
        view->show();
        settle();
    }
    // Handling one event may post another, such as a layout that leads to a scroll, so a single
    // pass would not be enough. This does not wait for the backend: tests first call waitUntil()
    // on the model or store, then settle() before reading geometry.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    QScrollBar *bar() const { return view->verticalScrollBar(); }

    // The view keeps a pointer to this source. Members are destroyed in reverse order, so the
    // source must stay declared before the view in order to outlive it.
    TableTileSource source;
    std::unique_ptr<MessageListView> view;
};

} // namespace

// The first tests call the row and label functions directly with hand-made messages. The later
// ones go through the backend: the StoreFixture comes first, then the seeded messages, the opened
// store and last the ListUnderTest, so that the view is destroyed before what it reads from.
// Positions from messageRect() are in viewport coordinates.
class MessageListTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row. With animations off, a position read after settle()
    // is the final one and not a step on the way. The switch is global, so cleanup() turns it back
    // on, also after a failed test.
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup() { motion::setAnimationsEnabled(true); }

    void headersFollowTheSenderTheGapSystemLinesAndTheDay_data()
    {
        QTest::addColumn<QString>("olderSender");
        QTest::addColumn<qint64>("gapSeconds");
        QTest::addColumn<bool>("olderIsSystem");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("divider");
        // These two rows pin the limit from both sides: 359 seconds after the same sender still
        // belongs to the group, 360 seconds opens a new one.
        QTest::newRow("same sender, 5 min 59 s") << "bob" << qint64(5 * 60 + 59) << false << false << false;
        QTest::newRow("same sender, 6 min") << "bob" << qint64(6 * 60) << false << true << false;
        QTest::newRow("another sender, 1 s") << "ann" << qint64(1) << false << true << false;
        // Ten seconds and the same sender would normally join the group; the system line in
        // between is what brings the header back.
        QTest::newRow("after a system line, 10 s") << "bob" << qint64(10) << true << true << false;
        // 23:59 plus 120 seconds is 00:01 on 5 March. The gap is far below six minutes, so the
        // header comes from the new day. The test picks its 23:59 start by this exact row name, so
        // a new name has to be changed in both places.
        QTest::newRow("across midnight, 2 min") << "bob" << qint64(120) << false << true << true;
    }
    void headersFollowTheSenderTheGapSystemLinesAndTheDay()
    {
        QFETCH(QString, olderSender);
        QFETCH(qint64, gapSeconds);
        QFETCH(bool, olderIsSystem);
        QFETCH(bool, header);
        QFETCH(bool, divider);
        // Messages at 10:00 local, or at 23:59 for the one that crosses midnight.
        const QDateTime base = QTest::currentDataTag() == QByteArray("across midnight, 2 min")
                                   ? QDateTime(QDate(2024, 3, 4), QTime(23, 59))
                                   : QDateTime(QDate(2024, 3, 4), QTime(10, 0));
        const Message older = messageAt(olderSender, base, olderIsSystem);
        const Message message = messageAt(QStringLiteral("bob"), base.addSecs(gapSeconds));
        // Both functions take the message and the one above it. The builder below must come to the
        // same answers, which ties the rows to these two rules.
        QCOMPARE(showsHeader(message, &older), header);
        QCOMPARE(startsNewDay(message, &older), divider);

        // As rows: oldest first, the first message with its divider and header.
        const std::vector<MessageListRow> rows = buildMessageRows({SharedMessage(message), SharedMessage(older)}, true, {message.id});
        // Two messages and the loading row, which is there because hasMore is true. The messages
        // are passed newest first and come out oldest first, so rows[1] is the older one and
        // rows[2] the one under test.
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(rows[0].kind, MessageListRow::Kind::loading);
        QVERIFY(rows[1].showHeader && rows[1].dividerDate);
        QCOMPARE(rows[2].showHeader, header);
        QCOMPARE(rows[2].dividerDate.has_value(), divider);
        // Pending goes by message id. The two ids differ even for one sender, as the times in them
        // do.
        QVERIFY(rows[2].pending && !rows[1].pending);
    }

    void dayDividersFollowTheLocalDayOfUtcTimes_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QTime>("olderUtc");
        QTest::addColumn<bool>("divider");
        // Two messages two minutes apart, stored as UTC times on 4 March 2024.
        QTest::newRow("UTC midnight, +08:00 (local 07:59 and 08:01)") << "Asia/Singapore" << QTime(23, 59) << false;
        // 15:59 UTC is 23:59 in Singapore and 16:01 is 00:01 the next day. The UTC date is the
        // same for both messages, so comparing stored dates would miss this divider.
        QTest::newRow("local midnight, +08:00 (UTC 15:59 and 16:01)") << "Asia/Singapore" << QTime(15, 59) << true;
        QTest::newRow("local midnight, UTC") << "UTC" << QTime(23, 59) << true;
        // West of UTC the local day lags behind: 04:59 UTC on 4 March is still 23:59 on 3 March in
        // Bogota.
        QTest::newRow("local midnight, -05:00 (UTC 04:59 and 05:01)") << "America/Bogota" << QTime(4, 59) << true;
    }
    void dayDividersFollowTheLocalDayOfUtcTimes()
    {
        QFETCH(QString, zone);
        QFETCH(QTime, olderUtc);
        QFETCH(bool, divider);
        // Local time follows TZ while this object lives, so it has to be set before any date is
        // turned into a local one.
        test::ScopedEnvironment tz{"TZ", zone.toStdString()};
        const QDateTime at(QDate(2024, 3, 4), olderUtc, Qt::UTC);
        const Message older = messageAt(QStringLiteral("bob"), at);
        const Message message = messageAt(QStringLiteral("bob"), at.addSecs(120));
        QCOMPARE(startsNewDay(message, &older), divider);
        const std::vector<SharedMessage> shared{SharedMessage(message), SharedMessage(older)};
        // The rows kept from a build in another zone are not reused in this one.
        MessageRowBuilder builder;
        std::vector<MessageListRow> previous;
        {
            // At +14:00 midnight falls at 10:00 UTC, so none of the four pairs crosses it: 15:59
            // and 16:01 UTC, for example, are 05:59 and 06:01 there. The rows built here have no
            // divider between the messages, and reusing them would fail the three cases that
            // expect one. The block must end before the loop, so that the later builds run in the
            // tested zone.
            test::ScopedEnvironment elsewhere{"TZ", "Pacific/Kiritimati"};
            previous = builder.build(shared, false, {}, {});
        }
        // The fresh build shows that the zone is honoured at all, the kept one that the old rows
        // do not leak into it.
        for (bool kept : {false, true}) {
            const std::vector<MessageListRow> rows =
                kept ? builder.build(shared, false, {}, previous) : buildMessageRows(shared, false, {});
            QCOMPARE(rows.size(), std::size_t(2));
            QVERIFY(rows[0].dividerDate);
            QCOMPARE(rows[1].dividerDate.has_value(), divider);
            // One sender and two minutes apart: without a new day there is no other reason for a
            // header, so the header and the divider go together here.
            QCOMPARE(rows[1].showHeader, divider);
            QCOMPARE(rows[0].message.get(), shared[1].get()); // shared, not copied
        }
    }

    void aKeptBuildEqualsAFreshOneAfterEachChange()
    {
        // Bob and Ann take turns in runs, a minute apart, across a midnight: headers and one
        // divider depend on the neighbour above.
        std::vector<SharedMessage> all;
        // One message a minute from 23:50 puts message 10 at exactly 00:00, right below the system
        // line at 23:59. Bob writes three in a row, then Ann two.
        const QDateTime start(QDate(2024, 3, 4), QTime(23, 50));
        for (int i = 0; i < 24; ++i)
            all.push_back(SharedMessage(messageAt(i % 5 < 3 ? QStringLiteral("bob") : QStringLiteral("ann"),
                                                  start.addSecs(60 * i), i == 9)));
        std::reverse(all.begin(), all.end()); // newest first
        // Half open and counted from the newest, so slice(4, 10) is six messages. A smaller first
        // brings in newer messages, a larger end older ones.
        const auto slice = [&](std::size_t first, std::size_t end) {
            return std::vector<SharedMessage>(all.begin() + std::ptrdiff_t(first), all.begin() + std::ptrdiff_t(end));
        };
        // Works on its own copy of the list and puts a new object in place with the id unchanged.
        // A builder that recognised messages by id alone would keep the outdated row.
        const auto edited = [&](std::vector<SharedMessage> list, std::size_t at, const QString &sender) {
            Message copy = *list[at];
            copy.senderId = sender;
            list[at] = SharedMessage(std::move(copy));
            return list;
        };
        // Index 10 from the newest is message 13, the first of a run of Ann's. With it gone,
        // message 14 stands right under one of Bob's and must gain a header although it did not
        // change itself.
        std::vector<SharedMessage> withoutOne = slice(0, 24);
        withoutOne.erase(withoutOne.begin() + 10);
        struct Step
        {
            const char *what;
            std::vector<SharedMessage> messages;
            bool hasMore;
            QSet<QString> pending;
        };
        // The order matters, since each step is built from the rows of the one before. In the
        // changed sender step, index 12 of slice(1, 24) is message 10; it becomes Ann's, so Bob's
        // message 11 below it now needs a header. The empty step checks that nothing is carried
        // over into the full list after it.
        const std::vector<Step> steps{
            {"the newest window", slice(4, 10), true, {}},
            {"a page of older messages", slice(4, 16), true, {}},
            {"the last page", slice(4, 24), false, {}},
            {"two new messages, one of them pending", slice(2, 24), false, {all[2]->id}},
            {"the pending one confirmed, another new", slice(1, 24), false, {}},
            {"an older message's sender changed", edited(slice(1, 24), 12, QStringLiteral("ann")), false, {}},
            {"the newest message replaced", edited(slice(1, 24), 0, QStringLiteral("cat")), false, {}},
            {"a message in the middle deleted", withoutOne, false, {}},
            {"the window narrowed to the newest", slice(0, 5), true, {}},
            {"everything gone", {}, false, {}},
            {"back again", slice(0, 24), false, {}},
        };
        MessageRowBuilder builder;
        std::vector<MessageListRow> kept;
        for (const Step &step : steps) {
            // The rows of the last step go in and are replaced by the result, with the same
            // builder throughout, so anything it remembers between builds is tested too.
            kept = builder.build(step.messages, step.hasMore, step.pending, kept);
            const std::vector<MessageListRow> fresh = buildMessageRows(step.messages, step.hasMore, step.pending);
            // A fresh build has nothing to reuse and so serves as the expected result. Equal lists
            // also have equal lengths, which the index in the loop below relies on.
            QVERIFY2(kept == fresh, step.what);
            for (std::size_t i = 0; i < kept.size(); ++i)
                QVERIFY2(kept[i].message == fresh[i].message, step.what); // the same objects, not equal copies
        }
    }

    void dayLabelsNameTheDayAsSeenFromToday_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("label");
        // Today is Sunday, 10 March 2024.
        QTest::newRow("today") << QDate(2024, 3, 10) << "Today";
        QTest::newRow("yesterday") << QDate(2024, 3, 9) << "Yesterday";
        QTest::newRow("tomorrow (a skewed clock)") << QDate(2024, 3, 11) << "Monday, March 11";
        // Within the last week the label still gives the full date, not just the weekday.
        QTest::newRow("6 days ago") << QDate(2024, 3, 4) << "Monday, March 4";
        QTest::newRow("earlier this year") << QDate(2024, 1, 15) << "Monday, January 15";
        // Last year and more than a week ago: here the year is added. Compare the test after this
        // one, where a date of last year goes without it.
        QTest::newRow("last year") << QDate(2023, 6, 1) << "Thursday, June 1, 2023";
    }
    void dayLabelsNameTheDayAsSeenFromToday()
    {
        QFETCH(QDate, day);
        QFETCH(QString, label);
        // Noon in local time, turned into the clock's time point, so that today is 10 March in
        // whatever zone the test runs. The clock must outlive the override that uses it.
        async::FakeClock clock(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(QDateTime(QDate(2024, 3, 10), QTime(12, 0)).toMSecsSinceEpoch())));
        async::ScopedTimeOverride time(clock, clock);
        // At 08:30 against a noon clock, yesterday is more than 24 hours back and tomorrow less
        // than 24 hours ahead. The labels therefore have to count calendar days and not hours.
        QCOMPARE(DateDivider::labelFor(QDateTime(day, QTime(8, 30))), label);
    }

    void aLastYearDateWithinTheWeekShowsNoYear()
    {
        // 29 December 2023 is four days before this date. The year differs, yet a day this close
        // is clear without it.
        async::FakeClock clock(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(QDateTime(QDate(2024, 1, 2), QTime(9, 0)).toMSecsSinceEpoch())));
        async::ScopedTimeOverride time(clock, clock);
        QCOMPARE(DateDivider::labelFor(QDateTime(QDate(2023, 12, 29), QTime(9, 0))), QStringLiteral("Friday, December 29"));
    }

    void aNewMessageAddsOneRowAndLeavesTheOthersAlone()
    {
        StoreFixture f({.acme = true});
        const Conversation c = f.newChannel(QStringLiteral("general"));
        f.seedMessages(c, 10);
        auto store = f.openLoaded(c, 10);
        ListUnderTest list(store);
        MessageListModel *model = list.view->messageModel();
        const int before = model->rowCount();
        // Created once the list is loaded and settled, so the rows of the first load are not in
        // the log.
        MessageModelSignals log(model);

        f.sendAsBob(f.bobMessage(c, QStringLiteral("late"), StoreFixture::text("one more"), 100));
        QVERIFY(test::waitUntil([&] { return model->rowCount() == before + 1; }));
        // Rows count from 0, so the old row count is the index of the new last row. The exact list
        // also rules out a reset or a changed neighbour.
        QCOMPARE(log.seen, QStringList{QStringLiteral("insert %1-%1").arg(before)});
        // Each row holds the store's own copy of its message.
        const std::vector<SharedMessage> &messages = store->messages.peek();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->row(row).kind != MessageListRow::Kind::message)
                continue;
            const auto same = std::find(messages.begin(), messages.end(), model->row(row).message);
            QVERIFY2(same != messages.end(), qPrintable(model->row(row).id()));
        }
    }

    // A message changed by another member (a reaction, an edit) is a new object in the same
    // row: that row alone is reported changed, laid out again and shown with the change.
    void aMessageChangedElsewhereIsLaidOutAgainInItsRow()
    {
        StoreFixture f({.acme = true});
        const Conversation c = f.newChannel(QStringLiteral("general"));
        f.seedMessages(c, 10);
        auto store = f.openLoaded(c, 10);
        ListUnderTest list(store, QSize(600, 900));
        MessageListModel *model = list.view->messageModel();
        // Stays valid for the whole test because no message is added or removed.
        const int row = model->rowOf(QStringLiteral("m5"));
        QVERIFY(row >= 0);
        // Kept as an address to compare later: the row above must go on holding the very same
        // object, which shows that the change did not rebuild it.
        const Message *neighbour = model->row(row - 1).message.get();
        const int heightBefore = list.view->messageRect(QStringLiteral("m5")).height();
        // Looks the row up and asks for its tile on each call, so it counts what is laid out now
        // and not an earlier tile.
        const auto reactions = [&] {
            int count = 0;
            for (const MessageTileTarget &target : list.view->tileAt(model->rowOf(QStringLiteral("m5"))).targets)
                count += target.kind == MessageTileTarget::Kind::reaction ? 1 : 0;
            return count;
        };
        QCOMPARE(reactions(), 0);
        MessageModelSignals log(model);

        const QString changed = QStringLiteral("m5");
        const QString emoji = QStringLiteral("👍");
        test::await(f.bob.messaging.messages->setReaction(c.workspaceId, c.id, changed, emoji, f.bob.uid()));
        QVERIFY(test::waitUntil([&] { return !model->row(row).message->reactions.empty(); }));
        list.settle();
        // Settled first, so that a late second signal would show up here as well.
        QCOMPARE(log.seen, QStringList{QStringLiteral("change %1-%1").arg(row)});
        QCOMPARE(model->row(row - 1).message.get(), neighbour);
        QCOMPARE(reactions(), 1);
        QVERIFY2(list.view->messageRect(QStringLiteral("m5")).height() > heightBefore,
                 qPrintable(QString::number(list.view->messageRect(QStringLiteral("m5")).height())));

        const TextMessageContent edited{QStringLiteral("message 5, now a good deal longer: it was edited by its sender "
                                                       "so that it wraps onto a second line in this list"),
                                        {},
                                        {}};
        // Measured again after the reaction. Compared with heightBefore, the row would count as
        // taller even if the edit had changed nothing.
        const int heightReacted = list.view->messageRect(QStringLiteral("m5")).height();
        test::await(f.bob.messaging.messages->editMessage(c.workspaceId, c.id, changed, edited, std::nullopt));
        // The time of the edit is what shows that it has arrived; the reaction from before is no
        // sign of it.
        QVERIFY(test::waitUntil([&] { return model->row(row).message->editedAt.has_value(); }));
        list.settle();
        QCOMPARE(model->row(row - 1).message.get(), neighbour);
        QVERIFY2(list.view->messageRect(QStringLiteral("m5")).height() > heightReacted,
                 qPrintable(QString::number(list.view->messageRect(QStringLiteral("m5")).height())));
    }

    void pagingBackKeepsTheFirstVisibleMessageInPlace()
    {
        StoreFixture f({.acme = true});
        const Conversation c = f.newChannel(QStringLiteral("general"));
        f.seedMessages(c, 200);
        // Opens one page out of 200 messages, so there is more to load and row 0 is the loading
        // row.
        auto store = f.openLoaded(c, std::size_t(MessagesStore::kPageSize));
        ListUnderTest list(store);
        QVERIFY(list.view->isAtBottom());
        QCOMPARE(list.view->messageModel()->row(0).kind, MessageListRow::Kind::loading);

        // Near the top: the next page is asked for; the message read stays where it was.
        list.bar()->setValue(list.bar()->minimum() + 60);
        list.settle();
        const QString anchor = list.view->firstVisibleMessageId();
        // Taken in viewport coordinates, so it stays equal only if the scroll position grows by
        // the height of the rows added above.
        const int top = list.view->messageRect(anchor).top();
        QVERIFY(!anchor.isEmpty());
        MessageListModel *model = list.view->messageModel();
        MessageModelSignals log(model);
        // (The list may ask for more than one page while the top stays near.)
        QVERIFY(test::waitUntil([&] {
            // Also waits for the load to end, so that no page is on its way while the positions
            // are compared.
            return !store->loading.peek() && store->messages.peek().size() >= std::size_t(2 * MessagesStore::kPageSize);
        }));
        list.settle();
        QCOMPARE(list.view->firstVisibleMessageId(), anchor);
        QCOMPARE(list.view->messageRect(anchor).top(), top);
        QVERIFY(!list.view->isAtBottom());

        // A page adds its rows; the page that was oldest comes again from its new listening
        // but is not reported changed (at most its oldest row, whose header may change), and
        // every row holds the store's own copy of its message.
        for (const QString &seen : std::as_const(log.seen)) {
            // An entry such as "change 3-3" splits into "change" and "3-3", and equal numbers
            // around the dash mean a single row. A removal, a reset or a change over several rows
            // fails.
            const QStringList parts = seen.split(QLatin1Char(' '));
            QVERIFY2(parts.front() == QLatin1String("insert")
                         || (parts.front() == QLatin1String("change") && parts.back().section(u'-', 0, 0) == parts.back().section(u'-', 1, 1)),
                     qPrintable(log.seen.join(QStringLiteral(", "))));
        }
        const std::vector<SharedMessage> &messages = store->messages.peek();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->row(row).kind != MessageListRow::Kind::message)
                continue;
            QVERIFY2(std::find(messages.begin(), messages.end(), model->row(row).message) != messages.end(),
                     qPrintable(model->row(row).id()));
        }
    }

    void aNewMessageScrollsOnlyAReaderWhoIsAtTheBottom()
    {
        StoreFixture f({.acme = true});
        const Conversation c = f.newChannel(QStringLiteral("general"));
        f.seedMessages(c, 40);
        auto store = f.openLoaded(c, 40);
        ListUnderTest list(store);
        QVERIFY(list.view->isAtBottom());

        f.sendAsBob(f.bobMessage(c, QStringLiteral("n1"), StoreFixture::text(QStringLiteral("new one")), 100'000));
        QVERIFY(test::waitUntil([&] { return list.view->messageModel()->rowOf(QStringLiteral("n1")) >= 0; }));
        list.settle();
        QVERIFY(list.view->isAtBottom());
        // Being at the bottom is not enough: the whole new row has to lie inside the viewport.
        QVERIFY(list.view->viewport()->rect().contains(list.view->messageRect(QStringLiteral("n1"))));

        // Scrolled up to read: the new message comes in below without moving the page.
        list.bar()->setValue(list.bar()->maximum() - 400);
        list.settle();
        const QString anchor = list.view->firstVisibleMessageId();
        const int top = list.view->messageRect(anchor).top();
        f.sendAsBob(f.bobMessage(c, QStringLiteral("n2"), StoreFixture::text(QStringLiteral("another")), 200'000));
        QVERIFY(test::waitUntil([&] { return list.view->messageModel()->rowOf(QStringLiteral("n2")) >= 0; }));
        list.settle();
        QVERIFY(!list.view->isAtBottom());
        QCOMPARE(list.view->firstVisibleMessageId(), anchor);
        QCOMPARE(list.view->messageRect(anchor).top(), top);
    }

    // A few messages sit at the bottom of the view, above the composer, and still take taps.
    void aShortConversationSitsAtTheBottom()
    {
        StoreFixture f({.acme = true});
        const Conversation c = f.newChannel(QStringLiteral("general"));
        f.seedMessages(c, 3);
        auto store = f.openLoaded(c, 3);
        ListUnderTest list(store);
        const QRect newest = list.view->messageRect(QStringLiteral("m2"));
        const QRect oldest = list.view->messageRect(QStringLiteral("m0"));
        // The viewport need not start at the top of the view, so its points are mapped to the view
        // before they are compared with the view's height.
        const QPoint bottom = list.view->viewport()->mapTo(list.view.get(), newest.bottomLeft());
        QVERIFY2(list.view->height() - bottom.y() <= space::s + 2,
                 qPrintable(QString::number(bottom.y())));
        QVERIFY(list.view->viewport()->mapTo(list.view.get(), oldest.topLeft()).y() > list.view->height() / 2);
        // indexAt() takes viewport coordinates, as messageRect() gives them, so this point needs
        // no mapping. It shows that a tap on the lowered rows still finds the right message.
        QCOMPARE(list.view->indexAt(newest.center()).data(MessageListModel::MessageIdRole).toString(), QStringLiteral("m2"));

        // Once they fill it, the newest stays at the bottom and the oldest leaves the top.
        f.seedMessages(c, 40, QStringLiteral("n"));
        QVERIFY(test::waitUntil([&] { return store->messages.peek().size() == 43; }));
        list.settle();
        QVERIFY(list.view->isAtBottom());
        QCOMPARE(list.view->viewport()->geometry().top(), space::s);
    }

    void tapsAndRightClicksAskForWhatIsUnderThePointer()
    {
        StoreFixture f({.acme = true});
        const Conversation c = f.newChannel(QStringLiteral("general"));
        Message withReaction = f.bobMessage(
            c, QStringLiteral("r1"), StoreFixture::text(QStringLiteral("see [the plan](https://example.com/plan)")), 0);
        withReaction.reactions.set(f.ann.uid(), QStringLiteral("👍"));
        f.sendAsBob(withReaction);
        Message deleted = f.bobMessage(c, QStringLiteral("d1"), StoreFixture::text(QStringLiteral("gone")), 10 * 60'000);
        deleted.deletedAt = StoreFixture::kStart.addSecs(700);
        // Deleted later, as the server keeps it.
        f.serverCommit({backend::Write::set(
            backend::DocumentPath::parse(StoreFixture::path(c, "messages/d1")), documentConverter<Message>().write(deleted))});
        auto store = f.openLoaded(c, 2);
        ListUnderTest list(store);
        // The source is changed after the view was built, so the view has to be told. This comes
        // before any tile is read, as a name that appears later could move the targets.
        list.source.names.insert(f.bob.uid(), QStringLiteral("Bob"));
        list.source.viewer = f.ann.uid();
        list.view->sourceChanged();
        list.settle();

        const int row = list.view->messageModel()->rowOf(QStringLiteral("r1"));
        const MessageTile tile = list.view->tileAt(row);
        // Target rectangles are relative to their tile. Adding the top left corner of the row
        // gives the viewport point to click.
        const QPoint origin = list.view->messageRect(QStringLiteral("r1")).topLeft();
        // Takes the first target of the kind. If there is none, the point lies outside the
        // viewport, so the click hits nothing and the signal count after it fails.
        const auto centreOf = [&](MessageTileTarget::Kind kind) {
            for (const MessageTileTarget &target : tile.targets)
                if (target.kind == kind)
                    return origin + target.rect.center().toPoint();
            return QPoint(-1, -1);
        };
        QSignalSpy reactions(list.view.get(), &MessageListView::reactionToggled);
        QSignalSpy profiles(list.view.get(), &MessageListView::profileRequested);
        QSignalSpy links(list.view.get(), &MessageListView::linkActivated);
        QSignalSpy actions(list.view.get(), &MessageListView::messageActionsRequested);
        QTest::mouseClick(list.view->viewport(), Qt::LeftButton, {}, centreOf(MessageTileTarget::Kind::reaction));
        QCOMPARE(reactions.size(), 1);
        QCOMPARE(reactions.at(0).at(1).toString(), QStringLiteral("👍"));
        QTest::mouseClick(list.view->viewport(), Qt::LeftButton, {}, centreOf(MessageTileTarget::Kind::sender));
        QCOMPARE(profiles.size(), 1);
        QCOMPARE(profiles.at(0).at(0).toString(), f.bob.uid());
        // The centre of the text has to fall on the link. In "see the plan" the link starts at the
        // fifth of twelve characters, so the middle is within it.
        QTest::mouseClick(list.view->viewport(), Qt::LeftButton, {}, centreOf(MessageTileTarget::Kind::text));
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("https://example.com/plan"));

        // Right-click: the actions of a live message; a deleted one has none.
        const auto rightClick = [&](const QString &id) {
            // The event wants the point both in the viewport and on the screen. It is sent
            // directly and handled before sendEvent() returns, so the count can be checked at
            // once.
            const QPoint at = list.view->messageRect(id).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list.view->viewport(), &event);
        };
        rightClick(QStringLiteral("r1"));
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.at(0).at(0).toString(), QStringLiteral("r1"));
        rightClick(QStringLiteral("d1"));
        // Still the one request from r1: the right-click on the deleted message added none.
        QCOMPARE(actions.size(), 1);
        // The deleted message shows its line and no reactions or quote.
        const MessageTile gone = list.view->tileAt(list.view->messageModel()->rowOf(QStringLiteral("d1")));
        QVERIFY(std::none_of(gone.targets.begin(), gone.targets.end(),
                             [](const MessageTileTarget &t) { return t.kind == MessageTileTarget::Kind::reaction; }));
    }

    void picturesAreShownAtTheirBoxes()
    {
        StoreFixture f({.acme = true});
        const Conversation c = f.newChannel(QStringLiteral("general"));
        // Sets the image flag whatever the name is. The clip below is left without it, so its name
        // has to decide.
        const auto picture = [](const QString &name) {
            MessageFile file;
            file.name = name;
            file.url = QStringLiteral("https://example.com/") + name;
            file.isImage = true;
            return file;
        };
        MessageFile clip;
        clip.name = QStringLiteral("clip.mov");
        clip.url = QStringLiteral("https://example.com/clip.mov");
        FilesMessageContent one{{picture(QStringLiteral("a.png"))}, std::nullopt, {}, {}};
        FilesMessageContent two{{picture(QStringLiteral("b.png")), picture(QStringLiteral("c.mov")), clip}, std::nullopt, {}, {}};
        f.sendAsBob(f.bobMessage(c, QStringLiteral("one"), one, 0));
        f.sendAsBob(f.bobMessage(c, QStringLiteral("two"), two, 1000));
        auto store = f.openLoaded(c, 2);
        ListUnderTest list(store);
        // Sizes come in the order of the tile's targets, and an empty list means that the kind is
        // absent.
        const auto boxes = [&](const QString &id, MessageTileTarget::Kind kind) {
            QList<QSizeF> sizes;
            for (const MessageTileTarget &t : list.view->tileAt(list.view->messageModel()->rowOf(id)).targets)
                if (t.kind == kind)
                    sizes << t.rect.size();
            return sizes;
        };
        // A single picture gets the large box, two in one message the small square ones. The files
        // carry no dimensions, so the boxes do not depend on the pictures' own size.
        QCOMPARE(boxes(QStringLiteral("one"), MessageTileTarget::Kind::picture), QList<QSizeF>{QSizeF(240, 180)});
        // An image flagged as one stays a picture whatever its name; "clip.mov" is a video.
        QCOMPARE(boxes(QStringLiteral("two"), MessageTileTarget::Kind::picture),
                 (QList<QSizeF>{QSizeF(120, 120), QSizeF(120, 120)}));
        QCOMPARE(boxes(QStringLiteral("two"), MessageTileTarget::Kind::video).size(), 1);
    }
};

VELTRANA_WIDGET_TEST(MessageListTest);

} // namespace veltrana

#include "message_list_test.moc"
