/*
 * Shows a search field over one result area and turns what the viewer types into rows that open a
 * conversation, person, project, task or message. Typed text passes a debounce and submitted text
 * goes straight on, both into search(), which hands copies of the loaded stores' data to the
 * search store. That store's results are read back by two separate paths: _render() picks which
 * widgets show, and _rows() builds the list rows. _rows() also fills _targets, the map from row
 * key to result that openRow() needs. The list exists only after _bind() has run inside the
 * application, so showing the screen has to come before any row can be opened.
 */
#include "app/screens/messaging/messaging_search_screen.h"

#include "app/data/models/message_names.h"
#include "app/screens/shared/tile_list.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/layout_navigation.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/conversations_store.h"
#include "app/stores/messaging_search_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/stores/presence_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/glass_search_field.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Falls from the trimmed display name to the email to the uid, so a row never lacks a title while
// the uid is set. A name of three spaces trims to empty and gives the email.
QString memberTitle(const WorkspaceMember &member)
{
    const QString name = member.displayName.value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    if (member.email && !member.email->isEmpty())
        return *member.email;
    return member.uid;
}

// Names the conversation a message came from. One that could not be found reads "conversation",
// and a channel without a name is reduced to a bare "#". Other types take the title that depends
// on who is looking.
QString messageConversationLabel(const std::optional<Conversation> &conversation, const QString &myUid,
                                 const std::optional<Workspace> &workspace)
{
    if (!conversation)
        return QStringLiteral("conversation");
    if (conversation->type == ConversationType::channel)
        return QStringLiteral("#") + conversation->name.value_or(QString());
    return conversationTitleFor(*conversation, myUid, workspace);
}

// Works on its own copy, so the caller's text keeps its line breaks. Newlines are swapped one for
// one: "a\n\nb" becomes "a", two spaces, "b".
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

// Builds everything except the result list, which needs the application's stores and is therefore
// left to _bind(). The store is created here and lives as long as the screen.
MessagingSearchScreen::MessagingSearchScreen(QWidget *parent)
    : QWidget(parent), _store(MessagingSearchStore::create())
{
    setObjectName(QStringLiteral("MessagingSearchScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Search"));
    // The column itself does not scroll, so the result area below can be given the remaining
    // height.
    QVBoxLayout *column = page->setColumn({.scrolls = false});

    auto *fieldBox = new QVBoxLayout;
    fieldBox->setContentsMargins(insets::symmetric(space::l, space::s));
    _field = new GlassSearchField(QStringLiteral("Jump to a channel, person, project, task or message"));
    _field->setObjectName(QStringLiteral("messagingSearchField"));
    _field->setOnChanged([this](const QString &text) { _onChanged(text); });
    // The pending timer is stopped first. Otherwise the debounced call for the same typing would
    // fire after the submit and run the search a second time.
    _field->setOnSubmitted([this](const QString &text) {
        _debounce.cancel();
        search(text);
    });
    // Cancelling searches for the empty string, which _render() answers with the hint once the
    // store's query is blank. A timer left running would bring the old text back.
    _field->setOnCancel([this] {
        _debounce.cancel();
        search(QString());
    });
    fieldBox->addWidget(_field);
    column->addLayout(fieldBox);

    auto *area = new QWidget;
    // One of two pages shows at a time: the hint, or the results column with loader, error, list
    // and "No results" text.
    _stack = new QStackedLayout(area);
    _hint = new TextLabel(TextRole::bodyMedium, QStringLiteral("Search channels, people, projects, tasks and messages"));
    _hint->setObjectName(QStringLiteral("searchHint"));
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);
    _hint->setContentsMargins(insets::all(space::xl));
    _hint->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _stack->addWidget(_hint);

    _results = new QWidget;
    auto *results = new QVBoxLayout(_results);
    results->setContentsMargins(insets::none);
    results->setSpacing(space::none);
    _loaderBox = new QWidget;
    _loaderBox->setObjectName(QStringLiteral("searchLoader"));
    auto *loaderRow = new QVBoxLayout(_loaderBox);
    // The list's top padding, then 8 around.
    loaderRow->setContentsMargins(space::s, space::s + space::s, space::s, space::s);
    loaderRow->addWidget(new Loader(20), 0, Qt::AlignCenter);
    // Maximum caps the height at the size hint, so the loader does not stretch and spare height
    // goes to the list. The two texts below are capped for the same reason.
    _loaderBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    results->addWidget(_loaderBox);
    _error = new TextLabel(TextRole::bodySmall);
    _error->setObjectName(QStringLiteral("searchError"));
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _error->setContentsMargins(space::l, space::s + space::s, space::l, space::s);
    _error->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _error->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    results->addWidget(_error);
    _noResults = new TextLabel(TextRole::bodyMedium);
    _noResults->setObjectName(QStringLiteral("searchNoResults"));
    _noResults->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _noResults->setWordWrap(true);
    _noResults->setContentsMargins(space::l + space::xl, space::s + space::xl, space::l + space::xl, space::xl);
    _noResults->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _noResults->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    results->addWidget(_noResults);
    // Takes the room the list leaves while it is hidden, so the texts stay at the top.
    results->addStretch(0);
    // _results goes in as the second page while still lacking its list; _bind() inserts that later
    // by position, so the order of the widgets added above matters.
    _stack->addWidget(_results);
    column->addWidget(area, 1);
    // Giving the screen focus puts the caret in the line edit.
    setFocusProxy(_field->lineEdit());
    // The page opens with the caret in the field: it is the first stop, the back button the next.
    if (auto *back = page->appBar()->findChild<QWidget *>(QStringLiteral("backButton")))
        QWidget::setTabOrder(_field->lineEdit(), back);
}

// The timer is stopped and the render binding removed before the store is disposed, so neither can
// act on a store being torn down. Disposal is a coroutine and a destructor cannot await it, hence
// the spawn.
MessagingSearchScreen::~MessagingSearchScreen()
{
    _debounce.cancel();
    rx::unbindRender(this);
    if (_store)
        async::spawn(_store->dispose(), "MessagingSearchScreen.dispose");
}

// Runs on each show. _bind() does its work once, while the focus returns to the field every time.
void MessagingSearchScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _bind();
    _field->lineEdit()->setFocus(Qt::OtherFocusReason);
}

// The text is captured by value, so the delayed search uses what the field held at this change.
// The handle stays in _debounce so that submit, cancel and the destructor can stop it, and the
// QPointer covers a screen that is already gone.
void MessagingSearchScreen::_onChanged(const QString &text)
{
    QPointer<MessagingSearchScreen> self(this);
    _debounce = async::timers().singleShot(kDebounce, [self, text] {
        if (self)
            self->search(text);
    });
}

// Takes a snapshot of what the other stores hold now and passes it on with the text. A missing
// store simply contributes an empty list, but without an active workspace nothing is searched and
// the search store is left untouched.
void MessagingSearchScreen::search(const QString &text)
{
    const auto workspaces = ScreenContext::of(this).store<WorkspaceStore>();
    const std::optional<Workspace> workspace = workspaces ? workspaces->activeWorkspaceLive.get() : std::nullopt;
    if (!workspace)
        return;
    std::vector<Conversation> conversations;
    if (const auto store = ScreenContext::of(this).store<ConversationsStore>()) {
        // Channels come first, direct messages after them: with 3 channels and 2 direct messages,
        // indexes 0 to 2 are channels and 3 to 4 direct.
        conversations = store->channels.items();
        const std::vector<Conversation> direct = store->directMessages.items();
        conversations.insert(conversations.end(), direct.begin(), direct.end());
    }
    std::vector<Project> projects;
    if (const auto store = ScreenContext::of(this).store<ProjectsStore>())
        projects = store->visibleProjects.get();
    std::vector<ProjectTask> tasks;
    if (const auto store = ScreenContext::of(this).store<MyTasksStore>())
        tasks = store->tasks.items();
    // Nothing is returned to the caller; the outcome is read from the store by _render() and
    // _rows(). The copied lists are moved in because they are not used again here.
    async::spawn(_store->search(text, std::move(conversations), workspace->sortedMembers(), std::move(projects),
                                std::move(tasks), workspace->id, ScreenContext::of(this).viewerId()),
                 "MessagingSearchScreen._search");
}

// Guarded by _list, so repeated shows do not build a second list. A show outside the application
// leaves _list null, and a later show tries again.
void MessagingSearchScreen::_bind()
{
    if (_list || !VeltranaApp::of(this))
        return;
    // The model gets its rows from _rows(), which refills _targets on the way, so the rows and the
    // map openRow() looks in come from the same pass.
    _model = new TileListModel("MessagingSearchScreen.rows", [this] { return _rows(); }, this);
    _list = new TileListView(_model, QStringLiteral("searchResults"), QStringLiteral("Search results"));
    _list->setPadding(QMargins(space::l, space::s, space::l, space::xl));
    auto *results = static_cast<QVBoxLayout *>(_results->layout());
    // Index 2 puts the list after the loader (0) and the error (1), pushing the "No results" text
    // to 3 and the stretch to 4. With factor 1 against the stretch's 0, the list takes the free
    // height while visible. Adding a widget above it in the constructor means changing this index.
    results->insertWidget(2, _list, 1);
    connect(_list, &TileListView::activated, this, &MessagingSearchScreen::openRow);
    _list->rowStops()->setField(_field->lineEdit());
    // Bound last because _render() uses _list without a null check.
    rx::bindRender(this, "MessagingSearchScreen", [this] { _render(); });
}

// Chooses between hint and results, then sets each part of the results column on its own, so
// several can show together: rows still held during a new search stay visible under the loader.
void MessagingSearchScreen::_render()
{
    // A query of spaces only counts as empty and shows the hint.
    const QString query = _store->query.get().trimmed();
    if (query.isEmpty()) {
        _stack->setCurrentWidget(_hint);
        return;
    }
    _stack->setCurrentWidget(_results);
    const bool searching = _store->searching.get();
    const std::optional<QString> error = _store->errorMessage.get();
    // True only when all five result groups are empty; a single hit in any of them keeps the list
    // visible.
    const bool nothing = _store->conversationResults.items().empty() && _store->memberResults.items().empty() &&
                         _store->projectResults.items().empty() && _store->taskResults.items().empty() &&
                         _store->messageResults.items().empty();
    _loaderBox->setVisible(searching);
    _error->setVisible(error.has_value());
    if (error)
        _error->setText(QStringLiteral("Search needs a Firestore index (one-time setup):\n") + *error);
    // Waits for the search to finish without an error, so "No results" does not appear beside the
    // loader or an error message.
    const bool showNoResults = !searching && !error && nothing;
    _noResults->setVisible(showNoResults);
    _noResults->setText(QStringLiteral("No results for \"") + query + QStringLiteral("\""));
    _list->setVisible(!nothing);
}

// Builds the rows and, alongside, the map from row key to result. Sections come in a fixed order,
// and an empty one leaves neither label nor gap; two matching projects give four rows: label,
// project, project, gap. The key prefixes keep kinds apart, so a project and a conversation that
// share an id do not collide in the map.
std::vector<TileListRow> MessagingSearchScreen::_rows()
{
    std::vector<TileListRow> rows;
    QHash<QString, Target> targets;
    const QString myUid = ScreenContext::of(this).viewerId();
    const auto conversationsStore = ScreenContext::of(this).store<ConversationsStore>();
    const auto projectsStore = ScreenContext::of(this).store<ProjectsStore>();
    const auto presence = ScreenContext::of(this).store<PresenceStore>();

    // Label and gap rows get no entry in the target map, which is how openRow() knows to ignore
    // them.
    const auto section = [&rows](const QString &key, const QString &label) {
        TileListRow row;
        row.kind = TileListRow::Kind::label;
        row.key = QStringLiteral("label:") + key;
        row.title = label;
        rows.push_back(std::move(row));
    };
    const auto gap = [&rows](const QString &key) {
        TileListRow row;
        row.kind = TileListRow::Kind::gap;
        row.key = QStringLiteral("gap:") + key;
        row.height = 8;
        rows.push_back(std::move(row));
    };

    if (const std::vector<Conversation> list = _store->conversationResults.items(); !list.empty()) {
        section(QStringLiteral("conversations"), QStringLiteral("Conversations"));
        for (const Conversation &conversation : list) {
            TileListRow row;
            row.key = QStringLiteral("conversation:") + conversation.id;
            row.leading = TileListRow::Leading::glyph;
            // The type is tested before privacy, so a conversation that is not a channel gets
            // "person" even when it is marked private; only channels choose between "lock" and
            // "channel".
            row.glyph = conversation.type != ConversationType::channel ? QStringLiteral("person")
                        : conversation.isPrivate                       ? QStringLiteral("lock")
                                                                       : QStringLiteral("channel");
            row.title = conversationTitleFor(conversation, myUid, ScreenContext::of(this).activeWorkspace());
            row.subtitle = oneLine(conversation.topic.value_or(QString()));
            targets.insert(row.key, conversation);
            rows.push_back(std::move(row));
        }
        gap(QStringLiteral("conversations"));
    }
    if (const std::vector<WorkspaceMember> list = _store->memberResults.items(); !list.empty()) {
        section(QStringLiteral("people"), QStringLiteral("People"));
        for (const WorkspaceMember &member : list) {
            TileListRow row;
            row.key = QStringLiteral("member:") + member.uid;
            row.leading = TileListRow::Leading::avatar;
            row.initials = initialsOf(member.displayLabel());
            row.photoUrl = member.photoUrl;
            // Without a presence store the member is shown as offline.
            row.presence = presence ? presence->presenceOf(member.uid) : PresenceType::offline;
            row.title = memberTitle(member);
            row.subtitle = member.email.value_or(QString());
            targets.insert(row.key, member);
            rows.push_back(std::move(row));
        }
        gap(QStringLiteral("people"));
    }
    if (const std::vector<Project> list = _store->projectResults.items(); !list.empty()) {
        section(QStringLiteral("projects"), QStringLiteral("Projects"));
        for (const Project &project : list) {
            TileListRow row;
            row.key = QStringLiteral("project:") + project.id;
            row.leading = TileListRow::Leading::glyph;
            row.glyph = QStringLiteral("board");
            row.title = project.name;
            targets.insert(row.key, project);
            rows.push_back(std::move(row));
        }
        gap(QStringLiteral("projects"));
    }
    if (const std::vector<ProjectTask> list = _store->taskResults.items(); !list.empty()) {
        section(QStringLiteral("tasks"), QStringLiteral("Tasks"));
        for (const ProjectTask &task : list) {
            TileListRow row;
            // The project id is part of the key, so tasks with the same id in two projects stay
            // separate: "task:p1/t1" and "task:p2/t1".
            row.key = QStringLiteral("task:") + task.projectId + QLatin1Char('/') + task.id;
            row.leading = TileListRow::Leading::glyph;
            const bool completed = task.completedAt.has_value();
            row.glyph = completed ? QStringLiteral("checkCircleFill") : QStringLiteral("checkCircle");
            if (completed)
                row.glyphColor = completedTaskGreen();
            row.title = oneLine(task.title);
            row.strikeThrough = completed;
            // A task whose project cannot be looked up is subtitled "Task".
            const std::optional<Project> project = projectsStore ? projectsStore->byId(task.projectId) : std::nullopt;
            row.subtitle = project ? project->name : QStringLiteral("Task");
            targets.insert(row.key, task);
            rows.push_back(std::move(row));
        }
        gap(QStringLiteral("tasks"));
    }
    if (const std::vector<Message> list = _store->messageResults.items(); !list.empty()) {
        section(QStringLiteral("messages"), QStringLiteral("Messages"));
        const auto workspaces = ScreenContext::of(this).store<WorkspaceStore>();
        const std::optional<Workspace> workspace =
            workspaces ? workspaces->activeWorkspaceLive.get() : std::optional<Workspace>();
        // Both resolvers are made once and shared by all message rows in the loop below.
        const MemberNameResolver names = memberNamesOf(workspace);
        const TaskTitleResolver titles = taskTitlesOf(ScreenContext::of(this).store<TaskMentionStore>());
        for (const Message &message : list) {
            TileListRow row;
            // Combines conversation id and message id, as the task key does with its project, so
            // equal message ids in two conversations remain two rows.
            row.key = QStringLiteral("message:") + message.conversationId + QLatin1Char('/') + message.id;
            row.leading = TileListRow::Leading::glyph;
            row.glyph = QStringLiteral("chat");
            // A deleted message shows the fixed text, and its content is not read.
            row.title = message.deletedAt ? QStringLiteral("This message was deleted")
                                          : messageLine(message.content.preview().value_or(QString()), names, titles);
            row.titleLines = 2;
            const std::optional<Conversation> conversation =
                conversationsStore ? conversationsStore->byId(message.conversationId) : std::nullopt;
            // Reads as sender, conversation, day. The time is made local before the date is taken:
            // a message from 23:30 UTC counts as the next day for a viewer two hours ahead.
            row.subtitle = messageSenderLabel(message, workspace) + QStringLiteral(" · ") +
                           messageConversationLabel(conversation, myUid, workspace) + QStringLiteral(" · ") +
                           shortDay(message.createdAt.toLocalTime().date());
            targets.insert(row.key, message);
            rows.push_back(std::move(row));
        }
        gap(QStringLiteral("messages"));
    }
    // Replaced in one step at the end, so the map is never seen half filled.
    _targets = std::move(targets);
    return rows;
}

// Goes from row number to key to target. Numbers out of range, a model not yet made, and label or
// gap rows all end without opening anything.
void MessagingSearchScreen::openRow(int row)
{
    if (!_model || row < 0 || row >= _model->rowCount())
        return;
    const auto found = _targets.constFind(_model->row(row).key);
    if (found == _targets.constEnd())
        return;
    // A copy, not a reference into _targets, because _rows() may replace that map while the target
    // is being opened.
    const Target target = *found;
    if (const auto *conversation = std::get_if<Conversation>(&target))
        _openConversation(*conversation);
    else if (const auto *member = std::get_if<WorkspaceMember>(&target))
        async::spawn(_openMember(*member), "MessagingSearchScreen._openMember");
    else if (const auto *project = std::get_if<Project>(&target))
        openDetailForLayout(this, QStringLiteral("/project/") + project->id, *project);
    else if (const auto *task = std::get_if<ProjectTask>(&target))
        openTaskForLayout(this, task->projectId, task->id);
    else if (const auto *message = std::get_if<Message>(&target))
        _openMessageResult(*message);
}

void MessagingSearchScreen::_openConversation(const Conversation &conversation)
{
    openDetailForLayout(this, conversationLocation(conversation.id), conversation);
}

// Opens the conversation the message belongs to. If the store knows it, the whole object travels
// with the route; otherwise only the location built from its id does.
void MessagingSearchScreen::_openMessageResult(const Message &message)
{
    const auto conversations = ScreenContext::of(this).store<ConversationsStore>();
    if (const std::optional<Conversation> known =
            conversations ? conversations->byId(message.conversationId) : std::nullopt) {
        _openConversation(*known);
        return;
    }
    openDetailForLayout(this, conversationLocation(message.conversationId));
}

// Finds or opens the direct message with a member, then shows it. The member is taken by value
// because the coroutine can outlive openRow(), whose local target the argument comes from.
QCoro::Task<> MessagingSearchScreen::_openMember(WorkspaceMember member)
{
    // The screen may be closed during the wait, so it is checked through this pointer afterwards.
    const QPointer<MessagingSearchScreen> self(this);
    const auto workspaces = ScreenContext::of(this).store<WorkspaceStore>();
    // Held as a shared pointer in the coroutine, which keeps the store alive until the wait is
    // over even if the screen goes.
    const std::shared_ptr<ConversationsStore> conversations = ScreenContext::of(this).store<ConversationsStore>();
    const std::optional<Workspace> workspace = workspaces ? workspaces->activeWorkspaceLive.get() : std::nullopt;
    const QString myUid = ScreenContext::of(this).viewerId();
    // Needs the workspace, the store and a known viewer; if one is missing the tap does nothing.
    if (!workspace || !conversations || myUid.isEmpty())
        co_return;
    records::OrderedMap<QString, QString> names;
    const WorkspaceMember *me = workspace->members.find(myUid);
    // A viewer not found among the workspace members is entered as "You".
    names.set(myUid, me ? me->displayLabel() : QStringLiteral("You"));
    names.set(member.uid, member.displayLabel());
    const QString workspaceId = workspace->id;
    auto opening = conversations->openDirectMessage(std::move(names), myUid, workspaceId);
    const std::optional<Conversation> conversation = co_await std::move(opening);
    // Past the wait, members are reached through self alone. A closed screen or a conversation
    // that could not be opened ends here with no navigation.
    if (!self || !conversation)
        co_return;
    self->_openConversation(*conversation);
}

// The factory ignores both arguments and creates the screen without a parent, so ownership falls
// to whoever calls it.
VELTRANA_ROUTE_PAGE(messagingSearch,
                    [](const PageState &, QWidget *) -> QWidget * { return new MessagingSearchScreen; });

} // namespace veltrana
