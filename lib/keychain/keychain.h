#pragma once

// Entries of the system keychain, named by a service and a key.
//
// Fallback policy: a keychain that answers anything but "no such entry" (no secret service
// running, a locked or refused one) is Unavailable. Each caller decides what that means for
// its secret, and says so: a secret that must survive a restart (the refresh token) goes to
// its private-file fallback; a secret that may be lost (the App's keys) is simply not kept.
// A caller that saw Unavailable stops asking the keychain for the rest of its life, so a
// missing service costs one time-out, not one per call. Values are never logged.
//
// Thread rules: main thread (QtKeychain's jobs run on the calling thread's event loop).
// Lifetime: the caller must check its own guard after each await.

#include <QCoro/QCoroTask>
#include <QString>

namespace veltrana::keychain {

enum class Outcome {
    Done,
    NotFound,
    Unavailable,
};

struct ReadResult
{
    Outcome outcome = Outcome::Unavailable;
    // The entry's text when outcome is Done.
    QString text;
};

QCoro::Task<ReadResult> read(QString service, QString key);
QCoro::Task<Outcome> write(QString service, QString key, QString value);
// Done also when there was no such entry.
QCoro::Task<Outcome> remove(QString service, QString key);

} // namespace veltrana::keychain
