/*
 * Writes two values to the machine's own keychain through KeychainSecureKeyStore, reads them back,
 * deletes everything and expects both to be gone. The result of the first write decides which
 * reads are expected, so the test also holds where no keychain answers.
 */
#include "app/auth/secure_key_store.h"

#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// The keychain answers or not on this machine; either way deleteAll leaves nothing.
TEST(KeychainSecureKeyStoreTest, WhatWasWrittenIsReadBackUntilEverythingIsDeleted)
{
    QTemporaryDir unique; // a service name of this run only
    // Takes the last part of the folder's path, so "/tmp/run-Ab12" gives "veltrana-test-run-Ab12".
    KeychainSecureKeyStore store(QStringLiteral("veltrana-test-") + unique.path().section(QLatin1Char('/'), -1));
    const bool stored = await(store.write(QStringLiteral("a"), QStringLiteral("first")));
    await(store.write(QStringLiteral("b"), QStringLiteral("second")));
    if (stored) {
        EXPECT_EQ(await(store.read(QStringLiteral("a"))), std::optional<QString>(QStringLiteral("first")));
        EXPECT_EQ(await(store.read(QStringLiteral("b"))), std::optional<QString>(QStringLiteral("second")));
    } else {
        EXPECT_FALSE(await(store.read(QStringLiteral("a"))).has_value());
    }
    // This name is refused even where the keychain works.
    EXPECT_FALSE(await(store.write(QStringLiteral("__entries__"), QStringLiteral("x"))));
    await(store.deleteAll());
    EXPECT_FALSE(await(store.read(QStringLiteral("a"))).has_value());
    EXPECT_FALSE(await(store.read(QStringLiteral("b"))).has_value());
}

} // namespace
} // namespace veltrana
