// The application with someone signed in who has a workspace: the session's stores live over
// a document store in memory (no server), holding that one workspace. Over it, the member
// profile sheet of a teammate with a status.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/profile/member_profile_sheet.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace veltrana::screenshots {

namespace {

// Ana's workspace, with Marco in it.
void harbourWithMarco(SignedInBackend &backend)
{
    backend.addMarco(backend.workspaceOfAna(QStringLiteral("Harbour Studio")));
}

// The teammate's profile sheet in a panel of readable width over the signed-in page.
QWidget *memberProfile(const Context &context)
{
    return signedInApp(context.themeName, harbourWithMarco,
                       VeltranaApp::Options{.content =
                                                [] {
                                                    auto *page = new QWidget;
                                                    page->setObjectName(QStringLiteral("profile-page"));
                                                    return page;
                                                },
                                            .createWorkspace = {},
                                            .workspaces = {}});
}

// Once the application shows, the sheet in the shell's overlay.
void openTheSheet(QWidget *widget, const Context &)
{
    untilTheAppShows(widget);
    auto *app = static_cast<VeltranaApp *>(widget);
    QWidget *page = app->root()->currentPage();
    auto *sheet = new MemberProfileSheet(page, QString::fromLatin1(kMarcoUid));
    QElapsedTimer waited;
    waited.start();
    while (!sheet->showsMember() && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ModalOverlay::show(page, sheet,
                       ModalOptions{.kind = ModalKind::sheet, .accessibleName = QStringLiteral("Member profile")});
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("signed-in-root"),
                           [](const Context &context) -> QWidget * {
                               return signedInApp(context.themeName, harbourWithMarco);
                           },
                           [](QWidget *widget, const Context &) { untilTheAppShows(widget); }});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("member-profile-sheet"), memberProfile, openTheSheet});

} // namespace veltrana::screenshots
