#pragma once

// Scheduled sending in the composer: the chip above the field while a time is chosen ("Will
// send <time>", with a close control that clears it), and the strips of the user's pending
// and failed scheduled messages of the conversation, each with "Cancel" (pending) or
// "Dismiss" (failed). The time is picked with chooseScheduleTime (schedule_sheet.h).
//
// Times are local; "now" is the App's clock (appNow()). Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"

#include <QCoro/QCoroTask>
#endif

#include "app/ui/kit/chip.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QToolButton;
class QVBoxLayout;

namespace veltrana {

class MessagesStore;
class TextLabel;

// "<MMMd> <jm>" of the moment in local time.
QString scheduleMomentText(const QDateTime &moment);

// The chip of the chosen time: the kit's tonal chip in the secondary tone that only shows,
// the glyph "calendar", "Will send " and the moment, and a button that clears it.
class ScheduledChip final : public Chip
{
    Q_OBJECT

public:
    explicit ScheduledChip(QWidget *parent = nullptr);
    void setMoment(const QDateTime &moment);
    QToolButton *clearButton() const;

signals:
    void cleared();
};

// One scheduled message, pending or failed, shown by `line` (its text as a person reads it).
class ScheduledStrip final : public QWidget
{
    Q_OBJECT

public:
    ScheduledStrip(const ScheduledMessage &scheduled, const QString &line, std::function<void()> onCancel,
                   QWidget *parent = nullptr);
    QString text() const;
    bool failed() const { return _failed; }
    QToolButton *closeButton() const { return _close; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _failed;
    TextLabel *_label;
    QToolButton *_close;
};

// The strips of the store's myScheduled, following it.
class ScheduledStrips final : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduledStrips(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);
    std::vector<ScheduledStrip *> strips() const;
    QCoro::Task<> cancel(ScheduledMessage scheduled);

private:
    void _render();

    std::shared_ptr<MessagesStore> _store;
    QVBoxLayout *_column;
    std::vector<ScheduledMessage> _shown;
    QStringList _shownLines;
    bool _rendered = false;
};

} // namespace veltrana
