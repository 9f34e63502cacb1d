#pragma once

// Pages that turn into a centred card on wide windows.
//
// ResponsiveScaffoldWrapper shows its page as it is below 710 logical pixels of width; from
// 710 on it centres the page, inside 24 pixels of padding, in a LargeScreenRoundedBoxedContainer:
// a card of radius 16 with a 1.4-pixel grey side, at most 720 wide and 1024 high, as high as
// the page wants (a page that expands vertically takes all the height there is).

#include <QPointer>
#include <QWidget>

namespace veltrana {

class LargeScreenRoundedBoxedContainer : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 720;
    static constexpr int kMaxHeight = 1024;
    static constexpr double kRadius = 16;
    static constexpr double kSideWidth = 1.4;

    explicit LargeScreenRoundedBoxedContainer(QWidget *parent = nullptr);

    // Takes the child (or gives it back with nullptr).
    void setChild(QWidget *child);
    QWidget *child() const { return _child; }

    // The height the container wants for a width: the child's, at most kMaxHeight.
    int preferredHeight(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Corners;
    QPointer<QWidget> _child;
    Corners *_corners;
};

class ResponsiveScaffoldWrapper : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBoxedMinWidth = 710;
    static constexpr int kPadding = 24;

    explicit ResponsiveScaffoldWrapper(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    bool isBoxed() const { return _boxed; }
    LargeScreenRoundedBoxedContainer *container() const { return _container; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _relayout();

    QPointer<QWidget> _child;
    LargeScreenRoundedBoxedContainer *_container;
    bool _boxed = false;
};

} // namespace veltrana
