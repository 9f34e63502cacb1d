/*
 * Builds new project records in memory and finds labels within a project. The create functions
 * combine the caller's values with an id from newRecordId, and Project::initial does the same for
 * a whole board, taking its columns from defaultColumns.
 */
#include "app/data/models/project.h"

#include "app/data/models/workspace.h"

namespace veltrana {

KanbanColumn KanbanColumn::create(const QString &title)
{
    return {newRecordId(), title};
}

TaskLabel TaskLabel::create(const QString &name, std::int64_t colorValue)
{
    return {newRecordId(), name, colorValue};
}

CustomFieldDefinition CustomFieldDefinition::create(const QString &name, const QStringList &options,
                                                    CustomFieldType type)
{
    // The values follow the member order, with type before options, not the parameter order.
    return {newRecordId(), name, type, options};
}

Project Project::initial(const QString &workspaceId, const QString &name, const std::optional<QString> &description,
                         std::int64_t colorValue, const QString &createdBy)
{
    // Labels, custom fields, updatedAt and archivedAt keep their empty defaults, so the project
    // starts unarchived.
    Project project;
    project.id = newRecordId();
    project.workspaceId = workspaceId;
    project.name = name;
    project.description = description;
    project.colorValue = colorValue;
    project.createdBy = createdBy;
    project.columns = defaultColumns();
    project.createdAt = nowForRecord();
    return project;
}

QList<KanbanColumn> Project::defaultColumns()
{
    return {KanbanColumn::create(QStringLiteral("To do")), KanbanColumn::create(QStringLiteral("In progress")),
            KanbanColumn::create(QStringLiteral("Done"))};
}

std::optional<TaskLabel> Project::labelById(const QString &labelId) const
{
    for (const auto &label : labels) {
        // The label is returned as a copy; changing it does not change the project.
        if (label.id == labelId)
            return label;
    }
    return std::nullopt;
}

} // namespace veltrana
