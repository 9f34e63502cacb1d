#pragma once

// Preference writes that keep the disk off the user-interface thread.
//
// A QSettings object holds its values in memory and writes its file when it syncs; left to
// itself it syncs on its own thread right after every change (a whole rewrite of the file
// and its flushes to disk). PreferenceWrites changes the values in memory at once (every
// QSettings object of the same file in this process reads them at once, the one they were
// asked of included) and writes the file on a thread of its own:
// - after a pause in the changes (kQuietPeriod), and at most kLongestDelay after the
//   first change not yet written, so a burst of changes (a draft typed key by key) costs
//   one write;
// - at once, waiting for it, on flushNow(): when the program quits
//   (QCoreApplication::aboutToQuit) and when the preferences object goes, so nothing
//   changed is lost.
// Writes reach the file in the order they were made; a file that cannot be written is
// logged ("Failed to write the preferences") and tried again with the next change.
//
// One PreferenceWrites per QSettings object: of() makes it on first use, as a child of the
// settings object, and it lives as long as that object.
//
// Time for the pause comes from veltrana::async::timers(). Main thread only (the file is
// written on the writing thread).

#include "lib/async/clock.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <memory>

namespace veltrana {

class PreferenceWrites final : public QObject
{
    Q_OBJECT

public:
    static constexpr async::Duration kQuietPeriod{500};
    static constexpr async::Duration kLongestDelay{3000};

    // The writes of that settings object, made on first use.
    static PreferenceWrites &of(QSettings &settings);
    ~PreferenceWrites() override;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Writes every change now and waits until the file holds them.
    void flushNow();
    // True while a change has not reached the file.
    bool hasUnwrittenChanges() const;

    // What the writing has done so far: files written, and how many of those writes ran
    // on the thread that made the changes (none, as long as nothing forced it).
    struct Counts
    {
        int fileWrites = 0;
        int writesOnCallingThread = 0;
    };
    Counts counts() const;

private:
    explicit PreferenceWrites(QSettings &settings);

    void _changed();
    // Hands the changes made so far to the writing thread.
    void _startWrite();

    struct Shared;
    std::shared_ptr<Shared> _shared;
    std::unique_ptr<QSettings> _staging;
    QThreadPool _writer;
    async::TimerHandle _quiet;
    async::TimerHandle _deadline;
    bool _dirty = false;
    int _unfinished = 0;
};

} // namespace veltrana
