#include "backend/server/engine_queue.h"

#include "backend/common/kept_buffer.h"
#include "backend/engine/document_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <spdlog/spdlog.h>

#include <mutex>
#include <utility>
#include <vector>

namespace veltrana::backend {

struct EngineQueue::State
{
    std::mutex mutex;
    std::vector<std::function<void()>> queue;
    // The room of the last batch run, which the queue takes for the next (engine thread only).
    std::vector<std::function<void()>> spare;
    bool closed = false;
    std::function<void()> turnEnd; // engine thread only
    QObject *context = nullptr; // lives on the engine thread; deleted after close()

    void drain()
    {
        // The batch's room serves the next batch once its tasks are gone.
        constexpr std::size_t kKeptTasks = 256;
        KeptBuffer batch(spare, kKeptTasks);
        {
            std::lock_guard lock(mutex);
            batch->swap(queue);
            if (closed)
                return;
        }
        {
            // Listener results of the turn's commits leave when the turn ends.
            TurnScope turn;
            for (auto &work : *batch) {
                try {
                    work();
                } catch (const std::exception &error) {
                    spdlog::error("engine task failed: {}", error.what());
                }
            }
            if (turnEnd) {
                try {
                    turnEnd();
                } catch (const std::exception &error) {
                    spdlog::error("the end of an engine turn failed: {}", error.what());
                }
            }
        }
    }
};

EngineQueue::EngineQueue() : _state(std::make_shared<State>())
{
    _state->context = new QObject;
}

EngineQueue::~EngineQueue()
{
    close();
    delete _state->context;
}

void EngineQueue::post(std::function<void()> work)
{
    std::lock_guard lock(_state->mutex);
    if (_state->closed)
        return;
    const bool wake = _state->queue.empty();
    _state->queue.push_back(std::move(work));
    if (!wake)
        return;
    // Under the lock: the context is deleted only after close(), which takes it too.
    std::weak_ptr<State> weak = _state;
    QMetaObject::invokeMethod(
        _state->context,
        [weak] {
            if (auto state = weak.lock())
                state->drain();
        },
        Qt::QueuedConnection);
}

void EngineQueue::setTurnEnd(std::function<void()> turnEnd)
{
    _state->turnEnd = std::move(turnEnd);
}

void EngineQueue::close()
{
    std::vector<std::function<void()>> dropped;
    std::lock_guard lock(_state->mutex);
    _state->closed = true;
    dropped.swap(_state->queue);
}

std::size_t EngineQueue::waiting() const
{
    std::lock_guard lock(_state->mutex);
    return _state->queue.size();
}

} // namespace veltrana::backend
