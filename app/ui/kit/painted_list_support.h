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
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

namespace veltrana {

void setUpPaintedList(QListView *view, const QString &objectName, const QString &accessibleName);

// The keys that move through a list whose rows are stops (not every row is one: headers, gaps,
// loaders): Up and Down make the next stop the current row, scrolled to and repainted; Down in
// the field above the list (when there is one) enters the list at its first stop, and Up on
// the first stop goes back to the field; reached by the keyboard, the list makes a stop current.
// Keys with modifiers pass. Every list that moves by the keyboard moves this way; opening the
// current row (Enter) stays with the list.
class RowStops final : public QObject
{
public:
    RowStops(QListView *list, std::function<bool(int row)> isStop, QWidget *field = nullptr);

    // The first stop after row in the direction of step (1 or -1), or -1; from row -1
    // downwards the first stop, from the row count upwards the last.
    int stopAfter(int row, int step) const;
    // Makes the row current, scrolled to and repainted.
    void moveTo(int row);
    // The field above the list (none: no field).
    void setField(QWidget *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListView *_list;
    std::function<bool(int row)> _isStop;
    QPointer<QWidget> _field;
};

// A painted list whose rows may open something: the row under the mouse is hovered and the one
// pressed is pressed while it is activatable (the delegate shades them); a click (press and
// release on the same row), Enter, Return or Space on the current row activates it. Rows are
// laid out again when the width changes (their texts wrap at it).
class ActivatableRowsView : public QListView
{
    Q_OBJECT

public:
    explicit ActivatableRowsView(QWidget *parent = nullptr);

    int hoveredRow() const { return _hovered; }
    int pressedRow() const { return _pressed; }
    // The keys that move the current row (from activatable row to activatable row).
    RowStops *rowStops() const { return _stops; }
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
    RowStops *_stops;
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
