#pragma once

// A layout that places its items in a row and starts a new row when the next item does not
// fit the width: the chips of a filter sheet, the pills of a card. `spacing` separates items
// on a row, `runSpacing` the rows. Items keep their size hint (never stretched); the layout
// reports the height it needs for a width.

#include <QLayout>
#include <QList>

namespace veltrana {

class WrapLayout : public QLayout
{
public:
    explicit WrapLayout(QWidget *parent = nullptr, int spacing = 8, int runSpacing = 4);
    ~WrapLayout() override;

    int runSpacing() const { return _runSpacing; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places (or only measures) the items in rect; returns the height used.
    int _arrange(const QRect &rect, bool place) const;

    QList<QLayoutItem *> _items;
    int _runSpacing;
};

} // namespace veltrana
