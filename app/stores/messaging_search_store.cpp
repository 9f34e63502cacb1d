/*
 * Matches one query at once against four lists held by the caller, then against workspace messages
 * read from the repository. search() takes a ticket, fills the local result lists and hands a
 * lower-case needle to _searchMessages(), which awaits the read and filters what comes back. A
 * slow read may finish after a newer search has begun, so writes made after the await first check
 * that the ticket is still current and the store not disposed. A failed read ends as text in
 * `errorMessage` instead of leaving the coroutine.
 */
#include "app/stores/messaging_search_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/data/repositories/message_repository.h"
#include "backend/common/json_codec.h"

namespace veltrana {

namespace {

// Only `text` is lowered here, so the needle must already be in lower case: "Planning" matches
// "plan", but a needle "Plan" would match nothing.
bool containsNeedle(const QString &text, const QString &needle)
{
    return text.toLower().contains(needle);
}

// An absent text counts as no match.
bool containsNeedle(const std::optional<QString> &text, const QString &needle)
{
    return text && containsNeedle(*text, needle);
}

// The items of `items` that `keep` accepts, in their order.
template<typename T, typename Keep>
std::vector<T> kept(const std::vector<T> &items, Keep keep)
{
    std::vector<T> out;
    for (const auto &item : items)
        if (keep(item))
            out.push_back(item);
    return out;
}

} // namespace

MessagingSearchStore::MessagingSearchStore() : StoreBase("MessagingSearchStore") {}

std::shared_ptr<MessagingSearchStore> MessagingSearchStore::create()
{
    return std::shared_ptr<MessagingSearchStore>(new MessagingSearchStore());
}

QCoro::Task<> MessagingSearchStore::search(QString text, std::vector<Conversation> conversations,
                                           std::vector<WorkspaceMember> members, std::vector<Project> projects,
                                           std::vector<ProjectTask> tasks, QString workspaceId, QString uid)
{
    return action("search", [&]() -> QCoro::Task<> {
        query.set(text);
        // Taken before the blank check, so that clearing the search field also outdates a running
        // search and its late answer cannot refill the lists.
        const LatestOnly::Ticket ticket = _searches.begin();
        // `query` keeps the text as typed while the matching uses this form: "  Ab " gives the
        // needle "ab".
        const QString needle = text.trimmed().toLower();
        if (needle.isEmpty()) {
            conversationResults.clear();
            memberResults.clear();
            projectResults.clear();
            taskResults.clear();
            messageResults.clear();
            searching.set(false);
            errorMessage.set(std::nullopt);
            // With an empty needle the coroutine skips its whole body, so the caller still gets a
            // task to await but no read is made.
            return _searchMessages(ticket, QString(), QString(), QString());
        }
        searching.set(true);
        errorMessage.set(std::nullopt);
        conversationResults.replace(kept(conversations, [&](const Conversation &c) {
            return containsNeedle(c.name, needle) || containsNeedle(c.topic, needle);
        }));
        memberResults.replace(kept(members, [&](const WorkspaceMember &m) {
            return m.uid != uid && (containsNeedle(m.displayLabel(), needle) || containsNeedle(m.email, needle));
        }));
        projectResults.replace(kept(projects, [&](const Project &p) { return containsNeedle(p.name, needle); }));
        taskResults.replace(kept(tasks, [&](const ProjectTask &t) {
            return containsNeedle(t.title, needle) || containsNeedle(t.description, needle);
        }));
        // The coroutine may still be waiting when search() has returned and its parameters are
        // gone, so it takes its arguments by value.
        return _searchMessages(ticket, needle, workspaceId, uid);
    });
}

QCoro::Task<> MessagingSearchStore::_searchMessages(LatestOnly::Ticket ticket, QString needle, QString workspaceId,
                                                    QString uid)
{
    // Written without an early return: g++ 12 may destroy the locals of a coroutine that
    // returns before reaching them.
    auto self = keepAlive();
    rx::AsyncAction action(elementName("search"));
    if (!needle.isEmpty()) {
        std::exception_ptr error;
        try {
            auto repository = sl().getShared<MessageRepository>();
            QCoro::Task<std::vector<Message>> read = repository->searchWorkspaceMessages(workspaceId, uid);
            const std::vector<Message> found = co_await action.await(std::move(read));
            // A newer search may have begun, or the screen closed, during the await; the messages
            // found are then dropped.
            if (_searches.isCurrent(ticket) && !isDisposed()) {
                std::vector<Message> matching;
                for (const auto &message : found) {
                    // Tested before a message is looked at: with 60 matches the loop stops once 50
                    // are held. The order of the read is kept, so the list is newest first only if
                    // the read was.
                    if (matching.size() == kMessageResultLimit)
                        break;
                    if (messageMatches(message, needle))
                        matching.push_back(message);
                }
                messageResults.replace(std::move(matching));
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // A superseded search still logs its failure; only the text on screen is reserved for
            // the latest one.
            logFailure("MessagingSearchStore error", error);
            if (_searches.isCurrent(ticket) && !isDisposed())
                errorMessage.set(failureText(error));
        }
        // Runs after success and failure alike. A superseded search leaves the flag alone, since
        // it now tells of the newer search.
        if (_searches.isCurrent(ticket) && !isDisposed())
            searching.set(false);
    }
}

QString MessagingSearchStore::failureText(std::exception_ptr error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is found. A string in the "error"
        // entry is shown as it is; any other value is written out as JSON.
        std::rethrow_exception(error);
    } catch (const VeltranaException &e) {
        if (const backend::Value *entry = e.details().get("error"))
            return QString::fromStdString(entry->isString() ? entry->asString() : backend::toJsonText(*entry));
        return QString::fromStdString(e.message());
    } catch (...) {
    }
    // Reached for other exception types, once the empty handler above has caught them.
    return QString::fromStdString(describe(error));
}

std::string MessagingSearchStore::toString() const
{
    const auto count = [](std::size_t n, const char *what) { return std::to_string(n) + " " + what; };
    const auto error = errorMessage.get();
    return textForm({
        {"query", query.get().toStdString()},
        {"searching", searching.get() ? "true" : "false"},
        {"conversationResults", count(conversationResults.size(), "conversations")},
        {"memberResults", count(memberResults.size(), "members")},
        {"projectResults", count(projectResults.size(), "projects")},
        {"taskResults", count(taskResults.size(), "tasks")},
        {"messageResults", count(messageResults.size(), "messages")},
        {"errorMessage", error ? error->toStdString() : "null"},
    });
}

} // namespace veltrana
