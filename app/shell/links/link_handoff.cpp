#include "app/shell/links/link_handoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltrana {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 1000;
constexpr int kReadTimeoutMs = 2000;
constexpr int kMaxPendingConnections = 8;

QPointer<LinkHandoff> &processInstance()
{
    static QPointer<LinkHandoff> instance;
    return instance;
}

// A folder of this user's that no one else may enter: a real folder (not a link), owned by
// the user, with the mode 0700.
bool isPrivateFolder(const QByteArray &folder)
{
    struct stat info{};
    return ::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 07777) == S_IRWXU;
}

// The private folder at path, made when missing; empty when it is not private.
QByteArray privateFolderAt(const QByteArray &folder)
{
    if (::mkdir(folder.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(folder) ? folder : QByteArray();
}

// Where the sockets go: the user's runtime folder, or, without one, a private folder of the
// user's in the temporary folder (made when missing). Anyone may make that name first, so
// when it is not private the folder is one in the user's own cache folder, which no other
// user can take (its name carries the host's, as a home may be shared between hosts). Empty
// when neither is private.
QByteArray socketFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/'))
        return runtime;
    const QByteArray temporary =
        privateFolderAt(QFile::encodeName(QDir::tempPath()) + "/veltrana-" + QByteArray::number(::getuid()));
    if (!temporary.isEmpty())
        return temporary;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    return privateFolderAt(QFile::encodeName(QDir(cache).absolutePath()) + "/veltrana-links-"
                           + QSysInfo::machineHostName().toUtf8());
}

// The socket of a name (a path as it is); empty when there is no private place for it.
QByteArray socketPathOf(const QString &serverName)
{
    if (serverName.startsWith(QLatin1Char('/')))
        return QFile::encodeName(serverName);
    const QByteArray folder = socketFolder();
    return folder.isEmpty() ? QByteArray() : folder + '/' + QFile::encodeName(serverName);
}

// A socket and its address, or -1 when the path does not fit one.
int unixSocket(const QByteArray &path, sockaddr_un &address, int flags)
{
    std::memset(&address, 0, sizeof(address));
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
}

void setTimeout(int fd, int option, int ms)
{
    const timeval timeout{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout));
}

// Whether the process at the other end of fd runs as this user.
bool peerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Connected to a process of this user listening at path (waiting at most kConnectTimeoutMs),
// or -1.
int connectTo(const QByteArray &path)
{
    sockaddr_un address;
    const int fd = unixSocket(path, address, 0);
    if (fd < 0)
        return -1;
    setTimeout(fd, SO_SNDTIMEO, kConnectTimeoutMs); // a full backlog makes connect wait
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0 || !peerIsThisUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    setTimeout(fd, SO_SNDTIMEO, kWriteTimeoutMs);
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// A socket listening at path (not blocking) that only this user may connect to, or -1
// (errno says why). The socket is made this user's before it listens, so that no one else
// connects in between.
int listenAt(const QByteArray &path)
{
    sockaddr_un address;
    const int fd = unixSocket(path, address, SOCK_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (::chmod(path.constData(), S_IRWXU) != 0 || ::listen(fd, kMaxPendingConnections) != 0) {
        ::unlink(path.constData());
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection of a later start: its line, read as it comes, within kReadTimeoutMs; the
// connection is closed after the line, at the limit, or at the time-out.
class LinkReader final : public QObject
{
public:
    // take: an accepted link; take(std::nullopt): an empty line, the window asked for.
    LinkReader(int fd, std::function<void(const std::optional<QString> &)> take, QObject *parent)
        : QObject(parent), _fd(fd), _notifier(fd, QSocketNotifier::Read), _take(std::move(take))
    {
        connect(&_notifier, &QSocketNotifier::activated, this, [this] { _read(); });
        _timeout.setSingleShot(true);
        connect(&_timeout, &QTimer::timeout, this, [this] { _close(); });
        _timeout.start(kReadTimeoutMs);
    }
    ~LinkReader() override
    {
        _notifier.setEnabled(false);
        ::close(_fd);
    }

private:
    void _read()
    {
        char chunk[4096];
        for (;;) {
            const qsizetype room = LinkHandoff::kMaxLinkBytes + 2 - _buffer.size();
            const ssize_t n = ::recv(_fd, chunk, std::size_t(std::min<qsizetype>(room, qsizetype(sizeof(chunk)))),
                                     MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // more to come
            if (n <= 0)
                return _close(); // ended (or failed) before its line did
            _buffer.append(chunk, n);
            const qsizetype end = _buffer.indexOf('\n');
            if (end < 0 && _buffer.size() <= LinkHandoff::kMaxLinkBytes)
                continue;
            const auto take = _take;
            const QString text = end < 0 ? QString() : QString::fromUtf8(_buffer.left(end));
            _close();
            // Whatever takes the link may end the hand-off, and this reader with it.
            if (end == 0)
                take(std::nullopt);
            else if (LinkHandoff::isAcceptedLink(text))
                take(text);
            return;
        }
    }
    void _close()
    {
        _notifier.setEnabled(false);
        _timeout.stop();
        deleteLater();
    }

    int _fd;
    QSocketNotifier _notifier;
    QTimer _timeout;
    QByteArray _buffer;
    std::function<void(const std::optional<QString> &)> _take;
};

} // namespace

LinkHandoff::LinkHandoff(QString serverName, QObject *parent)
    : QObject(parent)
    , _serverName(serverName.isEmpty() ? defaultServerName() : std::move(serverName))
    , _path(socketPathOf(_serverName))
{
}

LinkHandoff::~LinkHandoff()
{
    if (_listening >= 0) {
        _incoming.reset();
        ::close(_listening);
        ::unlink(_path.constData());
    }
}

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
    return _listening >= 0;
}

QString LinkHandoff::socketPath() const
{
    return QFile::decodeName(_path);
}

bool LinkHandoff::_handOver(const std::optional<QString> &link) const
{
    const int fd = connectTo(_path);
    if (fd < 0)
        return false;
    // Without a link, an empty line: the window is asked for (the running program was found
    // either way).
    const bool handed = sendAll(fd, (link ? link->toUtf8() : QByteArray()) + '\n') || !link;
    ::close(fd);
    return handed;
}

LinkHandoff::Role LinkHandoff::start(const QStringList &arguments)
{
    const std::optional<QString> link = linkFromArguments(arguments);
    if (_handOver(link))
        return Role::secondary;
    _listen();
    _startLink = link;
    return Role::primary;
}

void LinkHandoff::_listen()
{
    if (_path.isEmpty())
        return; // no private place for the socket
    int fd = listenAt(_path);
    if (fd < 0 && errno == EADDRINUSE) {
        // Nobody answered: a socket a crashed program left behind.
        ::unlink(_path.constData());
        fd = listenAt(_path);
    }
    if (fd < 0)
        return;
    _listening = fd;
    _incoming = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(_incoming.get(), &QSocketNotifier::activated, this, &LinkHandoff::_accept);
}

void LinkHandoff::_accept()
{
    for (;;) {
        const int fd = ::accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0)
            return; // none waiting
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        new LinkReader(
            fd,
            [this](const std::optional<QString> &link) {
                if (link)
                    emit linkReceived(*link);
                else
                    emit windowRequested();
            },
            this);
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

QString unreachableNotice()
{
    const LinkHandoff *running = LinkHandoff::instance();
    if (!running || running->isListening())
        return {};
    return running->socketPath().isEmpty()
               ? QStringLiteral("Veltrana: links will not reach this program: there is no private folder for its socket "
                                "(set XDG_RUNTIME_DIR).")
               : QStringLiteral("Veltrana: links will not reach this program: it cannot listen at %1.")
                     .arg(running->socketPath());
}

QString handedOverNotice(const QStringList &arguments)
{
    return LinkHandoff::linkFromArguments(arguments)
               ? QStringLiteral("Veltrana is already running: the link was handed over to it.")
               : QStringLiteral("Veltrana is already running: its window was brought to the front.");
}

} // namespace veltrana
