#pragma once

// The messaging home, the first tab of the main shell.
//
// MessagingShell (the "messaging" shell route): on a narrow window the routed child alone; on a
// wide one a CollapsibleMasterDetail ("messaging") whose list pane is the WorkspaceHeaderBar
// over a MessagingScreen (the open conversation highlighted) and whose detail pane is the
// routed child. It switches when the window crosses the wide breakpoint and follows the
// location to highlight the conversation shown.
//
// MessagingIndexPage ("/messaging"): on a wide window the placeholder "Pick a conversation to
// start reading."; on a narrow one the MessagingScreen itself.
//
// MessagingScreen, top to bottom: the search bar ("Search messages & channels"; opens
// "/search"), the segmented tabs "Chats" and "Activity", then the chats list
// (conversation_list.h) or the activity feed (activity_view.h); the "New conversation"
// button floats at the bottom right while "Chats" shows. Long-pressing, right-clicking or
// the Menu key on a tile opens its menu ("Add to favorites" / "Remove from favorites").
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#include "app/shell/main/master_detail_shell.h"
#endif
#include "app/shell/widgets/shared_widgets.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

class QStackedWidget;
class QToolButton;

namespace veltrana {

class ActivityView;
class ConversationListModel;
class ConversationListView;

// "/conversation/" + the id and the conversation as the route's extra, in the detail pane on
// a wide window, pushed on a narrow one.
void openConversationForLayout(QWidget *context, const Conversation &conversation);

// The search bar: a 40 high rounded field-like button.
class MessagingSearchBar final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit MessagingSearchBar(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool _hovered = false;
};

// Two tabs side by side in a rounded track; the current one on a secondary-container pill.
class SegmentedTabs final : public QWidget
{
    Q_OBJECT

public:
    SegmentedTabs(const QStringList &labels, QWidget *parent = nullptr);
    int currentIndex() const { return _current; }
    void setCurrentIndex(int index);
    QStringList labels() const { return _labels; }
    QRect tabRect(int index) const;
    QSize sizeHint() const override;

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QStringList _labels;
    int _current = 0;
    int _hovered = -1;
};

class MessagingScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit MessagingScreen(std::optional<QString> selectedConversationId = std::nullopt, QWidget *parent = nullptr);

    void setSelectedConversationId(const std::optional<QString> &id);
    std::optional<QString> selectedConversationId() const { return _selected; }

    MessagingSearchBar *searchBar() const { return _search; }
    SegmentedTabs *tabs() const { return _tabs; }
    // Null until the screen is first shown inside the application.
    ConversationListView *list() const { return _list; }
    ConversationListModel *listModel() const;
    ActivityView *activity() const { return _activity; }
    QToolButton *newConversationButton() const { return _fab; }

    // The tile menu of a conversation and the new-conversation menu.
    void openTileMenu(const Conversation &conversation);
    void openNewConversationMenu();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _bind();
    void _showTab(int index);
    void _placeFab();

    std::optional<QString> _selected;
    MessagingSearchBar *_search;
    SegmentedTabs *_tabs;
    QStackedWidget *_pages;
    QWidget *_chatsPage;
    ConversationListView *_list = nullptr;
    ActivityView *_activity = nullptr;
    QToolButton *_fab;
};

class MessagingIndexPage final : public MasterDetailIndexPage
{
    Q_OBJECT

public:
    explicit MessagingIndexPage(QWidget *parent = nullptr);
    // The list shown on a narrow window, else null.
    MessagingScreen *screen() const { return static_cast<MessagingScreen *>(list()); }

protected:
    QWidget *createList() override;
};

class MessagingShell final : public MasterDetailShell
{
    Q_OBJECT

public:
    MessagingShell(const QString &location, QWidget *child, QWidget *parent = nullptr);

    // The conversation id a location shows: the rest after "/conversation/" up to the next
    // "/", none when empty or when the location is elsewhere.
    static std::optional<QString> conversationIdIn(const QString &location);

    MessagingScreen *master() const { return static_cast<MessagingScreen *>(list()); }

protected:
    QWidget *createList(const QString &location) override;
    void locationChanged(QWidget *list, const QString &location) override;
};

} // namespace veltrana
