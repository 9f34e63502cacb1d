/*
 * Turns webhook requests into backend function calls and their replies into records. A method
 * packs its arguments into a payload, awaits the call and, except when revoking, passes the reply
 * through functionReplyMap and decodes the resulting map. Call and decoding share one try block
 * that ends in logAndRethrow, so a failed call and an unreadable reply are logged alike and keep
 * their type.
 */
#include "app/data/repositories/integrations_repository.h"

#include "app/core/functions/cloud_functions_call.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/function_reply.h"
#include "backend/client/functions.h"

namespace veltrana {

namespace {

// Logs the failure that is being handled under `tag` and raises it again unchanged.
[[noreturn]] void logAndRethrow(spdlog::logger &logger, const char *tag)
{
    // Must run inside a catch handler: elsewhere current_exception is null, and rethrowing a null
    // pointer is undefined.
    const std::exception_ptr error = std::current_exception();
    logFailure(logger, tag, error);
    std::rethrow_exception(error);
}

} // namespace

IntegrationsRepository::IntegrationsRepository(backend::Functions &functions, std::shared_ptr<spdlog::logger> logger)
    : _functions(functions)
    , _logger(std::move(logger))
{
}

QCoro::Task<ConversationWebhooksListing> IntegrationsRepository::listWebhooks(QString workspaceId,
                                                                             QString conversationId)
{
    try {
        QVariantMap payload{{QStringLiteral("workspaceId"), workspaceId},
                            {QStringLiteral("conversationId"), conversationId}};
        const CloudFunctionsResponse response =
            co_await makeCloudFunctionsCall(_functions, QStringLiteral("listConversationWebhooks"), std::move(payload));
        // Null data becomes an empty map, so the record's decoder decides what missing fields
        // mean; a text or a list raises std::invalid_argument instead.
        co_return records::fromJson<ConversationWebhooksListing>(functionReplyMap(response, true));
    } catch (...) {
        logAndRethrow(*_logger, "IntegrationsRepository.list");
    }
}

QCoro::Task<CreatedConversationWebhook> IntegrationsRepository::createWebhook(QString workspaceId,
                                                                             QString conversationId, QString name)
{
    try {
        QVariantMap payload{{QStringLiteral("workspaceId"), workspaceId},
                            {QStringLiteral("conversationId"), conversationId},
                            {QStringLiteral("name"), name}};
        const CloudFunctionsResponse response =
            co_await makeCloudFunctionsCall(_functions, QStringLiteral("createConversationWebhook"), std::move(payload));
        backend::Map data = functionReplyMap(response, true);
        // Fills the name before decoding: a reply whose name is null decodes with the argument,
        // say "Deploys", while an empty text in the reply counts as given and stays.
        if (const backend::Value *given = data.find("name"); !given || given->isNull())
            data.set("name", backend::Value(name.toStdString()));
        co_return records::fromJson<CreatedConversationWebhook>(data);
    } catch (...) {
        logAndRethrow(*_logger, "IntegrationsRepository.create");
    }
}

QCoro::Task<> IntegrationsRepository::revokeWebhook(QString workspaceId, QString webhookId)
{
    try {
        QVariantMap payload{{QStringLiteral("workspaceId"), workspaceId}, {QStringLiteral("webhookId"), webhookId}};
        // Awaited although the result is dropped, so that a failure surfaces inside this try and
        // is logged.
        co_await makeCloudFunctionsCall(_functions, QStringLiteral("revokeConversationWebhook"), std::move(payload));
    } catch (...) {
        logAndRethrow(*_logger, "IntegrationsRepository.revoke");
    }
}

} // namespace veltrana
