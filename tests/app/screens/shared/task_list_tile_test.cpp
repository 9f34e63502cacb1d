// The painted task row: its parts on the list rows' geometry, its height and its paint agreeing,
// its completion button where clicks find it.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/screens/shared/task_list_view.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#endif

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace veltrana {

namespace {

constexpr int kLabelCount = 4;

// A task with what a row may show: a title, labels, assignees and the meta chips.
TaskListTileData tileData(const QString &title, int labels, int assignees, bool chips, bool complete = false)
{
    ProjectTask task;
    task.id = QStringLiteral("t1");
    task.title = title;
    for (int i = 0; i < assignees; ++i)
        task.assignees.set(QStringLiteral("u%1").arg(i), QStringLiteral("Member %1").arg(i));
    if (complete)
        task.completedAt = appNow();
    TaskListTileData data{.task = SharedTask(task)};
    for (int i = 0; i < labels; ++i)
        data.labels.push_back(TaskLabel{QStringLiteral("l%1").arg(i), QStringLiteral("Label"), 0xff2e7d32 + i});
    if (chips) {
        data.projectName = QStringLiteral("Quarterly planning");
        data.openBlockers = 2;
        ProjectTask withMeta = *data.task;
        withMeta.dueDate = appNow().addDays(3);
        withMeta.subtasks = {Subtask{QStringLiteral("s1"), QStringLiteral("First"), true, 0},
                             Subtask{QStringLiteral("s2"), QStringLiteral("Second"), false, 1}};
        data.task = SharedTask(withMeta);
    }
    return data;
}

const QString kLongTitle = QStringLiteral("Write the launch announcement for the quarterly roadmap and send it "
                                          "round the whole team for a last review");

} // namespace

class TaskListTileTest : public QObject
{
    Q_OBJECT

private slots:
    void aRowPlacesItsPartsOnTheListRowsSides_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("labels");
        QTest::addColumn<int>("assignees");
        QTest::addColumn<bool>("chips");
        QTest::addColumn<int>("width");
        QTest::addRow("title only") << QStringLiteral("Ship it") << 0 << 0 << false << 480;
        QTest::addRow("labels and one assignee") << QStringLiteral("Ship it") << kLabelCount << 1 << false << 480;
        QTest::addRow("long title, labels, chips") << kLongTitle << kLabelCount << 2 << true << 480;
        QTest::addRow("more assignees than shown, chips") << QStringLiteral("Ship it") << 2 << 5 << true << 480;
        QTest::addRow("narrow: chips in lines") << kLongTitle << kLabelCount << 5 << true << 260;
    }

    // The completion button and the avatars' box at the top of the row's content, the button
    // and the avatars at either end inside the row's sides, the title a gap after the button,
    // the chips under the title, and the row as high as its tallest column and its padding.
    void aRowPlacesItsPartsOnTheListRowsSides()
    {
        QFETCH(QString, title);
        QFETCH(int, labels);
        QFETCH(int, assignees);
        QFETCH(bool, chips);
        QFETCH(int, width);
        const TaskListTileData data = tileData(title, labels, assignees, chips);
        const int height = TaskListTile::heightFor(data, width);
        const QRect rect(10, 30, width, height);
        const TaskListTile::Layout tile = TaskListTile::layout(data, rect);
        QCOMPARE(tile.height, height);
        const int top = rect.top() + listRowVerticalPadding;

        const int button = rowStyle::task.leading;
        QCOMPARE(tile.button, QRect(rect.left() + space::xs, top, button, button));
        QCOMPARE(TaskListTile::completionButtonRect(rect), tile.button);
        QCOMPARE(tile.titleBox.left(), tile.button.right() + 1 + space::s);
        QCOMPARE(tile.titleBox.top(), top);
        QCOMPARE(int(tile.avatars.size()), std::min(assignees, 3));
        const QRectF end =
            !tile.more.isEmpty() ? QRectF(tile.more) : tile.avatars.empty() ? QRectF() : tile.avatars.back();
        if (!end.isNull()) {
            QCOMPARE(end.right(), double(rect.right() + 1 - space::xs));
            // The avatars in the middle of the button's height.
            for (const QRectF &avatar : tile.avatars)
                QCOMPARE(avatar.center().y(), QRectF(tile.button).center().y());
            QVERIFY(tile.titleBox.right() + space::s < tile.avatars.front().left());
        }
        QCOMPARE(tile.more.isEmpty(), assignees <= 3);

        QCOMPARE(tile.chips.empty(), !chips);
        int bottom = std::max(tile.button.bottom(), tile.titleBox.bottom());
        const double textsRight =
            tile.avatars.empty() ? rect.right() + 1 - space::xs : tile.avatars.front().left() - space::s;
        for (const TaskListTile::Chip &chip : tile.chips) {
            QVERIFY(chip.box.top() > tile.titleBox.bottom());
            QVERIFY(chip.box.left() >= tile.titleBox.left());
            QVERIFY2(chip.box.right() <= textsRight,
                     qPrintable(QStringLiteral("a chip ends at %1, the texts at %2")
                                    .arg(chip.box.right())
                                    .arg(textsRight)));
            bottom = std::max(bottom, int(std::ceil(chip.box.bottom())) - 1);
        }
        if (!tile.chips.empty())
            QCOMPARE(tile.chips.front().box.top(), double(tile.titleBox.bottom() + 1 + space::xxs));
        QCOMPARE(height, std::max(listRowMinimumHeight, bottom - rect.top() + 1 + listRowVerticalPadding));
    }

    // Label dots follow the text of the title's last line, in the middle of that line, and the
    // title leaves them room on every line.
    void theLabelDotsFollowTheTitlesLastLine_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("lines");
        QTest::addRow("one line") << QStringLiteral("Ship it") << 1;
        QTest::addRow("two lines") << kLongTitle << 2;
    }

    void theLabelDotsFollowTheTitlesLastLine()
    {
        QFETCH(QString, title);
        QFETCH(int, lines);
        const TaskListTileData data = tileData(title, kLabelCount, 2, false);
        const int width = 480;
        const QRect rect(0, 0, width, TaskListTile::heightFor(data, width));
        const TaskListTile::Layout tile = TaskListTile::layout(data, rect);
        QCOMPARE(tile.title.lines.size(), lines);
        QCOMPARE(int(tile.labelDots.size()), kLabelCount);
        const double lastWidth = QFontMetricsF(tile.title.font).horizontalAdvance(tile.title.lines.last());
        QCOMPARE(tile.labelDots.front().left(), double(tile.titleBox.left() + int(std::ceil(lastWidth)) + space::s));
        const double lastLineMiddle = tile.titleBox.top() + (lines - 0.5) * tile.title.lineHeight;
        const QRectF &lastDot = tile.labelDots.back();
        for (const QRectF &dot : tile.labelDots)
            QVERIFY2(std::abs(dot.center().y() - lastLineMiddle) <= 1,
                     qPrintable(QStringLiteral("dot at %1, last line's middle %2")
                                    .arg(dot.center().y())
                                    .arg(lastLineMiddle)));
        // The title's lines keep to its box, which leaves the dots their room, and the dots end
        // before the avatars.
        QVERIFY(tile.title.width <= tile.titleBox.width());
        QVERIFY(lastDot.right() <= tile.avatars.front().left() - space::s);
    }

    // What the row paints stays inside the height it asks for, and the completion glyph is
    // painted inside the button a click is tested against.
    void aRowPaintsInsideItsHeightAndItsButtonWhereClicksFindIt_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("width");
        QTest::addRow("one line") << QStringLiteral("Ship it") << 480;
        QTest::addRow("two lines, chips in lines") << kLongTitle << 260;
    }

    void aRowPaintsInsideItsHeightAndItsButtonWhereClicksFindIt()
    {
        QFETCH(QString, title);
        QFETCH(int, width);
        const TaskListTileData data = tileData(title, kLabelCount, 5, true, true);
        const QRect rect(20, 20, width, TaskListTile::heightFor(data, width));
        QImage image(width + 40, rect.height() + 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            TaskListTile::paint(painter, rect, data, false, false);
        }
        const QColor primary = currentTheme().colorScheme.primary;
        const QRect button = TaskListTile::completionButtonRect(rect);
        QRect glyph;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                QVERIFY2(rect.contains(x, y), qPrintable(QStringLiteral("painted at %1,%2").arg(x).arg(y)));
                if (x < button.right() + 1 + space::s && test::near(pixel, primary))
                    glyph |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(!glyph.isEmpty());
        QVERIFY(button.contains(glyph));
        QVERIFY(std::abs(glyph.center().x() - button.center().x()) <= 1);
        QVERIFY(std::abs(glyph.center().y() - button.center().y()) <= 1);
    }
};

VELTRANA_WIDGET_TEST(TaskListTileTest);

} // namespace veltrana

#include "task_list_tile_test.moc"
