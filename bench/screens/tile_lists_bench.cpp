// The painted tile lists of the notifications page and of the global search, with 5,000 rows,
// painted offscreen (notifications at 420 x 900, the search at 720 x 900). Rows are shaped as
// the pages make them: notifications with a kind glyph on a circle, a bold title while unread,
// a two-line body, the relative time and the unread tint; search results under their section
// labels (conversations, people with avatars, projects, tasks, messages with two-line
// excerpts).
//   first    from making the model and the view over the first page (50 rows) to its first
//            painted frame;
//   grow     each page of 50 more rows reaching the list (the model works out the inserted
//            rows) until it is painted, up to the full list: p50, p99, the slowest and the
//            last one;
//   full     a new list of the full size (a new model and view) to its first painted frame;
//   scroll   the time of each frame while scrolling from the top to the bottom and back by
//            120 pixels a frame: p50, p99 and the slowest;
//   memory   the process's resident size with both lists open.
// Build in Release and run by hand:
//   QT_QPA_PLATFORM=offscreen build-release/bench/screens/bench_tile_lists [--rows N]

#include "app/screens/messaging/notifications_screen.h"
#include "app/screens/shared/tile_list.h"
#include "app/ui/format/formatting.h"
#include "app/ui/theme/theme.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "bench/support/process_usage.h"
#include "bench/support/verdict.h"
#include "lib/rx/observable.h"

#include <QApplication>
#include <QScrollBar>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace veltrana;

namespace {

using Clock = std::chrono::steady_clock;
using bench::millisSince;
constexpr int kPage = 50;

TileListRow notificationRow(int i, const QDateTime &now)
{
    static const char *glyphs[] = {"chat", "at", "checkCircle", "people", "calendar"};
    static const char *titles[] = {"Marco mentioned you in #design-reviews", "New message from Priya",
                                   "Ana assigned you “Print the wayfinding signs”", "Ben joined Harbour Studio",
                                   "Due tomorrow: the northern pier signage"};
    static const char *bodies[] = {
        "Can you take this one? Details on https://harbour.studio/print, and the legend still overlaps the ferry "
        "terminal on the night palette.",
        "Thanks, this is coming together.", "", "Say hello in #general.",
        "The print files are in; the shop needs them by noon so that the proofs come back before the weekend."};
    TileListRow row;
    row.key = QStringLiteral("n%1").arg(i);
    row.leading = TileListRow::Leading::circleGlyph;
    row.glyph = QString::fromLatin1(glyphs[i % 5]);
    row.title = QString::fromUtf8(titles[i % 5]);
    row.subtitle = QString::fromUtf8(bodies[i % 5]);
    row.subtitleLines = 2;
    const bool unread = i % 3 == 0;
    row.titleWeight = unread ? 700 : 400;
    row.tinted = unread;
    row.trailing = notificationRelativeTime(now.addSecs(-i * 97), now);
    return row;
}

std::vector<TileListRow> notificationRows(int count)
{
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<TileListRow> rows;
    rows.reserve(std::size_t(count) + 1);
    for (int i = 0; i < count; ++i)
        rows.push_back(notificationRow(i, now));
    return rows;
}

// The search's results: a few of each kind, then the messages, as far as count goes.
std::vector<TileListRow> searchRows(int count)
{
    std::vector<TileListRow> rows;
    rows.reserve(std::size_t(count));
    const auto label = [&](const QString &text) {
        TileListRow row;
        row.kind = TileListRow::Kind::label;
        row.key = QStringLiteral("label:") + text;
        row.title = text;
        rows.push_back(row);
    };
    const auto tile = [&](const QString &key, TileListRow::Leading leading, const QString &glyph, const QString &title,
                          const QString &subtitle, int subtitleLines) {
        TileListRow row;
        row.key = key;
        row.leading = leading;
        row.glyph = glyph;
        row.title = title;
        row.subtitle = subtitle;
        row.subtitleLines = subtitleLines;
        if (leading == TileListRow::Leading::avatar) {
            row.initials = title.left(1);
            row.presence = PresenceType::online;
        }
        rows.push_back(row);
    };
    label(QStringLiteral("Conversations"));
    for (int i = 0; i < 8; ++i)
        tile(QStringLiteral("c%1").arg(i), TileListRow::Leading::circleGlyph, QStringLiteral("channel"),
             QStringLiteral("#design-reviews-%1").arg(i), QStringLiteral("Work in progress, critiques and files"), 1);
    label(QStringLiteral("People"));
    for (int i = 0; i < 8; ++i)
        tile(QStringLiteral("p%1").arg(i), TileListRow::Leading::avatar, {}, QStringLiteral("Designer %1").arg(i),
             QStringLiteral("designer%1@harbour.studio").arg(i), 1);
    label(QStringLiteral("Projects"));
    for (int i = 0; i < 5; ++i)
        tile(QStringLiteral("pr%1").arg(i), TileListRow::Leading::glyph, QStringLiteral("folder"),
             QStringLiteral("Design system %1").arg(i), QString(), 1);
    label(QStringLiteral("Tasks"));
    for (int i = 0; i < 10; ++i)
        tile(QStringLiteral("t%1").arg(i), TileListRow::Leading::glyph, QStringLiteral("checkCircle"),
             QStringLiteral("Review the design tokens, part %1").arg(i), QStringLiteral("Design system · In progress"), 1);
    label(QStringLiteral("Messages"));
    for (int i = 0; int(rows.size()) < count; ++i)
        tile(QStringLiteral("m%1").arg(i), TileListRow::Leading::avatar, {}, QStringLiteral("Marco in #design-reviews"),
             QStringLiteral("…the design review moved to Thursday; bring the printed proofs of the signage and the "
                            "night palette (%1)…")
                 .arg(i),
             2);
    rows.resize(std::size_t(count));
    return rows;
}

struct ListOnScreen
{
    ListOnScreen(const char *name, std::function<std::vector<TileListRow>(int)> make, QSize size, int count)
        : make(std::move(make)), shown(name, {})
    {
        shown.set(this->make(count));
        model = std::make_unique<TileListModel>(name, [this] { return shown.get(); });
        view = std::make_unique<TileListView>(model.get(), QString::fromLatin1(name), QString::fromLatin1(name));
        view->resize(size);
        view->show();
        paint();
    }
    void paint()
    {
        QApplication::processEvents();
        view->viewport()->repaint();
    }
    void grow(int count)
    {
        shown.set(make(count));
        paint();
    }
    std::vector<double> scrollFrames()
    {
        std::vector<double> frames;
        QScrollBar *bar = view->verticalScrollBar();
        for (int direction : {1, -1}) {
            for (;;) {
                const int before = bar->value();
                const auto begin = Clock::now();
                bar->setValue(before + direction * 120);
                paint();
                frames.push_back(millisSince(begin));
                if (bar->value() == before)
                    break;
            }
        }
        return frames;
    }

    std::function<std::vector<TileListRow>(int)> make;
    rx::Observable<std::vector<TileListRow>> shown;
    std::unique_ptr<TileListModel> model;
    std::unique_ptr<TileListView> view;
};

void report(const char *name, std::function<std::vector<TileListRow>(int)> make, QSize size, int total,
            std::vector<std::unique_ptr<ListOnScreen>> &kept, bench::Verdict &verdict)
{
    auto begin = Clock::now();
    auto growing = std::make_unique<ListOnScreen>(name, make, size, kPage);
    const double first = millisSince(begin);
    std::vector<double> grows;
    for (int count = 2 * kPage; count <= total; count += kPage) {
        begin = Clock::now();
        growing->grow(count);
        grows.push_back(millisSince(begin));
    }
    const std::vector<double> frames = growing->scrollFrames();
    begin = Clock::now();
    auto full = std::make_unique<ListOnScreen>(name, make, size, total);
    const double fullFirst = millisSince(begin);
    std::printf("%s (%d rows, %dx%d)\n", name, growing->model->rowCount(), size.width(), size.height());
    std::printf("  first    %.1f ms for the first page of %d\n", first, kPage);
    std::printf("  grow     p50 %.2f ms, p99 %.2f ms, slowest %.2f ms, last page %.2f ms (%zu pages of %d)\n",
                bench::percentile(grows, 0.5), bench::percentile(grows, 0.99), bench::percentile(grows, 1.0),
                grows.empty() ? 0.0 : grows.back(), grows.size(), kPage);
    std::printf("  full     %.1f ms to the first frame of a new list of %d\n", fullFirst, total);
    std::printf("  scroll   p50 %.2f ms, p99 %.2f ms, slowest %.2f ms (%zu frames)\n", bench::percentile(frames, 0.5),
                bench::percentile(frames, 0.99), bench::percentile(frames, 1.0), frames.size());
    const int rows = int(make(total).size());
    verdict.expect(growing->model->rowCount() == rows && full->model->rowCount() == rows,
                   std::string(name) + ": the lists show " + std::to_string(growing->model->rowCount()) + " and "
                       + std::to_string(full->model->rowCount()) + " of " + std::to_string(rows) + " rows");
    kept.push_back(std::move(growing));
    kept.push_back(std::move(full));
}

} // namespace

int main(int argc, char **argv)
{
    int total = 5000;
    bench::HarnessCommandLine commandLine(
        "bench_tile_lists",
        "usage: bench_tile_lists [--rows N]\n"
        "  The notifications page's and the global search's lists growing to N rows (5,000) painted\n"
        "  offscreen: the first page, each page more, a full new list, the frames of a scroll, the\n"
        "  memory held. Set QT_QPA_PLATFORM=offscreen.\n");
    commandLine.option("--rows", [&](const std::string &value) { total = std::max(2 * kPage, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    Theme::install();
    bench::Verdict verdict("bench_tile_lists");

    std::vector<std::unique_ptr<ListOnScreen>> kept;
    report("notifications", notificationRows, QSize(420, 900), total, kept, verdict);
    report("search results", searchRows, QSize(720, 900), total, kept, verdict);
    std::printf("memory   %.0f MiB resident with the lists open\n", bench::usageOf(getpid()).rssMb);
    return verdict.exitCode();
}
