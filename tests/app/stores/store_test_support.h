#pragma once

#include "app/core/locator/sl.h"
#include "lib/async/stream.h"
#include "tests/support/log_capture.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltrana::test {

// A live query the test drives by hand; it records listens and cancels in one log.
template<typename T>
class FakeQuery
{
public:
    explicit FakeQuery(std::string name, std::vector<std::string> &log) : _state(std::make_shared<State>())
    {
        _state->name = std::move(name);
        _state->log = &log;
    }

    async::Stream<T> stream() const
    {
        auto state = _state;
        return async::Stream<T>([state](async::Emitter<T> emitter) -> std::function<void()> {
            const int number = ++state->listens;
            state->log->push_back("listen " + state->name + "#" + std::to_string(number));
            state->emitters.push_back(emitter);
            return [state, number] { state->log->push_back("cancel " + state->name + "#" + std::to_string(number)); };
        });
    }

    // Delivers to every listening ever started (cancelled ones drop it).
    void deliver(const T &value) const
    {
        for (const auto &e : _state->emitters)
            e.next(value);
    }
    void fail(const std::string &message) const
    {
        for (const auto &e : _state->emitters)
            e.error(std::make_exception_ptr(std::runtime_error(message)));
    }
    int listens() const { return _state->listens; }

private:
    struct State
    {
        std::string name;
        std::vector<std::string> *log = nullptr;
        int listens = 0;
        std::vector<async::Emitter<T>> emitters;
    };
    std::shared_ptr<State> _state;
};

// Waits ms milliseconds on the event loop.
inline QCoro::Task<> sleepMs(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
}

// One text per item, read by `field` (a member such as &Project::id, or a function), to
// compare lists by what identifies their items.
template<typename T, typename Field>
QStringList textsOf(const std::vector<T> &items, Field field)
{
    QStringList texts;
    for (const auto &item : items)
        texts << QString(std::invoke(field, item));
    return texts;
}

} // namespace veltrana::test
