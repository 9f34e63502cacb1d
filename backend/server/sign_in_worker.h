#pragma once

// Password sign-ins on a thread of their own. A password check costs an Argon2id
// verification (tens to hundreds of milliseconds by design); run on the server's event
// loop it would hold up every other client for that long. The worker has its own
// connection to the accounts database (WAL: it reads and writes alongside the main
// thread's) and its own AccountService with the same signing key.
//
// signIn() is called on the main thread; its task resumes there. Failures are those of
// AccountService::signInWithPassword (AuthError), rethrown by the task.

#include "backend/engine/accounts/account_service.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>

class QThread;
class QObject;

namespace veltrana::backend {

class SignInWorker
{
public:
    // `clock` must be thread-safe and outlive the worker.
    SignInWorker(const std::filesystem::path &dataFolder, const Clock &clock, AccountServiceOptions options);
    ~SignInWorker();
    SignInWorker(const SignInWorker &) = delete;
    SignInWorker &operator=(const SignInWorker &) = delete;

    QCoro::Task<SignInResult> signIn(std::string email, std::string password);

private:
    struct Accounts;
    std::unique_ptr<QThread> _thread;
    QObject *_context = nullptr;            // lives on the worker thread
    std::shared_ptr<Accounts> _accounts;    // used on the worker thread only
};

} // namespace veltrana::backend
