/*
 * Gives a test a Database for a named user without the test knowing which client is behind it.
 * Both harnesses work on a TestBackend owned by the caller, which must outlive them, and keep what
 * they open until they are destroyed. The in-process one looks the user up and passes the uid
 * along as the caller; the remote one connects, signs in with the password and then builds the
 * database on that connection.
 */
#pragma once

// Two ways to reach one backend as a signed-in user: in-process (a Database over the
// rules-checked store) and remote (a RemoteDatabase over a WebSocket on loopback).

#include "backend/client/in_process/in_process_database.h"
#include "backend/client/remote/remote_auth_session.h"
#include "backend/client/remote/remote_database.h"
#include "tests/backend/server/server_fixture.h"
#include "tests/support/test_support.h"

#include <functional>
#include <memory>
#include <string>

namespace veltrana::backend::test {

class ClientHarness
{
public:
    virtual ~ClientHarness() = default;
    // A database for the user of that e-mail (a new one on each call: a second desktop).
    virtual Database &open(const std::string &email) = 0;
    virtual std::string name() const = 0;
};

class InProcessHarness final : public ClientHarness
{
public:
    explicit InProcessHarness(TestBackend &backend) : _backend(backend) {}
    Database &open(const std::string &email) override
    {
        // The user must already exist on the backend, since the result is used without a check.
        const auto user = _backend.services->accounts().store().userByEmail(email);
        _databases.push_back(std::make_unique<InProcessDatabase>(_backend.services->documents(),
                                                                 CallerContext{user->uid, {}, false}));
        // The reference stays valid when later calls grow the vector: the vector moves the
        // pointers, not the databases they own.
        return *_databases.back();
    }
    std::string name() const override { return "in-process"; }

private:
    TestBackend &_backend;
    std::vector<std::unique_ptr<InProcessDatabase>> _databases;
};

struct RemoteClient
{
    // First, because the other two are built on it: members are destroyed in reverse order, so the
    // connection goes last.
    std::unique_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteAuthSession> auth;
    std::unique_ptr<RemoteDatabase> database;
};

inline RemoteClient connectRemote(const QString &url, const std::string &email,
                                  const std::string &password = "correct horse")
{
    RemoteConnectionOptions options;
    options.url = QUrl(url);
    options.initialBackoff = std::chrono::milliseconds(50);
    options.maxBackoff = std::chrono::milliseconds(400);
    RemoteClient client;
    client.connection = std::make_unique<RemoteConnection>(options);
    client.connection->open();
    // Waits for the connection before signing in, so the database returned belongs to a signed-in
    // user from its first call.
    veltrana::test::await(client.connection->waitConnected());
    client.auth = std::make_unique<RemoteAuthSession>(*client.connection);
    veltrana::test::await(client.auth->signIn(email, password));
    client.database = std::make_unique<RemoteDatabase>(*client.connection);
    return client;
}

inline RemoteClient connectRemote(TestBackend &backend, const std::string &email,
                                  const std::string &password = "correct horse")
{
    return connectRemote(backend.url(), email, password);
}

class RemoteHarness final : public ClientHarness
{
public:
    explicit RemoteHarness(TestBackend &backend) : _backend(backend) {}
    Database &open(const std::string &email) override
    {
        _clients.push_back(connectRemote(_backend, email));
        return *_clients.back().database;
    }
    std::string name() const override { return "remote"; }

private:
    TestBackend &_backend;
    std::vector<RemoteClient> _clients;
};

} // namespace veltrana::backend::test
