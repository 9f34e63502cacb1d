#pragma once

// A conversation's incoming webhooks, through the backend functions
// "listConversationWebhooks", "createConversationWebhook" and
// "revokeConversationWebhook" (payloads {workspaceId, conversationId},
// {workspaceId, conversationId, name} and {workspaceId, webhookId}; the name is sent
// unchanged). Reply data that is null reads as an empty map.
//
// Failures: any failure of the call or of reading its reply is logged at error level
// under "IntegrationsRepository.list", ".create" or ".revoke" and raised again unchanged
// (a backend-function failure stays the VeltranaException of makeCloudFunctionsCall), so
// the caller can tell backend errors apart itself.
//
// The webhook's full address travels only in the creation's result; it is never logged.
// Stateless. The Functions client must outlive the repository. Main thread only.

#include "app/data/models/conversation_webhook.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace spdlog {
class logger;
}

namespace veltrana::backend {
class Functions;
}

namespace veltrana {

class IntegrationsRepository
{
public:
    IntegrationsRepository(backend::Functions &functions, std::shared_ptr<spdlog::logger> logger);

    QCoro::Task<ConversationWebhooksListing> listWebhooks(QString workspaceId, QString conversationId);
    // A reply without a name keeps `name`.
    QCoro::Task<CreatedConversationWebhook> createWebhook(QString workspaceId, QString conversationId, QString name);
    // The reply is ignored.
    QCoro::Task<> revokeWebhook(QString workspaceId, QString webhookId);

private:
    backend::Functions &_functions;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
