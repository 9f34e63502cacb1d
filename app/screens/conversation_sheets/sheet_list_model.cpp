/*
 * Feeds the sheets' painted lists: one lambda gives KeyedListModel each item's key, the other
 * answers a role with a field. Display and accessible text both give the title and the accessible
 * description gives the subtitle, while unknown roles get an invalid QVariant.
 */
#include "app/screens/conversation_sheets/sheet_list_model.h"

namespace veltrana {

SheetListModel::SheetListModel(QObject *parent)
    : rx::KeyedListModel<SheetListItem, QString>(
          [](const Item &item) { return item.key; },
          [](const Item &item, int role) -> QVariant {
              switch (role) {
              case Qt::DisplayRole:
              case Qt::AccessibleTextRole:
              case titleRole:
                  return item.title;
              case Qt::AccessibleDescriptionRole:
              case subtitleRole:
                  return item.subtitle;
              case glyphRole:
                  return item.glyph;
              case addressRole:
                  return item.address;
              case imageRole:
                  return item.image;
              default:
                  return {};
              }
          },
          {}, parent)
{
}

} // namespace veltrana
