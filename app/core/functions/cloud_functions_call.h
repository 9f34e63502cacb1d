#pragma once

// The one road to a backend function.
//
// makeCloudFunctionsCall wraps the caller's parameters in the request-source envelope
// (which application, build, user, device and language is calling), normalises the
// payload into plain JSON values (modifyMapRecursively), calls the function and decodes
// its reply. A function error of the backend becomes a VeltranaException carrying the
// function's name, a copy of the error's details, the code from its "errorCode" detail
// (or the details text) and the client's error as its source. When the backend reports
// the caller as unauthenticated, the identity token is refreshed once and the same
// payload sent again, as long as the signed-in user is still the one the call was made
// for (otherwise the first failure is raised); a second failure is raised. An error
// without a message gets one naming the function and only the keys of its parameters.
//
// Nobody signed in: std::runtime_error("User is not authenticated"), and no request.
// Other failures (device information, decoding, the client's own time-out) pass through
// unchanged; a reply whose data is not a map or lacks a text "message" raises the
// reader's RecordError.
//
// Logging: info lines at the start and with the result name the function and only the
// keys of its parameters and of the reply's data (values may hold tokens, webhook
// addresses or codes, which never go to the log). Main thread only; calls may overlap.

#include "app/core/functions/cloud_functions_records.h"
#include "app/core/services/package_info.h"

#include "backend/client/auth.h"
#include "backend/client/functions.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <spdlog/logger.h>

#include <memory>

class QSettings;

namespace veltrana {

class PlatformService;

inline constexpr const char *kPreferredLanguageCode = "preferredLanguageCode";

// What a call needs besides the functions client.
struct CloudFunctionsCallServices
{
    backend::Auth *auth = nullptr;
    PlatformService *platform = nullptr;
    const QSettings *preferences = nullptr; // may be null: the language is then "en"
    PackageInfo packageInfo{};
    std::shared_ptr<spdlog::logger> logger{};

    // backend::Auth and PlatformService from sl(); QSettings, PackageInfo and
    // spdlog::logger from sl() when registered, else none, PackageInfo::current() and
    // the shared logger. Throws the locator's error when a required service is missing.
    static CloudFunctionsCallServices fromServiceLocator();
};

QCoro::Task<CloudFunctionsResponse> makeCloudFunctionsCall(backend::Functions &functions, QString name,
                                                           QVariantMap params);
QCoro::Task<CloudFunctionsResponse> makeCloudFunctionsCall(backend::Functions &functions, QString name,
                                                           QVariantMap params, CloudFunctionsCallServices services);

} // namespace veltrana
