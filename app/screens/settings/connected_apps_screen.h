#pragma once

// The outside applications the user connected through the consent page (the page of the
// route "/profile/connections"): what each may do, in which workspaces, when it was last
// used, and disconnecting one.
//
// The page owns its McpStore, made with it and loading at once; the list is fetched once (and
// again with "Try again" or the refresh key), not live. While nothing was loaded yet it shows
// the loader, or after a failed first load "Could not load your connected apps." with "Try
// again"; a failed reload keeps the last list. "Disconnect" asks first (in the overlay) and
// revokes the grant through the store, which takes it off the list; every card's
// "Disconnect" is disabled while a revoke runs. Workspace names come from the session's
// WorkspaceStore. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/mcp_grant.h"
#include <QCoro/QCoroTask>
#endif

#include <QDateTime>
#include <QHash>
#include <QWidget>

#include <memory>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace veltrana {

class McpStore;
class TextLabel;

// One grant: its application, its access, its workspaces, its last use and "Disconnect".
class GrantCard : public QWidget
{
    Q_OBJECT

public:
    GrantCard(const McpGrant &grant, const QHash<QString, QString> &workspaceNames, const QDateTime &now,
              QWidget *parent = nullptr);

    QString grantId() const { return _grantId; }
    QPushButton *disconnectButton() const { return _disconnect; }
    // The texts of the card, top to bottom.
    QStringList texts() const;

    // "Workspace: Studio", "Workspaces: A, B", "No workspaces"; a workspace the user has
    // left reads "A workspace you have left".
    static QString workspacesLine(const McpGrant &grant, const QHash<QString, QString> &workspaceNames);
    // The sentence a scope is shown with, and its glyph.
    static QString scopeDescription(const QString &scope);
    static QString scopeGlyph(const QString &scope);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _grantId;
    QPushButton *_disconnect;
};

class ConnectedAppsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ConnectedAppsScreen(QWidget *parent = nullptr);
    ~ConnectedAppsScreen() override;

    enum class View { loading, error, list };
    View view() const;
    McpStore &store() const { return *_store; }
    QList<GrantCard *> cards() const;
    QWidget *emptyState() const { return _empty; }
    QPushButton *retryButton() const { return _retry; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();
    QCoro::Task<> _confirmDisconnect(McpGrant grant);

    std::shared_ptr<McpStore> _store;
    bool _bound = false;
    QStackedWidget *_states;
    QWidget *_loading;
    QWidget *_error;
    QWidget *_list;
    QPushButton *_retry;
    QWidget *_empty;
    QVBoxLayout *_cards;
    std::vector<McpGrant> _shownGrants;
    QHash<QString, QString> _shownNames;
    bool _cardsShown = false;
};

} // namespace veltrana
