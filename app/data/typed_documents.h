#pragma once

// Documents of the workspace data through the database client, for the repositories of
// this layer (the conventions themselves: document_conventions.h): the records' converter,
// a query result decoded without its undecodable documents, a typed query's live records,
// and whole-record updates.

#include "app/core/references/typed_reference.h"
#include "app/data/document_conventions.h"

#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana {

// The converter of this layer's records: the "id" entry (if any) is kept in the data as
// stored, the record is written whole.
template<records::Record R>
RecordConverter<R> documentConverter()
{
    return RecordConverter<R>(RecordConverter<R>::IdRule::storedInData);
}

// The records of a query result in result order, without the documents that fail to
// decode (each logged by logUndecodableDocument).
template<records::Record R>
std::vector<R> decodeDocsSkippingBad(const backend::QuerySnapshot &snapshot, const RecordConverter<R> &converter,
                                     std::string_view label, spdlog::logger &logger)
{
    std::vector<R> out;
    out.reserve(snapshot.docs.size());
    for (const auto &document : snapshot.docs) {
        try {
            out.push_back(converter.read(document));
        } catch (...) {
            logUndecodableDocument(logger, label, document.id(), std::current_exception());
        }
    }
    return out;
}

// A typed query's live records, decoded with decodeDocsSkippingBad. Stream errors (a
// refused permission, say) pass on unchanged.
template<records::Record R>
async::Stream<std::vector<R>> liveRecords(const TypedQuery<R> &query, std::string label,
                                          std::shared_ptr<spdlog::logger> logger)
{
    const RecordConverter<R> converter = query.converter();
    return query.database().snapshots(query.query()).map(
        [converter, label = std::move(label), logger = std::move(logger)](const backend::QuerySnapshot &snapshot) {
            return decodeDocsSkippingBad<R>(snapshot, converter, label, *logger);
        });
}

// Field updates that write every entry of a record's data: an update carrying the whole
// record (it fails on a missing document, where a set would create one).
backend::FieldUpdates wholeRecordUpdate(const backend::Map &data);

} // namespace veltrana
