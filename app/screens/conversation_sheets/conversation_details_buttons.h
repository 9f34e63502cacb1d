#pragma once

// The conversation details sheet's title buttons: the favourite star and the notification
// level menu. Each change ends in a snackbar with the success or fail sound on the opening
// screen.
//
// After an await nothing happens once the sheet or the opening screen is gone. Main thread
// only.

#ifndef Q_MOC_RUN
#include "app/data/models/notification_settings.h"

#include <QCoro/QCoroTask>
#endif

#include "app/ui/kit/icon_button.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace veltrana {

// The details sheet's favourite control: the star, filled while the conversation is a favourite.
class FavoriteButton final : public IconButton
{
    Q_OBJECT

public:
    FavoriteButton(QWidget *context, QString conversationId, QWidget *parent = nullptr);
    QCoro::Task<> toggle();

private:
    QPointer<QWidget> _context;
    QString _conversationId;
    bool _favorite = false;
};

// The details sheet's notification level menu: the bell, struck through while nothing notifies.
class NotificationLevelButton final : public IconButton
{
    Q_OBJECT

public:
    enum class Choice { useDefault, all, mentions, none };

    NotificationLevelButton(QWidget *context, QString conversationId, bool isChannel, QWidget *parent = nullptr);

    Choice currentChoice() const { return _current; }
    // The menu's item labels, in order.
    QStringList choiceLabels() const;
    QCoro::Task<> choose(Choice choice);

    // The choice an override stands for (none: useDefault; unknown counts as all).
    static Choice choiceFor(const std::optional<ConversationNotificationLevel> &override);
    // "Use my default (all messages)" and the others.
    static QStringList labelsFor(const NotificationSettings &settings);

private:
    void _openMenu();

    QPointer<QWidget> _context;
    QString _conversationId;
    Choice _current = Choice::useDefault;
    QStringList _labels;
};

} // namespace veltrana
