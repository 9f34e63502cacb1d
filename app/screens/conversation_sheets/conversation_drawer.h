#pragma once

// The conversation's drawer (the app bar's "Conversation menu"): the conversation's glyph,
// title and topic, then entries with counts: "Files & links", "Pinned messages", "Bookmarks",
// "Channel details" (or "Conversation details") and, below a divider, "Members" (its count
// always shown, the others only above 0). An entry closes the drawer, then opens its sheet
// for the same store.
//
// Works on the conversation screen's MessagesStore. Main thread only.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace veltrana {

class MessagesStore;
class ModalOverlay;
class ListRow;
class TextLabel;
class VGlyph;

class ConversationDrawer final : public QWidget
{
    Q_OBJECT

public:
    ConversationDrawer(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    QString titleText() const;
    QString topicText() const;
    // The entries by label; null when not shown.
    ListRow *entry(const QString &label) const;
    QStringList entryLabels() const;
    // The badge text of an entry ("" when it shows none).
    QString badgeOf(const QString &label) const;

private:
    void _render();
    ListRow *_addEntry(const QString &glyph, const QString &label,
                        std::function<void(QWidget *context, const std::shared_ptr<MessagesStore> &)> open);

    QPointer<QWidget> _context;
    std::shared_ptr<MessagesStore> _store;
    VGlyph *_glyph;
    TextLabel *_title;
    TextLabel *_topic;
    std::vector<ListRow *> _entries;
};

ModalOverlay *showConversationDrawer(QWidget *context, const std::shared_ptr<MessagesStore> &store);

} // namespace veltrana
