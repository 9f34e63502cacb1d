/*
 * Checks how project and task records are read from and written to backend maps, and what a task
 * works out about itself: its place on a board, its due state and its cover image. Two builders
 * supply base documents, and the reading tests change or drop one key to show which gaps get a
 * default and which raise RecordError. No backend runs here. Due-date answers take the current
 * time as an argument, so they do not depend on the clock.
 */
#include "app/core/records/record_errors.h"
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/data/typed_documents.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTimeZone>
#include <QUuid>

namespace veltrana {
namespace {

using backend::Map;
using backend::Value;

// A fixed instant that the due-date cases count from, so their results are the same on every run.
const QDateTime kProjectNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());

// Leaves out columns, labels, customFields and description, so reading it as it stands shows what
// each of them defaults to.
Map projectData()
{
    return Map{{"id", Value("p1")}, {"workspaceId", Value("w1")}, {"name", Value("Launch")},
               {"createdBy", Value("ann")}, {"createdAt", Value(backend::Timestamp::fromMillis(1))}};
}

// Has no priority, which lets the leniency test see the default. Column c1 and order 1024.0 are
// the home-board values that the board test expects back.
Map taskData()
{
    return Map{{"id", Value("t1")},        {"projectId", Value("p1")}, {"workspaceId", Value("w1")},
               {"title", Value("Write")},  {"columnId", Value("c1")},  {"order", Value(1024.0)},
               {"createdBy", Value("ann")}, {"createdAt", Value(backend::Timestamp::fromMillis(1))}};
}

// Takes the map by value, so the caller's base document stays as it was. A key that is already
// there gets the new value, as when order 1024.0 gives way to 3.
Map withValue(Map data, const std::string &key, Value value)
{
    data.set(key, std::move(value));
    return data;
}

TEST(ProjectRecordsTest, ProjectsReadMissingListsAsEmptyAndRefuseUnknownFieldTypes)
{
    // The colour arrives as a double and is larger than a signed 32-bit integer can hold (at most
    // 2147483647), so this also shows that it is kept whole in 64 bits.
    const Project plain = records::fromJson<Project>(withValue(projectData(), "colorValue", Value(4278190335.0)));
    EXPECT_TRUE(plain.columns.isEmpty());
    EXPECT_TRUE(plain.labels.isEmpty());
    EXPECT_TRUE(plain.customFields.isEmpty());
    EXPECT_EQ(plain.colorValue, std::int64_t(4278190335));
    EXPECT_EQ(plain.description, std::nullopt);

    const auto withField = [](Value field) {
        return withValue(projectData(), "customFields", Value(backend::Array{std::move(field)}));
    };
    // A missing type reads as text, but a type name that is not known raises RecordError, so the
    // caller gets no project at all rather than one with a mistyped field.
    const Project untyped = records::fromJson<Project>(withField(Value(Map{{"id", Value("f1")}, {"name", Value("Size")}})));
    EXPECT_EQ(untyped.customFields.front().type, CustomFieldType::text);
    EXPECT_THROW(records::fromJson<Project>(withField(
                     Value(Map{{"id", Value("f1")}, {"name", Value("Size")}, {"type", Value("rating")}}))),
                 records::RecordError);
}

TEST(ProjectRecordsTest, TasksReadPriorityAndOrderLeniently)
{
    // Unlike a custom field's type, a priority never fails the read here: missing and unknown
    // names both become medium.
    EXPECT_EQ(records::fromJson<ProjectTask>(taskData()).priority, TaskPriority::medium);
    EXPECT_EQ(records::fromJson<ProjectTask>(withValue(taskData(), "priority", Value("someday"))).priority,
              TaskPriority::medium);
    EXPECT_EQ(records::fromJson<ProjectTask>(withValue(taskData(), "priority", Value("urgent"))).priority,
              TaskPriority::urgent);
    // An integer in the document is accepted where the record holds a double.
    EXPECT_EQ(records::fromJson<ProjectTask>(withValue(taskData(), "order", Value(3))).order, 3.0);
    // Order has no default: without it the task cannot be read.
    Map noOrder = taskData();
    noOrder.erase("order");
    EXPECT_THROW(records::fromJson<ProjectTask>(noOrder), records::RecordError);
}

TEST(ProjectRecordsTest, ATaskIsWrittenWholeAndReadsBackEqual)
{
    ProjectTask task = ProjectTask::initial("w1", "p1", "c1", 2048.0, "Write", "ann");
    // The key must be present with a null value, not left out. The ASSERT stops the test before
    // the next line would dereference a null pointer.
    const backend::Map bare = documentConverter<ProjectTask>().write(task);
    ASSERT_NE(bare.find("description"), nullptr);
    EXPECT_TRUE(bare.find("description")->isNull());
    EXPECT_EQ(*bare.find("id"), Value(task.id.toStdString()));

    // Fills text, date, list, map and nested-record fields, so the equality at the end covers more
    // than defaults. The list of ids is a field of its own here and is set next to the map of
    // names.
    task.assignees.set("bob", "Bob");
    task.assigneeIds = {"bob"};
    task.dueDate = kProjectNow;
    task.customFieldValues.set("f1", Value(3));
    task.subtasks = {Subtask::create("Draft", 1024.0)};
    task.attachments = {MessageFile{"https://files/a.png", "a.png", "image/png", 10, true, 640.0, 480.0, {}, false}};
    task.sharedProjectIds = {"p2"};
    task.placements.set("p2", TaskPlacement{"c9", 5.0});
    const backend::Map written = documentConverter<ProjectTask>().write(task);
    EXPECT_EQ(*written.find("priority"), Value("medium"));
    EXPECT_EQ(records::fromJson<ProjectTask>(written), task);
}

TEST(ProjectRecordsTest, PlacesOnBoards)
{
    ProjectTask task = records::fromJson<ProjectTask>(taskData());
    // The task is shared with q and r but has a placement for q only. On r it therefore appears
    // without a column, and its order falls back to its own 1024.0. Board s gets the same fallback
    // order although the task is not on it, so orderOn cannot tell whether a task is on a board;
    // appearsOn can.
    task.sharedProjectIds = {"q", "r"};
    task.placements.set("q", TaskPlacement{"cq", 7.0});
    struct Case
    {
        const char *board;
        bool appears;
        std::optional<QString> column;
        double order;
    };
    for (const Case &c : {Case{"p1", true, QStringLiteral("c1"), 1024.0}, Case{"q", true, QStringLiteral("cq"), 7.0},
                          Case{"r", true, std::nullopt, 1024.0}, Case{"s", false, std::nullopt, 1024.0}}) {
        SCOPED_TRACE(c.board);
        EXPECT_EQ(task.isHomeBoard(c.board), QString(c.board) == "p1");
        EXPECT_EQ(task.appearsOn(c.board), c.appears);
        EXPECT_EQ(task.columnIdOn(c.board), c.column);
        EXPECT_EQ(task.orderOn(c.board), c.order);
    }
}

TEST(ProjectRecordsTest, DueDatesAndProgress)
{
    ProjectTask task = records::fromJson<ProjectTask>(taskData());
    // Works on a copy, so no case sees the due date or completion of another. Negative hours lie
    // in the past.
    const auto due = [&](qint64 hours, bool completed) {
        ProjectTask t = task;
        t.dueDate = kProjectNow.addSecs(hours * 3600);
        if (completed)
            t.completedAt = kProjectNow;
        return t;
    };
    // The window for "soon" ends somewhere between 23 and 25 hours ahead. A date in the past is
    // overdue and no longer due soon, and a completed task is neither.
    EXPECT_TRUE(due(23, false).isDueSoon(kProjectNow));
    EXPECT_FALSE(due(25, false).isDueSoon(kProjectNow));
    EXPECT_TRUE(due(-24, false).isOverdue(kProjectNow));
    EXPECT_FALSE(due(-24, false).isDueSoon(kProjectNow));
    EXPECT_FALSE(due(-24, true).isOverdue(kProjectNow));
    EXPECT_FALSE(due(23, true).isDueSoon(kProjectNow));
    // Without a due date a task is not overdue.
    EXPECT_FALSE(task.isOverdue(kProjectNow));

    task.subtasks = {Subtask{"s1", "a", true, 1}, Subtask{"s2", "b", false, 2}};
    EXPECT_EQ(task.subtaskTotal(), 2);
    EXPECT_EQ(task.subtaskDoneCount(), 1);
    EXPECT_EQ(task.coverImage(), std::nullopt);
    // The cover is not simply the first attachment: u1 is passed over, and u2 wins over u3 because
    // it comes earlier.
    task.attachments = {MessageFile{"u1", "doc.pdf"}, MessageFile{"u2", "a.png", {}, {}, true},
                        MessageFile{"u3", "b.png", {}, {}, true}};
    EXPECT_EQ(task.coverImage()->url, "u2");
}

TEST(ProjectRecordsTest, FactoriesGiveFreshIds)
{
    const Project a = Project::initial("w1", "Launch", std::nullopt, 0xFF0000FF, "ann");
    const Project b = Project::initial("w1", "Launch", QStringLiteral("Plan"), 0xFF0000FF, "ann");
    // A set drops duplicates, so its size proves that the ids differ: two projects plus two times
    // three columns make 8. One id used twice would give 7.
    QSet<QString> ids{a.id, b.id};
    for (const auto &project : {a, b}) {
        ASSERT_EQ(project.columns.size(), 3);
        EXPECT_EQ(project.columns[0].title, "To do");
        EXPECT_EQ(project.columns[1].title, "In progress");
        EXPECT_EQ(project.columns[2].title, "Done");
        for (const auto &column : project.columns)
            ids.insert(column.id);
    }
    EXPECT_EQ(ids.size(), 8);
    EXPECT_EQ(QUuid::fromString(a.id).version(), QUuid::Random);

    const TaskLabel bug = TaskLabel::create("Bug", 0xFFFF0000);
    Project withLabels = a;
    withLabels.labels = {bug, TaskLabel::create("Idea", 1)};
    EXPECT_EQ(withLabels.labelById(bug.id), bug);
    EXPECT_EQ(withLabels.labelById("missing"), std::nullopt);
}

} // namespace
} // namespace veltrana
