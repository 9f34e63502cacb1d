#pragma once

// The app bar of a page: 56 high on the theme's app-bar colour, the title in the app bar's
// title style (weight 600, in a colour readable on the bar) in the middle, a back button at
// the start while the router can go back from the page (it pops), and actions at the end.
//
//     auto *bar = new PageAppBar(QStringLiteral("Invitations"));
//     bar->addAction(someButton);
//
// A page with its own leading widget (a detail page's back button, the master-detail
// layout's "Show list") sets it with setLeading(), which replaces the router's back button;
// a title richer than one line of text goes in with setTitleWidget(). A page whose title
// belongs at the start (16 from the edge, or 12 after the leading widget) says so with
// setTitleCentred(false).

#include "app/ui/theme/metrics.h"

#include <QWidget>

class QHBoxLayout;
class QSpacerItem;
class QToolButton;

namespace veltrana {

class IconButton;
class TextLabel;

class PageAppBar : public QWidget
{
    Q_OBJECT

public:
    explicit PageAppBar(const QString &title, QWidget *parent = nullptr);

    TextLabel *title() const { return _title; }
    // Null while the router cannot go back.
    QToolButton *backButton() const;
    void addAction(QWidget *action);
    // Replaces the back button (null: the back button again). The bar takes the widget.
    void setLeading(QWidget *leading);
    QWidget *leading() const { return _leading; }
    // Shows widget in the title's place (null: the text title again). The bar takes it.
    void setTitleWidget(QWidget *widget);
    void setTitleCentred(bool centred);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _balance();

    QHBoxLayout *_row;
    QWidget *_leading = nullptr;
    QWidget *_titleWidget = nullptr;
    IconButton *_back;
    TextLabel *_title;
    QWidget *_actions;
    // Room on each side of the title that keeps it in the middle of the bar: the start and
    // the end stay at the bar's edges.
    QSpacerItem *_titleStart;
    QSpacerItem *_titleEnd;
    bool _centred = true;
};

} // namespace veltrana
