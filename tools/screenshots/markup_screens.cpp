// Message texts and local attachments: rich text samples (mentions, links, bold, inline code,
// task pills, code cards, right-to-left and emoji, search highlights), the upload tile in its
// states, and the drop overlay over a conversation and a task.

#include "screenshot_registry.h"

#include "app/core/storage/file_types.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace veltrana::screenshots {
namespace {

// Resolves the member ids used in the sample texts. Any other id yields nullopt, which is how the
// "gone" mention in richTexts gets its unresolved form.
std::optional<QString> sampleMember(const QString &id)
{
    if (id == QLatin1String("u1"))
        return QStringLiteral("Ana Reyes");
    if (id == QLatin1String("u2"))
        return QStringLiteral("Marco");
    return std::nullopt;
}

// Looks at the task id alone and ignores the first argument, so t1 has the same title under any
// prefix. An id such as t7 yields nullopt and shows a pill without a resolved title.
std::optional<QString> sampleTask(const QString &, const QString &task)
{
    if (task == QLatin1String("t1"))
        return QStringLiteral("Fix the login page");
    if (task == QLatin1String("t9"))
        return QStringLiteral("Release 2.4");
    return std::nullopt;
}

TextLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new TextLabel(TextRole::labelSmall, text, parent);
    // The colour is given as a function of the theme, not as a fixed value, so the same label
    // suits each theme a screen is rendered in.
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    return label;
}

// A column with a title and a subtitle, on the app background.
AppBackground *sheet(const QString &title, const QString &subtitle, QVBoxLayout *&body)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(6);
    column->addWidget(new TextLabel(TextRole::headlineSmall, title, content));
    auto *sub = new TextLabel(TextRole::bodyMedium, subtitle, content);
    sub->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(sub);
    column->addSpacing(12);
    // Hands the column back through the reference parameter, with the title and subtitle already
    // in it, so that callers append their content below them.
    body = column;
    return new AppBackground(content);
}

// Builds a message widget wired to the sample resolvers. Its callbacks do nothing, so activating a
// target opens nothing during a run. With tasksTappable false the task handler is left unset, not
// set to an empty one, which gives the variant whose pills cannot be tapped.
MessageRichText *sample(const QString &text, bool tasksTappable, QWidget *parent)
{
    auto *widget = new MessageRichText(text, sampleMember, [](const QString &) {}, parent);
    widget->setResolveTaskTitle(sampleTask);
    if (tasksTappable)
        widget->setOnTaskTap([](const QString &, const QString &) {});
    return widget;
}

QWidget *richTexts(const Context &context)
{
    QVBoxLayout *body = nullptr;
    AppBackground *root = sheet(QStringLiteral("Message text"),
                                QStringLiteral("Mentions, links, bold, inline code, task pills and code cards"), body);
    // Of the two sizes registered for this screen, 1440 gives two columns and 800 gives one.
    const bool wide = context.size.width() >= 1200;
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(40);
    grid->setVerticalSpacing(4);
    int row = 0;
    int column = 0;
    // Places a captioned sample in the next free cell, moving row and column on through the
    // captured references. When wide, the six samples land at (0,0), (0,1), (1,0) and so on to
    // (2,1); when narrow, they fill rows 0 to 5 of column 0. The order of the calls is therefore
    // the order on screen.
    const auto add = [&](const QString &caption, QWidget *widget) {
        auto *cell = new QVBoxLayout;
        cell->setSpacing(4);
        cell->addWidget(note(caption, root));
        cell->addWidget(widget);
        cell->addSpacing(10);
        grid->addLayout(cell, row, column);
        if (wide && column == 0) {
            column = 1;
        } else {
            column = 0;
            ++row;
        }
    };
    // The link target itself contains a pair of parentheses, so the parser has to find the right
    // closing one. The rest of the line mixes a mention, a pill, bold, code and an emoji in one
    // paragraph.
    add(QStringLiteral("MESSAGE"),
        sample(QStringLiteral("Hi @[u1], the build for #[p1:t1] is green — see [the release notes](https://docs.example.com/"
                              "notes_(v2)) and **ship it** once `npm test` passes 🎉"),
               true, root));
    // One bare link is followed by a full stop and another is enclosed in parentheses, which shows
    // where link detection ends. The task link names t9, an id that sampleTask knows.
    add(QStringLiteral("LINKS AND PILLS"),
        sample(QStringLiteral("Bare links: www.example.org. and (https://example.com/a). A task link: "
                              "https://app.veltrana.com/task/p2/t9 — and @[gone] left the workspace."),
               true, root));
    auto *code = sample(QStringLiteral("Try this:\n```python\ndef total(items):\n    return sum(item.price for item in "
                                       "items if item.visible and not item.archived)\n```"),
                        true, root);
    // copyTheCode finds the widget by this object name, so the two strings must stay equal. If
    // they differ, the card is rendered without having been copied.
    code->setObjectName(QStringLiteral("copied-code"));
    add(QStringLiteral("CODE CARD (COPIED)"), code);
    add(QStringLiteral("ONE-LINE CODE AND A TASK COMMENT (PILLS NOT TAPPABLE)"),
        sample(QStringLiteral("```\ngit push origin main\n```\nMoved #[p1:t1] to Done, see #[p1:t7]."), false, root));
    // Arabic, Hebrew and a Latin name share one line, which exercises bidirectional ordering. Two
    // of the emoji are sequences of several code points, a skin tone and a joined family, and have
    // to stay together to draw as one symbol.
    add(QStringLiteral("RIGHT TO LEFT AND EMOJI"),
        sample(QString::fromUtf8("مرحبا @[u1] — הפגישה נדחתה ל-**מחר** 👋🏽 👨‍👩‍👧 ✅"), true, root));
    // The query is in capitals while the text has the word three times in lower case, so the
    // picture shows how the highlight treats case and repeated matches.
    auto *highlight = new HighlightedText(QStringLiteral("Can Marco review the release notes before the release "
                                                         "call? The release checklist is in the board."),
                                          QStringLiteral("RELEASE"), root);
    add(QStringLiteral("SEARCH RESULT (\"release\")"), highlight);
    // The widgets were created with root as their parent. Adding the grid to body moves them to
    // the widget that body lays out.
    body->addLayout(grid);
    body->addStretch(1);
    return root;
}

// A picture for a tile: a sky, a sun and a hill.
QByteArray picture(QSize size, const QColor &sky, const QColor &sun)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, sky.lighter(150));
    gradient.setColorAt(1, sky);
    // A new QImage holds uninitialised pixels, so this fill has to cover the whole rectangle
    // before anything else is drawn.
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun);
    // Both radii come from the width, which keeps the sun round whatever the proportions. For
    // 640x420 the centre is (448, 134.4) and the radius 83.2.
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.32), size.width() * 0.13, size.width() * 0.13);
    painter.setBrush(QColor(0x3B, 0x6D, 0x4A));
    // The outline starts at the bottom left, curves to the right edge at 80 % of the height and
    // drops to the bottom right. Filling closes it along the bottom edge.
    QPainterPath hill;
    hill.moveTo(0, size.height());
    hill.cubicTo(size.width() * 0.3, size.height() * 0.45, size.width() * 0.6, size.height() * 0.6, size.width(),
                 size.height() * 0.8);
    hill.lineTo(size.width(), size.height());
    painter.drawPath(hill);
    // Painting must be finished before the image is read for saving.
    painter.end();
    QByteArray bytes;
    // The buffer writes straight into bytes, so the caller gets an encoded JPEG, like the contents
    // of a picked file, and not raw pixels.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Sets the path in every case but attaches webFile only when bytes are given. Passing nullopt
// leaves just the path, which uploadTiles uses for the tile without picture data.
LocalImage imageOf(const QString &id, const QString &path, std::optional<QByteArray> bytes)
{
    LocalImage image;
    image.sourceCanonicalId = id;
    image.file = records::LocalFile{path};
    if (bytes)
        image.webFile = VeltranaWebFile{path, bytes};
    return image;
}

QWidget *uploadTiles(const Context &context)
{
    QVBoxLayout *body = nullptr;
    AppBackground *root =
        sheet(QStringLiteral("Attachments"), QStringLiteral("Upload tiles: previews, progress and remove"), body);
    const int side = context.size.width() >= 1200 ? 120 : 96;
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    // One picture is wider than it is tall and the other taller than it is wide, so the tiles are
    // seen with both proportions.
    const QByteArray landscape = picture(QSize(640, 420), QColor(0x4A, 0x90, 0xD9), QColor(0xF5, 0xC5, 0x42));
    const QByteArray portrait = picture(QSize(360, 640), QColor(0xC5, 0x8D, 0x4B), QColor(0xFF, 0xF1, 0xC1));
    LocalVideo withThumbnail;
    withThumbnail.sourceCanonicalId = QStringLiteral("v1");
    withThumbnail.file = records::LocalFile{QStringLiteral("/tmp/holiday.mp4")};
    withThumbnail.thumbnail = imageOf(QStringLiteral("th"), QStringLiteral("/tmp/th.jpg"), portrait);
    LocalVideo withoutThumbnail;
    withoutThumbnail.sourceCanonicalId = QStringLiteral("v2");
    withoutThumbnail.file = records::LocalFile{QStringLiteral("/tmp/screen-recording.mov")};
    LocalPdf pdf;
    pdf.sourceCanonicalId = QStringLiteral("d1");
    pdf.file = records::LocalFile{QStringLiteral("/tmp/contract.pdf")};
    LocalUnknownMedia svg;
    svg.sourceCanonicalId = QStringLiteral("s1");
    svg.file = records::LocalFile{QStringLiteral("/tmp/logo.svg")};
    const LocalImage missing = imageOf(QStringLiteral("m1"), QStringLiteral("/nonexistent/photo.heic"), std::nullopt);
    const LocalImage photo = imageOf(QStringLiteral("i1"), QStringLiteral("/tmp/beach.jpg"), landscape);

    // One row of the table below. An absent progress means that no upload is running, which
    // differs from 0.0, an upload that has just begun; 1.0 is a finished one. The caption goes
    // under the tile and is not passed to it.
    struct Tile
    {
        LocalMedia media;
        std::optional<QString> label;
        std::optional<double> progress;
        bool removable;
        QString caption;
    };
    const std::vector<Tile> tiles = {
        {photo, QStringLiteral("beach.jpg"), std::nullopt, true, QStringLiteral("IMAGE")},
        {withThumbnail, QStringLiteral("holiday.mp4"), std::nullopt, true, QStringLiteral("VIDEO")},
        {withoutThumbnail, QStringLiteral("screen-recording.mov"), std::nullopt, true, QStringLiteral("NO THUMBNAIL")},
        {pdf, QStringLiteral("contract.pdf"), std::nullopt, true, QStringLiteral("PDF")},
        {svg, QStringLiteral("logo.svg"), std::nullopt, true, QStringLiteral("SVG (A FILE)")},
        {missing, QStringLiteral("photo.heic"), std::nullopt, false, QStringLiteral("NO PICTURE DATA")},
        {photo, std::nullopt, 0.0, false, QStringLiteral("UPLOADING 0 %")},
        {withThumbnail, std::nullopt, 0.42, false, QStringLiteral("UPLOADING 42 %")},
        {pdf, std::nullopt, 1.0, false, QStringLiteral("UPLOADED")},
        {photo, QStringLiteral("a-very-long-file-name-from-the-camera-2024-06-01.jpg"), std::nullopt, true,
         QStringLiteral("LONG NAME")},
    };
    const int perRow = context.size.width() >= 1200 ? 5 : 4;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const Tile &tile = tiles[i];
        auto *cell = new QVBoxLayout;
        cell->setSpacing(4);
        // A tile that cannot be removed gets an empty std::function, which tests false. The
        // do-nothing lambda tests true, so the tile can tell the two cases apart.
        cell->addWidget(new LocalMediaUploadTile(tile.media, tile.label, tile.progress,
                                                 tile.removable ? std::function<void()>([] {}) : std::function<void()>(),
                                                 side, root));
        cell->addWidget(note(tile.caption, root));
        // Division gives the row and the remainder gives the column. Tile 7 lands in row 1, column
        // 2 with five per row, and in row 1, column 3 with four.
        grid->addLayout(cell, int(i) / perRow, int(i) % perRow);
    }
    // Column perRow is one past the last used column. As the only one with a stretch factor it
    // takes the spare width, so the tiles stay together on the left.
    grid->setColumnStretch(perRow, 1);
    body->addLayout(grid);
    body->addStretch(1);
    return root;
}

// Waits (a little) for the tiles' pictures to decode.
void settlePreviews(QWidget *widget, const Context &)
{
    QElapsedTimer timer;
    timer.start();
    // The list is collected once, after build and the first settle in main, so previews created
    // later would not be waited for.
    const auto previews = widget->findChildren<LocalMediaPreview *>();
    // Ends as soon as every preview reports itself settled, or after three seconds. Running out of
    // time is not an error: the picture is then taken with whatever has been decoded. Events are
    // processed inside the loop so that results posted to this thread can arrive.
    while (timer.elapsed() < 3000
           && std::any_of(previews.begin(), previews.end(), [](LocalMediaPreview *p) { return !p->isSettled(); }))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void copyTheCode(QWidget *widget, const Context &context)
{
    // Dropping the focus keeps a focus indicator out of the picture.
    if (QWidget *focused = widget->focusWidget())
        focused->clearFocus();
    if (auto *code = widget->findChild<MessageRichText *>(QStringLiteral("copied-code"))) {
        // Activates each copy target by its position in targets(), which is the index that
        // activate takes. The settle call after prepare in main then lets the card repaint in its
        // copied state before it is grabbed.
        const auto layout = code->currentLayout();
        for (std::size_t i = 0; i < layout->targets().size(); ++i)
            if (layout->targets()[i].kind == MessageTextTarget::Kind::copyCode)
                code->activate(int(i));
    }
    Q_UNUSED(context);
}

// A pane that looks like a conversation (or a task) under the drop overlay.
QWidget *dropPane(const QString &title, const QString &overlayTitle, QWidget *parent)
{
    auto *pane = new QWidget(parent);
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    column->addWidget(new TextLabel(TextRole::titleMedium, title, pane));
    column->addWidget(sample(QStringLiteral("@[u2]: can you send the photos from the launch? **Today** if possible 🙏"),
                             true, pane));
    column->addWidget(sample(QStringLiteral("@[u1]: sure, dropping them here — also the deck for #[p1:t9]."), true, pane));
    column->addStretch(1);
    auto *area = new FileDropArea(pane, overlayTitle, QString::fromLatin1(kAttachmentLimitText), {});
    // No drag takes place during a run, so the overlay is shown by hand.
    area->overlay()->show();
    return pane;
}

QWidget *dropOverlay(const Context &)
{
    auto *root = new AppBackground;
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    // The stretch factors 3 and 2 split the width, and the spacing of 1 leaves a thin line of
    // background between the panes. At 1000 pixels wide, the remaining 999 divide into about 599
    // and 400.
    row->addWidget(dropPane(QStringLiteral("# launch-day"), QStringLiteral("Drop to attach"), content), 3);
    row->addWidget(dropPane(QStringLiteral("Prepare the launch deck"), QStringLiteral("Drop to attach to this task"),
                            content),
                   2);
    root->setChild(content);
    return root;
}

} // namespace

// (Taller than the usual narrow window: every sample shows whole, one under the other.)
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("rich-text"),
                           .build = richTexts,
                           .prepare = copyTheCode,
                           .sizes = {QSize(800, 900), QSize(1440, 900)}});
// No sizes are given here or for drop-overlay, so both use the defaults of Screen. prepare is
// needed because the pictures may still be decoding when the first settle in main returns.
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("upload-tiles"), .build = uploadTiles, .prepare = settlePreviews});
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("drop-overlay"), .build = dropOverlay});

} // namespace veltrana::screenshots
