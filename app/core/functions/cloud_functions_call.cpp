/*
 * Sends one call to a backend function and turns the outcome into a decoded response or an
 * exception. The short overload takes its services from the locator and hands over to the long
 * one, which checks the signed-in user, builds the envelope, adds the normalised parameters and
 * enters a loop of at most two sends. Backend errors pass through toVeltranaException, whose code
 * field also helps decide whether the loop runs again. The user read at the start is the reference
 * for the later identity checks.
 */
#include "app/core/functions/cloud_functions_call.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/services/platform_service.h"
#include "app/core/utils/map_utils.h"

#include "backend/common/json_codec.h"
#include "lib/async/spawn.h"

#include <QSettings>
#include <QStringList>

#include <stdexcept>

namespace veltrana {

namespace {

constexpr const char *kEnvelopeKey = "cloudFunctionsRequestSource";

std::string keysOf(const QVariantMap &map)
{
    return "{" + QStringList(map.keys()).join(QStringLiteral(", ")).toStdString() + "}";
}

std::string keysOf(const backend::Value &value)
{
    if (!value.isMap())
        return value.isNull() ? "null" : std::string(backend::valueTypeName(value.type()));
    std::string text = "{";
    bool first = true;
    for (const auto &[key, entry] : value.asMap()) {
        // The parentheses matter because + binds tighter than the conditional. Keys a and b give
        // "{a, b}", an empty map "{}".
        text += (first ? "" : ", ") + key;
        first = false;
    }
    return text + "}";
}

// Text that is not a whole decimal number counts as build 0 instead of failing the call: "42"
// gives 42, while "1.2" and an empty text give 0.
qint64 callerBuildNumber(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    return ok ? n : 0;
}

std::string functionErrorDetailsText(const backend::Value &details)
{
    if (details.isNull())
        return "null";
    return details.isString() ? details.asString() : backend::toJsonText(details);
}

// The code comes from a non-null "errorCode" in map details, or from the whole text when the
// details are a string; otherwise it stays absent. So {"errorCode": "quota"} gives "quota", and
// the plain details text "unauthenticated" becomes the code that the retry test looks for.
VeltranaException toVeltranaException(const backend::BackendError &error, std::exception_ptr source,
                                       const QString &name, const QVariantMap &params)
{
    VeltranaException::Fields fields;
    const backend::Value &details = error.details();
    if (details.isMap())
        fields.details = backend::Map(details.asMap());
    if (details.isMap()) {
        const backend::Value *code = details.get("errorCode");
        if (code && !code->isNull())
            fields.code = code->isString() ? code->asString() : records::valueText(*code).toStdString();
    } else if (details.isString()) {
        fields.code = details.asString();
    }
    const std::string message = error.what();
    // Parameter values may hold secrets: the fallback names their keys only.
    fields.message = !message.empty() ? message
                                      : "Error calling Cloud Function " + std::string(error.codeName()) + " "
                                            + name.toStdString() + " " + keysOf(params);
    // Kept as the live exception, not as text, so classifyCloudFunctionError can reach the backend
    // error and its code through the wrapper.
    fields.source = source;
    fields.cloudFunction = name.toStdString();
    return VeltranaException(std::move(fields));
}

} // namespace

CloudFunctionsCallServices CloudFunctionsCallServices::fromServiceLocator()
{
    CloudFunctionsCallServices services;
    services.auth = &sl().get<backend::Auth>();
    services.platform = &sl().get<PlatformService>();
    if (sl().isRegistered<QSettings>())
        services.preferences = &sl().get<QSettings>();
    services.packageInfo = sl().isRegistered<PackageInfo>() ? sl().get<PackageInfo>() : PackageInfo::current();
    services.logger = sharedLogger();
    return services;
}

QCoro::Task<CloudFunctionsResponse> makeCloudFunctionsCall(backend::Functions &functions, QString name,
                                                           QVariantMap params)
{
    co_return co_await makeCloudFunctionsCall(functions, std::move(name), std::move(params),
                                              CloudFunctionsCallServices::fromServiceLocator());
}

// The name, parameters and services are taken by value because the coroutine outlives the caller's
// expression. The functions client and the objects behind the service pointers are only referred
// to, so they must live until the task ends. auth and platform must be set; preferences and logger
// may be null.
QCoro::Task<CloudFunctionsResponse> makeCloudFunctionsCall(backend::Functions &functions, QString name,
                                                           QVariantMap params, CloudFunctionsCallServices services)
{
    const auto logger = services.logger ? services.logger : sharedLogger();
    logger->info("Starts Cloud Function Call {}\nParams:{}", name.toStdString(), keysOf(params));

    const std::optional<backend::AuthUser> user = services.auth->currentUser();
    if (!user)
        throw std::runtime_error("User is not authenticated");

    CloudFunctionsRequestSource source;
    source.app = QStringLiteral("workspace");
    source.appBuildNumber = callerBuildNumber(services.packageInfo.buildNumber);
    source.appVersion = services.packageInfo.version;
    source.appBundleId = services.packageInfo.packageName;
    source.isDebugBuild = false;
    source.apiSecretsVersion = 1;
    source.description = QStringLiteral("Cloud Functions call from the Veltrana apps");
    source.requesterId = QString::fromStdString(user->uid);
    // Awaited outside the try below, so a failure here reaches the caller as it is, before
    // anything is sent.
    source.deviceInfo = co_await services.platform->getDeviceInfo();
    source.languageCode = services.preferences && services.preferences->contains(QString::fromLatin1(kPreferredLanguageCode))
                              ? services.preferences->value(QString::fromLatin1(kPreferredLanguageCode)).toString()
                              : QStringLiteral("en");
    source.cloudFunctionName = name;

    backend::Map payload;
    payload.set(kEnvelopeKey, records::toJson(source));
    for (auto &[key, value] : modifyMapRecursively(params))
        payload.set(key, std::move(value)); // a caller's "cloudFunctionsRequestSource" replaces the envelope
    const backend::Value sent(std::move(payload)); // built once: a retry sends the same payload

    bool retried = false;
    while (true) {
        // The handler only records the failure, since C++ does not allow co_await inside a catch
        // block; the token refresh has to wait until the block is left. Being declared inside the
        // loop, it holds the error of the current round, so a failed second send raises its own
        // error and not the first one.
        std::optional<VeltranaException> failure;
        bool retry = false;
        try {
            // Only BackendError is caught below. A time-out of another type or a reply that cannot
            // be decoded leaves the loop at once, without a retry.
            const backend::Value reply = co_await functions.call(name.toStdString(), sent);
            CloudFunctionsResponse response = records::fromJson<CloudFunctionsResponse>(reply);
            logger->info("Cloud Function: {}\nResult: CloudFunctionsResponse(message: {}, error: {}, data: {})",
                         name.toStdString(), response.message.toStdString(),
                         response.error ? response.error->toStdString() : std::string("null"),
                         response.data ? keysOf(response.data->value) : std::string("null"));
            co_return response;
        } catch (const backend::BackendError &error) {
            logWithError(*logger, LogLevel::error,
                         "Error caught on function call " + name.toStdString() + " " + functionErrorDetailsText(error.details()),
                         error.what(), {});
            failure.emplace(toVeltranaException(error, std::current_exception(), name, params));
            // Either the client's error code or the code taken from the details can ask for a
            // retry. On a second "unauthenticated", retried is already true, so this is false and
            // the loop ends with a throw.
            retry = !retried && (error.codeName() == "unauthenticated" || failure->code() == "unauthenticated");
        }
        // The retry goes out as the user the call was made for, or not at all: the payload
        // names that user, and the refreshed token must be theirs.
        const auto stillTheCaller = [&] {
            const std::optional<backend::AuthUser> current = services.auth->currentUser();
            return current && current->uid == user->uid;
        };
        // Checked before the refresh so that another user's token is not refreshed on behalf of
        // this call.
        if (!retry || !stillTheCaller())
            throw *failure;
        retried = true;
        std::exception_ptr refreshError;
        try {
            co_await services.auth->idToken(true);
        } catch (...) {
            refreshError = std::current_exception();
        }
        if (refreshError) {
            logWithError(*logger, LogLevel::error, "Failed to refresh the ID token before retrying " + name.toStdString(),
                         async::describeException(refreshError), {});
            // The refresh error is only logged; the caller gets the backend's own failure, which
            // explains why the call did not succeed.
            throw *failure;
        }
        // Checked again because the user may have signed out or changed while the refresh was
        // awaited.
        if (!stillTheCaller())
            throw *failure;
    }
}

} // namespace veltrana
