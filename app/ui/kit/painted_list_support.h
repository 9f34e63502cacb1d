#pragma once

// What the painted lists of the screens share (conversations, activity, tiles, projects,
// members, shared tasks, side sheets): the set-up of a list view whose rows a delegate paints
// (no frame, pixel scrolling, no selection or editors, hover tracking, the background of what
// is behind), the mouse and keys of rows that open something (ActivatableRowsView), and the
// avatar photos their rows show, loaded once per URL through NetworkImageCache::loadScaled
// (decoded off the main thread into its bounded cache) and repainted when they arrive.
//
// Main thread only.

#include <QHash>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QString>

namespace veltrana {

void setUpPaintedList(QListView *view, const QString &objectName, const QString &accessibleName);

// A painted list whose rows may open something: the row under the mouse is hovered and the one
// pressed is pressed while it is activatable (the delegate shades them); a click (press and
// release on the same row), Enter, Return or Space on the current row activates it. Rows are
// laid out again when the width changes (their texts wrap at it).
class ActivatableRowsView : public QListView
{
    Q_OBJECT

public:
    using QListView::QListView;

    int hoveredRow() const { return _hovered; }
    int pressedRow() const { return _pressed; }
    // Opens what the row stands for (nothing for a row that is not activatable).
    virtual void activateRow(int row) = 0;

protected:
    virtual bool isActivatable(int row) const = 0;

    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int _hovered = -1;
    int _pressed = -1;
};

class ListPhotos
{
public:
    // Photos of side x side logical pixels for the view (repainted as they arrive).
    ListPhotos(QListView *view, int side);

    // The photo when it is here (a null image until then; the first ask starts loading it).
    const QImage &photo(const QString &url);

private:
    QListView *_view;
    int _side;
    QHash<QString, QImage> _photos;
    QSet<QString> _requested;
};

} // namespace veltrana
