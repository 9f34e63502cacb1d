/*
 * Drives makeCloudFunctionsCall end to end against an in-process backend. A call wraps the
 * caller's parameters with an envelope about app, user and device, sends them through
 * InProcessFunctions to a handler in the registry, and turns a failure into a VeltranaException. A
 * reply saying the session expired leads to one token refresh and one retry, provided the same
 * user is still signed in. The handlers registered by the fixture each provoke one path; the tests
 * then compare the response or exception with the recorded requests, the token changes and the
 * log.
 */
#include "app/core/errors/cloud_function_error.h"
#include "app/core/errors/veltrana_exception.h"
#include "app/core/functions/cloud_functions_call.h"
#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"

#include "tests/support/log_capture.h"
#include "tests/backend/client/services/client_fixture.h"

#include "backend/client/in_process/in_process_functions.h"

#include <QMap>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using backend::test_client::Backend;
using backend::test_client::kPassword;
using test::await;

class NoOpener final : public UrlOpener
{
public:
    bool openExternal(const QUrl &) override { return true; }
};

class FixedDevice final : public DeviceInfoSource
{
public:
    QCoro::Task<DeviceDescription> describe() override
    {
        co_return DeviceDescription{QStringLiteral("Precision 5570"), {{"model", QStringLiteral("Precision 5570")}}};
    }
};

// Holds a signed-in user, the set of handlers and the services a call needs. Tests use call() for
// the response and failure() for the exception.
class CloudFunctionsCallTest : public ::testing::Test
{
protected:
    CloudFunctionsCallTest()
    {
        uid = backend.addUser("ada@example.com");
        await(auth.signInWithEmailAndPassword("ada@example.com", kPassword));
        preferences.setValue(kPreferredLanguageCode, QStringLiteral("de"));
        // The sign-in itself reports a user change. Delivering the pending events before taking
        // the baseline keeps it out of what tokenChanges() returns.
        backend::test_client::drainEvents();
        userChangesBefore = userChangeCount;

        // Sends the payload back as data, which lets a test inspect exactly what the handler
        // received.
        registry.add("echo", [](const backend::FunctionCaller &, const backend::Map &payload)
                                 -> QCoro::Task<backend::FunctionReply> {
            co_return backend::FunctionReply{"ok", backend::Value(payload)};
        });
        registry.add("expiredOnce", [this](const backend::FunctionCaller &, const backend::Map &)
                                        -> QCoro::Task<backend::FunctionReply> {
            // Fails on the first request and succeeds on the second, so a successful call proves
            // that a retry took place.
            if (++expiredCalls == 1)
                throw backend::functionError(backend::ErrorCode::Unauthenticated, "Session expired", "unauthenticated");
            co_return backend::FunctionReply{"done", std::nullopt};
        });
        registry.add("alwaysExpired", [](const backend::FunctionCaller &, const backend::Map &)
                                          -> QCoro::Task<backend::FunctionReply> {
            // The co_return after the throw is not reached, but it makes the lambda a coroutine,
            // so the error travels through the awaited task. The other handlers that only throw do
            // the same.
            throw backend::functionError(backend::ErrorCode::Unauthenticated, "Session expired", "unauthenticated");
            co_return backend::FunctionReply{};
        });
        registry.add("deniedAsExpired", [](const backend::FunctionCaller &, const backend::Map &)
                                            -> QCoro::Task<backend::FunctionReply> {
            // The transport code says permission denied while the function's own error code says
            // unauthenticated, which separates the two signals a retry could depend on.
            throw backend::functionError(backend::ErrorCode::PermissionDenied, "No", "unauthenticated");
            co_return backend::FunctionReply{};
        });
        registry.add("expiredAndDisabled", [this](const backend::FunctionCaller &caller, const backend::Map &)
                                               -> QCoro::Task<backend::FunctionReply> {
            // Disabling the account during the request makes the token refresh that follows fail.
            backend.store->setDisabled(caller.uid, true);
            throw backend::functionError(backend::ErrorCode::Unauthenticated, "Session expired", "unauthenticated");
            co_return backend::FunctionReply{};
        });
        registry.add("expiredWhileAnotherSignsIn", [this](const backend::FunctionCaller &caller, const backend::Map &)
                                                       -> QCoro::Task<backend::FunctionReply> {
            callers.push_back(caller.uid);
            // A second request would succeed, so an unwanted retry shows up both as a missing
            // exception and as a second entry in callers.
            if (callers.size() > 1)
                co_return backend::FunctionReply{"done", std::nullopt};
            // Swaps the signed-in user while the request is still running, then reports the
            // session as expired. Bob's account has to exist before this handler is called.
            co_await auth.signOut();
            co_await auth.signInWithEmailAndPassword("bob@example.com", kPassword);
            throw backend::functionError(backend::ErrorCode::Unauthenticated, "Session expired", "unauthenticated");
        });
        registry.add("silentFailure", [](const backend::FunctionCaller &, const backend::Map &)
                                          -> QCoro::Task<backend::FunctionReply> {
            // The empty message forces the caller to compose one of its own.
            throw backend::BackendError(backend::ErrorCode::Internal, "");
            co_return backend::FunctionReply{};
        });
        registry.add("numberedError", [](const backend::FunctionCaller &, const backend::Map &)
                                          -> QCoro::Task<backend::FunctionReply> {
            // Here the errorCode in the details is a number, not text.
            throw backend::BackendError(backend::ErrorCode::FailedPrecondition, "Too many workspaces",
                                        backend::Map{{"errorCode", 42}, {"limit", 3}});
            co_return backend::FunctionReply{};
        });
        registry.add("textDetails", [](const backend::FunctionCaller &, const backend::Map &)
                                        -> QCoro::Task<backend::FunctionReply> {
            // The details are a bare string instead of a map with an errorCode entry.
            throw backend::BackendError(backend::ErrorCode::ResourceExhausted, "Slow down", backend::Value("quota"));
            co_return backend::FunctionReply{};
        });
    }

    CloudFunctionsCallServices services()
    {
        // Passes pointers to the fixture's own members, so the services are valid only as long as
        // the fixture lives.
        return CloudFunctionsCallServices{&auth, &platform, &preferences,
                                          PackageInfo{"Veltrana", "com.veltrana.workspace", "1.2.3", "12a"}, log.logger};
    }

    CloudFunctionsResponse call(const QString &name, QVariantMap params = {})
    {
        return await(makeCloudFunctionsCall(functions, name, std::move(params), services()));
    }

    VeltranaException failure(const QString &name, QVariantMap params = {})
    {
        // Returns a copy of the exception so that tests can examine it after the handler ends.
        // Another exception type passes through and fails the test, and a call that succeeds is
        // reported below.
        try {
            call(name, std::move(params));
        } catch (const VeltranaException &e) {
            return e;
        }
        ADD_FAILURE() << "no VeltranaException from " << name.toStdString();
        return VeltranaException("none");
    }

    // Identity-token refreshes seen since the listening started.
    int tokenChanges()
    {
        // User changes are delivered as events, so pending ones have to be run before the counter
        // is read.
        backend::test_client::drainEvents();
        return userChangeCount - userChangesBefore;
    }

    // Order matters from here on: members are built top to bottom, and auth, registry and
    // functions each take references to what stands above them. The directory likewise precedes
    // the settings file inside it.
    Backend backend;
    std::string uid;
    backend::InProcessAuth auth{backend.service, {}};
    backend::FunctionRegistry registry{backend.service};
    backend::InProcessFunctions functions{registry, auth};
    PlatformService platform{std::make_shared<NoOpener>(), std::make_shared<FixedDevice>()};
    QTemporaryDir dir;
    QSettings preferences{dir.filePath("prefs.ini"), QSettings::IniFormat};
    test::LogCapture log;
    int expiredCalls = 0;
    std::vector<std::string> callers;
    int userChangeCount = 0;
    int userChangesBefore = 0;
    // Declared last so that it is destroyed first and the listener cannot touch counters that are
    // already gone. It is also set up before the constructor body runs, so it sees the sign-in
    // there.
    async::Subscription userChanges = auth.userChanges().listen([this](const auto &) { ++userChangeCount; });
};

TEST_F(CloudFunctionsCallTest, PayloadCarriesTheEnvelopeAndNormalisedParameters)
{
    QVariantMap nested;
    // A timestamp inside a list inside a map shows that parameters are normalised at depth, not
    // just at the top level.
    nested.insert("times", QVariantList{QVariant::fromValue(backend::Timestamp{1704164645, 678'000'000})});
    QVariantMap params;
    params.insert("nested", nested);
    params.insert("tags", QVariant::fromValue(QSet<QString>{QStringLiteral("urgent")}));
    params.insert("byNumber", QVariant::fromValue(QMap<int, QString>{{7, QStringLiteral("seven")}}));

    const CloudFunctionsResponse response = call("echo", params);
    ASSERT_TRUE(response.data.has_value());
    const backend::Map &payload = response.data->value.asMap();
    // The envelope is the first entry of the payload, ahead of the caller's parameters.
    EXPECT_EQ(payload.begin()->first, "cloudFunctionsRequestSource");
    const backend::Value &source = *payload.find("cloudFunctionsRequestSource");
    EXPECT_EQ(*source.get("app"), backend::Value("workspace"));
    EXPECT_EQ(*source.get("appBuildNumber"), backend::Value(0)); // "12a" does not parse
    EXPECT_EQ(*source.get("appVersion"), backend::Value("1.2.3"));
    EXPECT_EQ(*source.get("appBundleId"), backend::Value("com.veltrana.workspace"));
    EXPECT_EQ(*source.get("isDebugBuild"), backend::Value(false));
    EXPECT_EQ(*source.get("apiSecretsVersion"), backend::Value(1));
    EXPECT_EQ(*source.get("description"), backend::Value("Cloud Functions call from the Veltrana apps"));
    EXPECT_EQ(*source.get("requesterId"), backend::Value(uid));
    EXPECT_EQ(*source.get("languageCode"), backend::Value("de"));
    EXPECT_EQ(*source.get("cloudFunctionName"), backend::Value("echo"));
    EXPECT_EQ(*source.get("deviceInfo")->get("platformType"), backend::Value("Linux"));
    // The password key is left out when there is none, not sent as null.
    EXPECT_EQ(source.get("sessionMasterPassword"), nullptr);

    EXPECT_EQ(*payload.find("nested"),
              backend::Value(backend::Map{{"times", backend::Array{"2024-01-02T03:04:05.678Z"}}}));
    EXPECT_EQ(*payload.find("tags"), backend::Value("{urgent}"));
    EXPECT_EQ(*payload.find("byNumber"), backend::Value(backend::Map{{"7", "seven"}}));

    // Parameter values never reach the log; their keys do.
    EXPECT_EQ(log.count(spdlog::level::info, "Starts Cloud Function Call echo\nParams:{byNumber, nested, tags}"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Cloud Function: echo\nResult: "), 1u);
}

TEST_F(CloudFunctionsCallTest, CallerEntryNamedLikeTheEnvelopeReplacesIt)
{
    // Without a stored preference the language code falls back to "en", which the second call
    // below checks.
    preferences.remove(kPreferredLanguageCode);
    // Caller entries win over the envelope on a name clash, so the handler sees the text "mine"
    // and none of the app, user or device data.
    const auto replaced = call("echo", {{"cloudFunctionsRequestSource", QStringLiteral("mine")}});
    EXPECT_EQ(*replaced.data->value.get("cloudFunctionsRequestSource"), backend::Value("mine"));
    const auto normal = call("echo");
    EXPECT_EQ(*normal.data->value.get("cloudFunctionsRequestSource")->get("languageCode"), backend::Value("en"));
}

TEST_F(CloudFunctionsCallTest, FunctionErrorsBecomeVeltranaExceptions)
{
    const VeltranaException numbered = failure("numberedError", {{"workspaceName", QStringLiteral("Acme")}});
    // The numeric errorCode 42 from the details becomes the text "42", while the details keep the
    // number.
    EXPECT_EQ(numbered.code(), "42");
    EXPECT_EQ(numbered.message(), "Too many workspaces");
    EXPECT_EQ(numbered.cloudFunction(), "numberedError");
    EXPECT_EQ(numbered.details(), backend::Value(backend::Map{{"errorCode", 42}, {"limit", 3}}));
    ASSERT_NE(numbered.source().error(), nullptr);
    // The kind follows the transport code FailedPrecondition of the wrapped source, not the
    // function's own code 42.
    EXPECT_EQ(classifyCloudFunctionError(std::make_exception_ptr(numbered)), CloudFunctionErrorKind::functional);

    const VeltranaException text = failure("textDetails");
    // String details are taken as the error code, and details() is then null so that the same text
    // is not carried twice.
    EXPECT_EQ(text.code(), "quota");
    EXPECT_TRUE(text.details().isNull());
    EXPECT_EQ(classifyCloudFunctionError(std::make_exception_ptr(text)), CloudFunctionErrorKind::tooManyRequests);
    EXPECT_EQ(log.count(spdlog::level::err, "Error caught on function call textDetails quota"), 1u);

    const VeltranaException missing = failure("noSuchFunction");
    EXPECT_EQ(classifyCloudFunctionError(std::make_exception_ptr(missing)), CloudFunctionErrorKind::functional);
    // None of the three failures concerns the session, so no token may have been refreshed.
    EXPECT_EQ(tokenChanges(), 0);
}

TEST_F(CloudFunctionsCallTest, ExpiredSessionIsRetriedOnceAfterATokenRefresh)
{
    const CloudFunctionsResponse response = call("expiredOnce");
    EXPECT_EQ(response.message, "done");
    EXPECT_EQ(expiredCalls, 2);
    EXPECT_EQ(tokenChanges(), 1);
    // The start is logged once for both requests. With one error for the expired reply and one
    // result for the retry, that makes the three entries in total.
    EXPECT_EQ(log.count(spdlog::level::info, "Starts Cloud Function Call expiredOnce"), 1u);
    EXPECT_EQ(log.count(spdlog::level::err, "Error caught on function call expiredOnce"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Cloud Function: expiredOnce"), 1u);
    EXPECT_EQ(log.total(), 3u);
}

TEST_F(CloudFunctionsCallTest, TwoExpiredRepliesRefreshExactlyOnce)
{
    const VeltranaException error = failure("alwaysExpired");
    EXPECT_EQ(error.code(), "unauthenticated");
    EXPECT_EQ(classifyCloudFunctionError(std::make_exception_ptr(error)), CloudFunctionErrorKind::sessionExpired);
    // Two requests and one refresh show that the second expired reply is raised instead of
    // starting another round.
    EXPECT_EQ(functions.calls().size(), 2u);
    EXPECT_EQ(tokenChanges(), 1);
    EXPECT_EQ(log.count(spdlog::level::err, "Error caught on function call alwaysExpired"), 2u);
}

TEST_F(CloudFunctionsCallTest, FailedRefreshRaisesTheFirstErrorWithoutRetrying)
{
    const VeltranaException error = failure("expiredAndDisabled");
    EXPECT_EQ(error.code(), "unauthenticated");
    // With the refresh failed there is no second request, and the caller gets the error of the
    // first reply instead of the one from the refresh.
    EXPECT_EQ(functions.calls().size(), 1u);
    EXPECT_EQ(log.count(spdlog::level::err, "Failed to refresh the ID token before retrying expiredAndDisabled"), 1u);
}

TEST_F(CloudFunctionsCallTest, NoRetryWhenAnotherUserSignedInMeanwhile)
{
    const std::string bob = backend.addUser("bob@example.com");
    const VeltranaException error = failure("expiredWhileAnotherSignsIn");
    EXPECT_EQ(error.code(), "unauthenticated");
    // The handler ran once, for the first user. A retry would have sent the first user's request
    // under Bob's identity.
    EXPECT_EQ(callers, std::vector<std::string>{uid});
    EXPECT_EQ(auth.currentUser()->uid, bob);
}

TEST_F(CloudFunctionsCallTest, AnErrorWithoutMessageNamesOnlyTheParameterKeys)
{
    const VeltranaException error = failure("silentFailure", {{"webhookUrl", QStringLiteral("https://hooks/secret-path")},
                                                              {"code", QStringLiteral("oauth-code-123")}});
    // The composed message holds the transport code, the function name and the parameter names.
    // The values stay out because messages can end up in logs or on screen.
    EXPECT_EQ(error.message(), "Error calling Cloud Function internal silentFailure {code, webhookUrl}");
    EXPECT_EQ(error.message().find("secret"), std::string::npos);
    EXPECT_EQ(error.message().find("oauth-code"), std::string::npos);
}

TEST_F(CloudFunctionsCallTest, AnErrorCodeOfUnauthenticatedAlsoRetries)
{
    // The retry fails as well, so only the number of requests and refreshes matters and the
    // returned exception is dropped.
    failure("deniedAsExpired");
    EXPECT_EQ(functions.calls().size(), 2u);
    EXPECT_EQ(tokenChanges(), 1);
}

TEST_F(CloudFunctionsCallTest, NobodySignedInFailsWithoutARequest)
{
    await(auth.signOut());
    try {
        // The missing user is noticed before the call is sent, so the failure is a plain
        // runtime_error and not a VeltranaException, which the first handler rules out.
        call("echo");
        ADD_FAILURE() << "no failure";
    } catch (const VeltranaException &) {
        ADD_FAILURE() << "a plain error was expected";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "User is not authenticated");
    }
    EXPECT_TRUE(functions.calls().empty());
}

TEST_F(CloudFunctionsCallTest, ServicesComeFromTheServiceLocator)
{
    sl().resetForTests();
    // The deleters do nothing because the fixture owns both objects; a normal shared_ptr would
    // delete members that were not allocated with new.
    sl().registerSingleton<backend::Auth>(std::shared_ptr<backend::Auth>(&auth, [](backend::Auth *) {}));
    sl().registerSingleton<PlatformService>(std::shared_ptr<PlatformService>(&platform, [](PlatformService *) {}));
    const auto response = await(makeCloudFunctionsCall(functions, "echo", {}));
    const backend::Value &source = *response.data->value.get("cloudFunctionsRequestSource");
    // The fixture's settings with "de" are not registered in the locator, so the default language
    // is used.
    EXPECT_EQ(*source.get("languageCode"), backend::Value("en"));
    EXPECT_EQ(*source.get("appVersion"), backend::Value(PackageInfo::current().version.toStdString()));
    // Drops the pointers to fixture members before the fixture is destroyed, as the locator
    // outlives this test.
    sl().resetForTests();
}

} // namespace
} // namespace veltrana
