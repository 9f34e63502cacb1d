#include "app/screens/shared/media_upload.h"

#include "app/core/logging/shared_logger.h"
#include "app/shell/root/screen_context.h"
#include "lib/async/spawn.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>

namespace veltrana {

namespace {

// Waits for an upload's one outcome, or the time limit.
struct UploadWait
{
    std::coroutine_handle<> waiter;
    bool settled = false;
    PhotoUploadOutcome outcome;

    void settle(PhotoUploadOutcome value)
    {
        if (settled)
            return;
        settled = true;
        outcome = std::move(value);
        // Resumed from the event loop: the storage service is still inside its callback,
        // and the waiting coroutine may drop the upload's last handle as it goes on.
        if (auto w = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(qApp, [w] { w.resume(); }, Qt::QueuedConnection);
    }
};

// Holds a plain pointer: the waiting coroutine keeps the state alive, and a temporary with a
// destructor in a co_await expression is what GCC's coroutines have been known to destroy twice.
struct UploadAwaiter
{
    UploadWait *state;
    bool await_ready() const noexcept { return state->settled; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { state->waiter = waiting; }
    PhotoUploadOutcome await_resume() const { return state->outcome; }
};

} // namespace

QCoro::Task<PhotoUploadOutcome> uploadMediaWithin(QString fileName, QStringList paths, LocalMedia media,
                                                  async::Duration limit,
                                                  std::function<void(double sent, double total)> onProgress,
                                                  QString failedLog, QString timedOutLog)
{
    auto wait = std::make_shared<UploadWait>();
    UploadHandle handle = ScreenContext::service<RemoteFileStorageService>().uploadLocalMedia(
        fileName, paths, media,
        [wait, failedLog](std::exception_ptr error) {
            if (wait->settled)
                return;
            sharedLogger()->error("{}: {}", failedLog.toStdString(), async::describeException(error));
            wait->settle({});
        },
        [wait, onProgress](double sent, double total, QVariant) {
            if (!wait->settled && onProgress)
                onProgress(sent, total);
        },
        [wait](const FirebaseStorageFile &file) { wait->settle({file, false}); });
    async::TimerHandle timer = async::timers().singleShot(limit, [wait, timedOutLog] {
        if (wait->settled)
            return;
        sharedLogger()->error("{}", timedOutLog.toStdString());
        wait->settle({std::nullopt, true});
    });
    const PhotoUploadOutcome outcome = co_await UploadAwaiter{wait.get()};
    timer.cancel();
    co_return outcome;
}

QString uploadTimedOutMessage()
{
    return QStringLiteral("Upload timed out. Check your connection and try again.");
}

} // namespace veltrana
