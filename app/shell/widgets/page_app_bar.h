#pragma once

// The app bar of a page: 56 high on the theme's app-bar colour, the title in the app bar's
// title style (weight 600, in a colour readable on the bar) in the middle, a back button at
// the start while the router can go back from the page (it pops), and actions at the end.
//
//     auto *bar = new PageAppBar(QStringLiteral("Invitations"));
//     bar->addAction(someButton);

#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace veltrana {

class TextLabel;

class PageAppBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 56;

    explicit PageAppBar(const QString &title, QWidget *parent = nullptr);

    TextLabel *title() const { return _title; }
    // Null while the router cannot go back.
    QToolButton *backButton() const;
    void addAction(QWidget *action);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QHBoxLayout *_row;
    QToolButton *_back;
    TextLabel *_title;
    QWidget *_actions;
};

} // namespace veltrana
