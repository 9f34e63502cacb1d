#pragma once

// The page of "/activity" ("activity"), titled "Activity": the signed-in user's notifications
// of the application-wide NotificationsStore, newest first (the store leaves out the kinds
// the messaging screens show), as painted tiles: a glyph for the kind on a circle, the title
// (bold while unread), the body (two lines; none when empty), the relative time at the end,
// and a tinted background while unread. A tap marks the notification read and opens what it
// points at (openNotificationTarget).
//
// "Mark all read" in the app bar is enabled while something is unread. The list pages by
// scrolling: within 200 pixels of the end it asks the store for more (the store ignores the
// ask while it loads or has no more), and shows a loader as its last row while more may
// exist. While the first load runs: a loader; with nothing: "You're all caught up. ...".
//
// The page neither starts nor stops the store's subscription. Main thread only.

#include <QDateTime>
#include <QString>
#include <QWidget>

class QPushButton;
class QStackedLayout;

namespace veltrana {

class TextLabel;
class TileListModel;
class TileListView;

class NotificationsScreen final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFetchMoreDistance = 200;

    explicit NotificationsScreen(QWidget *parent = nullptr);
    ~NotificationsScreen() override;

    QPushButton *markAllReadButton() const { return _markAll; }
    TileListView *list() const { return _list; }
    QWidget *loader() const { return _loaderBox; }
    TextLabel *emptyText() const { return _empty; }
    void openRow(int row);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _bind();
    void _onScroll();

    QPushButton *_markAll;
    QStackedLayout *_stack;
    QWidget *_loaderBox;
    TextLabel *_empty;
    TileListView *_list = nullptr;
    TileListModel *_model = nullptr;
};

} // namespace veltrana
