#include "app/ui/format/formatting.h"

#include "app/data/models/workspace.h"
#include "app/stores/task_mention_store.h"

#include <QStringList>

#include <utility>

namespace veltrana {

namespace {

QString readableSpan(const MarkupSpan &span, const MemberNameResolver &resolveMemberName,
                     const TaskTitleResolver &resolveTaskTitle)
{
    switch (span.kind) {
    case MarkupSpan::Kind::text:
    case MarkupSpan::Kind::link:
    case MarkupSpan::Kind::code:
    case MarkupSpan::Kind::bold:
        return span.text;
    case MarkupSpan::Kind::mention: {
        const std::optional<QString> name =
            resolveMemberName ? resolveMemberName(span.memberId) : std::optional<QString>();
        return QLatin1Char('@') + (name && !name->trimmed().isEmpty() ? name->trimmed() : QStringLiteral("someone"));
    }
    case MarkupSpan::Kind::task: {
        const std::optional<QString> title =
            resolveTaskTitle ? resolveTaskTitle(span.task.projectId, span.task.taskId) : std::optional<QString>();
        return title && !title->trimmed().isEmpty() ? title->trimmed() : QStringLiteral("task");
    }
    }
    return span.text;
}

} // namespace

QString messageLine(const QString &text, const MemberNameResolver &resolveMemberName,
                    const TaskTitleResolver &resolveTaskTitle)
{
    QStringList parts;
    for (const MarkupBlock &block : parseMessageMarkup(text)) {
        if (block.kind == MarkupBlock::Kind::code) {
            parts << block.code;
            continue;
        }
        QString paragraph;
        for (const MarkupSpan &span : block.spans)
            paragraph += readableSpan(span, resolveMemberName, resolveTaskTitle);
        parts << paragraph;
    }
    return parts.join(QLatin1Char(' ')).simplified();
}

MemberNameResolver memberNamesOf(records::OrderedMap<QString, WorkspaceMember> members)
{
    return [members = std::move(members)](const QString &uid) -> std::optional<QString> {
        if (const WorkspaceMember *member = members.find(uid))
            return member->displayLabel();
        return std::nullopt;
    };
}

MemberNameResolver memberNamesOf(const std::optional<Workspace> &workspace)
{
    return memberNamesOf(workspace ? workspace->members : records::OrderedMap<QString, WorkspaceMember>());
}

TaskTitleResolver taskTitlesOf(std::shared_ptr<TaskMentionStore> tasks)
{
    return [tasks = std::move(tasks)](const QString &projectId, const QString &taskId) -> std::optional<QString> {
        return tasks ? tasks->titleFor(projectId, taskId) : std::nullopt;
    };
}

} // namespace veltrana
