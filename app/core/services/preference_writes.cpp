#include "app/core/services/preference_writes.h"

#include "app/core/logging/shared_logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

namespace veltrana {

namespace {

// The settings object the changes go through: it shares its values with every other
// object of the same file, and leaves writing the file to the writing thread (a QSettings
// would otherwise sync on its own thread when the event loop next runs).
class StagingSettings final : public QSettings
{
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

} // namespace

struct PreferenceWrites::Shared
{
    QString fileName;
    QSettings::Format format = QSettings::NativeFormat;
    const QThread *callingThread = nullptr;
    std::atomic<int> fileWrites{0};
    std::atomic<int> writesOnCallingThread{0};
};

PreferenceWrites &PreferenceWrites::of(QSettings &settings)
{
    if (auto *writes = settings.findChild<PreferenceWrites *>(QString(), Qt::FindDirectChildrenOnly))
        return *writes;
    return *new PreferenceWrites(settings);
}

PreferenceWrites::PreferenceWrites(QSettings &settings)
    : QObject(&settings), _shared(std::make_shared<Shared>()),
      _staging(std::make_unique<StagingSettings>(settings.fileName(), settings.format()))
{
    _shared->fileName = settings.fileName();
    _shared->format = settings.format();
    _shared->callingThread = thread();
    _writer.setMaxThreadCount(1); // writes reach the file in the order they were made
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PreferenceWrites::flushNow);
}

PreferenceWrites::~PreferenceWrites()
{
    flushNow();
}

void PreferenceWrites::setValue(const QString &key, const QVariant &value)
{
    _staging->setValue(key, value);
    _changed();
}

void PreferenceWrites::remove(const QString &key)
{
    _staging->remove(key);
    _changed();
}

void PreferenceWrites::_changed()
{
    QPointer<PreferenceWrites> self(this);
    const auto write = [self] {
        if (self)
            self->_startWrite();
    };
    if (!_dirty)
        _deadline = async::timers().singleShot(kLongestDelay, write);
    _dirty = true;
    _quiet = async::timers().singleShot(kQuietPeriod, write);
}

void PreferenceWrites::_startWrite()
{
    _quiet.cancel();
    _deadline.cancel();
    if (!_dirty)
        return;
    _dirty = false;
    ++_unfinished;
    const std::shared_ptr<Shared> shared = _shared;
    PreferenceWrites *self = this; // waits for this write before it goes
    _writer.start([shared, self] {
        // Another object of the same file: its sync writes what every object of that file
        // changed in this process.
        QSettings file(shared->fileName, shared->format);
        file.sync();
        const bool written = file.status() == QSettings::NoError;
        ++shared->fileWrites;
        if (QThread::currentThread() == shared->callingThread)
            ++shared->writesOnCallingThread;
        // Reported on the object's own thread.
        QMetaObject::invokeMethod(
            self,
            [self, written] {
                --self->_unfinished;
                if (!written) {
                    sharedLogger()->warn("Failed to write the preferences; trying again with the next change");
                    self->_dirty = true;
                }
            },
            Qt::QueuedConnection);
    });
}

void PreferenceWrites::flushNow()
{
    _startWrite();
    _writer.waitForDone();
    // The reports of the writes that just ended.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool PreferenceWrites::hasUnwrittenChanges() const
{
    return _dirty || _unfinished > 0;
}

PreferenceWrites::Counts PreferenceWrites::counts() const
{
    return {_shared->fileWrites.load(), _shared->writesOnCallingThread.load()};
}

} // namespace veltrana
