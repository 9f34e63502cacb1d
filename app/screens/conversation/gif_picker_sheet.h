#pragma once

// The composer's GIF sheet: a search field ("Search GIPHY"), a grid of GIF previews and
// "Powered by GIPHY". It opens on the trending GIFs; typing searches 350 ms after the last
// change (the clear button and the first search go at once); only the latest search's answer
// is shown, an older one that arrives later is dropped. While a search runs: a loader; with
// nothing to show: "No GIFs to show." for an empty search, else "No GIFs found for “…”.".
//
// The grid: tiles at most 140 wide, space::s apart, square, space::l from the sides; each the preview
// picture (covering the tile, rounded 8), a plain box while it loads and a "warning" glyph
// when it cannot be loaded. A click (or Enter on the current tile) closes the sheet with
// that GIF. The sheet is 0.6 of the window's height. Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/services/giphy_service.h"
#include "app/data/models/message_file.h"
#include "lib/async/clock.h"

#include <QCoro/QCoroTask>
#endif

#include <QHash>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QStackedLayout;
class QToolButton;

namespace veltrana {

class GifGridModel;
class Loader;
class TextLabel;

class GifGridView final : public QListView
{
    Q_OBJECT

public:
    // The grid's own: a tile stops at a size where a looping preview still reads as a thumbnail.
    static constexpr int kMaxTile = 140;

    explicit GifGridView(QWidget *parent = nullptr);
    // Moves to gifs, keeping the tiles of the GIFs that stay.
    void setGifs(const std::vector<GiphyGif> &gifs);
    const std::vector<GiphyGif> &gifs() const;
    // The side of a grid cell (a tile and the gap after it) at the view's width, and how many
    // cells go across.
    int tileSide() const;
    int columns() const;
    // The width the cells of a row share.
    int layoutWidth() const;
    // The picture of a preview when it is here; null while it loads or when it failed.
    QImage picture(const QString &url);
    bool failed(const QString &url) const { return _failed.contains(url); }

signals:
    void picked(const veltrana::GiphyGif &gif);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _relayout();

    GifGridModel *_model;
    QHash<QString, QImage> _pictures;
    QSet<QString> _requested;
    QSet<QString> _failed;
};

class GifPickerSheet final : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDebounce{350};

    explicit GifPickerSheet(std::shared_ptr<GiphyService> giphy, QWidget *parent = nullptr);
    ~GifPickerSheet() override;

    QLineEdit *searchField() const { return _field; }
    QToolButton *clearButton() const { return _clear; }
    GifGridView *grid() const { return _grid; }
    TextLabel *emptyText() const { return _empty; }
    bool isLoading() const { return _loading; }
    QSize sizeHint() const override;

signals:
    void picked(const veltrana::GiphyGif &gif);

private:
    void _onQueryChanged(const QString &query);
    void _clearSearch();
    QCoro::Task<> _load(QString query);
    void _render();

    std::shared_ptr<GiphyService> _giphy;
    QLineEdit *_field;
    QToolButton *_clear;
    QStackedLayout *_stack;
    QWidget *_loaderBox;
    TextLabel *_empty;
    GifGridView *_grid;
    async::TimerHandle _debounce;
    bool _loading = true;
    int _requestId = 0;
};

// The file a picked GIF is sent as: its full address, its title ("GIF" when empty),
// "image/gif", an image of the GIF's size.
MessageFile gifMessageFile(const GiphyGif &gif);

// Shows the sheet over the context's window; the tapped GIF, or none when dismissed.
QCoro::Task<std::optional<GiphyGif>> showGifPickerSheet(QWidget *context);

} // namespace veltrana
