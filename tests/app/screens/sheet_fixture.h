#pragma once

// The frame the tests of sheets share: Bea's signed-in App (SignedInFrame) in a workspace of
// Ann's that Bea joined; documents written by the server; the sheet or dialog on top; clicks
// and answers that let the backend's answers arrive. TaskDetailsFixture adds Bea's board
// "Launch" with the task "Write copy" open in its details sheet.

#include "tests/app/shell/signed_in_frame.h"

#include "app/data/typed_documents.h"
#include "app/data/models/conversation.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/task_details/task_details_view.h"
#include "app/stores/board_store.h"
#include "app/stores/workspace_store.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace veltrana::test {

struct SheetFixture
{
    explicit SheetFixture(const QString &workspaceName)
    {
        workspace = frame.ann.createWorkspace(frame.clock, workspaceName);
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
    }

    static QString conversationPath(const Conversation &c)
    {
        return QStringLiteral("workspaces/") + c.workspaceId + QStringLiteral("/conversations/") + c.id;
    }
    // A document written by the server; the App's listeners have it afterwards.
    template<typename R>
    void write(const QString &path, const R &record)
    {
        frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::set(backend::DocumentPath::parse(path.toStdString()), documentConverter<R>().write(record))});
        frame.settle();
    }
    // One field of a stored document changed by the server.
    void setField(const QString &path, std::vector<std::string> field, backend::Value value)
    {
        frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::update(backend::DocumentPath::parse(path.toStdString()),
                                    {backend::FieldChange::set(backend::FieldPath(std::move(field)), std::move(value))})});
    }
    // The conversation as stored, once the App's writes arrived.
    std::optional<Conversation> storedConversation(const Conversation &c)
    {
        frame.settle();
        const auto document = frame.services.backend().stored(conversationPath(c).toStdString());
        if (!document)
            return std::nullopt;
        return records::fromJson<Conversation>(*document);
    }

    // The content of the sheet or dialog on top when it is a W, else null.
    template<typename W>
    W *top() const
    {
        ModalOverlay *overlay = frame.overlay();
        return overlay ? qobject_cast<W *>(overlay->content()) : nullptr;
    }
    void click(QAbstractButton *button)
    {
        QVERIFY(button);
        button->click();
        frame.settle();
    }
    // Answers the dialog on top: the text into its field (when it has one), then the button.
    void answer(const QString &text, const char *button)
    {
        ModalOverlay *overlay = frame.overlay();
        QVERIFY(overlay);
        if (auto *field = overlay->findChild<QLineEdit *>(QStringLiteral("dialogField"))) {
            field->clear();
            QTest::keyClicks(field, text);
        }
        QTest::mouseClick(overlay->findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
        frame.settle();
    }

    SignedInFrame frame;
    Workspace workspace;
};

struct TaskDetailsFixture : SheetFixture
{
    TaskDetailsFixture() : SheetFixture(QStringLiteral("Studio")) {}

    BoardStore &store() const { return *screen->store(); }
    ProjectTask stored() const { return *store().taskById(task.id); }
    TaskDetailsView *view() const
    {
        ModalOverlay *overlay = frame.overlay();
        return overlay ? overlay->findChild<TaskDetailsView *>() : nullptr;
    }

    // Creates the board and the task, lets `fill` add to them, starts the App at `size` (in
    // `host`), runs `signedIn` and opens the board with the task named by the route, which opens
    // its details.
    bool open(const std::function<void(TaskDetailsFixture &)> &fill = {}, QSize size = QSize(1200, 900),
              const std::function<void()> &signedIn = {}, SignedInFrame::Host host = SignedInFrame::Host::appAlone)
    {
        project = frame.bea.createProject(frame.clock, workspace, QStringLiteral("Launch"));
        task = frame.bea.createTask(frame.clock, project, 0, 1024, QStringLiteral("Write copy"));
        if (fill)
            fill(*this);
        if (!frame.start(size, RootGateOutcome::app, host))
            return false;
        if (signedIn)
            signedIn();
        frame.router().go(QStringLiteral("/project/") + project.id + QStringLiteral("?openTaskId=") + task.id);
        frame.settle();
        screen = qobject_cast<ProjectBoardScreen *>(frame.view()->leafPage());
        return screen && view() && view()->showsTask();
    }

    // Ann takes Bea out of the workspace: Bea's writes are refused from then on.
    void beaLosesAccess() { drive(frame.clock, frame.ann.workspaces.removeMember(workspace.id, frame.bea.uid())); }

    WorkspaceMember member(const QString &uid) const
    {
        return *frame.store<WorkspaceStore>()->activeWorkspaceLive.get()->members.find(uid);
    }

    // Ann changes the stored task from her own client.
    void annEdits(const std::function<void(ProjectTask &)> &change)
    {
        const ProjectTask before = stored();
        ProjectTask after = before;
        change(after);
        drive(frame.clock, frame.ann.tasks.updateTask(after, before));
        frame.settle();
    }

    Project project;
    ProjectTask task;
    ProjectBoardScreen *screen = nullptr;
};

} // namespace veltrana::test
