#pragma once

// The consent page of an outside application's authorisation request (the page of the route
// "/mcp/authorize", opened from the backend's authorisation endpoint through a veltrana://
// link). The page checks the request's query, asks the backend to describe it, and shows who
// wants access, to what and in which workspaces (all chosen at first). "Allow" approves it
// through the backend and sends the browser to the address the backend answers; "Cancel"
// sends it back to the described return address with "access_denied" (no backend call).
// A request that does not check out shows why, and nothing to act on.
//
// - The page belongs to one request at a time: when its route brings a new query (another
//   request of the same application), the page starts over for it, and whatever the earlier
//   request's calls answer later is dropped.
// - The browser only ever goes back to the address the backend described for the request:
//   an approval answer that points anywhere else is refused like a failed approval, and the
//   query's own "redirect_uri" is never opened.
// - The code and the state of a request are never logged; errors are logged without the
//   address.
// - The backend is asked through the page's own McpStore, made with the page and disposed
//   with it; the page picks its message from the failure the store hands back.
// - Once the browser took the address the page says so and stops its loader.
//
// The check starts when the page first shows (inside the program, whose signed-in account
// the consent names). Main thread only.

#include "app/shell/router/route_pages.h"

#ifndef Q_MOC_RUN
#include "app/data/models/mcp_grant.h"
#include <QCoro/QCoroTask>
#endif

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace veltrana {

class McpStore;
class TextLabel;

class McpAuthorizeScreen : public QWidget, public RoutedPage
{
    Q_OBJECT

public:
    // The authorisation request as its query carries it.
    struct Query
    {
        QString clientId;
        QString redirectUri;
        QString codeChallenge;
        std::optional<QString> codeChallengeMethod;
        std::optional<QString> responseType;
        std::optional<QString> scope;
        std::optional<QString> state;

        bool operator==(const Query &) const = default;
    };
    static Query queryFrom(const QMap<QString, QString> &queryParameters);
    static McpAuthorizeScreen *fromQuery(const QMap<QString, QString> &queryParameters, QWidget *parent = nullptr);

    explicit McpAuthorizeScreen(Query query, QWidget *parent = nullptr);
    ~McpAuthorizeScreen() override;

    void routeChanged(const PageState &state) override;

    enum class View { loading, refused, consent, handedOff };
    View view() const { return _view; }
    const Query &query() const { return _query; }
    // The refusal shown (View::refused).
    QString refusal() const { return _error.value_or(QString()); }
    const std::optional<McpAuthorizationRequest> &request() const { return _request; }
    QSet<QString> selected() const { return _selected; }
    bool isSubmitting() const { return _submitting; }

    // The consent card's controls (null outside View::consent).
    QPushButton *approveButton() const { return _approveButton; }
    QPushButton *cancelButton() const { return _cancelButton; }
    QList<QCheckBox *> workspaceBoxes() const { return _workspaceBoxes; }

    // The return address of a declined request: the described return address with its own
    // query kept and "error", "error_description" and (when there was one) "state" set.
    static QString denialAddress(const QString &redirectUri, const std::optional<QString> &state);
    // Whether `address` goes back to `redirectUri` (the described return address) with
    // nothing but query parameters added.
    static bool returnsTo(const QString &address, const QString &redirectUri);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _start();
    QCoro::Task<> _validate(int generation);
    void _fail(const QString &message);
    QCoro::Task<> _approve();
    QCoro::Task<> _deny();
    // True when the address opened; otherwise shows the address to copy.
    QCoro::Task<bool> _handOff(QString url, int generation);
    void _buildBody();
    QWidget *_consentCard();
    void _consentHeading(QVBoxLayout *column);
    QWidget *_consentWarningPanel();
    QWidget *_consentAccessPanel();
    void _consentWorkspaceSection(QVBoxLayout *column);
    QWidget *_consentWorkspaceTile(const McpAuthorizationWorkspace &workspace);
    void _consentActions(QVBoxLayout *column, bool hasWrite);
    QWidget *_refusalCard(const QString &message);
    QWidget *_handedOffCard();
    void _syncControls();

    Query _query;
    std::shared_ptr<McpStore> _store;
    bool _started = false;
    int _generation = 0;
    std::optional<McpAuthorizationRequest> _request;
    std::optional<QString> _error;
    bool _loading = true;
    bool _submitting = false;
    bool _handedOff = false;
    QSet<QString> _selected;
    View _view = View::loading;

    QVBoxLayout *_body;
    QWidget *_shown = nullptr;
    QPushButton *_approveButton = nullptr;
    QPushButton *_cancelButton = nullptr;
    QList<QCheckBox *> _workspaceBoxes;
};

// The user-facing text of a failed backend call of the page: the cause when it is one the user
// can act on, else `fallback`.
QString resolveMcpErrorMessage(std::exception_ptr error, const QString &fallback);

} // namespace veltrana
