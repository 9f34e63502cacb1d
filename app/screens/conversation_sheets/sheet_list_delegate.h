#pragma once

// The painter of the conversation's side sheets' lists, and the list view it paints. Main
// thread only.

#include <QString>

#include <functional>

class QListView;
class QWidget;

namespace veltrana {

class SheetListModel;

// A painted list of model's rows: search results (a glyph, the text highlighted where it
// matches query() up to 3 lines, the subtitle) or assets (a 44 box or picture, title,
// subtitle, the external link glyph, hover ink).
QListView *sheetListView(const QString &name, const QString &accessibleName, SheetListModel *model, bool assets,
                         std::function<QString()> query, QWidget *parent);

} // namespace veltrana
