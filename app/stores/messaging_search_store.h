#pragma once

// The workspace-wide search of the global search screen: one query matched at once
// against the conversations, members, projects and tasks the caller already holds, and,
// through the backend, against the recent messages of the workspace that the user may see.
//
// A screen store: the search screen creates it, calls search() after each change of the
// search field and disposes it when it closes. Five result lists, one per kind, and the
// reason the message part of the latest search failed.
//
// Searches overlap freely. The four local lists are replaced at once when a search starts;
// the message part answers later, and only the latest search writes its messages, its
// error and the end of `searching`: an older search that answers last changes nothing.
// search() never throws.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/data/models/workspace.h"
#include "app/stores/store_base.h"
#include "app/stores/store_helpers.h"

#include <optional>
#include <vector>

namespace veltrana {

class MessagingSearchStore final : public StoreBase
{
public:
    static constexpr std::size_t kMessageResultLimit = 50;

    static std::shared_ptr<MessagingSearchStore> create();

    // The query exactly as last given to search().
    rx::Observable<QString> query{elementName("query")};
    // The message part of the latest search runs.
    rx::Observable<bool> searching{elementName("searching"), false};
    rx::ObservableList<Conversation> conversationResults{elementName("conversationResults")};
    // Never the signed-in user.
    rx::ObservableList<WorkspaceMember> memberResults{elementName("memberResults")};
    rx::ObservableList<Project> projectResults{elementName("projectResults")};
    rx::ObservableList<ProjectTask> taskResults{elementName("taskResults")};
    // At most kMessageResultLimit, newest first.
    rx::ObservableList<Message> messageResults{elementName("messageResults")};
    // Why the message part of the latest search failed; null when it did not.
    rx::Observable<std::optional<QString>> errorMessage{elementName("errorMessage")};

    // Searches for `text` (trimmed, without regard to case) in what the caller passes: the
    // workspace's channels followed by its direct messages (name or topic), its members in
    // their sorted order (display label or e-mail; the member `uid` is left out), the
    // listed projects (name) and the user's tasks (title or description); then in the
    // workspace's recent messages (content text or sender name; deleted ones never). A
    // blank query empties every list and asks the backend nothing. `uid` is "" when nobody
    // is signed in.
    QCoro::Task<> search(QString text, std::vector<Conversation> conversations, std::vector<WorkspaceMember> members,
                         std::vector<Project> projects, std::vector<ProjectTask> tasks, QString workspaceId,
                         QString uid);

    // What the screen shows for a failed message search: for a VeltranaException the text
    // of the "error" entry of its details when they hold one (the backend's own
    // explanation), otherwise its message; for any other failure its text.
    static QString failureText(std::exception_ptr error);

    std::string toString() const;

private:
    MessagingSearchStore();

    QCoro::Task<> _searchMessages(LatestOnly::Ticket ticket, QString needle, QString workspaceId, QString uid);

    LatestOnly _searches;
};

} // namespace veltrana
