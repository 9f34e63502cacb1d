/*
 * Describes the data that travels with a backend-function call in both directions.
 * makeCloudFunctionsCall fills a CloudFunctionsRequestSource, converts it with records::toJson and
 * later reads the reply into a CloudFunctionsResponse; both conversions rest on the schema() of
 * the record. AnyJsonValue lets the reply carry data of a shape not known here, with its converter
 * passing the value through untouched.
 */
#pragma once

// The records of a backend-function call: the request-source envelope sent with every
// call and the decoded reply.

#include "app/core/records/record.h"
#include "app/core/services/veltrana_device_info.h"

#include <QString>

#include <optional>

namespace veltrana {

// A JSON value of any type held by a record field as it was read.
struct AnyJsonValue
{
    backend::Value value{};

    backend::Value toJson() const { return value; }
    QString toString() const { return records::jsonText(value); }
    std::size_t hashCode() const { return value.hash(); }
    bool operator==(const AnyJsonValue &) const = default;
};

// Gives the record reader both directions for AnyJsonValue, which has no schema() of its own; the
// data field of the response is tied to it with via().
struct AnyJsonValueConverter
{
    AnyJsonValue fromJson(const backend::Value &value) const { return AnyJsonValue{value}; }
    backend::Value toJson(const AnyJsonValue &value) const { return value.value; }
};
inline constexpr AnyJsonValueConverter anyJsonValueConverter{};

// Sent under "cloudFunctionsRequestSource": who and what is calling.
struct CloudFunctionsRequestSource
{
    QString app{};
    // Is 0 when the package's build number does not parse.
    qint64 appBuildNumber = 0;
    QString appVersion{};
    QString appBundleId{};
    bool isDebugBuild = false;
    qint64 apiSecretsVersion = 1;
    QString description{};
    // The uid of the user signed in when the call began. A retry sends the same payload, so it
    // goes out only while this user is still signed in.
    QString requesterId{};
    VeltranaDeviceInfo deviceInfo{};
    QString languageCode{};
    std::optional<QString> sessionMasterPassword{}; // never set by this App
    QString cloudFunctionName{};

    bool operator==(const CloudFunctionsRequestSource &) const = default;
    static const auto &schema()
    {
        // Built on the first call and shared afterwards. The list is written by hand: a new member
        // takes part in the defaulted comparison at once, but needs its own entry here to be
        // converted.
        static const auto s = records::describe<CloudFunctionsRequestSource>("CloudFunctionsRequestSource",
            records::field("app", &CloudFunctionsRequestSource::app),
            records::field("appBuildNumber", &CloudFunctionsRequestSource::appBuildNumber),
            records::field("appVersion", &CloudFunctionsRequestSource::appVersion),
            records::field("appBundleId", &CloudFunctionsRequestSource::appBundleId),
            records::field("isDebugBuild", &CloudFunctionsRequestSource::isDebugBuild),
            records::field("apiSecretsVersion", &CloudFunctionsRequestSource::apiSecretsVersion),
            records::field("description", &CloudFunctionsRequestSource::description),
            records::field("requesterId", &CloudFunctionsRequestSource::requesterId),
            records::field("deviceInfo", &CloudFunctionsRequestSource::deviceInfo),
            records::field("languageCode", &CloudFunctionsRequestSource::languageCode),
            records::field("sessionMasterPassword", &CloudFunctionsRequestSource::sessionMasterPassword).secret(),
            records::field("cloudFunctionName", &CloudFunctionsRequestSource::cloudFunctionName));
        return s;
    }
};

// The decoded reply of every call: a text "message" is required.
struct CloudFunctionsResponse
{
    QString message{};
    // An error reported inside a decoded reply. makeCloudFunctionsCall logs it and returns the
    // response without throwing, so callers have to look at this field themselves.
    std::optional<QString> error{};
    std::optional<AnyJsonValue> data{};

    bool operator==(const CloudFunctionsResponse &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<CloudFunctionsResponse>("CloudFunctionsResponse",
            records::field("message", &CloudFunctionsResponse::message),
            records::field("error", &CloudFunctionsResponse::error),
            records::field("data", &CloudFunctionsResponse::data).via(anyJsonValueConverter));
        return s;
    }
};

} // namespace veltrana
