#include "backend/server/sign_in_worker.h"

#include "backend/engine/accounts/data_folder.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <optional>

namespace veltrana::backend {

struct SignInWorker::Accounts
{
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<AccountService> service;
};

namespace {

struct Outcome
{
    std::optional<SignInResult> result;
    std::exception_ptr error;
    bool finished = false;
    std::coroutine_handle<> waiter;
};

struct OutcomeAwaiter
{
    std::shared_ptr<Outcome> outcome;
    bool await_ready() const noexcept { return outcome->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { outcome->waiter = handle; }
    SignInResult await_resume()
    {
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return std::move(*outcome->result);
    }
};

} // namespace

SignInWorker::SignInWorker(const std::filesystem::path &dataFolder, const Clock &clock, AccountServiceOptions options)
    : _thread(std::make_unique<QThread>())
    , _accounts(std::make_shared<Accounts>())
{
    _accounts->store = openSqliteAccountStore(accountsDatabasePath(dataFolder).string());
    _accounts->service = std::make_unique<AccountService>(
        *_accounts->store, TokenSigner(SigningKey::loadOrCreate(signingKeyPath(dataFolder))), clock, options);
    _context = new QObject;
    _context->moveToThread(_thread.get());
    QObject::connect(_thread.get(), &QThread::finished, _context, &QObject::deleteLater);
    _thread->setObjectName(QStringLiteral("sign-in"));
    _thread->start();
}

SignInWorker::~SignInWorker()
{
    _thread->quit();
    _thread->wait();
    // The store and service were used on the worker thread; it has ended, so they may go.
    _accounts.reset();
}

QCoro::Task<SignInResult> SignInWorker::signIn(std::string email, std::string password)
{
    auto outcome = std::make_shared<Outcome>();
    auto accounts = _accounts;
    QObject *mainContext = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        _context,
        [outcome, accounts, mainContext, email = std::move(email), password = std::move(password)] {
            std::optional<SignInResult> result;
            std::exception_ptr error;
            try {
                result = accounts->service->signInWithPassword(email, password);
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                mainContext,
                [outcome, result = std::move(result), error]() mutable {
                    outcome->result = std::move(result);
                    outcome->error = error;
                    outcome->finished = true;
                    if (outcome->waiter)
                        outcome->waiter.resume();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    OutcomeAwaiter awaiter{outcome}; // named: g++ 12 mishandles brace temporaries in co_await
    co_return co_await awaiter;
}

} // namespace veltrana::backend
