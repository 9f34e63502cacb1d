#pragma once

// The rows of the conversation's side sheets' painted lists (search results, shared files and
// links), keyed by the items' keys. Main thread only.

#ifndef Q_MOC_RUN
#include "lib/rx/qt/list_model.h"
#endif

#include <QString>

#include <vector>

namespace veltrana {

// A row of the sheets' painted lists: a message (search results) or an asset.
struct SheetListItem
{
    QString key;
    QString title;
    QString subtitle;
    QString glyph;
    QString address;
    bool image = false;

    bool operator==(const SheetListItem &) const = default;
};

// The sheets' painted lists, keyed by the items' keys.
class SheetListModel final : public rx::KeyedListModel<SheetListItem, QString>
{
public:
    enum Role { titleRole = Qt::UserRole + 1, subtitleRole, glyphRole, addressRole, imageRole };
    using Item = SheetListItem;

    explicit SheetListModel(QObject *parent = nullptr);
    // Moves to the items by key: removes, inserts, moves and changes rows (no reset).
    void setItems(const std::vector<Item> &items) { setRows(items); }
    const std::vector<Item> &items() const { return rows(); }
};

} // namespace veltrana
