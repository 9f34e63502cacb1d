/*
 * Implements the untemplated part of a store: its names, its one-time disposal, and the logging
 * and analytics of its operations. Subscriptions are remembered by address as they are first used,
 * and disposal walks that list. The disposed flag set here is what the header's coroutines and
 * stream callbacks check before they touch state.
 */
#include "app/stores/store_base.h"

#include "app/core/analytics/analytics_service.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "lib/async/spawn.h"

#include <algorithm>
#include <stdexcept>

namespace veltrana {

namespace {

// The logger stores write to.
spdlog::logger &storeLogger() { return *sharedLogger(); }

} // namespace

// Members initialize in declaration order: the three observables still read the parameter, which
// is then moved away, so _logicName has to read _storeName.
StoreBase::StoreBase(std::string storeName, ActionNames actionNames)
    : loading("_" + storeName + ".loading", false), busy("_" + storeName + ".busy", false),
      exception("_" + storeName + ".exception", nullptr), _storeName(std::move(storeName)),
      _logicName("_" + _storeName), _actionNames(actionNames)
{
}

std::string StoreBase::operationName(std::string_view operation) const
{
    if (_actionNames == ActionNames::bare)
        return std::string(operation);
    return _storeName + "." + std::string(operation);
}

StoreBase::~StoreBase() = default;

std::string StoreBase::elementName(std::string_view member) const
{
    return _logicName + "." + std::string(member);
}

std::optional<std::string> StoreBase::exceptionMessage() const
{
    const auto &error = exception.get();
    if (!error)
        return std::nullopt;
    return describe(error);
}

QCoro::Task<> StoreBase::dispose()
{
    if (_disposed)
        co_return;
    // Holds the store until onDispose() has finished, even if the caller lets go of it meanwhile.
    // Needs an owning std::shared_ptr, so it cannot run from the destructor.
    auto self = keepAlive();
    // Set before the await, so that a second call returns at once and results arriving during the
    // cancelling are already ignored.
    _disposed = true;
    co_await onDispose();
}

QCoro::Task<> StoreBase::onDispose()
{
    return cancelInOrder(_slots);
}

std::exception_ptr StoreBase::toException(std::exception_ptr error)
{
    if (!error)
        return nullptr;
    // An exception_ptr shows its type only when rethrown. Returning the same pointer keeps the
    // derived type and its details.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &) {
        return error;
    } catch (...) {
        return std::make_exception_ptr(std::runtime_error(describe(error)));
    }
}

std::string StoreBase::describe(std::exception_ptr error)
{
    return async::describeException(error);
}

std::string StoreBase::textForm(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::string text;
    for (const auto &[name, value] : entries) {
        // The separator goes before each entry but the first: a=1 and b=2 give "a: 1," and "b: 2"
        // on two lines. An empty list yields just the closing break and blanks.
        if (!text.empty())
            text += ",\n";
        text += name + ": " + value;
    }
    return text + "\n    ";
}

std::string StoreBase::failureTag(std::string_view operation) const
{
    return _storeName + "." + std::string(operation) + " error";
}

void StoreBase::logFailure(std::string_view tag, std::exception_ptr error, std::string_view context) const
{
    try {
        // Qualified because the member of the same name hides the free function.
        veltrana::logFailure(storeLogger(), tag, toException(error), context);
    } catch (...) {
        // Logging must not turn a handled failure into an unhandled one.
    }
}

void StoreBase::logWarning(std::string_view message) const
{
    try {
        // The length is passed along because a string_view need not end in a null character.
        storeLogger().log(spdlog::level::warn, spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
    }
}

void StoreBase::logWarning(std::string_view message, std::exception_ptr error) const
{
    try {
        logWithError(storeLogger(), LogLevel::warning, message, describe(error), {});
    } catch (...) {
    }
}

void StoreBase::mobxTrack(std::string_view operation, const QVariantMap &extras) const
{
    veltrana::mobxTrack(QString::fromStdString(_storeName), QString::fromStdString(operationName(operation)), extras);
}

QCoro::Task<> StoreBase::cancelInOrder(std::vector<async::Subscription *> subscriptions)
{
    for (auto *slot : subscriptions) {
        if (slot)
            slot->cancel();
    }
    co_return;
}

void StoreBase::_remember(async::Subscription &slot)
{
    // Compared by address: a slot listened to again keeps its first place in the cancelling order
    // and is listed once.
    if (std::find(_slots.begin(), _slots.end(), &slot) == _slots.end())
        _slots.push_back(&slot);
}

} // namespace veltrana
