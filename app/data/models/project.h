#pragma once

// A project board, stored at workspaces/{workspaceId}/projects/{id}: its columns (in board
// order), its label catalogue and its custom-field definitions. Written whole, every key
// included; dates as timestamps, read leniently (document_conventions.h).

#include "app/core/records/record.h"
#include "app/data/document_conventions.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace veltrana {

VELTRANA_ENUM(CustomFieldType, text, number, dropdown, date)

struct KanbanColumn
{
    QString id{};
    QString title{};

    // A column with a fresh id.
    static KanbanColumn create(const QString &title);

    bool operator==(const KanbanColumn &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<KanbanColumn>("KanbanColumn",
            records::field("id", &KanbanColumn::id),
            records::field("title", &KanbanColumn::title));
        return s;
    }
};

struct TaskLabel
{
    QString id{};
    QString name{};
    std::int64_t colorValue = 0; // 32-bit ARGB

    static TaskLabel create(const QString &name, std::int64_t colorValue);

    bool operator==(const TaskLabel &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<TaskLabel>("TaskLabel",
            records::field("id", &TaskLabel::id),
            records::field("name", &TaskLabel::name),
            records::field("colorValue", &TaskLabel::colorValue));
        return s;
    }
};

struct CustomFieldDefinition
{
    QString id{};
    QString name{};
    // Missing: text; a name that is no type fails the record (and its project).
    CustomFieldType type = CustomFieldType::text;
    QStringList options{}; // the choices of a dropdown

    static CustomFieldDefinition create(const QString &name, const QStringList &options, CustomFieldType type);

    bool operator==(const CustomFieldDefinition &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<CustomFieldDefinition>("CustomFieldDefinition",
            records::field("id", &CustomFieldDefinition::id),
            records::field("name", &CustomFieldDefinition::name),
            records::field("type", &CustomFieldDefinition::type).orDefault(CustomFieldType::text),
            records::field("options", &CustomFieldDefinition::options));
        return s;
    }
};

struct Project
{
    QString id{};
    QString workspaceId{};
    QString name{};
    std::optional<QString> description{};
    std::optional<std::int64_t> colorValue{}; // 32-bit ARGB
    QString createdBy{};
    QList<KanbanColumn> columns{};
    QList<TaskLabel> labels{};
    QList<CustomFieldDefinition> customFields{};
    QDateTime createdAt{};
    std::optional<QDateTime> updatedAt{};
    std::optional<QDateTime> archivedAt{}; // archived while set

    // A new project with a fresh id, the default columns and createdAt = now.
    static Project initial(const QString &workspaceId, const QString &name, const std::optional<QString> &description,
                           std::int64_t colorValue, const QString &createdBy);
    // "To do", "In progress" and "Done", each with a fresh id.
    static QList<KanbanColumn> defaultColumns();

    // The first label with this id, or nothing.
    std::optional<TaskLabel> labelById(const QString &labelId) const;

    bool operator==(const Project &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<Project>("Project",
            records::field("id", &Project::id),
            records::field("workspaceId", &Project::workspaceId),
            records::field("name", &Project::name),
            records::field("description", &Project::description),
            records::field("colorValue", &Project::colorValue),
            records::field("createdBy", &Project::createdBy),
            records::field("columns", &Project::columns),
            records::field("labels", &Project::labels),
            records::field("customFields", &Project::customFields),
            records::field("createdAt", &Project::createdAt).via(timestampDate),
            records::field("updatedAt", &Project::updatedAt).via(timestampDateOptional),
            records::field("archivedAt", &Project::archivedAt).via(timestampDateOptional));
        return s;
    }
};

} // namespace veltrana
