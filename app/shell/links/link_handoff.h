#pragma once

// One running program per user, and veltrana:// links handed to it.
//
// The desktop opens a veltrana:// link by starting the program with the link as an
// argument. The first program of the user listens on a local socket (its name is made of
// the user's id; only the same user can connect); a later start that finds it there hands
// its link over, or without a link asks for the window, and ends at once. The running
// program emits each link it receives through `linkReceived` for the router, and each ask
// for the window through `windowRequested`; the link it was itself started with waits in
// takeStartLink() until the router, once up, takes it.
//
// What travels: the link's UTF-8 text and a line feed, or a line feed alone for the window.
// Only text starting with "veltrana://" (letters in any case), at most kMaxLinkBytes long
// and free of control characters, is taken; anything else is dropped unread (and never
// logged: a link may carry an authorisation request's state).
//
// Main thread only. A socket left behind by a program that crashed is removed when no one
// answers on it. Both ends check that the other is a process of the same user.
//
// The socket is a plain Unix socket in the user's runtime folder ($XDG_RUNTIME_DIR), or,
// when that is not set, in a folder of the user's own in the temporary folder
// ("veltrana-<uid>", made with the mode 0700); that folder is used only while it is a real
// folder, the user's, with the mode 0700, so that no other user can take the socket's name
// first. When another user made that name first, the folder is "veltrana-links-<host>" in
// the user's cache folder (made the same way). Without such a place (or when the path is too
// long for a socket) the program runs without the socket, and unreachableNotice() says why
// on standard error. A name that is a path is
// used as it stands. It is served with the system's calls: the program does not load its
// network libraries for this before its window is on screen.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class QSocketNotifier;

namespace veltrana {

class LinkHandoff final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxLinkBytes = 8 * 1024;

    enum class Role { primary, secondary };

    // `serverName` empty: the user's own name (defaultServerName()).
    explicit LinkHandoff(QString serverName = {}, QObject *parent = nullptr);
    ~LinkHandoff() override;

    // Becomes the running program (listening; the arguments' link, if any, is kept for
    // takeStartLink) or, when one is running already, hands it the link of `arguments` (if
    // any) and answers secondary. A program that can neither listen nor reach a running one
    // answers primary without listening.
    Role start(const QStringList &arguments);
    bool isListening() const;
    // Where the socket is; empty when there is no private place for it.
    QString socketPath() const;
    // The link this program was started with, once; then none.
    std::optional<QString> takeStartLink() { return std::exchange(_startLink, std::nullopt); }

    // The first argument that is a veltrana:// link (see above).
    static std::optional<QString> linkFromArguments(const QStringList &arguments);
    static bool isAcceptedLink(const QString &text);
    static QString defaultServerName();

    // The process's running program, once startLinkHandoff made one; else null.
    static LinkHandoff *instance();

signals:
    void linkReceived(const QString &link);
    // A later start without a link asked for the window.
    void windowRequested();

private:
    bool _handOver(const std::optional<QString> &link) const;
    void _listen();
    void _accept();

    QString _serverName;
    QByteArray _path; // where the socket is
    int _listening = -1;
    std::unique_ptr<QSocketNotifier> _incoming;
    std::optional<QString> _startLink;
};

// The one call of start-up, before any window is made: true when another program of the
// user is running and got this start's link, so this one should end now; otherwise this
// program is the running one, reachable through LinkHandoff::instance() (owned by the
// application object).
bool startLinkHandoff(const QStringList &arguments);

// The line a running program that cannot be reached by later starts writes on standard
// error (links opened meanwhile start other programs); empty when it listens.
QString unreachableNotice();

// The line a start that handed over to the running program writes on standard error before
// it ends: that the link was handed over, or, without one, that the window was asked for.
QString handedOverNotice(const QStringList &arguments);

} // namespace veltrana
