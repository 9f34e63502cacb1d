#pragma once

// The page of an unknown location, of an invalid id and of a route whose page is not built
// yet: centred, "404 — Page not found" (headline small, bold), 16 below a text button "Go to
// Messaging" that replaces the location by "/messaging".

#include <QWidget>

#include <functional>

class QPushButton;

namespace veltrana {

class NotFoundScreen : public QWidget
{
    Q_OBJECT

public:
    explicit NotFoundScreen(std::function<void()> goToMessaging, QWidget *parent = nullptr);
    QPushButton *goToMessagingButton() const { return _button; }

private:
    QPushButton *_button;
};

} // namespace veltrana
