#pragma once

// The page of "/search" ("messagingSearch"): one query over the active workspace's
// conversations, members, projects, the user's tasks and the workspace's messages, the hits
// in up to five labelled sections ("Conversations", "People", "Projects", "Tasks",
// "Messages").
//
// Typing restarts a 350 ms debounce that then searches with the text as typed; Enter searches
// at once; the field's "Cancel" searches with the empty text (the typed text stays). The
// matching is the page's own MessagingSearchStore, created with the page and disposed with
// it; a newer search supersedes an older one inside the store, so the list shows the latest
// query's results.
//
// The results area: with a blank query only "Search channels, people, projects, tasks and
// messages"; otherwise, in this order, a loader while the message part runs, the failure of
// the message part behind "Search needs a Firestore index (one-time setup):\n", the sections
// (a painted list), and "No results for "…"" when nothing matched and nothing runs.
//
// The keyboard: Down in the field goes to the first result, Up and Down move from result to
// result (over the section labels), Up from the first goes back to the field, Enter opens the
// result.
//
// A tap opens the result: a conversation (or the conversation of a message; an unknown one
// by its id alone) in the detail pane or over the list as the layout says, a project's board,
// a task, or the direct message with a person (found or created; nothing when it fails).
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/data/models/workspace.h"
#include "lib/async/clock.h"

#include <QCoro/QCoroTask>
#endif

#include <QHash>
#include <QString>
#include <QWidget>

#include <memory>
#include <variant>
#include <vector>

class QStackedLayout;

namespace veltrana {

class GlassSearchField;
class Loader;
class MessagingSearchStore;
class TextLabel;
struct TileListRow;
class TileListModel;
class TileListView;

class MessagingSearchScreen final : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDebounce{350};

    explicit MessagingSearchScreen(QWidget *parent = nullptr);
    ~MessagingSearchScreen() override;

    GlassSearchField *field() const { return _field; }
    const std::shared_ptr<MessagingSearchStore> &store() const { return _store; }
    TileListView *list() const { return _list; }
    TextLabel *hint() const { return _hint; }
    TextLabel *errorText() const { return _error; }
    TextLabel *noResults() const { return _noResults; }
    QWidget *loader() const { return _loaderBox; }

    // What each tile of the list opens, by row key.
    using Target = std::variant<Conversation, WorkspaceMember, Project, ProjectTask, Message>;

    void search(const QString &text);
    void openRow(int row);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _onChanged(const QString &text);
    void _bind();
    void _render();
    std::vector<TileListRow> _rows();
    void _openConversation(const Conversation &conversation);
    void _openMessageResult(const Message &message);
    QCoro::Task<> _openMember(WorkspaceMember member);

    std::shared_ptr<MessagingSearchStore> _store;
    async::TimerHandle _debounce;
    GlassSearchField *_field;
    QStackedLayout *_stack;
    TextLabel *_hint;
    QWidget *_results;
    QWidget *_loaderBox;
    TextLabel *_error;
    TileListView *_list = nullptr;
    TileListModel *_model = nullptr;
    TextLabel *_noResults;
    QHash<QString, Target> _targets; // by row key, as last listed
};

} // namespace veltrana
