#pragma once

// The shared files and links of a conversation, a side sheet over the screen's MessagesStore:
// two tabs ("Files (n)", "Links (n)"), each row opening outside the application.
//
// After an await nothing happens once the sheet or the opening screen is gone. Main thread
// only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#endif

#include <QString>
#include <QWidget>

#include <memory>

class QListView;
class QStackedLayout;
class QTabBar;

namespace veltrana {

class MessagesStore;
class ModalOverlay;
class SheetListModel;
class TextLabel;

// The asset row's second line: host (links) or size (files), sender, date, joined by " · ".
QString assetSubtitle(const ConversationAsset &asset);
// The address an asset opens: "www." addresses get "https://" in front.
QString assetOpenAddress(const ConversationAsset &asset);

class FilesAndLinksSheet final : public QWidget
{
    Q_OBJECT

public:
    FilesAndLinksSheet(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    QTabBar *tabs() const { return _tabs; }
    void showTab(int index);
    // The shown tab's state.
    QString emptyText() const; // "" when the list shows
    SheetListModel *files() const { return _filesModel; }
    SheetListModel *links() const { return _linksModel; }
    QListView *list(int tab) const;
    void open(int tab, int row);

private:
    void _render();

    std::shared_ptr<MessagesStore> _store;
    QTabBar *_tabs;
    QStackedLayout *_pages;
    struct Page
    {
        QStackedLayout *stack = nullptr;
        TextLabel *empty = nullptr;
        QListView *list = nullptr;
    };
    Page _pageOf[2];
    SheetListModel *_filesModel;
    SheetListModel *_linksModel;
    bool _openedByClick = false; // within the click's own event
};

ModalOverlay *showFilesAndLinksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);

} // namespace veltrana
