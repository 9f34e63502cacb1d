#pragma once

// The search in the conversation, a side sheet over the screen's MessagesStore: a field that
// searches 300 ms after the last keystroke (Enter at once), the matches newest first with the
// query highlighted; only the answer of the latest query shows; closing the sheet clears the
// store's search. A click on a match, or Enter on it, opens it: the sheet closes and the
// conversation shows that message.
//
// After an await nothing happens once the sheet or the opening screen is gone. Main thread
// only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#endif

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QListView;
class QStackedLayout;
class QTimer;

namespace veltrana {

class CenteredHint;
class GlassSearchField;
class MessagesStore;
class ModalOverlay;
class SheetListModel;
class TextLabel;

// "#name" ("channel" without a name) for a channel, "this conversation" otherwise.
QString searchScopeOf(const std::optional<Conversation> &conversation);

class ConversationSearchSheet final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 300;

    ConversationSearchSheet(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);
    ~ConversationSearchSheet() override;

    QLineEdit *field() const;
    QString titleText() const;
    // Which part shows: the hint, the loader or the results.
    CenteredHint *hint() const { return _hint; }
    bool resultsShown() const;
    SheetListModel *results() const { return _model; }
    QListView *resultList() const { return _list; }

signals:
    void messageOpened(const QString &messageId);

private:
    void _render();
    void _runSearch(const QString &text);

    std::shared_ptr<MessagesStore> _store;
    TextLabel *_title;
    GlassSearchField *_search;
    QTimer *_debounce;
    QStackedLayout *_stack;
    CenteredHint *_hint;
    QWidget *_loaderBox;
    QListView *_list;
    SheetListModel *_model;
    bool _openedByClick = false; // within the click's own event
};

// The sheet over context; opening a match closes it and then calls openMessage with its id.
ModalOverlay *showConversationSearchSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store,
                                          std::function<void(const QString &messageId)> openMessage = {});

} // namespace veltrana
