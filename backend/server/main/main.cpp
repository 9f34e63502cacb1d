// veltrana-backend: the backend process (see backend_server.h).

#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/postgres/pg_connection.h"
#include "backend/server/asio_event_dispatcher.h"
#include "backend/server/backend_server.h"
#include "backend/server/network_front.h"
#include "backend/server/server_config.h"
#include "lib/support/private_file.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    using namespace veltrana::backend;
    makeCreatedFilesPrivate();
    // Every connection is a descriptor, and so are the databases and uploads: the soft
    // limit (often 1024) goes up to the hard one before anything is opened.
    raiseOpenFileLimit();
    // The engine thread's event loop runs on Asio, so that the network front can serve the
    // connections on it (see network_front.h).
    QCoreApplication::setEventDispatcher(new AsioEventDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrana-backend"));
    spdlog::flush_on(spdlog::level::info);

    CommandLine commandLine;
    try {
        commandLine = parseServerCommandLine(QCoreApplication::arguments());
    } catch (const ConfigError &error) {
        std::fprintf(stderr, "veltrana-backend: %s\n", error.what());
        return 2;
    }
    if (commandLine.help) {
        std::fputs(serverUsage().c_str(), stdout);
        return 0;
    }
    ServerConfig config = commandLine.config;

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("veltrana-backend: socketpair");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        if (config.dataFolder.empty())
            config.dataFolder = defaultDataFolder();
        BackendServicesOptions options;
        options.dataFolder = config.dataFolder;
        options.database = config.database;
        options.maxUploadBytes = config.limits.maxUploadBytes;
        options.maxAccountBytes = config.limits.maxAccountBytes;
        // Download addresses are made from the configured public URL; without one the
        // HTTP front rewrites them to the address it listens on.
        options.publicUrl = effectivePublicUrl(config, quint16(config.port));
        BackendServices services(options);
        BackendServer server(config, services);
        const quint16 port = server.start();
        spdlog::info("veltrana-backend listening on {}://{}:{} (public {}), data folder {}{}",
                     config.hasTls() ? "wss" : "ws", config.listenAddress.toStdString(), port,
                     effectivePublicUrl(config, port), config.dataFolder.string(),
                     config.database.empty() ? std::string()
                                             : ", database " + veltrana::pg::redactConnectionString(config.database));
        std::fflush(stdout);
        if (!config.portFile.empty()) {
            const std::string portLine = std::to_string(port) + "\n";
            if (const std::error_code error = veltrana::support::writePrivateFile(config.portFile, portLine)) {
                spdlog::error("veltrana-backend: cannot write the port file {}: {}", config.portFile.string(),
                              error.message());
                return 1;
            }
        }

        QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
            char byte = 0;
            [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
            spdlog::info("veltrana-backend stopping");
            // Requests run to completion on this thread, so no commit is half done here:
            // stop accepting, close the connections, then the stores close on the way out.
            server.stop();
            QCoreApplication::quit();
        });
        const int code = QCoreApplication::exec();
        server.stop();
        spdlog::info("veltrana-backend stopped");
        return code;
    } catch (const std::exception &error) {
        spdlog::error("veltrana-backend could not start: {}", error.what());
        return 1;
    }
}
