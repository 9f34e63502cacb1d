#pragma once

// A painted list of list tiles with section labels, for the pages that list mixed results
// (the global search) or records with a trailing time (the notifications page).
//
// A row is one of:
//   label   a section label: the text in upper case, label small, on-surface-variant, letter
//           spacing 0.8, 8 above and below;
//   tile    a list tile 16 inside the row's sides: the leading (a glyph of 24, a glyph of 20
//           on a circle of radius 20 in secondary container, or a member avatar of radius 18
//           with its presence dot), the title (one or two lines, elided; struck through when
//           asked; its weight), the subtitle below (one or two lines, body medium in
//           on-surface-variant), a trailing text (label small) and a trailing glyph of 16
//           at the right; a tinted tile
//           sits on primary container at 0.25;
//   gap     an empty row of the given height;
//   loader  a centred spinner of the given size with 16 around it (a Loader on the row).
//
// Tiles are enabled: hover and press shade them, the focused one shows the focus ring; a
// click, Enter or Space on a tile emits activated(row). Rows come from the model (an
// rx::ListModel over a source function), so a changed result moves, inserts and removes
// rows instead of resetting. Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/shared_records.h"
#include "app/ui/kit/painted_list_support.h"
#include "lib/rx/qt/list_model.h"
#endif

#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana {

struct TileListRow
{
    enum class Kind { label, tile, gap, loader };
    enum class Leading { none, glyph, circleGlyph, avatar };

    Kind kind = Kind::tile;
    QString key;
    QString title; // a label's text, a tile's title
    QString subtitle;
    int titleLines = 1;
    int subtitleLines = 1;
    int titleWeight = 400;
    bool strikeThrough = false;
    bool tinted = false;
    bool mutedTitle = false; // the title in on-surface-variant
    QString trailing;
    QString trailingGlyph;                    // a glyph of 16 at the right, after any trailing text
    std::optional<QColor> trailingGlyphColor; // on-surface-variant when absent
    Leading leading = Leading::none;
    QString glyph;
    int glyphSize = 24;               // Leading::glyph
    std::optional<QColor> glyphColor; // on-surface-variant when absent
    QString initials;
    std::optional<QString> photoUrl;
    std::optional<PresenceType> presence;
    int height = 0; // gap: its height; loader: the spinner's size

    bool operator==(const TileListRow &) const = default;
};

class TileListModel final : public rx::ListModel<TileListRow, QString>
{
public:
    enum Role { KeyRole = Qt::UserRole + 1, KindRole };

    TileListModel(std::string name, std::function<std::vector<TileListRow>()> source, QObject *parent = nullptr);
    const TileListRow &row(int index) const { return at(index); }
    // The row of the key, or -1.
    int rowOf(const QString &key) const;
};

class TileListView final : public ActivatableRowsView
{
    Q_OBJECT

public:
    TileListView(TileListModel *model, const QString &objectName, const QString &accessibleName,
                 QWidget *parent = nullptr);
    ~TileListView() override;

    TileListModel *listModel() const { return _model; }
    // Space around the rows (left, top, right, bottom).
    void setPadding(QMargins padding);
    QMargins padding() const { return _padding; }
    QRect rowRect(int row) const { return visualRect(_model->index(row)); }
    void activateRow(int row) override;

signals:
    void activated(int row);

protected:
    bool isActivatable(int row) const override;

private:
    friend class TileListDelegate;
    void _placeLoaders();

    TileListModel *_model;
    std::unique_ptr<ListPhotos> _photos;
    QMargins _padding;
};

} // namespace veltrana
