#include "backend/engine/listener_registry.h"

#include "backend/common/kept_buffer.h"
#include "backend/engine/binary_codec.h"
#include "backend/engine/store_common.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cassert>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace veltrana::backend {

Dispatcher eventLoopDispatcher()
{
    return [](std::function<void()> f) {
        auto *app = QCoreApplication::instance();
        assert(app && "listener results need a Qt application object and its event loop");
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
    };
}

namespace {

// A document's bytes as a bounded query counts them (ResultBytes::add).
std::size_t countedBytes(const Document &document)
{
    return encodedDocumentSize(document.data) + document.path.toString().size();
}
thread_local std::vector<std::function<void()>> *openTurn = nullptr;
// The room of the thread's last turn, for its next one.
thread_local std::vector<std::function<void()>> keptTurnWork;
// How many items a kept room may hold.
constexpr std::size_t kKeptItems = 256;
} // namespace

Dispatcher turnDispatcher()
{
    return [loop = eventLoopDispatcher()](std::function<void()> f) {
        if (openTurn)
            openTurn->push_back(std::move(f));
        else
            loop(std::move(f));
    };
}

TurnScope::TurnScope()
{
    if (openTurn == nullptr) {
        _work.emplace(keptTurnWork, kKeptItems);
        openTurn = &**_work;
    }
}

TurnScope::~TurnScope()
{
    if (!_work)
        return;
    openTurn = nullptr;
    for (auto &work : **_work) {
        try {
            work();
        } catch (const std::exception &error) {
            spdlog::error("work at the end of a turn failed: {}", error.what());
        }
    }
}

// ---- ListenerHandle ---------------------------------------------------------------------

ListenerHandle::ListenerHandle(std::shared_ptr<detail::ListenerSlot> slot) : _slot(std::move(slot)) {}
ListenerHandle::ListenerHandle(ListenerHandle &&) noexcept = default;

ListenerHandle &ListenerHandle::operator=(ListenerHandle &&other) noexcept
{
    if (this != &other) {
        cancel();
        _slot = std::move(other._slot);
    }
    return *this;
}

ListenerHandle::~ListenerHandle()
{
    cancel();
}

void ListenerHandle::cancel()
{
    if (auto s = std::exchange(_slot, nullptr))
        s->cancel();
}

bool ListenerHandle::isActive() const
{
    return _slot && _slot->active;
}

// ---- ListenerRegistry -------------------------------------------------------------------

struct ListenerRegistry::Entry
{
    std::uint64_t id = 0;
    bool isQuery = false;
    DocumentPath path; // document listeners
    Query query;       // query listeners
    std::optional<Document> lastDocument;
    std::vector<Document> lastResult;
    bool inQueryOrder = false; // lastResult known to be sorted by query.compare()
    // lastResult's bytes as a bounded query counts them, once counted and while the updates
    // keep them (each measures only the documents it changed).
    std::optional<std::size_t> resultBytes;
    std::shared_ptr<detail::ListenerSlot> slot = std::make_shared<detail::ListenerSlot>();
    std::shared_ptr<DocumentListener> documentListener;
    std::shared_ptr<QueryListener> queryListener;
};

struct ListenerRegistry::Scratch
{
    // A changed document as _updateResult() places it.
    struct Changed
    {
        std::string_view path;
        const Change *change;
        bool matched;      // it leaves a document the query matches
        std::size_t wasAt; // its place in the last result, or npos
    };
    // A place of the new result: a kept document by its index in the last result, an
    // incoming one by its pointer.
    struct Place
    {
        std::size_t kept = 0;
        const Changed *incoming = nullptr;
    };

    std::vector<std::pair<std::uint64_t, std::size_t>> hits;
    std::vector<const Change *> own;
    std::vector<char> matched;
    std::vector<Changed> latest;
    std::vector<std::size_t> kept;
    std::vector<const Changed *> incoming;
    std::vector<Place> order;
    std::vector<char> stays;
};

ListenerRegistry::ListenerRegistry(Dispatcher dispatcher, QueryRunner runner)
    : _dispatcher(std::move(dispatcher)), _runner(std::move(runner)), _scratch(std::make_unique<Scratch>())
{
}

ListenerRegistry::~ListenerRegistry()
{
    for (auto &[id, entry] : _entries) {
        entry->slot->unregister = nullptr;
        entry->slot->active = false;
    }
    for (auto &[id, watcher] : _watchers) {
        watcher.slot->unregister = nullptr;
        watcher.slot->active = false;
    }
}

ListenerHandle ListenerRegistry::watchWrites(WriteWatcher watcher)
{
    const auto id = _nextId++;
    auto slot = std::make_shared<detail::ListenerSlot>();
    slot->unregister = [this, id]() { _watchers.erase(id); };
    _watchers.emplace(id, Watcher{std::move(watcher), slot});
    return ListenerHandle(std::move(slot));
}

void ListenerRegistry::commitsUnseen()
{
    for (const auto &[id, watcher] : _watchers) {
        if (watcher.calls.unknown)
            watcher.calls.unknown();
    }
}

ListenerHandle ListenerRegistry::_add(std::unique_ptr<Entry> entry)
{
    const auto id = _nextId++;
    entry->id = id;
    entry->slot->unregister = [this, id]() { _remove(id); };
    if (!entry->isQuery)
        _byDocument[entry->path.toString()].insert(id);
    else if (entry->query.isCollectionGroup())
        _byGroup[entry->query.collectionId()].insert(id);
    else
        _byCollection[entry->query.collectionPath().toString()].insert(id);
    auto slot = entry->slot;
    _entries.emplace(id, std::move(entry));
    return ListenerHandle(std::move(slot));
}

void ListenerRegistry::_remove(std::uint64_t id)
{
    auto it = _entries.find(id);
    if (it == _entries.end())
        return;
    auto &entry = *it->second;
    auto unlink = [id](auto &map, const std::string &key) {
        auto m = map.find(key);
        if (m == map.end())
            return;
        m->second.erase(id);
        if (m->second.empty())
            map.erase(m);
    };
    if (!entry.isQuery)
        unlink(_byDocument, entry.path.toString());
    else if (entry.query.isCollectionGroup())
        unlink(_byGroup, entry.query.collectionId());
    else
        unlink(_byCollection, entry.query.collectionPath().toString());
    _entries.erase(it);
}

ListenerHandle ListenerRegistry::addDocument(const DocumentPath &path, std::optional<Document> current,
                                             Timestamp readTime, DocumentListener listener)
{
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    entry->lastDocument = current;
    entry->documentListener = std::make_shared<DocumentListener>(std::move(listener));
    _dispatcher([slot = entry->slot, l = entry->documentListener,
                 result = DocumentResult{path, std::move(current), readTime}]() {
        if (slot->active && l->onResult)
            l->onResult(result);
    });
    return _add(std::move(entry));
}

ListenerHandle ListenerRegistry::addQuery(const Query &query, std::vector<Document> current, Timestamp readTime,
                                          QueryListener listener)
{
    auto entry = std::make_unique<Entry>();
    entry->isQuery = true;
    entry->query = query;
    if (listener.onRead)
        std::exchange(listener.onRead, nullptr)(current);
    entry->queryListener = std::make_shared<QueryListener>(std::move(listener));
    QueryResult first;
    first.readTime = readTime;
    first.documents = current;
    for (const auto &d : current)
        first.changes.push_back(DocumentChange{DocumentChange::Type::Added, d});
    entry->lastResult = std::move(current);
    _dispatcher([slot = entry->slot, l = entry->queryListener, result = std::move(first)]() mutable {
        if (slot->active && l->onResult)
            l->onResult(std::move(result));
    });
    return _add(std::move(entry));
}

void ListenerRegistry::_deliverQuery(Entry &entry, std::vector<Document> result, Timestamp readTime)
{
    auto changes = diffResults(entry.lastResult, result);
    entry.lastResult = std::move(result);
    entry.inQueryOrder = false; // the store's order, checked at the next update
    entry.resultBytes.reset();
    _deliverChanges(entry, std::move(changes), readTime);
}

void ListenerRegistry::_deliverChanges(Entry &entry, std::vector<DocumentChange> changes, Timestamp readTime)
{
    if (changes.empty())
        return; // nothing the listener can see changed
    QueryResult out;
    out.readTime = readTime;
    out.changes = std::move(changes);
    out.documents = entry.lastResult;
    out.storedBytes = entry.resultBytes; // the same count, while it is kept
    _dispatcher([slot = entry.slot, l = entry.queryListener, out = std::move(out)]() mutable {
        if (slot->active && l->onResult)
            l->onResult(std::move(out));
    });
}

void ListenerRegistry::onCommit(const std::vector<Change> &changes, Timestamp commitTime)
{
    for (const auto &[id, watcher] : _watchers) {
        if (watcher.calls.changed) {
            for (const auto &change : changes)
                watcher.calls.changed(change.path);
        }
    }
    if (_entries.empty())
        return;
    // The listeners each change may concern, found by its path, collection and collection
    // id; each listener then looks only at its own changes (a commit of many documents in
    // many collections costs each listener its share, not the whole commit).
    KeptBuffer keptHits(_scratch->hits, kKeptItems);
    auto &hits = *keptHits; // listener, change
    auto collect = [&](const ListenersByKey &map, std::string_view key, std::size_t change) {
        auto it = map.find(key);
        if (it != map.end()) {
            for (const auto id : it->second)
                hits.emplace_back(id, change);
        }
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string_view path = changes[i].path.toString();
        collect(_byDocument, path, i);
        collect(_byCollection, path.substr(0, path.rfind('/')), i);
        collect(_byGroup, changes[i].path.collectionId(), i);
    }
    if (hits.empty())
        return;
    // In registration order so deliveries are deterministic; each listener's changes in
    // commit order.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

    KeptBuffer keptOwn(_scratch->own, kKeptItems);
    KeptBuffer keptMatched(_scratch->matched, kKeptItems);
    auto &own = *keptOwn;
    auto &matched = *keptMatched;
    for (std::size_t first = 0; first < hits.size();) {
        const auto id = hits[first].first;
        own.clear();
        std::size_t next = first;
        for (; next < hits.size() && hits[next].first == id; ++next)
            own.push_back(&changes[hits[next].second]);
        first = next;
        auto it = _entries.find(id);
        if (it == _entries.end())
            continue;
        Entry &entry = *it->second;
        if (!entry.isQuery) {
            const Change *last = own.back(); // keyed by its path: every change is to it
            if (!last->after && !entry.lastDocument)
                continue;
            _deliverDocument(entry, last->after, commitTime);
            continue;
        }
        // What each change leaves is matched once, here, for the update as well.
        bool affected = false;
        matched.assign(own.size(), 0);
        for (std::size_t c = 0; c < own.size(); ++c) {
            matched[c] = own[c]->after && entry.query.matches(*own[c]->after);
            affected = affected || matched[c] || (own[c]->before && entry.query.matches(*own[c]->before));
        }
        if (!affected)
            continue;
        if (auto changes = _updateResult(entry, own, matched)) {
            ++_reruns;
            if (ResultBytes counted(entry.query); counted.bounded()) {
                try {
                    if (!entry.resultBytes) {
                        std::size_t bytes = 0;
                        for (const auto &document : entry.lastResult)
                            bytes += countedBytes(document);
                        entry.resultBytes = bytes;
                    }
                    counted.add(*entry.resultBytes, 0);
                } catch (...) {
                    _failQuery(entry, std::current_exception());
                    continue;
                }
            }
            _deliverChanges(entry, std::move(*changes), commitTime);
        } else {
            _rerunQuery(entry, commitTime);
        }
    }
}

// The query's new result from its last one and the commit's changes, when that is exact:
// either the last result held every matching document (no limit, or fewer than it), or
// enough documents ordered up to its last one are left to fill the limit again (the
// documents after it were never read, so a hole at the end needs the store). When it is,
// the new result replaces the last one and the changes between them (as diffResults()
// gives them) are returned; otherwise the last result is left as it was.
//
// Only the changed documents are compared and placed: the others keep their order and
// are moved, not copied, into the new result.
std::optional<std::vector<DocumentChange>> ListenerRegistry::_updateResult(Entry &entry,
                                                                          const std::vector<const Change *> &changes,
                                                                          const std::vector<char> &matched)
{
    const Query &query = entry.query;
    auto &last = entry.lastResult;
    const auto &limit = query.limitCount();
    const bool complete = !limit || last.size() < static_cast<std::size_t>(*limit);
    // Each changed document's state after the whole commit (a group may write one twice),
    // by path: a commit changes a few documents, so each document of the last result is
    // looked for among a few paths (most often one), not hashed.
    using Changed = Scratch::Changed;
    constexpr std::size_t npos = std::size_t(-1);
    KeptBuffer keptLatest(_scratch->latest, kKeptItems);
    auto &latest = *keptLatest;
    latest.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (query.inScope(changes[i]->path))
            latest.push_back(Changed{changes[i]->path.toString(), changes[i], matched[i] != 0, npos});
    }
    const auto byPath = [](const Changed &a, const Changed &b) { return a.path < b.path; };
    // A path's changes in commit order: they point into the commit's list of changes.
    std::sort(latest.begin(), latest.end(), [](const Changed &a, const Changed &b) {
        return a.path < b.path || (a.path == b.path && a.change < b.change);
    });
    // The last change of each path: unique() over the list backwards keeps it, at the end.
    latest.erase(latest.begin(), std::unique(latest.rbegin(), latest.rend(),
                                             [](const Changed &a, const Changed &b) { return a.path == b.path; })
                                     .base());
    const auto changedAt = [&](std::string_view path) -> Changed * {
        if (latest.size() <= 4) {
            for (auto &c : latest)
                if (c.path == path)
                    return &c;
            return nullptr;
        }
        auto it = std::lower_bound(latest.begin(), latest.end(), Changed{path, nullptr, false, npos}, byPath);
        return it != latest.end() && it->path == path ? &*it : nullptr;
    };
    // The last result's documents the commit left alone, in order, and where the changed
    // ones were.
    KeptBuffer keptKept(_scratch->kept, kKeptItems);
    auto &kept = *keptKept;
    kept.reserve(last.size());
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (Changed *c = latest.empty() ? nullptr : changedAt(last[i].path.toString()))
            c->wasAt = i;
        else
            kept.push_back(i);
    }
    KeptBuffer keptIncoming(_scratch->incoming, kKeptItems);
    auto &incoming = *keptIncoming;
    for (const Changed &c : latest) {
        const Change *change = c.change;
        if (!c.matched)
            continue;
        if (!complete && query.compare(*change->after, last.back()) > 0)
            continue; // after the window's end, where unread documents may come first
        incoming.push_back(&c);
    }
    if (!complete && kept.size() + incoming.size() < static_cast<std::size_t>(*limit))
        return std::nullopt;

    auto before = [&](const Document &a, const Document &b) { return query.compare(a, b) < 0; };
    const auto byIndex = [&](std::size_t a, std::size_t b) { return before(last[a], last[b]); };
    if (!entry.inQueryOrder && !std::is_sorted(kept.begin(), kept.end(), byIndex))
        std::sort(kept.begin(), kept.end(), byIndex);
    std::sort(incoming.begin(), incoming.end(),
              [&](const Changed *a, const Changed *b) { return before(*a->change->after, *b->change->after); });

    // Merge the two ordered lists up to the limit.
    using Place = Scratch::Place;
    const std::size_t size = limit ? std::min(kept.size() + incoming.size(), static_cast<std::size_t>(*limit))
                                   : kept.size() + incoming.size();
    KeptBuffer keptOrder(_scratch->order, kKeptItems);
    auto &order = *keptOrder;
    order.reserve(size);
    std::size_t k = 0, n = 0;
    while (order.size() < size) {
        if (n == incoming.size() || (k < kept.size() && !before(*incoming[n]->change->after, last[kept[k]])))
            order.push_back(Place{kept[k++], nullptr});
        else
            order.push_back(Place{0, incoming[n++]});
    }

    // Everything that copies (and so may throw) comes first; the last result is only
    // moved from once nothing can fail. The result's bytes, when kept, move by what changed.
    const bool counting = entry.resultBytes.has_value();
    std::int64_t moved = 0;
    std::vector<DocumentChange> out;
    out.reserve(order.size() + last.size());
    std::vector<Document> result(order.size()); // its own room, exactly: a listener keeps it
    KeptBuffer keptStays(_scratch->stays, kKeptItems);
    auto &stays = *keptStays;
    stays.assign(last.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Place &place = order[i];
        if (!place.incoming) {
            stays[place.kept] = 1;
            continue;
        }
        const Document &now = *place.incoming->change->after;
        result[i] = now;
        const std::size_t wasAt = place.incoming->wasAt;
        if (wasAt == npos) {
            out.push_back({DocumentChange::Type::Added, now});
            moved += counting ? std::int64_t(countedBytes(now)) : 0;
            continue;
        }
        stays[wasAt] = 1;
        const Document &was = last[wasAt];
        if (!(was.updateTime == now.updateTime) || !(was.data == now.data)) {
            out.push_back({DocumentChange::Type::Modified, now});
            moved += counting ? std::int64_t(countedBytes(now)) - std::int64_t(countedBytes(was)) : 0;
        }
    }
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (!stays[i]) {
            moved -= counting ? std::int64_t(countedBytes(last[i])) : 0;
            out.push_back({DocumentChange::Type::Removed, std::move(last[i])});
        }
    }
    if (counting)
        entry.resultBytes = std::size_t(std::int64_t(*entry.resultBytes) + moved);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!order[i].incoming)
            result[i] = std::move(last[order[i].kept]);
    }
    last = std::move(result);
    entry.inQueryOrder = true;
    return out;
}

void ListenerRegistry::refreshAll(Timestamp readTime, const DocumentReader &read)
{
    commitsUnseen();
    std::vector<std::uint64_t> ids;
    for (const auto &[id, entry] : _entries)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (const auto id : ids) {
        auto it = _entries.find(id);
        if (it == _entries.end())
            continue;
        Entry &entry = *it->second;
        if (entry.isQuery) {
            _rerunQuery(entry, readTime);
            continue;
        }
        std::optional<Document> current = read(entry.path);
        if (current != entry.lastDocument)
            _deliverDocument(entry, std::move(current), readTime);
    }
}

void ListenerRegistry::_deliverDocument(Entry &entry, std::optional<Document> document, Timestamp readTime)
{
    entry.lastDocument = document;
    _dispatcher([slot = entry.slot, l = entry.documentListener,
                 result = DocumentResult{entry.path, std::move(document), readTime}]() {
        if (slot->active && l->onResult)
            l->onResult(result);
    });
}

void ListenerRegistry::_rerunQuery(Entry &entry, Timestamp readTime)
{
    ++_reruns;
    ++_storeRuns;
    try {
        _deliverQuery(entry, _runner(entry.query), readTime);
    } catch (...) {
        _failQuery(entry, std::current_exception());
    }
}

void ListenerRegistry::_failQuery(Entry &entry, std::exception_ptr error)
{
    _dispatcher([slot = entry.slot, l = entry.queryListener, e = std::move(error)]() {
        if (!slot->active)
            return;
        slot->cancel();
        if (l->onError)
            l->onError(e);
    });
}

} // namespace veltrana::backend
