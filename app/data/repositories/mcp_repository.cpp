/*
 * Lists and revokes the grants of connected applications and makes the two consent calls, describe
 * and approve, through backend functions. Arguments go out as a variant map; the replies that are
 * read pass through functionReplyMap with null refused, so a reply without data is a failure here.
 * Listing turns its failures into one logged exception, whereas the other methods have no try
 * block and let call and decoding errors pass to the caller.
 */
#include "app/data/repositories/mcp_repository.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/functions/cloud_functions_call.h"
#include "app/core/utils/map_utils.h"
#include "app/data/document_conventions.h"
#include "app/data/repositories/function_reply.h"
#include "backend/client/functions.h"

#include <QStringList>

namespace veltrana {

namespace {

// Serves as log prefix and as error source, so the two stay in step.
constexpr const char *kClassName = "McpRepository";

// Wraps the texts as separate variants, so the payload carries a list in the given order, unlike
// the scopes, which are sent as one text.
QVariantList textList(const QList<QString> &texts)
{
    QVariantList out;
    for (const auto &text : texts)
        out.push_back(text);
    return out;
}

// An absent text still yields an entry with a null value, so its key stays in the payload; an
// empty text is passed on as text.
QVariant textOrNull(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

McpRepository::McpRepository(backend::Functions &functions, std::shared_ptr<spdlog::logger> logger)
    : _functions(functions)
    , _logger(std::move(logger))
{
}

QCoro::Task<QList<McpGrant>> McpRepository::listGrants()
{
    std::exception_ptr failure;
    try {
        const CloudFunctionsResponse response =
            co_await makeCloudFunctionsCall(_functions, QStringLiteral("listMcpGrants"), QVariantMap{});
        const backend::Map data = functionReplyMap(response, false);
        // Without "grants" the converter receives a null value and decides itself what that means;
        // an error it raises lands in the catch below.
        co_return MapEntriesConverter<McpGrant>{}.fromJson(data.contains("grants") ? *data.find("grants")
                                                                                   : backend::Value());
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only after the handler has stored an error, since success has already returned;
    // `failure` keeps the exception alive until here.
    failWrite(*_logger, kClassName, "listGrants", "Failed to load connected apps", failure);
}

QCoro::Task<> McpRepository::revokeGrant(QString grantId)
{
    QVariantMap payload{{QStringLiteral("grantId"), grantId}};
    co_await makeCloudFunctionsCall(_functions, QStringLiteral("revokeMcpGrant"), std::move(payload));
}

QCoro::Task<McpAuthorizationRequest> McpRepository::describeAuthorization(QString clientId, QString redirectUri,
                                                                          std::optional<QString> scope,
                                                                          std::optional<QString> codeChallengeMethod)
{
    QVariantMap payload{{QStringLiteral("clientId"), clientId},
                        {QStringLiteral("redirectUri"), redirectUri},
                        {QStringLiteral("scope"), textOrNull(scope)},
                        {QStringLiteral("codeChallengeMethod"), textOrNull(codeChallengeMethod)}};
    const CloudFunctionsResponse response =
        co_await makeCloudFunctionsCall(_functions, QStringLiteral("describeMcpAuthorization"), std::move(payload));
    co_return records::fromJson<McpAuthorizationRequest>(functionReplyMap(response, false));
}

QCoro::Task<QString> McpRepository::approveAuthorization(QString clientId, QString redirectUri, QString codeChallenge,
                                                         QList<QString> scopes, QList<QString> workspaceIds,
                                                         std::optional<QString> state)
{
    // The method is fixed to S256, so codeChallenge must already be the hashed form. Scopes "read"
    // and "write" travel as the single text "read write"; no scopes give an empty text.
    QVariantMap payload{{QStringLiteral("clientId"), clientId},
                        {QStringLiteral("redirectUri"), redirectUri},
                        {QStringLiteral("codeChallenge"), codeChallenge},
                        {QStringLiteral("codeChallengeMethod"), QStringLiteral("S256")},
                        {QStringLiteral("scope"), QStringList(scopes).join(QLatin1Char(' '))},
                        {QStringLiteral("workspaceIds"), textList(workspaceIds)},
                        {QStringLiteral("state"), textOrNull(state)}};
    const CloudFunctionsResponse response =
        co_await makeCloudFunctionsCall(_functions, QStringLiteral("approveMcpAuthorization"), std::move(payload));
    const backend::Map data = functionReplyMap(response, false);
    const backend::Value *redirectTo = data.find("redirectTo");
    // Missing, null and non-text values are all rejected; an empty text passes.
    if (!redirectTo || !redirectTo->isString()) {
        VeltranaException::Fields fields;
        fields.message = "Malformed approval response";
        fields.details = backend::Value(backend::Map{{"error", backend::Value(dynamicText(QVariant::fromValue(backend::Value(data))).toStdString())}});
        fields.source = ErrorSource(std::string(kClassName));
        throw VeltranaException(std::move(fields));
    }
    co_return QString::fromStdString(redirectTo->asString());
}

} // namespace veltrana
