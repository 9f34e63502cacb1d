/*
 * Runs QtKeychain's read, write and delete jobs as coroutines. Each call builds its job and hands
 * it to one shared runner, which starts it, awaits its finished signal and folds the library's
 * error codes into three outcomes. A job's failure is not thrown; callers learn of it from the
 * returned outcome.
 */
#include "lib/keychain/keychain.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>
#include <type_traits>

namespace veltrana::keychain {

namespace {

Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Outcome::Done;
    case QKeychain::EntryNotFound:
        return Outcome::NotFound;
    default:
        return Outcome::Unavailable;
    }
}

template<typename Job>
QCoro::Task<ReadResult> runJob(std::unique_ptr<Job> job)
{
    // The unique_ptr in this coroutine's frame owns the job, which must outlive the await so that
    // its error and text can be read; self-deletion would free it twice.
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    ReadResult result;
    result.outcome = outcomeOf(job->error());
    // Only the read job has text to return; in the other cases text stays empty.
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
        if (result.outcome == Outcome::Done)
            result.text = job->textData();
    }
    co_return result;
}

} // namespace

QCoro::Task<ReadResult> read(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setKey(key);
    auto run = runJob(std::move(job));
    co_return co_await std::move(run);
}

QCoro::Task<Outcome> write(QString service, QString key, QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setKey(key);
    job->setTextData(value);
    auto run = runJob(std::move(job));
    const ReadResult result = co_await std::move(run);
    co_return result.outcome;
}

QCoro::Task<Outcome> remove(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
    job->setKey(key);
    auto run = runJob(std::move(job));
    const ReadResult result = co_await std::move(run);
    co_return result.outcome == Outcome::NotFound ? Outcome::Done : result.outcome;
}

} // namespace veltrana::keychain
