#pragma once

// The "Activity" tab of the messaging home: the recent messages of every conversation the
// user can see, newest first, in runs per conversation (ActivityStore::rows). Each run opens
// with a small header (the conversation's glyph and title in the primary colour, then
// activityTimeLabel of its newest message); each message is a card (avatar, sender, time,
// two lines of preview) whose corners are 12 at the ends of the run and 4 inside it, so a
// run reads as one block. A click on a header or a card opens the conversation (nothing for
// a conversation the conversations store does not know). While the feed first loads: a
// loader; without messages: "Nothing has been said yet. ...".
//
// A QListView over ActivityListModel with painted rows; main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/stores/activity_store.h"
#include "lib/rx/qt/list_model.h"
#endif

#include <QDateTime>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace veltrana {

class ListPhotos;
class Loader;
class TextLabel;

struct ActivityListRow
{
    enum class Kind { header, message };

    Kind kind = Kind::message;
    QString key;
    std::optional<Conversation> conversation; // absent when the store does not know it
    // header
    QString glyph;
    QString title;
    QDateTime time;
    // message
    Message message;
    bool isFirst = false;
    bool isLast = false;
    QString senderLabel;
    QString initials;
    std::optional<QString> photoUrl;
    QString preview; // the message's one line as people read it (messageLine)

    bool operator==(const ActivityListRow &) const = default;
};

class ActivityListModel final : public rx::ListModel<ActivityListRow, QString>
{
public:
    enum Role { KeyRole = Qt::UserRole + 1, KindRole, ConversationIdRole };

    ActivityListModel(QWidget *context, QObject *parent = nullptr);
    const ActivityListRow &row(int index) const { return at(index); }
};

class ActivityListView final : public ActivatableRowsView
{
    Q_OBJECT

public:
    explicit ActivityListView(ActivityListModel *model, QWidget *parent = nullptr);
    ~ActivityListView() override;
    ActivityListModel *listModel() const { return _model; }
    // The card's rounded rectangle inside a row, with its four corner radii (tl, tr, br, bl).
    static std::array<double, 4> cornerRadii(const ActivityListRow &row);
    void activateRow(int row) override;

signals:
    void conversationActivated(const Conversation &conversation);

protected:
    bool isActivatable(int row) const override;

private:
    friend class ActivityRowDelegate;
    ActivityListModel *_model;
    std::unique_ptr<ListPhotos> _photos;
};

class ActivityView final : public QWidget
{
    Q_OBJECT

public:
    explicit ActivityView(QWidget *parent = nullptr);

    ActivityListView *list() const { return _list; }
    Loader *loader() const { return _loader; }
    TextLabel *emptyText() const { return _empty; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _bind();

    QStackedLayout *_stack;
    ActivityListView *_list = nullptr;
    Loader *_loader;
    TextLabel *_empty;
    QWidget *_loaderBox;
};

} // namespace veltrana
