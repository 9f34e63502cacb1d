// The member list of the workspace settings page with 1,000 members (owner, 50 admins, the rest
// members; every member with an e-mail, every third with a status, every seventh with a status
// emoji), the viewer an administrator, laid out as on the page: under a 420-pixel block standing
// for the details section, in the page's scroll area, painted offscreen at 720 x 900:
//   open    from building the rows of the workspace until the first frame is painted;
//   change  one member's role changing (the row moves from the members to the admins) until
//           the next frame;
//   scroll  the time of each frame while scrolling the page from the top to the bottom and
//           back by 120 pixels a frame: p50, p99 and the slowest;
//   memory  the process's resident size with the page open, and before.
// Build in Release and run by hand:
//   QT_QPA_PLATFORM=offscreen build/rel/bench/screens/bench_member_list [--members N]

#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "bench/support/process_usage.h"

#include "app/screens/settings/member_list.h"
#include "app/ui/theme/theme.h"
#include "lib/rx/observable.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

using namespace veltrana;

namespace {

using Clock = std::chrono::steady_clock;
using bench::millisSince;

Workspace crowdedWorkspace(int count)
{
    Workspace workspace;
    workspace.id = QStringLiteral("w1");
    workspace.name = QStringLiteral("Harbour Studio");
    workspace.ownerId = QStringLiteral("u0");
    for (int i = 0; i < count; ++i) {
        WorkspaceMember member;
        member.uid = QStringLiteral("u%1").arg(i);
        member.displayName = QStringLiteral("Teammate %1 of the harbour crew").arg(i);
        member.email = QStringLiteral("teammate%1@example.com").arg(i);
        member.role = i == 0 ? WorkspaceRole::owner : i <= 50 ? WorkspaceRole::admin : WorkspaceRole::member;
        if (i % 3 == 0) {
            MemberStatus status;
            status.text = QStringLiteral("Reviewing the spring launch");
            if (i % 7 == 0)
                status.emoji = QStringLiteral("🚢");
            member.status = status;
        }
        workspace.memberIds.append(member.uid);
        workspace.members.set(member.uid, member);
    }
    return workspace;
}

} // namespace

int main(int argc, char **argv)
{
    int total = 1000;
    bench::HarnessCommandLine commandLine(
        "bench_member_list",
        "usage: bench_member_list [--members N]\n"
        "  The workspace settings page's member list with N members (1,000; at least 60) painted\n"
        "  offscreen: opening it, a role change, the frames of a scroll, the memory held.\n"
        "  Set QT_QPA_PLATFORM=offscreen.\n");
    commandLine.option("--members", [&](const std::string &value) { total = std::max(60, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    Theme::install();
    const QString viewer = QStringLiteral("u1"); // an admin
    rx::Observable<Workspace> workspace("bench.workspace", crowdedWorkspace(total));
    const double baseline = bench::usageOf(getpid()).rssMb;

    // Open: rows from the workspace, the list in the page, the first frame.
    const auto begin = Clock::now();
    MemberListModel model([&] {
        return memberListRows(workspace.get(), viewer, true, [](const QString &) { return PresenceType::offline; });
    });
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    auto *details = new QWidget;
    details->setFixedHeight(420);
    column->addWidget(details);
    auto *list = new MemberListView(&model);
    column->addWidget(list);
    column->addStretch(1);
    scroll.setWidget(page);
    scroll.resize(720, 900);
    scroll.show();
    QApplication::processEvents();
    scroll.viewport()->repaint();
    const double open = millisSince(begin);

    // A role change: a member (one of the last tenth; the first 51 are the owner and admins)
    // becomes an admin and moves up.
    const QString promotedUid = QStringLiteral("u%1").arg(total * 9 / 10);
    const auto changeBegin = Clock::now();
    Workspace changed = workspace.peek();
    WorkspaceMember promoted = *changed.members.find(promotedUid);
    promoted.role = WorkspaceRole::admin;
    changed.members.set(promoted.uid, promoted);
    workspace.set(changed);
    QApplication::processEvents();
    scroll.viewport()->repaint();
    const double change = millisSince(changeBegin);
    const bool moved = model.rowOf(promotedUid) <= 52;

    // Scroll the page down and back, one step a frame.
    QScrollBar *bar = scroll.verticalScrollBar();
    std::vector<double> frames;
    const auto step = [&](int value) {
        const auto frame = Clock::now();
        bar->setValue(value);
        scroll.viewport()->repaint();
        frames.push_back(millisSince(frame));
    };
    for (int value = 0; value <= bar->maximum(); value += 120)
        step(value);
    for (int value = bar->maximum(); value >= 0; value -= 120)
        step(value);
    const double resident = bench::usageOf(getpid()).rssMb;

    std::printf("members %d (rows %d, list %d px tall)\n", total, model.rowCount(), list->height());
    std::printf("open    %.1f ms to the first frame\n", open);
    std::printf("change  %.1f ms (the promoted row %s)\n", change, moved ? "moved up" : "DID NOT MOVE");
    std::printf("scroll  %zu frames: p50 %.2f ms, p99 %.2f ms, slowest %.2f ms\n", frames.size(),
                bench::percentile(frames, 0.5), bench::percentile(frames, 0.99), *std::max_element(frames.begin(), frames.end()));
    std::printf("memory  %.1f MB resident with the page open (%.1f before it)\n", resident, baseline);
    if (!moved)
        std::fprintf(stderr, "bench_member_list: the promoted member did not move up among the admins\n");
    return moved ? 0 : 1;
}
