// Message texts as a message list shows them: 10,000 typical texts (sentences with
// mentions, links, bold and inline code, emoji, now and then a task pill or a code fence),
// each parsed, laid out at one width and painted into an image, as the list does the first
// time it shows them.
//   first    parse + lay out + paint of each text (cache emptied first): time per text;
//   again    the same texts once more at the same width, found in the layout cache (what
//            scrolling back over rows does): time per text (only the last 2,048 fit);
//   resize   the visible rows (50) laid out again at another width and painted;
//   plain    the baseline in the same run: the plain text of each message laid out with one
//            QTextLayout and painted, no markup.
// Prints the medians of the runs and the first / plain ratio. Build in Release and run by
// hand (offscreen): QT_QPA_PLATFORM=offscreen build-release/bench/markup/bench_message_text
// [--texts N] [--width W]

#include "app/shell/markup/message_rich_text.h"
#include "bench/support/harness_command_line.h"
#include "app/ui/theme/theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace veltrana;

namespace {

constexpr int kRuns = 5;
using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Typical texts: mostly one or two sentences, some with markup, a few long ones and fences.
std::vector<QString> typicalTexts(int count)
{
    QRandomGenerator random(42);
    const QStringList words = {"the", "release", "build", "looks", "good", "can", "you", "check", "tomorrow", "we",
                               "should", "ship", "after", "review", "thanks", "meeting", "notes", "design", "done",
                               "moved", "ticket", "customer", "feedback", "again", "later", "today", "ok", "👍", "🎉"};
    const QStringList extras = {
        "@[u1]", "@[u2]", "[the guide](https://docs.example.com/guide_(v2))", "https://example.com/a/b?c=d",
        "`npm run build`", "**important**", "#[p1:t1]", "www.example.org.", "https://app.veltrana.com/task/p2/t9"};
    std::vector<QString> texts;
    texts.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        QString text;
        const int length = 4 + int(random.bounded(i % 17 == 0 ? 120 : 24));
        for (int w = 0; w < length; ++w) {
            if (random.bounded(8) == 0)
                text += extras[int(random.bounded(extras.size()))];
            else
                text += words[int(random.bounded(words.size()))];
            text += w + 1 < length ? QStringLiteral(" ") : QStringLiteral(".");
        }
        if (i % 40 == 0)
            text += QStringLiteral("\n```js\nconst total = items.reduce((a, b) => a + b, 0);\nconsole.log(total);\n```");
        text += QStringLiteral(" #%1").arg(i); // every text its own
        texts.push_back(text);
    }
    return texts;
}

std::optional<QString> memberName(const QString &id)
{
    return id == QLatin1String("u1") ? std::optional(QStringLiteral("Ann Lee")) : std::nullopt;
}

std::optional<QString> taskTitle(const QString &, const QString &task)
{
    return task == QLatin1String("t1") ? std::optional(QStringLiteral("Fix the login page")) : std::nullopt;
}

// Lays out and paints each text into image, one under the other (wrapping to the top).
double paintAll(const std::vector<QString> &texts, const MessageTextResolvers &resolvers, qreal width, QImage &image)
{
    QPainter painter(&image);
    qreal y = 0;
    const auto start = Clock::now();
    for (const QString &text : texts) {
        const auto layout = MessageTextLayouts::layoutFor(text, resolvers, width);
        if (y + layout->size().height() > image.height())
            y = 0;
        layout->paint(painter, QPointF(0, y));
        y += layout->size().height() + 8;
    }
    return microsSince(start);
}

double paintPlain(const std::vector<QString> &texts, qreal width, QImage &image)
{
    const QFont font = currentTheme().textTheme.bodyLarge().font();
    QPainter painter(&image);
    painter.setPen(currentTheme().textTheme.bodyLarge().color);
    qreal y = 0;
    const auto start = Clock::now();
    for (const QString &text : texts) {
        QTextLayout layout(markupPlainText(text, memberName, taskTitle), font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        if (y + height > image.height())
            y = 0;
        layout.draw(&painter, QPointF(0, y));
        y += height + 8;
    }
    return microsSince(start);
}

} // namespace

int main(int argc, char **argv)
{
    int count = 10'000;
    qreal width = 560;
    bench::HarnessCommandLine commandLine(
        "bench_message_text",
        "usage: bench_message_text [--texts N] [--width W]\n"
        "  N typical message texts (10,000) parsed, laid out at W pixels (560; at least 40) and painted:\n"
        "  the first time, again from the layout cache, the visible rows at another width, against\n"
        "  plain text. Set QT_QPA_PLATFORM=offscreen.\n");
    commandLine.option("--texts", [&](const std::string &value) { count = std::max(1, std::stoi(value)); });
    commandLine.option("--width", [&](const std::string &value) { width = std::max(40, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    Theme::install();
    const std::vector<QString> texts = typicalTexts(count);
    const MessageTextResolvers resolvers{memberName, taskTitle, true};
    QImage image(int(width), 2000, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);

    std::vector<double> first, again, resize, plain;
    for (int run = 0; run < kRuns; ++run) {
        MessageTextLayouts::clear();
        image.fill(Qt::white);
        first.push_back(paintAll(texts, resolvers, width, image) / count);
        const std::vector<QString> cached(texts.end() - std::min<int>(count, int(MessageTextLayouts::kCapacity)),
                                          texts.end());
        again.push_back(paintAll(cached, resolvers, width, image) / double(cached.size()));
        const std::vector<QString> visible(texts.end() - std::min(count, 50), texts.end());
        resize.push_back(paintAll(visible, resolvers, width - 120, image) / double(visible.size()));
        plain.push_back(paintPlain(texts, width, image) / count);
    }
    std::printf("message texts: %d at width %.0f, %d runs (medians)\n", count, width, kRuns);
    std::printf("  first    %8.1f us per text (parse, lay out, paint)\n", median(first));
    std::printf("  again    %8.1f us per text (cached layout, paint)\n", median(again));
    std::printf("  resize   %8.1f us per text (visible rows at a new width)\n", median(resize));
    std::printf("  plain    %8.1f us per text (baseline: plain text, one QTextLayout)\n", median(plain));
    std::printf("  first / plain = %.2f\n", median(first) / median(plain));
    return 0;
}
