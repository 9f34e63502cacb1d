#include "app/auth/secure_key_store.h"

#include <QCoro/QCoroSignal>
#include <QStringList>
#include <qt6keychain/keychain.h>

#include <memory>

namespace veltrana {

namespace {

// The entry that lists the names of every other entry, one a line.
const QString kIndexKey = QStringLiteral("__entries__");

struct JobResult
{
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

template<typename Job>
QCoro::Task<JobResult> runJob(std::unique_ptr<Job> job)
{
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    JobResult result;
    result.error = job->error();
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
        if (result.error == QKeychain::NoError)
            result.text = job->textData();
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> readEntry(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setKey(key);
    auto run = runJob(std::move(job));
    const JobResult result = co_await std::move(run);
    if (result.error != QKeychain::NoError)
        co_return std::nullopt;
    co_return result.text;
}

QCoro::Task<bool> writeEntry(QString service, QString key, QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setKey(key);
    job->setTextData(value);
    auto run = runJob(std::move(job));
    const JobResult result = co_await std::move(run);
    co_return result.error == QKeychain::NoError;
}

QCoro::Task<> deleteEntry(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
    job->setKey(key);
    auto run = runJob(std::move(job));
    co_await std::move(run);
}

QStringList entriesOf(const std::optional<QString> &index)
{
    return index ? index->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

} // namespace

KeychainSecureKeyStore::KeychainSecureKeyStore(QString service) : _service(std::move(service)) {}

QCoro::Task<bool> KeychainSecureKeyStore::write(QString key, QString value)
{
    if (key.isEmpty() || key == kIndexKey || key.contains(QLatin1Char('\n')))
        co_return false;
    auto readIndex = readEntry(_service, kIndexKey);
    QStringList entries = entriesOf(co_await std::move(readIndex));
    if (!entries.contains(key)) {
        entries.append(key);
        // The index first: an entry the index does not name could never be deleted.
        const QString index = entries.join(QLatin1Char('\n'));
        auto writeIndex = writeEntry(_service, kIndexKey, index);
        if (!co_await std::move(writeIndex))
            co_return false;
    }
    auto writeValue = writeEntry(_service, key, value);
    co_return co_await std::move(writeValue);
}

QCoro::Task<std::optional<QString>> KeychainSecureKeyStore::read(QString key)
{
    if (key == kIndexKey)
        co_return std::nullopt;
    auto readValue = readEntry(_service, key);
    co_return co_await std::move(readValue);
}

QCoro::Task<> KeychainSecureKeyStore::deleteAll()
{
    auto readIndex = readEntry(_service, kIndexKey);
    const QStringList entries = entriesOf(co_await std::move(readIndex));
    for (const QString &key : entries) {
        auto remove = deleteEntry(_service, key);
        co_await std::move(remove);
    }
    auto removeIndex = deleteEntry(_service, kIndexKey);
    co_await std::move(removeIndex);
}

} // namespace veltrana
