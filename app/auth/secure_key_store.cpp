/*
 * Stores secrets in the system keychain and keeps a newline-separated index entry beside them,
 * because deletion works from the names listed there. write() puts a new name into the index
 * before it stores the value, read() goes straight to the value, and deleteAll() walks the index
 * and removes it last. They share one flag, cleared when a read or write reports Unavailable; from
 * then on this object returns early without touching the keychain.
 */
#include "app/auth/secure_key_store.h"

#include "lib/keychain/keychain.h"

#include <QStringList>

namespace veltrana {

namespace {

// The entry that lists the names of every other entry, one a line.
const QString kIndexKey = QStringLiteral("__entries__");

std::optional<QString> textOf(const keychain::ReadResult &result)
{
    if (result.outcome != keychain::Outcome::Done)
        return std::nullopt;
    return result.text;
}

QStringList entriesOf(const std::optional<QString> &index)
{
    return index ? index->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

} // namespace

KeychainSecureKeyStore::KeychainSecureKeyStore(QString service) : _service(std::move(service)) {}

// Nothing here sets the flag back to true, and outcomes other than Unavailable leave it as it was,
// so the answer reflects earlier calls too, not just this outcome.
bool KeychainSecureKeyStore::_noteOutcome(keychain::Outcome outcome)
{
    if (outcome == keychain::Outcome::Unavailable)
        _keychainWorks = false;
    return _keychainWorks;
}

QCoro::Task<bool> KeychainSecureKeyStore::write(QString key, QString value)
{
    // A newline in a key would split it into two names in the index, an empty key would be dropped
    // when the index is split, and the index's own name would let a value overwrite the list.
    if (key.isEmpty() || key == kIndexKey || key.contains(QLatin1Char('\n')))
        co_return false;
    if (!_keychainWorks)
        co_return false;
    auto readIndex = keychain::read(_service, kIndexKey);
    const keychain::ReadResult index = co_await std::move(readIndex);
    if (!_noteOutcome(index.outcome))
        co_return false;
    QStringList entries = entriesOf(textOf(index));
    // Rewriting an existing key skips the index write, so a name is listed once however often its
    // value changes.
    if (!entries.contains(key)) {
        entries.append(key);
        // The index first: an entry the index does not name could never be deleted.
        const QString newIndex = entries.join(QLatin1Char('\n'));
        auto writeIndex = keychain::write(_service, kIndexKey, newIndex);
        const keychain::Outcome indexWritten = co_await std::move(writeIndex);
        _noteOutcome(indexWritten);
        if (indexWritten != keychain::Outcome::Done)
            co_return false;
    }
    auto writeValue = keychain::write(_service, key, value);
    const keychain::Outcome written = co_await std::move(writeValue);
    _noteOutcome(written);
    co_return written == keychain::Outcome::Done;
}

QCoro::Task<std::optional<QString>> KeychainSecureKeyStore::read(QString key)
{
    if (key == kIndexKey || !_keychainWorks)
        co_return std::nullopt;
    auto readValue = keychain::read(_service, key);
    const keychain::ReadResult result = co_await std::move(readValue);
    _noteOutcome(result.outcome);
    co_return textOf(result);
}

QCoro::Task<> KeychainSecureKeyStore::deleteAll()
{
    if (!_keychainWorks)
        co_return;
    auto readIndex = keychain::read(_service, kIndexKey);
    const keychain::ReadResult index = co_await std::move(readIndex);
    if (!_noteOutcome(index.outcome))
        co_return;
    const QStringList entries = entriesOf(textOf(index));
    for (const QString &key : entries) {
        auto remove = keychain::remove(_service, key);
        co_await std::move(remove);
    }
    auto removeIndex = keychain::remove(_service, kIndexKey);
    co_await std::move(removeIndex);
}

} // namespace veltrana
