#pragma once

// The page of "/workspaces/invitations": the invitations waiting for the signed-in user, each
// a card (InviteCard: the workspace's initials on a 40 x 40 box in the primary colour, its
// name, "Invited by ..." when known, then "Decline" and "Join" at the right), 12 apart inside
// 16 of padding; "You have no pending invitations." when there are none. The list follows the
// invitations store. Main thread only.

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace veltrana {

struct WorkspaceInvite;
class TextLabel;

class InviteCard : public QWidget
{
    Q_OBJECT

public:
    InviteCard(const WorkspaceInvite &invite, QWidget *parent = nullptr);
    QPushButton *joinButton() const { return _join; }
    QPushButton *declineButton() const { return _decline; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *_join;
    QPushButton *_decline;
};

class InvitationsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit InvitationsScreen(QWidget *parent = nullptr);

    QList<InviteCard *> cards() const;
    TextLabel *emptyText() const { return _empty; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();

    QWidget *_scroll; // the cards, scrolling
    QVBoxLayout *_cards;
    TextLabel *_empty;
    bool _bound = false;
};

} // namespace veltrana
