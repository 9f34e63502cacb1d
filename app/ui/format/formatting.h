#pragma once

// What people read: the texts the screens, banners and notifications show for stored
// values, written once here so that every place reads the same.
//
// messageLine() is the one-line text of a message as a person reads it, for chat-list
// previews, activity cards, banners and desktop notifications, reply quotes, search results,
// scheduled messages and task titles made from messages. It reads the markup of
// message_markup.h (the parser the message itself is drawn from) and writes
//   - a member mention as "@" + the member's name, "@someone" when the name is not known;
//   - a task reference (or a link to a task page) as the task's title, "task" when not known;
//   - a markdown link as its label, a bare link as typed;
//   - bold text, inline code and fenced code without their markers;
// and joins lines and runs of white space into single blanks. What is stored (previews,
// message texts) is never changed by it: other clients and stored data read the markup.
//
// The resolvers come from the stores: memberNamesOf() names the members of a workspace,
// taskTitlesOf() the tasks a message links to (fetching a missing title in the background,
// so a reader observing the store gets it when it arrives).
//
// Main thread for the store forms; messageLine() itself is a pure function.

#include "app/data/models/workspace.h"
#include "app/ui/markup/message_markup.h"

#include <QString>

#include <memory>
#include <optional>

namespace veltrana {

class TaskMentionStore;

QString messageLine(const QString &text, const MemberNameResolver &resolveMemberName,
                    const TaskTitleResolver &resolveTaskTitle = {});

// The display label of the member with this id in a workspace's member map (see
// WorkspaceMember::displayLabel); none for an id the map does not hold.
MemberNameResolver memberNamesOf(records::OrderedMap<QString, WorkspaceMember> members);
MemberNameResolver memberNamesOf(const std::optional<Workspace> &workspace);

// The title the store knows (or fetches) for a linked task; none without a store.
TaskTitleResolver taskTitlesOf(std::shared_ptr<TaskMentionStore> tasks);

} // namespace veltrana
