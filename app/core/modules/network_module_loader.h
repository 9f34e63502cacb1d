#pragma once

// The network module (app/network_module/network_module.h), opened the first time something
// asks for it: the clients of a veltrana-backend and HTTP requests. The program itself does
// not link Qt Network, Qt WebSockets or QCoro's network awaiters; the module does.
//
// The module file (kNetworkModuleFileName) is looked for where the media module is
// (module_library.h). When it cannot be found or opened, the reason is logged once as an
// error and every later ask answers nullptr at once; the HTTP clients made here then fail
// each request with that reason. Main thread only.

#include "app/network_module/network_module.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace veltrana {

inline constexpr const char *kNetworkModuleFileName = "libveltrana_network_module.so";

// Opens the module from the first of folders holding its file; nullptr when none does, the
// file does not open, lacks the entry, or was built for another version of the interface
// (the reason in *error).
net::NetworkModule *loadNetworkModule(const QStringList &folders, QString *error);

// The process's module: loaded by the first call; nullptr when it could not be (logged once,
// "Network module not available", with the reason).
net::NetworkModule *networkModule();
QString networkModuleError();

// An HTTP client of the module (see NetworkModule::makeHttpClient); without the module, one
// whose requests fail (HttpTransfer::kModuleMissing) with the module's error.
std::unique_ptr<net::HttpClient> makeHttpClient(const QString &diskCacheFolder = {}, qint64 diskCacheBytes = 0);

struct HttpResult
{
    int status = 0;
    QByteArray body;
    int error = 0; // 0 when the answer arrived whole (see HttpTransfer::Callbacks::finished)
    QString errorText;
};

// The whole answer to one request; never throws for a network failure. The client must
// outlive the wait; ending the wait abandons the request.
QCoro::Task<HttpResult> httpGet(net::HttpClient &client, net::HttpRequest request);

} // namespace veltrana
