/*
 * Checks how the request envelope and the reply of a cloud function are converted to and from
 * backend::Map. Writing keeps a fixed key order and leaves out unset optional fields; reading
 * requires a text message and passes the data on untouched.
 */
#include "app/core/functions/cloud_functions_records.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(CloudFunctionsRecordsTest, EnvelopeWritesKeysInOrderAndLeavesOutTheUnsetPassword)
{
    CloudFunctionsRequestSource source;
    source.app = "workspace";
    source.appBuildNumber = 12;
    source.requesterId = "u1";
    source.deviceInfo = VeltranaDeviceInfo{"Precision", "Linux", {}};
    source.cloudFunctionName = "didSignIn";
    const backend::Map json = records::toJsonMap(source);
    std::vector<std::string> keys;
    for (const auto &[key, value] : json)
        keys.push_back(key);
    // Fields the test did not set, such as appVersion and languageCode, are still written. Only
    // the unset password is missing.
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "appBuildNumber", "appVersion", "appBundleId", "isDebugBuild",
                                              "apiSecretsVersion", "description", "requesterId", "deviceInfo",
                                              "languageCode", "cloudFunctionName"}));
    EXPECT_EQ(*json.find("apiSecretsVersion"), backend::Value(1));
    EXPECT_EQ(json.find("deviceInfo")->get("platformType")->asString(), "Linux");

    // Once set, the password is part of the JSON, but the text form must not show its value, since
    // such text may be logged.
    source.sessionMasterPassword = "hunter2";
    EXPECT_TRUE(records::toJsonMap(source).contains("sessionMasterPassword"));
    EXPECT_FALSE(records::toString(source).contains("hunter2"));
}

TEST(CloudFunctionsRecordsTest, ResponseNeedsATextMessageAndKeepsDataAsRead)
{
    const backend::Map reply{{"message", "ok"}, {"data", backend::Map{{"workspaceId", "w1"}, {"n", 2}}}};
    const auto response = records::fromJson<CloudFunctionsResponse>(reply);
    EXPECT_EQ(response.message, "ok");
    EXPECT_FALSE(response.error.has_value());
    ASSERT_TRUE(response.data.has_value());
    EXPECT_EQ(response.data->value, backend::Value(backend::Map{{"workspaceId", "w1"}, {"n", 2}}));
    // Reading and writing back gives the same map, so the absent error is not added as null.
    EXPECT_EQ(records::toJsonMap(response), reply);
    EXPECT_EQ(records::toJsonMap(records::fromJson<CloudFunctionsResponse>(backend::Map{{"message", "x"}})),
              (backend::Map{{"message", "x"}}));

    // A missing message and one of the wrong type are both refused; the number 5 is not converted
    // to text.
    EXPECT_THROW(records::fromJson<CloudFunctionsResponse>(backend::Map{{"data", 1}}), records::RecordError);
    EXPECT_THROW(records::fromJson<CloudFunctionsResponse>(backend::Map{{"message", 5}}), records::RecordError);
}

} // namespace
} // namespace veltrana
