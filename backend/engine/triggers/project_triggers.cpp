/*
 * Turns the deletion of a project document into background work that clears what hung on it. The
 * hook runs inside the deleting batch and adds a job carrying the workspace and project ids; the
 * job handler then builds a fresh ProjectRemoval for each step. A step gathers writes in _writes
 * and returns them with a cursor naming the phase to resume, so nothing but that cursor and the
 * stored data passes from one step to the next.
 */
#include "backend/engine/triggers/project_triggers.h"

#include "backend/common/errors.h"

namespace veltrana::backend {

namespace {

// These names are stored as the job's cursor between steps, so renaming one affects jobs under
// way: step() takes a string it does not know straight to the unshare phase.
constexpr std::string_view kTasksPhase = "tasks";
constexpr std::string_view kFilesPhase = "files";
constexpr std::string_view kUnsharePhase = "unshare";

// Exactly four segments, so a document deeper down, such as a task of the project, does not match.
// Callers then take the workspace id from s[1] and the project id from s[3].
bool isProjectDocument(const DocumentPath &path)
{
    const auto &s = path.segments();
    return s.size() == 4 && s[0] == "workspaces" && s[2] == "projects";
}

// One step of the removal of a deleted project's tree: collects at most
// kMaxJobStepWrites writes.
class ProjectRemoval
{
public:
    ProjectRemoval(DocumentStore &documents, ObjectStore &objects, std::string workspaceId, std::string projectId)
        : _documents(documents)
        , _objects(objects)
        , _workspaceId(std::move(workspaceId))
        , _projectId(std::move(projectId))
    {
    }

    // A phase that finds nothing left falls through to the next within the same step.
    // _deleteTasks() returns true only when it queued no write and _removeFiles() queues none, so
    // _unshare() starts with the full allowance.
    JobStep step(std::string_view phase)
    {
        if (phase == kTasksPhase && !_deleteTasks())
            return _continueWith(kTasksPhase);
        if ((phase == kTasksPhase || phase == kFilesPhase) && !_removeFiles())
            return _continueWith(kFilesPhase);
        if (!_unshare())
            return _continueWith(kUnsharePhase);
        JobStep done;
        done.writes = std::move(_writes);
        return done;
    }

private:
    // Unsigned, so it must not go below zero: whatever appends to _writes has to make sure of room
    // first.
    std::size_t _room() const { return kMaxJobStepWrites - _writes.size(); }

    JobStep _continueWith(std::string_view phase)
    {
        JobStep step;
        step.writes = std::move(_writes);
        step.done = false;
        step.cursor = Value(std::string(phase));
        return step;
    }

    std::vector<std::string> _projectSegments() const { return {"workspaces", _workspaceId, "projects", _projectId}; }

    // Queries see the store only, not the removals waiting in _writes; a phase therefore must not
    // query again in the same step to learn whether it has finished.
    std::vector<Document> _run(const Query &query) const
    {
        return _documents.run(CallerContext::system(), query).documents;
    }

    // Deletes the documents, as many as there is room for; false when some were left.
    bool _deleteAll(const std::vector<Document> &documents)
    {
        for (const auto &document : documents) {
            if (_room() == 0)
                return false;
            _writes.push_back(Write::remove(document.path));
        }
        return true;
    }

    // The project's tasks, each with its comments on every board; true once none is left.
    bool _deleteTasks()
    {
        auto tasksPath = _projectSegments();
        tasksPath.emplace_back("tasks");
        const auto tasks = _run(Query::collection(CollectionPath::fromSegments(tasksPath)).limit(std::int64_t(_room())));
        for (const auto &task : tasks) {
            // One write for the task and at least one for a comment; with less, the comment limit
            // below would be 0.
            if (_room() < 2)
                return false;
            // A comment stores its task's id; it may have been written on another board.
            const std::int64_t limit = std::int64_t(_room() - 1);
            // One write is held back for the task itself. With room for 5 the limit is 4: three
            // comments go together with their task, while four fill the page and leave the task
            // for the next step, even if there was no fifth.
            const auto comments = _run(Query::collectionGroup("comments")
                                           .whereEqualTo("workspaceId", Value(_workspaceId))
                                           .whereEqualTo("taskId", Value(task.path.id()))
                                           .limit(limit));
            _deleteAll(comments);
            if (std::int64_t(comments.size()) == limit)
                return false; // more comments may follow; the task goes in a later step
            _writes.push_back(Write::remove(task.path));
        }
        // A step that deleted the last tasks still returns false; the next one finds the
        // collection empty and moves on.
        return tasks.empty();
    }

    // The stored files under the project's folder; true once none is left.
    bool _removeFiles()
    {
        // Files are removed at once, not through _writes, so a step that ends here commits only
        // its cursor.
        const auto paths = _objects.pathsUnder(ObjectPath::fromSegments(_projectSegments()), kMaxJobStepWrites);
        for (const auto &path : paths) {
            try {
                _objects.remove(ObjectPath::parse(path));
            } catch (const BackendError &error) {
                // A file already gone is as good as removed; other errors end the step.
                if (error.code() != ErrorCode::NotFound)
                    throw;
            }
        }
        return paths.size() < kMaxJobStepWrites;
    }

    // The other tasks of the workspace shown on the project: the project leaves their
    // "sharedProjectIds" and "placements", and their comments written on it go. True once
    // none is left.
    bool _unshare()
    {
        const auto tasks = _run(Query::collectionGroup("tasks")
                                    .whereEqualTo("workspaceId", Value(_workspaceId))
                                    .whereArrayContains("sharedProjectIds", Value(_projectId))
                                    .limit(std::int64_t(kMaxJobStepWrites)));
        for (const auto &task : tasks) {
            if (_room() < 2)
                return false;
            auto commentsPath = _projectSegments();
            commentsPath.insert(commentsPath.end(), {"tasks", task.path.id(), "comments"});
            const std::int64_t limit = std::int64_t(_room() - 1);
            const auto comments = _run(Query::collection(CollectionPath::fromSegments(commentsPath)).limit(limit));
            _deleteAll(comments);
            // The task keeps its "sharedProjectIds" until its comments are gone, because that
            // field is how the next step finds it again.
            if (std::int64_t(comments.size()) == limit)
                return false;
            _writes.push_back(Write::update(task.path, {FieldChange::arrayRemove("sharedProjectIds", {Value(_projectId)}),
                                                        FieldChange::remove(FieldPath{"placements", _projectId})}));
        }
        return tasks.empty();
    }

    DocumentStore &_documents;
    ObjectStore &_objects;
    std::string _workspaceId;
    std::string _projectId;
    std::vector<Write> _writes;
};

std::string jobPayloadText(const Job &job, std::string_view key)
{
    const Value *value = job.payload.find(key);
    if (!value || !value->isString())
        throw BackendError(ErrorCode::InvalidArgument, "The job has no \"" + std::string(key) + "\".");
    return value->asString();
}

} // namespace

void installProjectTriggers(const TriggerServices &services)
{
    services.documents.addHook("projects", [](BatchEditor &batch) {
        // Only the writer's own writes are examined. The path is copied because enqueueJob()
        // appends to the same vector and may move its elements.
        for (std::size_t i = 0; i < batch.writerCount(); ++i) {
            const DocumentPath path = batch.writes()[i].path;
            if (batch.writes()[i].kind != Write::Kind::Delete || !isProjectDocument(path))
                continue;
            // Skips a delete of a project that was not stored, and one that a later write of the
            // batch creates again.
            if (!batch.before(path) || batch.after(path))
                continue;
            const auto &s = path.segments();
            // The id comes from the path, so two deletes of one project in a batch name the same
            // job document.
            batch.enqueueJob(JobSpec{kProjectDeletedJob,
                                     Map{{"workspaceId", Value(s[1])}, {"projectId", Value(s[3])}},
                                     std::nullopt,
                                     jobIdFor(std::string(kProjectDeletedJob) + ":" + path.toString())});
        }
    });

    // The handler outlives this call, so it captures the two stores rather than `services`; both
    // must live as long as the handler can run.
    DocumentStore &documents = services.documents;
    ObjectStore &objects = services.objects;
    services.jobs.handle(kProjectDeletedJob, [&documents, &objects](const Job &job) {
        ProjectRemoval removal(documents, objects, jobPayloadText(job, "workspaceId"), jobPayloadText(job, "projectId"));
        // A new job has a null cursor and starts with the tasks.
        return removal.step(job.cursor.isString() ? std::string_view(job.cursor.asString()) : kTasksPhase);
    });
}

} // namespace veltrana::backend
