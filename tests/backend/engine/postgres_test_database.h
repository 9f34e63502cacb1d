#pragma once

// Fresh, empty schemas on the throw-away PostgreSQL server that scripts/test starts and
// names in VELTRANA_TEST_POSTGRES (scripts/with-postgres). Without that variable the
// PostgreSQL tests are skipped with kNoPostgres as the reason. Each schema is dropped when
// the test program ends.

#include "backend/engine/postgres/pg_connection.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace veltrana::backend::test {

inline constexpr const char *kNoPostgres =
    "no PostgreSQL server to test against: set VELTRANA_TEST_POSTGRES to a database URL "
    "(scripts/test and scripts/with-postgres start a throw-away one)";

inline std::optional<std::string> testPostgresUrl()
{
    const char *url = std::getenv("VELTRANA_TEST_POSTGRES");
    if (!url || !*url)
        return std::nullopt;
    return std::string(url);
}

// The reason to skip when there is no server; empty when there is one.
inline std::string postgresUnavailable()
{
    return testPostgresUrl() ? std::string() : std::string(kNoPostgres);
}

namespace detail {

class TestSchemas
{
public:
    ~TestSchemas()
    {
        if (_created.empty())
            return;
        try {
            pg::Connection admin(*testPostgresUrl());
            for (const auto &name : _created)
                admin.execute("DROP SCHEMA IF EXISTS " + name + " CASCADE");
        } catch (const std::exception &) {
            // The server is thrown away anyway.
        }
    }

    // A connection string whose objects live in a new schema of their own.
    std::string create(const std::string &settings)
    {
        const std::string base = *testPostgresUrl();
        // The name is made here from numbers only.
        std::random_device random;
        const std::string name = "test_" + std::to_string(::getpid()) + "_" + std::to_string(_created.size()) + "_"
                                 + std::to_string(random() % 1000000);
        admin().execute("CREATE SCHEMA " + name);
        _created.push_back(name);
        std::string options = "-csearch_path%3D" + name;
        if (!settings.empty())
            options += "%20" + settings;
        return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=" + options;
    }

    pg::Connection &admin()
    {
        if (!_admin)
            _admin = std::make_unique<pg::Connection>(*testPostgresUrl());
        return *_admin;
    }

private:
    std::unique_ptr<pg::Connection> _admin;
    std::vector<std::string> _created;
};

inline TestSchemas &testSchemas()
{
    static TestSchemas schemas;
    return schemas;
}

} // namespace detail

// A connection string naming a new empty schema; `settings` are more server settings for
// its sessions, URL-encoded ("-cenable_seqscan%3Doff").
inline std::string freshPostgresSchema(const std::string &settings = {})
{
    return detail::testSchemas().create(settings);
}

// A connection to the test database outside any test schema (to cut other sessions).
inline pg::Connection &postgresAdmin()
{
    return detail::testSchemas().admin();
}

} // namespace veltrana::backend::test
