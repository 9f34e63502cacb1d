/*
 * QDesktopServices keeps one handler per scheme for the whole program, so the constructor points
 * both web schemes at the slot that fills the list and the destructor clears them.
 */
#include "tests/app/screens/browser_stand_in.h"

#include <QDesktopServices>

namespace veltrana::test {

BrowserStandIn::BrowserStandIn()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

BrowserStandIn::~BrowserStandIn()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void BrowserStandIn::open(const QUrl &url)
{
    opened.append(url);
}

} // namespace veltrana::test
