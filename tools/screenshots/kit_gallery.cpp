// The UI kit's own pages: text styles, controls, glyphs, the empty-detail placeholder and
// the centred-card layout.

#include "screenshot_registry.h"

#include "app/core/models/shared_records.h"
#include "app/data/models/workspace.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/glass_search_field.h"
#include "app/ui/widgets/responsive_scaffold_wrapper.h"
#include "app/ui/widgets/snack_bar.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace veltrana::screenshots {
namespace {

// Has the shape setColorRole expects: the colour is read from the theme passed in, so a label is
// given a rule for its colour and not one fixed value.
QColor variantInk(const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; }

TextLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new TextLabel(TextRole::labelSmall, text, parent);
    label->setColorRole(variantInk);
    return label;
}

TextLabel *sectionTitle(const QString &text, QWidget *parent)
{
    return new TextLabel(TextRole::titleMedium, text, parent);
}

// A page: the surface colour, 32 of margin and a title line.
AppBackground *page(const QString &title, const QString &subtitle, QBoxLayout *&body)
{
    // Built without a parent, because AppBackground receives it at the end. The title, the
    // subtitle and the layout belong to this inner widget, not to the background that is returned.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The 32 on the left and right are the 64 that glyphs() subtracts from the picture's width, so
    // the two have to change together.
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(4);
    column->addWidget(new TextLabel(TextRole::headlineSmall, title, content));
    auto *sub = new TextLabel(TextRole::bodyMedium, subtitle, content);
    sub->setColorRole(variantInk);
    column->addWidget(sub);
    column->addSpacing(16);
    // Hands the column back through the reference parameter, since the return value is the
    // background. Callers add their rows to it below the title; widgets they create under the root
    // move to the inner widget once their layout joins this column.
    body = column;
    return new AppBackground(content);
}

// A small tile standing in for an image under an indicator.
class Tile : public QWidget
{
public:
    // dim: a scrim over the picture, as media viewers show it under white indicators.
    Tile(QWidget *child, int side, bool dim, QWidget *parent) : QWidget(parent), _dim(dim)
    {
        // Has to come first: size() is used below to bound the child, and before this call it
        // would not yet be the tile's side.
        setFixedSize(side, side);
        // Makes the tile the child's owner, so indicators can be constructed without a parent and
        // passed straight in.
        child->setParent(this);
        // Uses the child's maximum size, cut down to the tile, and centres it. A child limited to
        // 36 in a tile of 56 starts at (56 - 36) / 2 = 10 on both axes; a child without a limit
        // fills the tile.
        const QSize box = child->maximumSize().boundedTo(size());
        child->setGeometry(QRect(QPoint((side - box.width()) / 2, (side - box.height()) / 2), box));
    }

protected:
    // Paints only the picture and its scrim. Qt paints child widgets after their parent, so the
    // indicator lies on top of both.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        // Set before anything is drawn, so the gradient, the shapes and the scrim are all cut to
        // the same rounded corners.
        p.setClipPath(clip);
        const DynamicColors &c = currentTheme().colors;
        p.fillRect(rect(), c.backgroundGradient.toGradient(QRectF(rect())));
        p.setPen(Qt::NoPen);
        p.setBrush(c.deepBlue);
        // Positions are fractions of the tile, so the picture scales with it. At a side of 56 the
        // circle is centred at (39.2, 16.8) with a radius of 8.96.
        p.drawEllipse(QPointF(width() * 0.7, height() * 0.3), width() * 0.16, width() * 0.16);
        p.setBrush(c.bronze);
        QPainterPath hill;
        // A triangle standing on the lower edge: at a side of 56 it runs from (0, 56) over (19.6,
        // 28) to (39.2, 56). The path is not closed by hand because filling closes it implicitly.
        hill.moveTo(0, height());
        hill.lineTo(width() * 0.35, height() * 0.5);
        hill.lineTo(width() * 0.7, height());
        p.drawPath(hill);
        // Comes last so that it darkens the finished picture. An alpha of 115 out of 255 is about
        // 45 % black, and the indicator above is not dimmed.
        if (_dim)
            p.fillRect(rect(), QColor(0, 0, 0, 115));
    }

private:
    bool _dim;
};

QWidget *typography(const Context &)
{
    QBoxLayout *body = nullptr;
    AppBackground *root = page(QStringLiteral("Text styles"),
                               QStringLiteral("Display roles in Nunito, every other role in Raleway; code in Spline Sans Mono"),
                               body);
    auto *grid = new QHBoxLayout;
    grid->setSpacing(48);
    // Builds one column from pairs of role and sample, each giving a caption, the sample and a
    // gap. The layout it returns has no parent until it is added to the grid.
    const auto column = [&](std::initializer_list<std::pair<TextRole, const char *>> rows) {
        auto *col = new QVBoxLayout;
        col->setSpacing(2);
        for (const auto &[role, sample] : rows) {
            const TextStyle &style = currentTheme().textTheme[role];
            // The first arg() call fills %1 and %2 in one pass, and the next two fill the size and
            // the weight. A size of 16 and a weight of 400 would end the caption in "16 / 400".
            col->addWidget(caption(QStringLiteral("%1 · %2 %3 / %4")
                                       .arg(QString::fromLatin1(textRoleName(role)), style.family)
                                       .arg(style.size)
                                       .arg(style.weight),
                                   root));
            // The samples include a dash and a middle dot outside ASCII, so they are decoded as
            // UTF-8; reading them as Latin-1 would garble both.
            col->addWidget(new TextLabel(role, QString::fromUtf8(sample), root));
            col->addSpacing(6);
        }
        // The trailing stretch keeps the rows at the top, and it is also what the monospace rows
        // below are inserted in front of.
        col->addStretch(1);
        return col;
    };
    grid->addLayout(column({{TextRole::displayLarge, "Veltrana"},
                            {TextRole::displayMedium, "Projects"},
                            {TextRole::displaySmall, "Good morning"},
                            {TextRole::headlineLarge, "Team messaging"},
                            {TextRole::headlineMedium, "Design review"},
                            {TextRole::headlineSmall, "Release checklist"}}));
    // Kept in a variable, unlike the left column, because two more rows are inserted before it
    // joins the grid.
    auto *right = column({{TextRole::titleLarge, "Project board"},
                          {TextRole::titleMedium, "Weekly planning"},
                          {TextRole::titleSmall, "Due tomorrow"},
                          {TextRole::bodyLarge, "The quick brown fox jumps over the lazy dog."},
                          {TextRole::bodyMedium, "Sent 3 files to #design — 2 comments"},
                          {TextRole::bodySmall, "Edited 5 minutes ago"},
                          {TextRole::labelLarge, "Assign to me"},
                          {TextRole::labelMedium, "Show more"},
                          {TextRole::labelSmall, "NEW · 12 unread"}});
    const VeltranaTypography typography = themeTextTheme();
    // Index count() - 1 is the place of the trailing stretch, so the caption lands just above it.
    // Nine rows of three items and the stretch make 28 items, so the caption goes to index 27 and
    // the stretch moves to 28.
    right->insertWidget(right->count() - 1, caption(QStringLiteral("monospace · Spline Sans Mono 12 / 500"), root));
    auto *mono = new QLabel(QStringLiteral("git commit -m \"Ship it\""), root);
    mono->setFont(typography.monospace().font());
    // count() is read again after the first insertion: it is now 29, so the sample goes to index
    // 28, below its caption and still above the stretch.
    right->insertWidget(right->count() - 1, mono);
    grid->addLayout(right);
    body->addLayout(grid, 1);
    return root;
}

// The tone defaults to normal, so only a button such as Delete has to name one.
QPushButton *button(const QString &text, ButtonVariant variant, QWidget *parent, ButtonTone tone = ButtonTone::normal)
{
    auto *b = new QPushButton(text, parent);
    setButtonVariant(b, variant, tone);
    return b;
}

QWidget *controls(const Context &)
{
    QBoxLayout *body = nullptr;
    // Fills body as well as returning the root, so this call must come before anything is added to
    // body.
    AppBackground *root = page(QStringLiteral("Controls"), QStringLiteral("Buttons, fields, selection, tabs and progress"), body);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(40);
    auto *left = new QVBoxLayout;
    left->setSpacing(8);
    auto *right = new QVBoxLayout;
    right->setSpacing(8);

    left->addWidget(sectionTitle(QStringLiteral("Buttons"), root));
    auto *row1 = new QHBoxLayout;
    row1->setSpacing(10);
    row1->addWidget(button(QStringLiteral("Save"), ButtonVariant::elevated, root));
    row1->addWidget(button(QStringLiteral("Create"), ButtonVariant::filled, root));
    row1->addWidget(button(QStringLiteral("Invite"), ButtonVariant::outlined, root));
    auto *withIcon = button(QStringLiteral("Add task"), ButtonVariant::text, root);
    // The colour is read from the theme once, here, to match the text button's own foreground; the
    // icon is built with that colour.
    withIcon->setIcon(glyphIcon(QStringLiteral("add"), currentTheme().textButton.foreground, true));
    withIcon->setIconSize(QSize(18, 18));
    row1->addWidget(withIcon);
    row1->addStretch(1);
    left->addLayout(row1);
    auto *row2 = new QHBoxLayout;
    row2->setSpacing(10);
    row2->addWidget(button(QStringLiteral("Cancel"), ButtonVariant::text, root));
    row2->addWidget(button(QStringLiteral("Delete"), ButtonVariant::filled, root, ButtonTone::error));
    auto *disabled = button(QStringLiteral("Saving"), ButtonVariant::elevated, root);
    disabled->setEnabled(false);
    row2->addWidget(disabled);
    row2->addStretch(1);
    left->addLayout(row2);

    left->addSpacing(6);
    left->addWidget(sectionTitle(QStringLiteral("Fields"), root));
    auto *empty = new QLineEdit(root);
    empty->setPlaceholderText(QStringLiteral("Email address"));
    left->addWidget(empty);
    auto *filled = new QLineEdit(QStringLiteral("ana.reyes@example.com"), root);
    left->addWidget(filled);
    auto *invalid = new QLineEdit(QStringLiteral("ana.reyes@"), root);
    // The error state is set by hand. No validation runs here, and the message under the field is
    // a separate label that has to be kept in step with it.
    setFieldError(invalid, true);
    left->addWidget(invalid);
    auto *message = new TextLabel(TextRole::bodySmall, QStringLiteral("Enter a valid email address"), root);
    message->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    // Indents the message by 22 from the field's left edge; the other sides stay at zero, so only
    // the layout's spacing separates it from the field.
    message->setContentsMargins(22, 0, 0, 0);
    left->addWidget(message);
    auto *off = new QLineEdit(QStringLiteral("Read only while saving"), root);
    off->setEnabled(false);
    left->addWidget(off);

    left->addSpacing(6);
    left->addWidget(sectionTitle(QStringLiteral("Selection"), root));
    auto *choices = new QHBoxLayout;
    auto *on = new QCheckBox(QStringLiteral("Notify me"), root);
    on->setChecked(true);
    choices->addWidget(on);
    choices->addWidget(new QCheckBox(QStringLiteral("Mute"), root));
    auto *radio = new QRadioButton(QStringLiteral("Weekly"), root);
    radio->setChecked(true);
    choices->addWidget(radio);
    choices->addStretch(1);
    left->addLayout(choices);
    left->addStretch(1);

    right->addWidget(sectionTitle(QStringLiteral("Tabs and search"), root));
    auto *tabs = new QTabBar(root);
    tabs->addTab(QStringLiteral("Board"));
    tabs->addTab(QStringLiteral("List"));
    tabs->addTab(QStringLiteral("Files"));
    tabs->setCurrentIndex(0);
    // The left alignment keeps the tab bar at its preferred width; without it the layout would
    // stretch the bar across the column.
    right->addWidget(tabs, 0, Qt::AlignLeft);
    auto *search = new GlassSearchField(QStringLiteral("Search messages"), root);
    search->setText(QStringLiteral("design review"));
    right->addWidget(search);
    auto *combo = new QComboBox(root);
    combo->addItems({QStringLiteral("Due date"), QStringLiteral("Priority")});
    right->addWidget(combo);

    right->addSpacing(6);
    right->addWidget(sectionTitle(QStringLiteral("Chips and icon buttons"), root));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    auto *filter = new Chip(QStringLiteral("Overdue"), ChipVariant::outlined, ChipSize::large, root);
    filter->setCheckable(true);
    filter->setChecked(true);
    chips->addWidget(filter);
    auto *dated = new Chip(QStringLiteral("Due date"), ChipVariant::outlined, ChipSize::large, root);
    dated->setLeadingGlyph(QStringLiteral("calendar"));
    chips->addWidget(dated);
    auto *keyword = new Chip(QStringLiteral("launch"), ChipVariant::outlined, ChipSize::medium, root);
    keyword->setRemovable(QString());
    // The chips in this row come in different sizes, so the smaller ones are centred against the
    // large ones.
    chips->addWidget(keyword, 0, Qt::AlignVCenter);
    auto *owner = new Chip(QStringLiteral("Owner"), ChipVariant::tonal, ChipSize::medium, root);
    owner->setTone(ChipTone::primary);
    owner->setInteractive(false);
    chips->addWidget(owner, 0, Qt::AlignVCenter);
    auto *pick = new Chip(QStringLiteral("Ana Reyes"), ChipVariant::outlined, ChipSize::small, root);
    pick->setTrailingGlyph(QStringLiteral("close"));
    chips->addWidget(pick, 0, Qt::AlignVCenter);
    chips->addStretch(1);
    right->addLayout(chips);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(new IconButton(QStringLiteral("filter"), QStringLiteral("Filter"), IconButtonSize::large, root));
    auto *badged = new IconButton(QStringLiteral("sidebar"), QStringLiteral("Menu"), IconButtonSize::large, root);
    badged->setBadge(QStringLiteral("3"));
    buttons->addWidget(badged);
    auto *dot = new IconButton(QStringLiteral("filter"), QStringLiteral("Filter"), IconButtonSize::large, root);
    dot->setBadge(QString());
    buttons->addWidget(dot);
    auto *send = new IconButton(QStringLiteral("send"), QStringLiteral("Send"), IconButtonSize::large, root);
    send->setVariant(IconButtonVariant::filled);
    buttons->addWidget(send);
    auto *camera = new IconButton(QStringLiteral("cameraFill"), QStringLiteral("Change photo"), IconButtonSize::small, root);
    camera->setVariant(IconButtonVariant::filled);
    buttons->addWidget(camera, 0, Qt::AlignVCenter);
    // Repeats the glyph, size and variant of the send button above, so the busy state is the only
    // difference between the two.
    auto *busy = new IconButton(QStringLiteral("send"), QStringLiteral("Send"), IconButtonSize::large, root);
    busy->setVariant(IconButtonVariant::filled);
    busy->setBusy(true);
    buttons->addWidget(busy);
    buttons->addStretch(1);
    right->addLayout(buttons);

    right->addSpacing(6);
    right->addWidget(sectionTitle(QStringLiteral("Progress"), root));
    auto *spinners = new QHBoxLayout;
    spinners->setSpacing(18);
    spinners->addWidget(new VeltranaProgressIndicator(root), 0, Qt::AlignVCenter);
    spinners->addWidget(new Loader(32, root), 0, Qt::AlignVCenter);
    // The white indicator needs the dimmed picture to stand out, so this tile passes true. It is
    // created without a parent because the tile adopts it.
    spinners->addWidget(new Tile(new VeltranaProgressIndicator(nullptr, 36, QColor(Qt::white)), 56, true, root));
    // Progress is fixed at 0.4. The tile again supplies the parent, this time without the scrim.
    auto *upload = new AnimatedSquareFileUploadProgress(0.4);
    spinners->addWidget(new Tile(upload, 56, false, root));
    spinners->addStretch(1);
    right->addLayout(spinners);
    right->addWidget(caption(QStringLiteral("Indeterminate"), root));
    // Given no value, in contrast to the bar below, which is passed 0.62 to agree with its "62 %"
    // caption. That caption is plain text and does not follow the number.
    right->addWidget(new VeltranaLinearProgressIndicator(root));
    right->addWidget(caption(QStringLiteral("62 %"), root));
    right->addWidget(new VeltranaLinearProgressIndicator(root, 0.62));
    right->addStretch(1);

    // Equal stretch factors share the spare width evenly between the two columns.
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    body->addLayout(columns, 1);
    return root;
}

// Registered as the preparation step of the controls page, so the message appears over a page that
// has already been built.
void showSnackBarOn(QWidget *screen, const Context &)
{
    showSnackBar(screen, QStringLiteral("Changes saved. Everyone on the board sees them now."), Sound::success);
}

QWidget *glyphs(const Context &context)
{
    QBoxLayout *body = nullptr;
    AppBackground *root = page(QStringLiteral("Glyphs"),
                               QStringLiteral("Ink in on-surface, accents in the primary colour, cut-outs in the surface colour"),
                               body);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(10);
    const QStringList &names = glyphNames();
    // Aims at 64 pixels a column but stays between 8 and 14. A width of 640 leaves 576 and gives 9
    // columns; 1440 leaves 1376, where 21 would fit, and is held to 14.
    const int columns = std::clamp((context.size.width() - 64) / 64, 8, 14);
    // Takes the horizontal spacing of 4 off each column's share. At a width of 1440 that is 1376 /
    // 14 = 98, less 4, so 94; at 640 it is 64 less 4, so 60. Both divisions drop the remainder,
    // which keeps the row within the page.
    const int cellWidth = (context.size.width() - 64) / columns - 4;
    for (int i = 0; i < names.size(); ++i) {
        auto *cell = new QWidget(root);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        column->addWidget(new VGlyph(names[i], cell), 0, Qt::AlignHCenter);
        auto *name = caption(names[i], cell);
        // Measured with the label's own font, so the caption has to exist before its text can be
        // shortened. Cutting the middle keeps the start and end of a long name readable, and the
        // tooltip keeps it whole.
        name->setText(QFontMetrics(name->font()).elidedText(names[i], Qt::ElideMiddle, cellWidth));
        name->setToolTip(names[i]);
        name->setAlignment(Qt::AlignHCenter);
        // One width for every caption keeps the columns even, whatever the length of the names.
        name->setFixedWidth(cellWidth);
        column->addWidget(name);
        // Fills the grid row by row: with 14 columns, the glyph at index 17 goes to row 1, column
        // 3, both counted from zero.
        grid->addWidget(cell, i / columns, i % columns);
    }
    body->addLayout(grid);
    body->addStretch(1);
    return root;
}

QWidget *placeholder(const Context &)
{
    auto *frame = new QWidget;
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *list = new QWidget(frame);
    list->setFixedWidth(300);
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(20, 20, 20, 20);
    listColumn->setSpacing(14);
    auto *header = new QHBoxLayout;
    Workspace workspace;
    // Only the name is set for the avatar; the workspace's other fields keep their defaults, as
    // nothing here comes from a database.
    workspace.name = QStringLiteral("Design Team");
    header->addWidget(new WorkspaceAvatar(workspace, 32, list));
    header->addSpacing(8);
    header->addWidget(new TextLabel(TextRole::titleLarge, QStringLiteral("Conversations"), list), 1);
    header->addWidget(new Loader(20, list));
    listColumn->addLayout(header);
    struct Entry
    {
        const char *name;
        const char *initials; // empty: a channel
        std::optional<PresenceType> presence;
    };
    for (const Entry &e : {Entry{"#design", "", std::nullopt}, Entry{"#launch-plan", "", std::nullopt},
                           Entry{"Ana Reyes", "AR", PresenceType::online}, Entry{"Marco Santos", "MS", PresenceType::busy},
                           Entry{"Lea Cruz", "LC", PresenceType::idle}}) {
        auto *entry = new QHBoxLayout;
        // Tests the first character, so an empty string selects the channel branch. "AR" gives Ana
        // Reyes an avatar with her presence, while "#design" gets the channel glyph and its
        // presence is not read.
        if (*e.initials) {
            auto *avatar = new MemberAvatar(QString::fromLatin1(e.initials), 12, list);
            avatar->setPresence(e.presence);
            entry->addWidget(avatar);
        } else {
            entry->addWidget(new VGlyph(QStringLiteral("channel"), 24, std::nullopt, false, list));
        }
        entry->addSpacing(8);
        entry->addWidget(new TextLabel(TextRole::bodyLarge, QString::fromUtf8(e.name), list), 1);
        listColumn->addLayout(entry);
    }
    auto *logoRow = new QHBoxLayout;
    logoRow->addStretch(1);
    // The only horizontal stretch is in front of the logo, which pushes it to the right edge of
    // the list. The stretches above and below the row centre it in the height the entries leave
    // free.
    logoRow->addWidget(new VeltranaLogo(48, list));
    listColumn->addStretch(1);
    listColumn->addLayout(logoRow);
    listColumn->addStretch(1);
    auto *detail = new SelectPlaceholder(QStringLiteral("chats"),
                                         QStringLiteral("Select a conversation to start messaging"), frame);
    // Wraps the finished list, so it is the background and not the list that goes into the row.
    // Both are fixed at 300; changing one width alone would leave the list and its background out
    // of step.
    auto *background = new AppBackground(list);
    background->setFixedWidth(300);
    row->addWidget(background);
    // The placeholder is the only item with a stretch factor, so it takes the width beyond the
    // list: 1140 of a 1440 wide frame.
    row->addWidget(detail, 1);
    frame->setAutoFillBackground(true);
    return frame;
}

QWidget *cardLayout(const Context &)
{
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(40, 36, 40, 36);
    column->setSpacing(12);
    // Pairs with the stretch at the end of the column; together they centre the form vertically
    // when the card is taller than its contents.
    column->addStretch(1);
    column->addWidget(new VeltranaLogo(80, form), 0, Qt::AlignHCenter);
    auto *title = new TextLabel(TextRole::headlineSmall, QStringLiteral("Welcome back"), form);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *sub = new TextLabel(TextRole::bodyMedium, QStringLiteral("Sign in with your work account to continue."), form);
    sub->setAlignment(Qt::AlignHCenter);
    sub->setColorRole(variantInk);
    column->addWidget(sub);
    column->addSpacing(8);
    auto *email = new QLineEdit(form);
    email->setPlaceholderText(QStringLiteral("Email address"));
    column->addWidget(email);
    auto *password = new QLineEdit(form);
    password->setPlaceholderText(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    column->addWidget(password);
    column->addSpacing(4);
    column->addWidget(button(QStringLiteral("Continue"), ButtonVariant::elevated, form));
    auto *linear = new VeltranaLinearProgressIndicator(form);
    column->addWidget(linear);
    column->addStretch(1);
    // Takes the finished form as its content. The plain root around it adds no margins, so the
    // wrapper gets the whole of the requested size to lay the card out in.
    auto *wrapper = new ResponsiveScaffoldWrapper(form);
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(wrapper);
    root->setAutoFillBackground(true);
    return root;
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("kit-typography"), typography});
// The third value runs on the widget that controls() built, which is where the snack bar comes in.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("kit-controls"), controls, showSnackBarOn});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("kit-glyphs"), glyphs});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("kit-placeholder"), placeholder});
// The empty braces hold the place of the preparation step, since the sizes are the fourth value.
// The card is taken at two landscape sizes and one portrait size, 640 by 720.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("kit-card-layout"),
                           cardLayout,
                           {},
                           {QSize(800, 600), QSize(1440, 900), QSize(640, 720)}});

} // namespace veltrana::screenshots
