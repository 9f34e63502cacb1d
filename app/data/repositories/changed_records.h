#pragma once

// Live query results decoded again only where a document changed. A live query delivers its
// whole result every time one document of it changes (a card moved on a board of 2,000 tasks,
// a reaction in a window of 10,000 messages); decoding every record of every delivery makes
// each change cost as much as the whole result. ChangedRecords keeps the records of the last
// delivery by document path and decodes a document again only when the delivery lists it
// among its changes, it was not there before, or its update time differs from the one decoded
// (so a delivery whose change list leaves a rewritten document out is still read right).
//
// Main thread only; one per listening (liveChangedRecords makes one for each listen()).

#include "app/data/models/shared_record.h"
#include "app/data/typed_documents.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veltrana {

template<records::Record R>
class ChangedRecords
{
public:
    // The records of the snapshot in result order, without the documents that fail to decode
    // (each logged by logUndecodableDocument when it is decoded).
    std::vector<R> decode(const backend::QuerySnapshot &snapshot, const RecordConverter<R> &converter,
                          std::string_view label, spdlog::logger &logger)
    {
        std::vector<R> out;
        out.reserve(snapshot.docs.size());
        _decode(snapshot, converter, label, logger, [&](const std::shared_ptr<const R> &record) { out.push_back(*record); });
        return out;
    }

    // The same records, shared with this cache rather than copied: a record that did not
    // change is the same object from one delivery to the next.
    std::vector<SharedRecord<R>> decodeShared(const backend::QuerySnapshot &snapshot,
                                              const RecordConverter<R> &converter, std::string_view label,
                                              spdlog::logger &logger)
    {
        std::vector<SharedRecord<R>> out;
        out.reserve(snapshot.docs.size());
        _decode(snapshot, converter, label, logger, [&](const std::shared_ptr<const R> &record) { out.push_back(record); });
        return out;
    }

private:
    template<typename Take>
    void _decode(const backend::QuerySnapshot &snapshot, const RecordConverter<R> &converter, std::string_view label,
                 spdlog::logger &logger, Take take)
    {
        std::unordered_set<std::string> changed;
        changed.reserve(snapshot.changes.size());
        for (const auto &change : snapshot.changes)
            changed.insert(change.document.reference.path().toString());
        // The cache is updated in place: entries of unchanged documents stay where they are,
        // and only the documents gone from the result are dropped afterwards.
        ++_generation;
        std::size_t seen = 0;
        for (const auto &document : snapshot.docs) {
            auto [place, added] = _byPath.try_emplace(document.reference.path().toString());
            Entry &entry = place->second;
            if (added || changed.contains(place->first) || entry.updateTime != document.updateTime) {
                entry.updateTime = document.updateTime;
                entry.record.reset();
                try {
                    entry.record = std::make_shared<const R>(converter.read(document));
                } catch (...) {
                    logUndecodableDocument(logger, label, document.id(), std::current_exception());
                }
            }
            if (entry.generation != _generation) {
                entry.generation = _generation;
                ++seen;
            }
            if (entry.record)
                take(entry.record);
        }
        if (seen != _byPath.size())
            std::erase_if(_byPath, [this](const auto &item) { return item.second.generation != _generation; });
    }

    struct Entry
    {
        backend::Timestamp updateTime;
        std::shared_ptr<const R> record; // none: the document does not decode
        std::uint64_t generation = 0;    // the last delivery that held the document
    };
    std::unordered_map<std::string, Entry> _byPath;
    std::uint64_t _generation = 0;
};

// The place of the snapshot's last document that has data (decodable or not), after which
// the query's next stretch starts; none for an empty result.
inline std::optional<backend::QueryCursor> placeOfLastDocument(const backend::Query &query,
                                                               const backend::QuerySnapshot &snapshot)
{
    for (auto document = snapshot.docs.rbegin(); document != snapshot.docs.rend(); ++document)
        if (document->data)
            return query.cursorOf(document->reference.path(), *document->data);
    return std::nullopt;
}

// liveRecords with a ChangedRecords for each listening, each delivery made into what the
// caller keeps by `shape(records, snapshot)`: the records are decoded once per change of
// their document. `decode(cache, snapshot, converter, label, logger)` reads a delivery
// through the cache (decode for copies, decodeShared for shared records).
template<records::Record R, typename Decode, typename Shape>
auto liveChangedRecordsVia(const TypedQuery<R> &query, std::string label, std::shared_ptr<spdlog::logger> logger,
                           Decode decode, Shape shape)
{
    using Decoded = std::invoke_result_t<Decode, ChangedRecords<R> &, const backend::QuerySnapshot &,
                                         const RecordConverter<R> &, std::string_view, spdlog::logger &>;
    using Delivered = std::invoke_result_t<Shape, Decoded, const backend::QuerySnapshot &>;
    const auto snapshots = query.database().snapshots(query.query());
    return async::Stream<Delivered>(
        [snapshots, converter = query.converter(), label = std::move(label), logger = std::move(logger),
         decode = std::move(decode), shape = std::move(shape)](async::Emitter<Delivered> out) -> std::function<void()> {
            auto decoded = std::make_shared<ChangedRecords<R>>();
            auto subscription = std::make_shared<async::Subscription>(snapshots.listen(
                [out, decoded, converter, label, logger, decode, shape](const backend::QuerySnapshot &snapshot) {
                    out.next(shape(decode(*decoded, snapshot, converter, label, *logger), snapshot));
                },
                [out](std::exception_ptr error) { out.error(error); }, [out]() { out.done(); }));
            return [subscription]() { subscription->cancel(); };
        });
}

// The same with each delivery's records copied out of the cache.
template<records::Record R, typename Shape>
auto liveChangedRecordsShaped(const TypedQuery<R> &query, std::string label, std::shared_ptr<spdlog::logger> logger,
                              Shape shape)
    -> async::Stream<std::invoke_result_t<Shape, std::vector<R>, const backend::QuerySnapshot &>>
{
    return liveChangedRecordsVia(
        query, std::move(label), std::move(logger),
        [](ChangedRecords<R> &cache, const backend::QuerySnapshot &snapshot, const RecordConverter<R> &converter,
           std::string_view name, spdlog::logger &log) { return cache.decode(snapshot, converter, name, log); },
        std::move(shape));
}

// The records shared with the cache: a record whose document did not change is the same
// object in each delivery.
template<records::Record R>
async::Stream<std::vector<SharedRecord<R>>> liveSharedRecords(const TypedQuery<R> &query, std::string label,
                                                              std::shared_ptr<spdlog::logger> logger)
{
    return liveChangedRecordsVia(
        query, std::move(label), std::move(logger),
        [](ChangedRecords<R> &cache, const backend::QuerySnapshot &snapshot, const RecordConverter<R> &converter,
           std::string_view name, spdlog::logger &log) { return cache.decodeShared(snapshot, converter, name, log); },
        [](std::vector<SharedRecord<R>> records, const backend::QuerySnapshot &) { return records; });
}

// The records as they are.
template<records::Record R>
async::Stream<std::vector<R>> liveChangedRecords(const TypedQuery<R> &query, std::string label,
                                                 std::shared_ptr<spdlog::logger> logger)
{
    return liveChangedRecordsShaped(query, std::move(label), std::move(logger),
                                    [](std::vector<R> records, const backend::QuerySnapshot &) { return records; });
}

} // namespace veltrana
