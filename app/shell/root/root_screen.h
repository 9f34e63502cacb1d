#pragma once

// The gate around the application's pages: on every change of what it reads it shows the
// splash screen, the sign-in screen, the workspace-loading splash, workspace creation or
// the application itself.
//
//   0. the router showing a page outside the gate (the privacy policy, the not-found page):
//      the application's content, whatever the session;
//   1. the application store or the authentication store not ready yet: "SplashScreen";
//   2. no (partly) signed-in session: the sign-in screen ("SignInScreen");
//   3. the workspaces still loading: "WorkspaceLoadingScreen";
//   4. no workspace: workspace creation ("CreateWorkspaceScreen");
//   5. otherwise the application's content.
//
// The gate reads through functions (tracked reads of the stores' observables), so it
// follows whichever stores are provided. A page is built when the gate turns to it and
// dropped when it turns away, except the application's content, which is built once and
// kept. Main thread only.

#ifndef Q_MOC_RUN
#include "lib/rx/reaction.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace veltrana {

enum class RootGateOutcome { splash, signIn, workspaceLoading, createWorkspace, app };

struct WorkspaceGateState
{
    bool loading = false;
    bool hasWorkspace = false;
};

struct RootGateInputs
{
    std::function<bool()> appInitialized;
    std::function<bool()> authInitialised;
    std::function<bool()> somewhatAuthenticated;
    // Read only once signed in.
    std::function<WorkspaceGateState()> workspaces;
    // Optional: true while the content shows a page that needs no gate.
    std::function<bool()> ungated{};
};

RootGateOutcome rootGateOutcome(const RootGateInputs &inputs);

struct RootGatePages
{
    std::function<QWidget *()> signIn;
    std::function<QWidget *()> createWorkspace;
    std::function<QWidget *()> app;
};

class RootScreen : public QWidget
{
    Q_OBJECT

public:
    RootScreen(RootGateInputs inputs, RootGatePages pages, QWidget *parent = nullptr);
    ~RootScreen() override;

    RootGateOutcome outcome() const { return _outcome; }
    QWidget *currentPage() const;

signals:
    void outcomeChanged(veltrana::RootGateOutcome outcome);

private:
    void _show(RootGateOutcome outcome);

    RootGateInputs _inputs;
    RootGatePages _pages;
    QStackedLayout *_stack;
    QPointer<QWidget> _transient; // the page of any outcome but app
    QPointer<QWidget> _app;
    RootGateOutcome _outcome = RootGateOutcome::splash;
    bool _shown = false;
    rx::Disposer _watch;
};

} // namespace veltrana
