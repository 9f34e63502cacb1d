#pragma once

// The frame of a page, the one way screens build it: the page fills its screen on the theme's
// surface colour, with the app bar (PageAppBar: title, back button, actions) at the top and
// the page's content under it.
//
//     auto *page = new PageScaffold(this, QStringLiteral("Notifications"));
//     QVBoxLayout *list = page->setColumn({.maxWidth = 720, .padding = insets::all(space::l)});
//     list->addWidget(...);
//
// The content is either a column made here (setColumn(): centred, at most maxWidth wide,
// padded, scrolling as one page or not; its layout is the page's to fill) or a body of the
// page's own (setBody(): a list view, a stack of states). A state of such a body that is a
// column too is made with makePageColumn(). A page that turns into a card on wide windows
// (ResponsiveScaffoldWrapper) says so with Frame::boxedOnWide; a page without an app bar
// (a step of the first start) with Frame::withoutAppBar.

#include <QMargins>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace veltrana {

class PageAppBar;

// A content column: at most maxWidth wide (0: the whole width), centred in the width there
// is, its layout inside padding; scrolling as one page (a frameless area without a
// horizontal bar, through which the page's background shows) or not; centred vertically in
// the height there is, or from the top (the layout's end is the page's to stretch). A
// scrolling page whose cards are drawn for the window's colour (the theme's scaffold
// background, as the settings pages' are) says windowColoured: the page is painted in it.
struct PageColumn
{
    int maxWidth = 0;
    QMargins padding{};
    bool scrolls = true;
    bool centredVertically = false;
    bool windowColoured = false;
};

// What makePageColumn() made: the widget to place (the scroll area when the column scrolls),
// the column itself and the layout to fill.
struct PageColumnParts
{
    QWidget *widget = nullptr;
    QWidget *column = nullptr;
    QVBoxLayout *layout = nullptr;
};

PageColumnParts makePageColumn(const PageColumn &options);

// The one scroll area pages scroll in: content scrolls vertically as one page, as wide as
// the area, the background showing through (or, windowColoured, content painted in the
// window's colour). The area takes content.
QScrollArea *makePageScrollArea(QWidget *content, bool windowColoured = false);

class PageScaffold : public QWidget
{
    Q_OBJECT

public:
    enum class Frame {
        plain,
        boxedOnWide,   // the app bar and the content in a centred card on wide windows
        withoutAppBar, // the content alone
    };

    // Made inside screen and filling it (the screen gets a layout without margins with the
    // page as its only item).
    PageScaffold(QWidget *screen, const QString &title, Frame frame = Frame::plain);

    // Null for a page made withoutAppBar.
    PageAppBar *appBar() const { return _bar; }
    // Puts body under the app bar, taking the rest of the page (the page takes it).
    void setBody(QWidget *body);
    QWidget *body() const { return _body; }
    // Makes the content column (see PageColumn) the body and returns its layout.
    QVBoxLayout *setColumn(const PageColumn &options);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PageAppBar *_bar = nullptr;
    QVBoxLayout *_column;
    QWidget *_body = nullptr;
};

} // namespace veltrana
