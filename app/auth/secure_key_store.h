#pragma once

// The App's secrets on this device, in the system keychain; emptied at sign-out.
//
// SecureKeyStore is what the sign-out needs of it. KeychainSecureKeyStore keeps each
// entry in the keychain under one service name and remembers the names of its entries in
// an index entry of the same service, so that deleteAll() can find them (a keychain cannot
// be listed). Where no keychain answers (no secret service running, a locked or refused
// one) it fails soft, as lib/keychain's policy has it for secrets that may be lost: write()
// reports false, read() finds nothing and deleteAll() has nothing to remove, and the keychain
// is not asked again. Values are never logged.
//
// Thread rules: main thread only.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace veltrana::keychain {
enum class Outcome; // lib/keychain/keychain.h, which only this layer's sources include
}

namespace veltrana {

class SecureKeyStore
{
public:
    virtual ~SecureKeyStore() = default;

    // True when the value was stored.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Removes every entry.
    virtual QCoro::Task<> deleteAll() = 0;
};

class KeychainSecureKeyStore final : public SecureKeyStore
{
public:
    // `service` names the App's entries in the keychain.
    explicit KeychainSecureKeyStore(QString service = QStringLiteral("veltrana-app"));

    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> deleteAll() override;

private:
    // Whether the keychain may still be asked after `outcome`.
    bool _noteOutcome(keychain::Outcome outcome);

    QString _service;
    bool _keychainWorks = true;
};

} // namespace veltrana
