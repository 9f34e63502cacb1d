/*
 * Checks that Qt widgets and item models follow observable state by single renders and narrow row
 * signals. The list tests load a first list, attach a SignalLog, push further lists and compare
 * the recorded texts, so the first load stays out of the log. A model either follows an
 * ObservableList through a reading lambda or is handed its lists directly. Ids decide which rows
 * are the same record. The order of the logged texts matters, because a row number refers to the
 * list as the earlier signals left it.
 */
#include "lib/rx/qt/bind_render.h"
#include "lib/rx/qt/list_model.h"
#include "lib/rx/rx.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace rx = veltrana::rx;

namespace {

struct Row
{
    std::string id;
    int value = 0;
    bool operator==(const Row &) const = default;
};

using Rows = std::vector<Row>;

// Makes one row per character, so "abc" gives the ids a, b and c, all with the same value. An
// empty string gives an empty list.
Rows rowsOf(const std::string &ids, int value = 0)
{
    Rows rows;
    for (char c : ids)
        rows.push_back({std::string(1, c), value});
    return rows;
}

std::string idsOf(const Rows &rows)
{
    std::string ids;
    for (const auto &r : rows)
        ids += r.id;
    return ids;
}

// Records the structural signals of a model as short texts.
class SignalLog
{
public:
    // The lambdas hold this, while the connections have the model as context and end with it, not
    // with the log. The log must therefore stay alive and in place for as long as the model emits.
    explicit SignalLog(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                         [this](const QModelIndex &, int a, int b) { add("insert", a, b); });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model,
                         [this](const QModelIndex &, int a, int b) { add("remove", a, b); });
        // The logged target is the row before which the moved row goes, counted before the move,
        // so "move 2-0" turns abc into cab. The end of the moved range is not recorded.
        QObject::connect(model, &QAbstractItemModel::rowsMoved, model,
                         [this](const QModelIndex &, int a, int, const QModelIndex &, int to) { add("move", a, to); });
        QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                         [this](const QModelIndex &a, const QModelIndex &b) { add("change", a.row(), b.row()); });
        QObject::connect(model, &QAbstractItemModel::modelReset, model, [this] { entries.push_back("reset"); });
    }
    std::vector<std::string> entries;

private:
    void add(const char *what, int a, int b)
    {
        entries.push_back(std::string(what) + " " + std::to_string(a) + "-" + std::to_string(b));
    }
};

class RenderCounter : public QLabel
{
public:
    // The render function keeps references to both observables and the counter, so all three must
    // outlive the widget. Reading the observables during a render is what makes a later set() run
    // it again.
    RenderCounter(rx::Observable<std::string> &first, rx::Observable<std::string> &last, int &renders)
    {
        rx::bindRender(this, "RenderCounter", [this, &first, &last, &renders] {
            ++renders;
            setText(QString::fromStdString(first.get() + " " + last.get()));
        });
    }
};

} // namespace

class RxQtTest : public QObject
{
    Q_OBJECT

private slots:
    void observerRendersOncePerActionAndStopsWithWidget()
    {
        rx::Observable<std::string> first("T.first", "Ada");
        rx::Observable<std::string> last("T.last", "Byron");
        int renders = 0;
        auto *label = new RenderCounter(first, last, renders);
        label->show();
        // Construction and show() together may cost one render only.
        QCOMPARE(renders, 1);
        QCOMPARE(label->text(), QStringLiteral("Ada Byron"));

        // Both sets fall in one action, so the render waits for its end. A render between them
        // would bring the count to 3 and show Grace Byron on the way.
        rx::runInAction("T.rename", [&] {
            first.set("Grace");
            last.set("Hopper");
        });
        QCOMPARE(renders, 2);
        QCOMPARE(label->text(), QStringLiteral("Grace Hopper"));

        first.set("Grace"); // equal: nothing to render
        QCOMPARE(renders, 2);

        // Destroying the widget has to end the binding by itself; otherwise the set() below would
        // run a lambda whose this is gone.
        delete label;
        QVERIFY(!first.isObserved());
        first.set("Alan");
        QCOMPARE(renders, 2);
    }

    // Two render functions on one owner share a counter. Each runs once when bound and once for
    // set(1), which makes 4. Unbinding names only the owner, so it must silence both.
    void unbindRenderStopsAtOnce()
    {
        rx::Observable<int> value("T.value", 0);
        int renders = 0;
        QObject owner;
        rx::bindRender(&owner, "T.a", [&] {
            (void)value.get();
            ++renders;
        });
        rx::bindRender(&owner, "T.b", [&] {
            (void)value.get();
            ++renders;
        });
        value.set(1);
        QCOMPARE(renders, 4);
        rx::unbindRender(&owner);
        value.set(2);
        QCOMPARE(renders, 4);
        QVERIFY(owner.children().isEmpty());
    }

    // Removals come first and from the back, so the numbers of rows still to be removed do not
    // shift. Moves and insertions follow, working from the front.
    void listModelTurnsReplacementsIntoRowChanges_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("first load") << "" << "abc" << QStringList{"insert 0-2"};
        QTest::newRow("prepend") << "abc" << "xabc" << QStringList{"insert 0-0"};
        QTest::newRow("append page") << "abc" << "abcde" << QStringList{"insert 3-4"};
        QTest::newRow("insert middle") << "abcd" << "abxycd" << QStringList{"insert 2-3"};
        QTest::newRow("remove middle") << "abcde" << "abe" << QStringList{"remove 2-3"};
        QTest::newRow("remove both ends") << "abcde" << "bcd" << QStringList{"remove 4-4", "remove 0-0"};
        QTest::newRow("move last to top") << "abc" << "cab" << QStringList{"move 2-0"};
        QTest::newRow("replace all") << "ab" << "xy" << QStringList{"remove 0-1", "insert 0-1"};
        // abcd loses c and then a, leaving bd. Moving d to the front gives db, x at row 1 gives
        // dxb, and e at row 3 gives dxbe.
        QTest::newRow("mixed") << "abcd" << "dxbe" << QStringList{"remove 2-2", "remove 0-0", "move 1-0", "insert 1-1", "insert 3-3"};
        // With a present twice, an id no longer names one row, so old and new rows cannot be
        // matched and the model resets.
        QTest::newRow("duplicate ids reset") << "ab" << "aab" << QStringList{"reset"};
        QTest::newRow("to empty") << "abc" << "" << QStringList{"remove 0-2"};
    }

    void listModelTurnsReplacementsIntoRowChanges()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, expected);

        // The model's lambda reads the source by reference, so the source is declared first and
        // destroyed last.
        rx::ObservableList<Row> source("T.rows", rowsOf(before.toStdString()));
        rx::ListModel<Row> model(
            "T.model", [&] { return source.items(); }, [](const Row &r) { return r.id; },
            [](const Row &r, int role) { return role == Qt::DisplayRole ? QVariant(QString::fromStdString(r.id)) : QVariant(); });
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SignalLog log(&model);
        // The model must have taken the new list when this call returns, since the log is read
        // with no event loop in between.
        source.replace(rowsOf(after.toStdString()));

        QStringList got;
        for (const auto &e : log.entries)
            got << QString::fromStdString(e);
        QCOMPARE(got, expected);
        QCOMPARE(QString::fromStdString(idsOf(model.rows())), after);
    }

    void listModelReportsChangedRecords()
    {
        rx::ObservableList<Row> source("T.rows", rowsOf("abcd"));
        rx::ListModel<Row> model(
            "T.model", [&] { return source.items(); }, [](const Row &r) { return r.id; },
            [](const Row &r, int) { return QVariant(r.value); });
        SignalLog log(&model);
        auto next = rowsOf("abcd");
        // Neighbouring changed rows are reported as one range, so rows 1 and 2 give a single
        // signal.
        next[1].value = 5;
        next[2].value = 6;
        source.replace(next);
        QCOMPARE(log.entries, (std::vector<std::string>{"change 1-2"}));
        QCOMPARE(model.data(model.index(2), Qt::DisplayRole).toInt(), 6);
    }

    void rowsAddedInOneStretchKeepTheRestAndReportTheirChanges()
    {
        rx::ObservableList<Row> source("T.rows", rowsOf("abcd"));
        rx::ListModel<Row> model(
            "T.model", [&] { return source.items(); }, [](const Row &r) { return r.id; },
            [](const Row &r, int role) { return role == Qt::DisplayRole ? QVariant(r.value) : QVariant(); });
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SignalLog log(&model);
        // A row at the end while one above it changes, then a page above while the last changes.
        auto next = rowsOf("abcde");
        next[1].value = 5;
        source.replace(next);
        // Two new rows on top shift the rest by two: e changes at row 4 + 2 = 6, and b, set to 5
        // in the first step, is found at 1 + 2 = 3. Changes are thus numbered in the list after
        // the insertion.
        next.insert(next.begin(), {Row{"x", 0}, Row{"y", 0}});
        next.back().value = 7;
        source.replace(next);
        QCOMPARE(log.entries, (std::vector<std::string>{"insert 4-4", "change 1-1", "insert 0-1", "change 6-6"}));
        QCOMPARE(idsOf(model.rows()), std::string("xyabcde"));
        QCOMPARE(model.data(model.index(3), Qt::DisplayRole).toInt(), 5);
        QCOMPARE(model.data(model.index(6), Qt::DisplayRole).toInt(), 7);
    }

    void longListDoesNotResetOnEachEmission()
    {
        Rows rows;
        for (int i = 0; i < 10000; ++i)
            rows.push_back({"m" + std::to_string(i), i});
        rx::ObservableList<Row> source("T.messages", rows);
        rx::ListModel<Row> model(
            "T.model", [&] { return source.items(); }, [](const Row &r) { return r.id; },
            [](const Row &r, int) { return QVariant(r.value); });
        SignalLog log(&model);
        // The 9999 records that stay all shift by one row, so a comparison by position would find
        // every row different. Matching by id leaves one removal at old row 9999 and one insertion
        // at row 0.
        rows.insert(rows.begin(), Row{"new", -1});
        rows.pop_back();
        source.replace(rows);
        QCOMPARE(log.entries, (std::vector<std::string>{"remove 9999-9999", "insert 0-0"}));
        QCOMPARE(model.rowCount(), 10000);
    }
    // Pushed lists, one after the other, each a string of ids with the value of a record
    // given by its case (upper case: 1): the signals the pushes after the first give, while
    // a tester in fatal mode checks the model's consistency and a selection and current index
    // held on records that stay follow those records.
    void keyedModelTurnsPushedListsIntoRowChanges_data()
    {
        QTest::addColumn<QStringList>("pushes");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("first load, then more below") << QStringList{"", "abc", "abcde"}
                                                     << QStringList{"insert 0-2", "insert 3-4"};
        QTest::newRow("a move is a move") << QStringList{"abcde", "eabcd"} << QStringList{"move 4-0"};
        QTest::newRow("moved and changed") << QStringList{"abcde", "Eabcd"} << QStringList{"move 4-0", "change 0-0"};
        // Moving d to the front gives dabc; c, still at row 3, then goes before row 1 for dcab.
        QTest::newRow("two moves") << QStringList{"abcd", "dcab"} << QStringList{"move 3-0", "move 3-1"};
        QTest::newRow("changes in place, neighbours as one")
            << QStringList{"abcde", "aBCdE"} << QStringList{"change 1-2", "change 4-4"};
        // Without e, c and a the list is bdf. Moving f gives fbd, and x at row 1 gives fxbd. The
        // change of b is reported at row 2 before y goes in at row 3.
        QTest::newRow("remove, insert and move at once")
            << QStringList{"abcdef", "fxBYd"}
            << QStringList{"remove 4-4", "remove 2-2", "remove 0-0", "move 2-0", "insert 1-1", "change 2-2", "insert 3-3"};
        QTest::newRow("a sequence") << QStringList{"", "ab", "abc", "cab", "cAb", "cA", ""}
                                    << QStringList{"insert 0-1", "insert 2-2", "move 2-0", "change 1-1", "remove 2-2",
                                                   "remove 0-1"};
        QTest::newRow("the same list again: nothing") << QStringList{"abc", "abc"} << QStringList{};
        QTest::newRow("an id twice resets") << QStringList{"abc", "abca"} << QStringList{"reset"};
    }

    void keyedModelTurnsPushedListsIntoRowChanges()
    {
        QFETCH(QStringList, pushes);
        QFETCH(QStringList, expected);

        rx::KeyedListModel<Row> model([](const Row &r) { return r.id; },
                                      [](const Row &r, int role) {
                                          if (role == Qt::DisplayRole)
                                              return QVariant(QString::fromStdString(r.id));
                                          return role == Qt::UserRole ? QVariant(r.value) : QVariant();
                                      });
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QItemSelectionModel selection(&model);
        auto rowsOfText = [](const QString &text) {
            Rows rows;
            for (QChar c : text)
                rows.push_back({QString(c.toLower()).toStdString(), c.isUpper() ? 1 : 0});
            return rows;
        };
        // takeFirst() also drops this list from pushes, so the loop below begins with the second
        // one.
        model.setRows(rowsOfText(pushes.takeFirst()));
        SignalLog log(&model);
        auto idAt = [&](const QModelIndex &index) {
            return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
        };
        for (const QString &push : pushes) {
            // Hold the selection on the first row and the current index on the last.
            const QString selected = model.rowCount() ? idAt(model.index(0)) : QString();
            const QString current = model.rowCount() ? idAt(model.index(model.rowCount() - 1)) : QString();
            // An empty model has no row 0 to select, and the empty text marks that there is
            // nothing to follow.
            if (!selected.isEmpty()) {
                selection.select(model.index(0), QItemSelectionModel::ClearAndSelect);
                // NoUpdate moves the current index without touching the selection, so with several
                // rows the two watch different records.
                selection.setCurrentIndex(model.index(model.rowCount() - 1), QItemSelectionModel::NoUpdate);
            }
            model.setRows(rowsOfText(push));

            QCOMPARE(QString::fromStdString(idsOf(model.rows())), push.toLower());
            for (int row = 0; row < model.rowCount(); ++row)
                QCOMPARE(model.data(model.index(row), Qt::UserRole).toInt(), push[row].isUpper() ? 1 : 0);
            // A reset invalidates persistent indexes, so neither the selection nor the current
            // index can be expected to survive it.
            const bool reset = !log.entries.empty() && log.entries.back() == "reset";
            // Only a record that is still in the list can be followed. The test for an empty text
            // is needed because contains() finds an empty string in every string.
            if (!reset && push.toLower().contains(selected) && !selected.isEmpty()) {
                const QModelIndexList selectedRows = selection.selectedIndexes();
                QCOMPARE(selectedRows.size(), 1);
                QCOMPARE(idAt(selectedRows.front()), selected);
            }
            if (!reset && push.toLower().contains(current) && !current.isEmpty())
                QCOMPARE(idAt(selection.currentIndex()), current);
        }
        QStringList got;
        for (const auto &e : log.entries)
            got << QString::fromStdString(e);
        QCOMPARE(got, expected);
    }

    // setRowsFrom makes rows only for what is new or no longer shown as it is, and
    // updateRows reports the rows it changed.
    void keyedModelMakesRowsOnlyForWhatChanged()
    {
        struct Shown
        {
            std::string id;
            int value = 0;
            int made = 0; // which making of the row this is
        };
        int makings = 0;
        rx::KeyedListModel<Shown> model([](const Shown &s) { return s.id; },
                                        [](const Shown &s, int role) {
                                            return role == Qt::DisplayRole ? QVariant(s.value) : QVariant();
                                        });
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The lambdas give a record's id, say whether the row shown for it still fits, and build a
        // new row. Only the last raises makings, so the counter measures the rows built.
        auto push = [&](const Rows &rows) {
            model.setRowsFrom(
                rows, [](const Row &r) { return r.id; },
                [](const Shown &shown, const Row &r) { return shown.value == r.value; },
                [&](const Row &r) { return Shown{r.id, r.value, ++makings}; });
        };
        push(rowsOf("abc"));
        QCOMPARE(makings, 3);
        SignalLog log(&model);
        // The first push made a, b and c as 1, 2 and 3. Only b differs here, so it becomes making
        // 4, while c at row 0 still carries 3: it was moved, not built again.
        Rows next = rowsOf("cab");
        next[2].value = 4;
        push(next);
        QCOMPARE(makings, 4); // only b's row was made again
        QCOMPARE(model.at(0).made, 3);
        QCOMPARE(model.at(2).value, 4);
        // The callback edits a row in place and returns whether it did. For c, a, b that is true,
        // true, false, hence the one signal for rows 0 to 1.
        model.updateRows([](Shown &shown) {
            if (shown.id == "b")
                return false;
            shown.value = 9;
            return true;
        });
        QCOMPARE(log.entries, (std::vector<std::string>{"move 2-0", "change 2-2", "change 0-1"}));
        QCOMPARE(model.data(model.index(1), Qt::DisplayRole).toInt(), 9);
    }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// here, after the class.
QTEST_MAIN(RxQtTest)
#include "rx_qt_test.moc"
