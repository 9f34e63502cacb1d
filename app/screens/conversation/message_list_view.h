#pragma once

// The message list of a conversation: a QListView over MessageListModel whose rows are
// painted by message_tile.h (no widget per row).
//
// Scrolling:
// - Rows that do not fill the view sit at its bottom (the space above them stays empty).
// - Stick to the bottom: a list at its bottom (within 2 pixels) stays there when rows come,
//   go or grow and when the view is resized; a reader scrolled up stays on the message
//   they were reading (the top visible row keeps its place on screen) while older pages load
//   above, new messages arrive below or rows above change their height.
// - A banner that stays until acted on (a persistent floating snackbar) over the list's
//   bottom: the rows end above it, so the newest lines stay in view while it shows.
// - Paging back: once the top is near (20 % of the scroll range, at least 200 pixels, at most
//   two screens), or the rows do not fill the view, the store is asked for an older page; it
//   keeps one request in flight. The loading row shows on top while more may come.
//
// Input: a tap on a link, a mention, a task pill, a sender (name or avatar), a reaction, a
// picture, a video, a file, an audio card or a task card raises the matching signal (the
// screen acts); a code card's copy button copies at once. Right-click, a long press (500 ms
// without moving), the Menu key or Shift+F10 on a message that is not deleted raises
// messageActionsRequested: the entry point of the message actions. With the keyboard, Up
// and Down move the current message, Enter opens its actions, PageUp and PageDown scroll by a
// page, Home and End go to the oldest loaded and the newest message.
//
// Pictures and photos are loaded through NetworkImageCache::loadScaled (decoded off the main
// thread into its bounded cache); rows are laid out once per width, theme and source
// generation and kept (sizes for every row, whole layouts for the rows near the screen).
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/screens/conversation/message_list_model.h"
#include "app/screens/conversation/message_tile.h"
#include "lib/async/clock.h"
#endif

#include <QHash>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

namespace veltrana {

class MessageAudioPlayers;
class MessagesStore;
class SnackBarHost;

class MessageListView : public QListView, public MessageTilePaintState
{
    Q_OBJECT

public:
    static constexpr int kLongPressMs = 500;
    static constexpr int kCopiedMs = 1600;
    static constexpr qreal kBottomSnap = 2;

    MessageListView(std::shared_ptr<MessagesStore> store, const MessageTileSource *source, QWidget *parent = nullptr);
    ~MessageListView() override;

    MessageListModel *messageModel() const { return _model; }

    // The layout of a row at the view's width (what is painted there).
    MessageTile tileAt(int row) const;
    // Where a message's row is in the viewport; empty when it is not laid out.
    QRect messageRect(const QString &messageId) const;
    // The first message row whose bottom is below the viewport's top.
    QString firstVisibleMessageId() const;
    bool isAtBottom() const;
    void scrollToNewest();
    // Makes the message the current one, in the middle of the view, with the keyboard on the
    // list (its ring shows). A message older than the loaded pages shows once the pages back
    // to it have come (asked for one after another); when the history ends without it,
    // nothing moves.
    void showMessage(const QString &messageId);

    // Everything laid out before is stale (names, pins, task titles or the theme changed).
    void sourceChanged();

    // Acts on the target of a message row as a click does (tests and keyboard).
    void activate(const QString &messageId, const MessageTileTarget &target);

    // MessageTilePaintState
    std::optional<QImage> picture(const QString &url, const QSize &pixelSize) override;
    bool pictureFailed(const QString &url) const override;
    Audio audio(const QString &url) const override;
    MessageTextPaintState textState(const QString &messageId) const override;
    double spinnerPhase() const override;

signals:
    void messageActionsRequested(const QString &messageId, const QPoint &globalPos);
    void profileRequested(const QString &uid);
    void linkActivated(const QString &url);
    void taskRequested(const QString &projectId, const QString &taskId);
    // A picture or a video: the media viewer; another file: opened as a file.
    void mediaRequested(const QString &messageId, int fileIndex);
    void fileRequested(const QString &messageId, int fileIndex);
    void reactionToggled(const QString &messageId, const QString &emoji);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    friend class MessageTileDelegate;

    struct SizeEntry
    {
        int width = -1;
        quint64 theme = 0;
        quint64 source = 0;
        int height = 0;
    };
    struct Hit
    {
        int row = -1;
        QString messageId;
        std::optional<MessageTileTarget> target;
    };

    int _rowHeight(int row) const;
    const MessageTile &_tile(int row) const;
    bool _layoutValid(const SizeEntry &entry) const;
    Hit _hitAt(const QPoint &viewportPos) const;
    void _forget(int first, int last);
    void _followRows();
    void _keepShortListsAtTheBottom();
    void _watchBanner();
    void _fitAboveBanner();
    void _rememberAnchor();
    void _restoreAnchor();
    void _maybeFetchOlder();
    void _openActions(int row, const QPoint &globalPos);
    void _copyCode(const QString &messageId, int codeBlock);
    void _updateRowsOf(const QString &url);
    void _moveCurrent(int step);
    void _showWanted();

    std::shared_ptr<MessagesStore> _store;
    const MessageTileSource *_source;
    MessageListModel *_model;
    MessageAudioPlayers *_audio;

    // The height of each row as laid out, in the model's order (kept in step with its
    // inserts, removals and moves): a relayout of a long history reads them in order.
    mutable std::vector<SizeEntry> _heights;
    struct TileEntry
    {
        SizeEntry key;
        MessageTile tile;
        quint64 used = 0;
    };
    mutable QHash<QString, TileEntry> _tiles;
    mutable quint64 _tileUse = 0;
    static constexpr int kTileCacheSize = 256; // entries, not pixels

    // Scrolling: whether the view sits at its bottom, and the row that holds the reader's place.
    bool _atBottom = true;
    QPersistentModelIndex _anchor;
    int _anchorOffset = 0;
    bool _laying = false;
    QString _wanted; // the message showMessage() waits for
    // The window's snackbar host, and how much of the list's bottom its banner covers.
    QPointer<SnackBarHost> _bannerHost;
    int _bannerRoom = 0;

    // Pictures asked for and failed.
    QSet<QString> _requested;
    QSet<QString> _failed;

    // Pointer state.
    int _pressedRow = -1;
    QString _pressedMessage;
    std::optional<MessageTileTarget> _pressedTarget;
    QPoint _pressPos;
    QTimer _longPress;
    bool _longPressed = false;
    QString _hoveredMessage;
    int _hoveredText = -1;

    // Code cards showing "Copied", by message id.
    QHash<QString, QSet<int>> _copied;
    std::vector<async::TimerHandle> _copiedTimers;

    // Spinners drawn in the last paint, animated while any shows.
    QTimer _spinnerTimer;
    QRegion _spinnerRegion;
    mutable QRegion _paintedSpinners;
    mutable bool _spinnerAsked = false;
};

} // namespace veltrana
