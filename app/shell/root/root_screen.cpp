/*
 * Decides from the stores' state which page the user sees and keeps that page current in a stacked
 * layout. A reaction runs the decision function, so it follows the reads made there, and queues a
 * call that swaps the page from the event loop. That call decides again first, so the page matches
 * the state at that moment and not the queued one. The application's content stays in the stack
 * once built, while the page of another outcome is replaced.
 */
#include "app/shell/root/root_screen.h"

#include "app/shell/root/splash_screen.h"
#include "app/ui/theme/metrics.h"

#include "lib/support/start_marks.h"

#include <QStackedLayout>

namespace veltrana {

// The first check that applies wins and the later inputs are not called: while appInitialized() is
// false, authInitialised() is not read. The reaction therefore depends only on the inputs reached,
// and workspaces() needs no answer for a signed-out user.
RootGateOutcome rootGateOutcome(const RootGateInputs &inputs)
{
    if (inputs.ungated && inputs.ungated())
        return RootGateOutcome::app;
    if (!inputs.appInitialized() || !inputs.authInitialised())
        return RootGateOutcome::splash;
    if (!inputs.somewhatAuthenticated())
        return RootGateOutcome::signIn;
    const WorkspaceGateState workspaces = inputs.workspaces();
    if (workspaces.loading)
        return RootGateOutcome::workspaceLoading;
    if (!workspaces.hasWorkspace)
        return RootGateOutcome::createWorkspace;
    return RootGateOutcome::app;
}

RootScreen::RootScreen(RootGateInputs inputs, RootGatePages pages, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _pages(std::move(pages)), _stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("RootScreen"));
    _stack->setContentsMargins(insets::none);
    // Changes are shown from the event loop, so a page is never replaced inside the action
    // (a click handler among them) that changed the state.
    _watch = rx::reaction(
        "RootScreen.gate", [this] { return rootGateOutcome(_inputs); },
        [this](const RootGateOutcome &outcome) {
            QMetaObject::invokeMethod(
                this, [this, outcome] { _show(outcome); }, Qt::QueuedConnection);
        });
    // This emits outcomeChanged before a listener can connect, so an owner takes the first value
    // from outcome().
    _show(rootGateOutcome(_inputs));
}

RootScreen::~RootScreen() { _watch.dispose(); }

QWidget *RootScreen::currentPage() const { return _stack->currentWidget(); }

void RootScreen::_show(RootGateOutcome outcome)
{
    if (_shown && outcome == _outcome)
        return;
    // The state may have moved on again since this change was queued.
    outcome = rootGateOutcome(_inputs);
    // With the splash shown, sign-in queued and the state back at splash before the call runs, the
    // page stays and no signal is sent.
    if (_shown && outcome == _outcome)
        return;
    _shown = true;
    _outcome = outcome;
    markStartStage(outcome == RootGateOutcome::splash              ? "gate-splash"
                   : outcome == RootGateOutcome::signIn            ? "gate-sign-in"
                   : outcome == RootGateOutcome::workspaceLoading  ? "gate-workspace-loading"
                   : outcome == RootGateOutcome::createWorkspace   ? "gate-create-workspace"
                                                                   : "gate-app");
    QWidget *next = nullptr;
    switch (outcome) {
    case RootGateOutcome::splash: next = new SplashScreen(QStringLiteral("SplashScreen")); break;
    case RootGateOutcome::workspaceLoading: next = new SplashScreen(QStringLiteral("WorkspaceLoadingScreen")); break;
    case RootGateOutcome::signIn: next = _pages.signIn ? _pages.signIn() : nullptr; break;
    case RootGateOutcome::createWorkspace: next = _pages.createWorkspace ? _pages.createWorkspace() : nullptr; break;
    case RootGateOutcome::app:
        if (!_app && _pages.app) {
            _app = _pages.app();
            _stack->addWidget(_app);
        }
        next = _app;
        break;
    }
    if (!next)
        next = new QWidget;
    if (outcome != RootGateOutcome::app)
        _stack->addWidget(next);
    _stack->setCurrentWidget(next);
    // The old page goes only once the next one is current, and deleteLater() lets a handler of it
    // that is still running finish.
    if (_transient && _transient != next) {
        _stack->removeWidget(_transient);
        _transient->deleteLater();
    }
    _transient = outcome == RootGateOutcome::app ? nullptr : next;
    markStartStage("gate-page-made");
    emit outcomeChanged(outcome);
}

} // namespace veltrana
