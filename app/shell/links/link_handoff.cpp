#include "app/shell/links/link_handoff.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

namespace veltrana {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 1000;
constexpr int kReadTimeoutMs = 2000;

QPointer<LinkHandoff> &processInstance()
{
    static QPointer<LinkHandoff> instance;
    return instance;
}

} // namespace

LinkHandoff::LinkHandoff(QString serverName, QObject *parent)
    : QObject(parent)
    , _serverName(serverName.isEmpty() ? defaultServerName() : std::move(serverName))
{
}

LinkHandoff::~LinkHandoff() = default;

QString LinkHandoff::defaultServerName()
{
    return QStringLiteral("veltrana-links-%1").arg(::getuid());
}

bool LinkHandoff::isAcceptedLink(const QString &text)
{
    if (!text.startsWith(QLatin1String("veltrana://"), Qt::CaseInsensitive) || text.toUtf8().size() > kMaxLinkBytes)
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::optional<QString> LinkHandoff::linkFromArguments(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (isAcceptedLink(arguments[i]))
            return arguments[i];
    return std::nullopt;
}

bool LinkHandoff::isListening() const
{
    return _server && _server->isListening();
}

bool LinkHandoff::_handOver(const std::optional<QString> &link) const
{
    QLocalSocket socket;
    socket.connectToServer(_serverName);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    if (link) {
        socket.write(link->toUtf8() + '\n');
        if (!socket.waitForBytesWritten(kWriteTimeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kWriteTimeoutMs);
    return true;
}

LinkHandoff::Role LinkHandoff::start(const QStringList &arguments)
{
    const std::optional<QString> link = linkFromArguments(arguments);
    if (_handOver(link))
        return Role::secondary;
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    _server->setMaxPendingConnections(8);
    if (!_server->listen(_serverName)) {
        // Nobody answered: a socket a crashed program left behind.
        QLocalServer::removeServer(_serverName);
        if (!_server->listen(_serverName))
            _server.reset();
    }
    if (_server)
        connect(_server.get(), &QLocalServer::newConnection, this, &LinkHandoff::_accept);
    _startLink = link;
    return Role::primary;
}

void LinkHandoff::_accept()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto *timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(kReadTimeoutMs);
        auto buffer = std::make_shared<QByteArray>();
        auto take = [this, socket, buffer] {
            *buffer += socket->read(kMaxLinkBytes + 2 - buffer->size());
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0 && buffer->size() <= kMaxLinkBytes)
                return; // more to come
            socket->abort();
            if (end < 0)
                return; // too long
            const QString text = QString::fromUtf8(buffer->left(end));
            if (isAcceptedLink(text))
                emit linkReceived(text);
        };
        connect(socket, &QLocalSocket::readyRead, this, take);
        if (socket->bytesAvailable() > 0)
            take();
    }
}

LinkHandoff *LinkHandoff::instance()
{
    return processInstance().data();
}

bool startLinkHandoff(const QStringList &arguments)
{
    auto *handoff = new LinkHandoff(QString(), QCoreApplication::instance());
    if (handoff->start(arguments) == LinkHandoff::Role::secondary) {
        delete handoff;
        return true;
    }
    processInstance() = handoff;
    return false;
}

} // namespace veltrana
