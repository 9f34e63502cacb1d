#pragma once

// Typed references of the document database: a reference together with the record type
// its documents hold, reading and writing through the record's field table.
//
// Reading takes the document's data (a document without data cannot be read, unless the
// converter reads absent data as an empty map) and reads the record. By the converter's
// IdRule the document id is put under "id" first (always, or only when the data has no
// "id") and writing leaves out the "id" entry and null-valued entries (the account-side
// documents); or the data is taken as stored, with its own "id", and the record is written
// whole (the workspace data).
//
// Failures: reads of a missing document give nothing (get) or fail with
// MissingDocumentDataError (read); a record that does not read raises its RecordError;
// database failures reach the caller unchanged. The Database must outlive every
// reference made from it. Main thread only.

#include "app/core/records/record.h"

#include "backend/client/database.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana {

class MissingDocumentDataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

template<records::Record R>
class RecordConverter
{
public:
    enum class IdRule { alwaysFromDocument, whenDataHasNone, storedInData };

    explicit RecordConverter(IdRule rule, bool absentAsEmpty = false) : _rule(rule), _absentAsEmpty(absentAsEmpty) {}

    R read(const backend::DocumentSnapshot &snapshot) const
    {
        if (!snapshot.data) {
            if (!_absentAsEmpty)
                throw MissingDocumentDataError("Document " + snapshot.reference.path().toString() + " has no data");
            return records::fromJson<R>(backend::Map{});
        }
        if (_rule == IdRule::storedInData)
            return records::fromJson<R>(*snapshot.data);
        backend::Map data = *snapshot.data;
        const backend::Value *id = data.find("id");
        if (_rule == IdRule::alwaysFromDocument || !id || id->isNull())
            data.set("id", snapshot.id());
        return records::fromJson<R>(data);
    }

    backend::Map write(const R &record) const
    {
        if (_rule == IdRule::storedInData)
            return records::toJsonMap(record);
        backend::Map out;
        for (const auto &[key, value] : records::toJsonMap(record)) {
            if (key != "id" && !value.isNull())
                out.set(key, value);
        }
        return out;
    }

private:
    IdRule _rule;
    bool _absentAsEmpty;
};

template<records::Record R>
class TypedDocumentReference
{
public:
    TypedDocumentReference(backend::Database &database, backend::DocumentReference reference,
                           RecordConverter<R> converter)
        : _database(&database), _reference(std::move(reference)), _converter(converter)
    {
    }

    const backend::DocumentReference &reference() const { return _reference; }
    const std::string &id() const { return _reference.id(); }
    const RecordConverter<R> &converter() const { return _converter; }

    // The record, or nothing when the document does not exist.
    QCoro::Task<std::optional<R>> get() const
    {
        // The converter is copied into the frame: the reference may be a temporary that is
        // gone by the time the result arrives.
        const auto converter = _converter;
        const backend::DocumentSnapshot snapshot = co_await _database->get(_reference);
        if (!snapshot.exists())
            co_return std::nullopt;
        co_return converter.read(snapshot);
    }

    // Replaces the whole document (or merges, by the options).
    QCoro::Task<> set(const R &record, backend::SetOptions options = {}) const
    {
        co_await _database->set(_reference, _converter.write(record), std::move(options));
    }

    QCoro::Task<> update(backend::FieldUpdates fields) const { co_await _database->update(_reference, std::move(fields)); }
    QCoro::Task<> deleteDocument() const { co_await _database->deleteDocument(_reference); }

    // The record after every change (nothing while the document does not exist); with
    // MetadataChanges::Include also when only where it came from changed (the local copy,
    // then the server).
    async::Stream<std::optional<R>> snapshots(backend::MetadataChanges changes = backend::MetadataChanges::Exclude) const
    {
        const RecordConverter<R> converter = _converter;
        return _database->snapshots(_reference, changes).map([converter](const backend::DocumentSnapshot &snapshot) {
            return snapshot.exists() ? std::optional<R>(converter.read(snapshot)) : std::nullopt;
        });
    }

private:
    backend::Database *_database;
    backend::DocumentReference _reference;
    RecordConverter<R> _converter;
};

template<records::Record R>
class TypedQuery
{
public:
    TypedQuery(backend::Database &database, backend::Query query, RecordConverter<R> converter)
        : _database(&database), _query(std::move(query)), _converter(converter)
    {
    }

    const backend::Query &query() const { return _query; }
    backend::Database &database() const { return *_database; }
    const RecordConverter<R> &converter() const { return _converter; }

    TypedQuery whereEqualTo(backend::FieldPath field, backend::Value value) const
    {
        return {*_database, _query.whereEqualTo(std::move(field), std::move(value)), _converter};
    }
    TypedQuery whereArrayContains(backend::FieldPath field, backend::Value value) const
    {
        return {*_database, _query.whereArrayContains(std::move(field), std::move(value)), _converter};
    }
    TypedQuery orderBy(backend::FieldPath field, backend::Direction direction = backend::Direction::Ascending) const
    {
        return {*_database, _query.orderBy(std::move(field), direction), _converter};
    }
    TypedQuery limit(std::int64_t count) const { return {*_database, _query.limit(count), _converter}; }

    // The records in query order (a one-time read).
    QCoro::Task<std::vector<R>> get() const
    {
        const auto converter = _converter; // copied into the frame, as in the document's get()
        const backend::QuerySnapshot snapshot = co_await _database->get(_query);
        std::vector<R> records;
        records.reserve(snapshot.docs.size());
        for (const auto &document : snapshot.docs)
            records.push_back(converter.read(document));
        co_return records;
    }

    async::Stream<std::vector<R>> snapshots() const
    {
        const RecordConverter<R> converter = _converter;
        return _database->snapshots(_query).map([converter](const backend::QuerySnapshot &snapshot) {
            std::vector<R> records;
            records.reserve(snapshot.docs.size());
            for (const auto &document : snapshot.docs)
                records.push_back(converter.read(document));
            return records;
        });
    }

private:
    backend::Database *_database;
    backend::Query _query;
    RecordConverter<R> _converter;
};

template<records::Record R>
class TypedCollectionReference
{
public:
    TypedCollectionReference(backend::Database &database, backend::CollectionReference reference,
                             RecordConverter<R> converter)
        : _database(&database), _reference(std::move(reference)), _converter(converter)
    {
    }

    const backend::CollectionReference &reference() const { return _reference; }

    // Throws BackendError(invalid-argument) for an invalid id.
    TypedDocumentReference<R> doc(std::string_view id) const { return {*_database, _reference.doc(id), _converter}; }

    TypedQuery<R> query() const { return {*_database, _reference.query(), _converter}; }
    TypedQuery<R> orderBy(backend::FieldPath field, backend::Direction direction = backend::Direction::Ascending) const
    {
        return query().orderBy(std::move(field), direction);
    }
    TypedQuery<R> whereEqualTo(backend::FieldPath field, backend::Value value) const
    {
        return query().whereEqualTo(std::move(field), std::move(value));
    }
    TypedQuery<R> limit(std::int64_t count) const { return query().limit(count); }

private:
    backend::Database *_database;
    backend::CollectionReference _reference;
    RecordConverter<R> _converter;
};

} // namespace veltrana
