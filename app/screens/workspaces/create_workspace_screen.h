#pragma once

// Creating a workspace with the signed-in user as its owner, in two roles:
//   normal (the page of "/workspaces/create", opened from the workspace switcher): an app bar
//     "New workspace", and the button "Create workspace", which pops the page on success;
//   onboarding (shown by the root gate to a user without a workspace, named
//     "CreateWorkspaceScreen"): first the invitations waiting for the user ("You've been
//     invited", a card with "Join" per invitation, then "or create your own"), the header
//     ("Create a workspace" and what a workspace is), and the button "Create workspace & get
//     started", which goes to "/messaging" on success.
// The form, centred, at most 480 wide with 24 of padding: "Workspace name" (required: a name
// of blanks gives "Workspace name is required"), "Description (optional)" (1 to 3 lines; blank
// means none), then the full-width button, disabled with a loader while the workspace store is
// busy. A failure shows "Could not create workspace". Stores come from where the screen is
// placed; nothing happens after it is gone. Main thread only.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "app/ui/kit/multi_line_field.h"

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrana {

class Loader;
class TextLabel;

class CreateWorkspaceScreen : public QWidget
{
    Q_OBJECT

public:
    // The new workspace's short form (a name, a description, a button): its own column, between
    // the sign-in form's and a profile form's.
    static constexpr int kMaxWidth = 480;

    explicit CreateWorkspaceScreen(bool onboarding, QWidget *parent = nullptr);

    bool isOnboarding() const { return _onboarding; }
    QLineEdit *nameField() const { return _name; }
    QPlainTextEdit *descriptionField() const { return _description; }
    QPushButton *submitButton() const { return _submit; }
    // The "Workspace name is required" line, shown after a refused submit.
    TextLabel *nameError() const { return _nameError; }
    // The invitations block (onboarding only; hidden without invitations).
    QWidget *invitationsBlock() const { return _invitations; }

    // What the submit button does.
    void submit();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The page's parts, top to bottom, each added to the page's column (the first two only
    // while onboarding).
    void _buildInvitations(QVBoxLayout *column);
    void _buildWelcome(QVBoxLayout *column);
    void _buildFields(QVBoxLayout *column);
    void _buildSubmit(QVBoxLayout *column);
    static QCoro::Task<> _create(CreateWorkspaceScreen *self, QString name, QString description);
    void _renderInvitations();
    void _renderBusy();

    bool _onboarding;
    QWidget *_invitations = nullptr;
    QVBoxLayout *_invitationCards = nullptr;
    QLineEdit *_name;
    TextLabel *_nameError;
    MultiLineField *_description;
    QPushButton *_submit;
    Loader *_loader;
    bool _bound = false;
};

} // namespace veltrana
