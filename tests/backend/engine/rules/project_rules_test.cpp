/*
 * Checks the access rules for projects, tasks, comments, task files and the queries over them as
 * one table of expected decisions, without any storage engine. An in-memory reader supplies the
 * documents the rules look up, and small builders make well-formed project, task and comment data
 * that a row spoils in a chosen field. Each row wraps one call to a rule function together with
 * the answer expected of it. The fixtures are filled first, the rows capture them by reference,
 * and the loop at the end runs each row and compares both the decision and whether a reason came
 * with it.
 */
#include "backend/engine/rules/access_rules.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace veltrana::backend {
namespace {

using test_values::user;
using test_values::doc;
using test_values::with;

// Wraps plain strings as the string list that fields such as memberIds and sharedProjectIds hold;
// texts({"ann", "bob"}) gives a two-element Array.
Array texts(std::initializer_list<const char *> values)
{
    Array out;
    for (const char *v : values)
        out.emplace_back(v);
    return out;
}

// Documents by path; `after` overrides what a batch leaves.
struct Documents final : RuleReader
{
    // Keyed by the full path text, such as "workspaces/w1/projects/p1", so a key must be spelled
    // exactly as DocumentPath::toString() gives it or the lookup finds nothing.
    std::map<std::string, Map> stored;
    // Two levels of absence matter here: a path with no entry is untouched by the batch, while an
    // entry holding nullopt is a document the batch deletes.
    std::map<std::string, std::optional<Map>> after;

    std::optional<Map> get(const DocumentPath &path) const override
    {
        auto it = stored.find(path.toString());
        // The explicit optional gives both branches of the conditional one type. An unknown path
        // yields nullopt, which is how a rule sees a missing document.
        return it == stored.end() ? std::nullopt : std::optional<Map>(it->second);
    }
    std::optional<Map> getAfter(const DocumentPath &path) const override
    {
        auto it = after.find(path.toString());
        // Falls back to the stored state only when the path has no entry. An entry of nullopt is
        // returned as it is, so a deletion is not hidden by the stored copy.
        return it == after.end() ? get(path) : it->second;
    }
};

// The creator defaults to ann, so rows in which bob creates a project pass "bob" explicitly;
// leaving the default would test a project made in someone else's name.
Map project(const char *id, const char *workspaceId, const char *createdBy = "ann")
{
    return Map{{"id", Value(id)}, {"workspaceId", Value(workspaceId)}, {"name", Value("Launch")},
               {"createdBy", Value(createdBy)}};
}

// The defaults match the path of t1 on board p1 in w1, with both author stamps set to ann. A
// create by another caller therefore has to replace createdBy and updatedBy, or the stamps alone
// can refuse it.
Map task(const char *id = "t1", const char *projectId = "p1")
{
    return Map{{"id", Value(id)},
               {"projectId", Value(projectId)},
               {"workspaceId", Value("w1")},
               {"title", Value("Write")},
               {"createdBy", Value("ann")},
               {"updatedBy", Value("ann")},
               {"sharedProjectIds", Value(Array{})},
               {"placements", Value(Map{})}};
}

// The order is the same in each placement, so two placements differ just by column: going from
// "c1" to "c2" is a move on the board.
Map placement(const char *column)
{
    return Map{{"columnId", Value(column)}, {"order", Value(1024.0)}};
}

// Sets the sharing list and the placements together, because the rows expect a placement on a
// board outside the list to be refused. For "p2" the result has sharedProjectIds ["p2"] and one
// placement keyed "p2" in column c1. The task is taken by value, so the caller's copy stays as it
// was.
Map sharedOnto(Map data, const char *board)
{
    data.set("sharedProjectIds", Value(texts({board})));
    data.set("placements", Value(Map{{board, Value(placement("c1"))}}));
    return data;
}

// The defaults fit the path of comment c1 on task t1, written by bob. A row changes one argument
// to break one match: comment("c2") has the wrong id, comment("c1", "bob", "t2") the wrong task.
Map comment(const char *id = "c1", const char *authorId = "bob", const char *taskId = "t1")
{
    return Map{{"id", Value(id)}, {"taskId", Value(taskId)}, {"workspaceId", Value("w1")},
               {"authorId", Value(authorId)}, {"text", Value("Looks good")}};
}

struct ProjectRuleRow
{
    // Names the row in the failure output, so it should stay unique enough to find the row by.
    const char *rule;
    // Held as a callable so that the rule runs inside the loop, under the trace that names the
    // row, and not while the table is being built.
    std::function<RuleDecision()> check;
    // Also settles whether a reason is expected: a refusal must carry one, an allowed call must
    // not.
    bool allowed;
};

TEST(ProjectRulesTest, RuleTable)
{
    using namespace access_rules;
    Documents docs;
    // The member list and the roles map name the same two people, ann as owner and bob as plain
    // member.
    docs.stored["workspaces/w1"] = Map{{"ownerId", Value("ann")}, {"memberIds", Value(texts({"ann", "bob"}))},
                                       {"members", Value(Map{{"ann", Value(Map{{"role", Value("owner")}})},
                                                             {"bob", Value(Map{{"role", Value("member")}})}})}};
    // bob belongs to this workspace too. When he is refused for pointing a w1 project or task at
    // w2, lack of membership there cannot be the cause; the mismatch of workspaces is.
    docs.stored["workspaces/w2"] = Map{{"ownerId", Value("eve")}, {"memberIds", Value(texts({"eve", "bob"}))}};
    docs.stored["workspaces/w1/projects/p1"] = project("p1", "w1");
    // A second board in the same workspace: the valid target for sharing a task, and the board
    // that the batch further down deletes.
    docs.stored["workspaces/w1/projects/p2"] = project("p2", "w1");
    // Exists, but under w2, so sharing a w1 task onto "q1" tests a board of another workspace, as
    // distinct from "p9", which is stored nowhere.
    docs.stored["workspaces/w2/projects/q1"] = project("q1", "w2", "eve");
    // The task that file rows depend on: a file under t1 is expected to be accepted and one under
    // t9 refused.
    docs.stored["workspaces/w1/projects/p1/tasks/t1"] = task();
    const Documents &reader = docs;

    // Owner of w1 but no member of w2. The rows refuse her editing or deleting bob's comment, so
    // ownership of the workspace gives no right over another's comment.
    const auto ann = user("ann");
    // The projects and tasks he edits or deletes were created by ann, so those rows show that
    // plain membership is enough for them.
    const auto bob = user("bob");
    // Rows in which she creates something put her own uid in the author fields, so that being
    // outside w1 is what refuses her and not a wrong name.
    const auto eve = user("eve");
    // A default-constructed context stands for a caller who is not signed in.
    const CallerContext anonymous{};
    const auto p1 = doc("workspaces/w1/projects/p1");
    const auto t1 = doc("workspaces/w1/projects/p1/tasks/t1");
    // No comment is stored at this path, yet bob is expected to be allowed to read it: the
    // decision rests on the path and his membership, not on the comment's existence.
    const auto c1 = doc("workspaces/w1/projects/p1/tasks/t1/comments/c1");
    // The workspace filter is what the rows vary: ann may run it for "w1" and not for "w2". The
    // group query without that filter is expected to be refused, even though it asks for her own
    // assignments.
    const auto tasksGroup = [](const char *workspaceId) {
        return Query::collectionGroup("tasks").whereEqualTo("workspaceId", Value(workspaceId))
            .whereArrayContains("sharedProjectIds", Value("p1"));
    };
    const auto collection = [](const char *path) { return Query::collection(CollectionPath::parse(path)); };
    // Fixes the path to t1 and takes both states of the task. A before of nullopt is a create and
    // an after of nullopt a delete. The before state is passed in rather than read from the
    // fixtures, so a row can start from a shared task although the stored t1 is unshared.
    const auto taskWrite = [&](const CallerContext &caller, const std::optional<Map> &before,
                               const std::optional<Map> &after) { return canWriteDocument(caller, t1, before, after, reader); };
    // The starting state for edits, last stamped by ann. Sharing rows leave that stamp unchanged
    // and are expected to pass for bob, whereas changing the stamp from bob to ann as bob is
    // refused.
    const std::optional<Map> t1Data = task();
    const std::optional<Map> c1Data = comment();
    // A batch that deletes p2 along with the write checked.
    Documents p2Deleted = docs;
    // The copy still holds p2 in its stored documents, so get() finds the board and getAfter()
    // does not. The row that uses it is refused only if the rule looks at the state after the
    // batch.
    p2Deleted.after["workspaces/w1/projects/p2"] = std::nullopt;

    // The lambdas capture the fixtures by reference, so these must outlive the loop below and any
    // change to them before it would alter the results.
    const std::vector<ProjectRuleRow> rows{
        // Reading.
        {"member reads a project", [&] { return canReadDocument(bob, p1, reader); }, true},
        {"outsider reads a project", [&] { return canReadDocument(eve, p1, reader); }, false},
        {"signed-out reader", [&] { return canReadDocument(anonymous, p1, reader); }, false},
        {"member reads a task", [&] { return canReadDocument(bob, t1, reader); }, true},
        {"outsider reads a task", [&] { return canReadDocument(eve, t1, reader); }, false},
        {"member reads a comment", [&] { return canReadDocument(bob, c1, reader); }, true},
        {"outsider reads a comment", [&] { return canReadDocument(eve, c1, reader); }, false},
        {"unknown collection under a project", [&] { return canReadDocument(ann, doc("workspaces/w1/projects/p1/notes/n1"), reader); }, false},
        // Queries.
        {"member lists projects", [&] { return canRunQuery(bob, collection("workspaces/w1/projects").orderBy("createdAt"), reader); }, true},
        {"outsider lists projects", [&] { return canRunQuery(eve, collection("workspaces/w1/projects"), reader); }, false},
        {"member lists a board's tasks", [&] { return canRunQuery(bob, collection("workspaces/w1/projects/p1/tasks").orderBy("order"), reader); }, true},
        {"outsider lists a board's tasks", [&] { return canRunQuery(eve, collection("workspaces/w1/projects/p1/tasks"), reader); }, false},
        {"member lists comments", [&] { return canRunQuery(bob, collection("workspaces/w1/projects/p1/tasks/t1/comments"), reader); }, true},
        {"outsider lists comments", [&] { return canRunQuery(eve, collection("workspaces/w1/projects/p1/tasks/t1/comments"), reader); }, false},
        {"all tasks of the member's workspace", [&] { return canRunQuery(ann, tasksGroup("w1"), reader); }, true},
        {"all tasks of another workspace", [&] { return canRunQuery(ann, tasksGroup("w2"), reader); }, false},
        {"all tasks of every workspace", [&] { return canRunQuery(ann, Query::collectionGroup("tasks").whereArrayContains("assigneeIds", Value("ann")), reader); }, false},
        {"all tasks by a signed-out caller", [&] { return canRunQuery(anonymous, tasksGroup("w1"), reader); }, false},
        {"all comments of the workspace", [&] { return canRunQuery(ann, Query::collectionGroup("comments").whereEqualTo("workspaceId", Value("w1")), reader); }, false},
        // Projects.
        {"member creates a project", [&] { return canWriteDocument(bob, doc("workspaces/w1/projects/p3"), std::nullopt, project("p3", "w1", "bob"), reader); }, true},
        {"outsider creates a project", [&] { return canWriteDocument(eve, doc("workspaces/w1/projects/p3"), std::nullopt, project("p3", "w1", "eve"), reader); }, false},
        {"project id differs from its path", [&] { return canWriteDocument(bob, doc("workspaces/w1/projects/p3"), std::nullopt, project("p4", "w1", "bob"), reader); }, false},
        {"project of another workspace", [&] { return canWriteDocument(bob, doc("workspaces/w1/projects/p3"), std::nullopt, project("p3", "w2", "bob"), reader); }, false},
        {"project created for someone else", [&] { return canWriteDocument(bob, doc("workspaces/w1/projects/p3"), std::nullopt, project("p3", "w1", "ann"), reader); }, false},
        {"member renames a project", [&] { return canWriteDocument(bob, p1, project("p1", "w1"), with(project("p1", "w1"), "name", Value("Ship")), reader); }, true},
        {"project creator changed", [&] { return canWriteDocument(bob, p1, project("p1", "w1"), project("p1", "w1", "bob"), reader); }, false},
        {"member deletes a project", [&] { return canWriteDocument(bob, p1, project("p1", "w1"), std::nullopt, reader); }, true},
        {"outsider deletes a project", [&] { return canWriteDocument(eve, p1, project("p1", "w1"), std::nullopt, reader); }, false},
        // Tasks.
        {"member creates a task", [&] { return canWriteDocument(ann, doc("workspaces/w1/projects/p1/tasks/t2"), std::nullopt, task("t2"), reader); }, true},
        {"task on a missing board", [&] { return canWriteDocument(ann, doc("workspaces/w1/projects/p9/tasks/t2"), std::nullopt, task("t2", "p9"), reader); }, false},
        {"task on a board deleted by the same batch", [&] { return canWriteDocument(ann, doc("workspaces/w1/projects/p2/tasks/t2"), std::nullopt, task("t2", "p2"), p2Deleted); }, false},
        {"task id differs from its path", [&] { return taskWrite(ann, std::nullopt, task("t2")); }, false},
        {"task home board differs from its path", [&] { return taskWrite(ann, std::nullopt, task("t1", "p2")); }, false},
        {"task of another workspace", [&] { return taskWrite(ann, std::nullopt, with(task(), "workspaceId", Value("w2"))); }, false},
        {"task created in someone else's name", [&] { return taskWrite(bob, std::nullopt, with(task(), "updatedBy", Value("bob"))); }, false},
        {"outsider creates a task", [&] { return taskWrite(eve, std::nullopt, with(with(task(), "createdBy", Value("eve")), "updatedBy", Value("eve"))); }, false},
        {"member edits a task", [&] { return taskWrite(bob, t1Data, with(with(task(), "title", Value("Edit")), "updatedBy", Value("bob"))); }, true},
        {"edit stamped with another member", [&] { return taskWrite(bob, with(task(), "updatedBy", Value("bob")), task()); }, false},
        {"task creator changed", [&] { return taskWrite(bob, t1Data, with(with(task(), "createdBy", Value("bob")), "updatedBy", Value("bob"))); }, false},
        {"task shared onto a board of its workspace", [&] { return taskWrite(bob, t1Data, sharedOnto(task(), "p2")); }, true},
        {"task shared onto a board of another workspace", [&] { return taskWrite(bob, t1Data, sharedOnto(task(), "q1")); }, false},
        {"task shared onto a missing board", [&] { return taskWrite(bob, t1Data, sharedOnto(task(), "p9")); }, false},
        {"placement on a board the task is not shared onto", [&] { return taskWrite(bob, t1Data, with(task(), "placements", Value(Map{{"p2", Value(placement("c1"))}}))); }, false},
        {"task moved on a shared board", [&] { return taskWrite(bob, sharedOnto(task(), "p2"), with(sharedOnto(task(), "p2"), "placements", Value(Map{{"p2", Value(placement("c2"))}}))); }, true},
        {"task taken off a board with its placement", [&] { return taskWrite(bob, sharedOnto(task(), "p2"), task()); }, true},
        {"task taken off a board, placement left", [&] { return taskWrite(bob, sharedOnto(task(), "p2"), with(sharedOnto(task(), "p2"), "sharedProjectIds", Value(Array{}))); }, false},
        {"sharing list that is no list", [&] { return taskWrite(bob, t1Data, with(task(), "sharedProjectIds", Value("p2"))); }, false},
        {"member deletes a task", [&] { return taskWrite(bob, t1Data, std::nullopt); }, true},
        {"outsider deletes a task", [&] { return taskWrite(eve, t1Data, std::nullopt); }, false},
        // Comments.
        {"member comments", [&] { return canWriteDocument(bob, c1, std::nullopt, comment(), reader); }, true},
        {"comment in another member's name", [&] { return canWriteDocument(bob, c1, std::nullopt, comment("c1", "ann"), reader); }, false},
        {"comment on another task than its path", [&] { return canWriteDocument(bob, c1, std::nullopt, comment("c1", "bob", "t2"), reader); }, false},
        {"comment id differs from its path", [&] { return canWriteDocument(bob, c1, std::nullopt, comment("c2"), reader); }, false},
        {"comment on a missing board", [&] { return canWriteDocument(bob, doc("workspaces/w1/projects/p9/tasks/t1/comments/c1"), std::nullopt, comment(), reader); }, false},
        {"outsider comments", [&] { return canWriteDocument(eve, c1, std::nullopt, comment("c1", "eve"), reader); }, false},
        {"author edits a comment", [&] { return canWriteDocument(bob, c1, c1Data, with(comment(), "text", Value("Edited")), reader); }, true},
        {"another member edits a comment", [&] { return canWriteDocument(ann, c1, c1Data, with(comment(), "text", Value("Edited")), reader); }, false},
        {"comment handed to another author", [&] { return canWriteDocument(bob, c1, c1Data, comment("c1", "ann"), reader); }, false},
        {"author deletes a comment", [&] { return canWriteDocument(bob, c1, c1Data, std::nullopt, reader); }, true},
        {"another member deletes a comment", [&] { return canWriteDocument(ann, c1, c1Data, std::nullopt, reader); }, false},
        // Task files.
        {"member stores a task file", [&] { return canWriteObject(bob, ObjectPath::parse("workspaces/w1/projects/p1/tasks/t1/plan.pdf"), reader); }, true},
        {"file for a missing task", [&] { return canWriteObject(bob, ObjectPath::parse("workspaces/w1/projects/p1/tasks/t9/plan.pdf"), reader); }, false},
        {"outsider stores a task file", [&] { return canWriteObject(eve, ObjectPath::parse("workspaces/w1/projects/p1/tasks/t1/plan.pdf"), reader); }, false},
        {"file beside the tasks", [&] { return canWriteObject(bob, ObjectPath::parse("workspaces/w1/projects/p1/plan.pdf"), reader); }, false},
        {"member reads a task file", [&] { return canReadObject(bob, ObjectPath::parse("workspaces/w1/projects/p1/tasks/t1/plan.pdf"), reader); }, true},
        {"outsider reads a task file", [&] { return canReadObject(eve, ObjectPath::parse("workspaces/w1/projects/p1/tasks/t1/plan.pdf"), reader); }, false},
    };
    for (const auto &row : rows) {
        // Adds the row's label to failures reported within this iteration, which otherwise would
        // all point at the same two lines.
        SCOPED_TRACE(row.rule);
        const RuleDecision decision = row.check();
        // A non-fatal check, so one wrong row does not stop the rest. The reason is printed to
        // explain an unexpected refusal.
        EXPECT_EQ(decision.allowed, row.allowed) << decision.reason;
        // Emptiness must equal the expected answer: an allowed row needs an empty reason, a
        // refused row some text. A row wrongly allowed with no reason fails both checks.
        EXPECT_EQ(decision.reason.empty(), row.allowed);
    }
}

} // namespace
} // namespace veltrana::backend
