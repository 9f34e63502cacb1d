#pragma once

// Stands in for the browser in widget tests: while it lives, the http and https addresses the
// program opens through QDesktopServices are remembered instead of opened.

#include <QList>
#include <QObject>
#include <QUrl>

namespace veltrana::test {

class BrowserStandIn final : public QObject
{
    Q_OBJECT

public:
    BrowserStandIn();
    ~BrowserStandIn() override;

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url);
};

} // namespace veltrana::test
