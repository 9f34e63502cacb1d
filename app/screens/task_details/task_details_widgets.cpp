/*
 * Builds the small widgets that the task details sections are put together from, and runs two
 * modal choosers as coroutines. The widgets assemble kit parts in their constructors; theme
 * colours reach them through colour role callbacks or are looked up while painting, so none of
 * them stores a theme colour of its own. Both choosers follow one path: build the content, hand it
 * to ModalOverlay::show, connect the buttons to the overlay's close, then await its result. The
 * answer travels as a std::any, and an answer without a value of the expected type becomes nullopt
 * for the caller.
 */
#include "app/screens/task_details/task_details_widgets.h"

#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace veltrana {

namespace {

// Passed to setColorRole as a function rather than as a colour, so the ink is worked out from
// whichever theme the label or glyph hands in.
QColor detailsMutedInk(const AppTheme &theme)
{
    return theme.colorScheme.onSurfaceVariant;
}

constexpr int pickerCheckRowHeight = 56;
constexpr int detailsListTileHeight = 64;

} // namespace

SectionCaption::SectionCaption(const QString &text, QWidget *parent) : QWidget(parent)
{
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(insets::none);
    _row->setSpacing(space::xs);
    _label = new TextLabel(TextRole::labelSmall, text, this);
    _label->setLetterSpacing(0.8);
    _label->setColorRole(detailsMutedInk);
    // The label has the row's only stretch, so it takes the spare width and pushes actions, added
    // with stretch 0, to the right end.
    _row->addWidget(_label, 1, Qt::AlignVCenter);
    setMinimumHeight(space::xxl);
}

void SectionCaption::setText(const QString &text)
{
    _label->setText(text);
}

// Adding the widget to the row's layout also makes it a child of the caption, which then owns it.
void SectionCaption::addAction(QWidget *action)
{
    _row->addWidget(action, 0, Qt::AlignVCenter);
}

TextLabel *detailsEmptyLine(const QString &text, QWidget *parent)
{
    auto *label = new TextLabel(TextRole::bodySmall, text, parent);
    label->setObjectName(QStringLiteral("emptyText"));
    label->setWordWrap(true);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    return label;
}

// Returned as a QAbstractButton, so that callers depend on clicked() and not on the kit's button
// type.
QAbstractButton *sectionTextButton(const QString &glyph, int glyphSize, const QString &label, QWidget *parent)
{
    auto *button = new TextButton(label, ButtonVariant::text, parent);
    button->setIcon(glyphIcon(glyph));
    button->setIconSize(QSize(glyphSize, glyphSize));
    return button;
}

DetailsChip::DetailsChip(const QString &label, QWidget *parent)
    : Chip(label, ChipVariant::outlined, ChipSize::large, parent)
{
}

// Passes half the chip's avatar metric, divided as a floating-point number so that an odd size
// keeps its half: 25 would give 12.5. The chip is the avatar's parent; the returned pointer is for
// later changes only and must not be deleted by the caller.
MemberAvatar *DetailsChip::setLeadingAvatar(const QString &initials, const std::optional<QString> &photoUrl)
{
    auto *avatar = new MemberAvatar(initials, chipMetrics(ChipSize::large).avatar / 2.0, this);
    avatar->setPhotoUrl(photoUrl);
    setLeadingWidget(avatar);
    return avatar;
}

// The combo box has its own frame switched off because paintEvent draws one frame round the whole
// chip. With AdjustToContents and a fixed size policy, the chip is as wide as its contents ask for
// and does not stretch in a layout.
DropdownChip::DropdownChip(const QString &caption, const QString &glyph, QWidget *parent)
    : QWidget(parent), _glyphName(glyph)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(chipMetrics(ChipSize::large).padding, space::none, chipMetrics(ChipSize::large).padding,
                            space::none);
    row->setSpacing(chipGap);
    auto *label = new TextLabel(TextRole::labelSmall, caption, this);
    label->setColorRole(detailsMutedInk);
    row->addWidget(label, 0, Qt::AlignVCenter);
    _combo = new QComboBox(this);
    _combo->setObjectName(QStringLiteral("dropdown"));
    _combo->setAccessibleName(caption);
    _combo->setPlaceholderText(QStringLiteral("Set"));
    _combo->setFont(themeTextTheme().bodySmall().font());
    _combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _combo->setFrame(false);
    row->addWidget(_combo, 0, Qt::AlignVCenter);
    auto *icon = new VGlyph(glyph, chipMetrics(ChipSize::large).glyph, std::nullopt, false, this);
    icon->setColorRole(detailsMutedInk);
    icon->setContentsMargins(space::xs, space::none, space::none, space::none);
    _glyph = icon;
    row->addWidget(icon, 0, Qt::AlignVCenter);
    setFixedHeight(chipMetrics(ChipSize::large).height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // activated fires for the user's choices only, unlike currentIndexChanged, so setItems can
    // move the index without a chosen signal that would look like an edit.
    connect(_combo, &QComboBox::activated, this, &DropdownChip::chosen);
}

// Can be called repeatedly with the same data: the list is refilled only when the labels or their
// order differ, and the index is set only when it differs.
void DropdownChip::setItems(const QStringList &labels, int current)
{
    QStringList shown;
    for (int i = 0; i < _combo->count(); ++i)
        shown << _combo->itemText(i);
    if (shown != labels) {
        // Clearing and refilling can move the current index, and the blocker keeps these passing
        // values from listeners on comboBox().
        const QSignalBlocker quiet(_combo);
        _combo->clear();
        _combo->addItems(labels);
    }
    // Compared after the refill, since that may have changed the index. With three new labels and
    // current 2, the list is replaced first and then index 2 is selected; -1 selects nothing and
    // brings up the placeholder.
    if (_combo->currentIndex() != current) {
        const QSignalBlocker quiet(_combo);
        _combo->setCurrentIndex(current);
    }
}

// An ink overrides the muted colour; nullopt goes back to the colour role. The cast holds because
// the constructor stores a VGlyph in _glyph, so whatever replaces that widget must be a VGlyph
// too.
void DropdownChip::setGlyphInk(std::optional<QColor> ink)
{
    auto *icon = static_cast<VGlyph *>(_glyph);
    if (ink)
        icon->setColor(ink);
    else
        icon->setColorRole(detailsMutedInk);
}

// Only the frame is drawn here; the caption, combo box and glyph are child widgets and paint on
// top of it.
void DropdownChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintChipFrame(painter, QRectF(rect()), ChipVariant::tonal);
}

// The empty widget given as the trailing part only reserves room for the check circle. The parent
// is set in the body because the base constructor is not given one.
PickerCheckRow::PickerCheckRow(QWidget *leading, const QString &title, QWidget *parent)
    : ListRow(leading, title, {}, new QWidget,
              {.minimumHeight = pickerCheckRowHeight, .horizontalPadding = space::l, .cornerRadius = 12})
{
    setParent(parent);
    // The check circle is painted by the row over the place its trailing widget keeps.
    trailing()->setFixedSize(space::xl, space::xl);
    // Lets a click on the circle's place go through to the row, which is the button.
    trailing()->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Keeps the title weight, the accessible description and the painted state in step. The repaint
// has to be asked for, as the tint and the circle depend on _marked alone.
void PickerCheckRow::setMarked(bool marked)
{
    _marked = marked;
    titleLabel()->setWeight(marked ? 700 : 400);
    setAccessibleDescription(marked ? QStringLiteral("Selected") : QString());
    update();
}

// Paints in three layers: the tint below, the base row with its own painting, then the check
// circle on top. Drawing the tint after the base call would lay it over what the row has painted.
void PickerCheckRow::paintEvent(QPaintEvent *event)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    if (_marked) {
        // This painter lives in its own block so that it has ended before ListRow::paintEvent
        // runs; a widget can have only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(scheme.primary, 0.08));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
    }
    ListRow::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(trailing()->geometry());
    if (_marked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.primary);
        painter.drawEllipse(circle);
        // Centres a 14 x 14 glyph box: with the circle's centre at (12, 12), the box runs from 5
        // to 19 both ways.
        GlyphRenderer::instance().paint(painter, QRectF(circle.center() - QPointF(7, 7), QSizeF(14, 14)),
                                        QStringLiteral("check"), glyphColors(scheme.onPrimary, true));
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(scheme.outline, 1.5));
        // A pen is centred on its path, so insetting by half of 1.5 keeps the stroke inside the
        // reserved square: a 24 wide place gets a 22.5 wide ellipse whose stroke reaches out to
        // 24.
        painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

// The tile comes back without a parent, so the caller must give it one; chooseFromTiles does so
// for the tiles passed to it.
ListRow *detailsListTile(const QString &glyph, const QString &title, const QString &subtitle)
{
    auto *icon = new VGlyph(glyph, 18, std::nullopt, false);
    icon->setColorRole(detailsMutedInk);
    return new ListRow(icon, title, subtitle, nullptr,
                       {.minimumHeight = detailsListTileHeight, .horizontalPadding = space::l, .cornerRadius = 12});
}

// The result is the position in tiles, so callers keep their own data in the same order. heading
// and tiles are references and are read only before the co_await; reading them after it would rely
// on the caller's objects still being there.
QCoro::Task<std::optional<int>> chooseFromTiles(QWidget *context, const QString &heading,
                                                const QList<ListRow *> &tiles, bool asDialog)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("tileChooser"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(space::s, asDialog ? space::xl : space::l, space::s, space::l);
    column->setSpacing(space::none);
    auto *title = new TextLabel(asDialog ? TextRole::headlineSmall : TextRole::titleMedium, heading, content);
    if (!asDialog)
        title->setWeight(700);
    title->setContentsMargins(space::l, space::none, space::l, space::s);
    title->setWordWrap(true);
    column->addWidget(title);
    // Reparenting makes the content own the tiles, so they are destroyed along with it and the
    // caller must not keep their pointers.
    for (ListRow *tile : tiles) {
        tile->setParent(content);
        column->addWidget(tile);
    }
    QPushButton *cancel = nullptr;
    if (asDialog) {
        auto *actions = new QHBoxLayout;
        actions->setContentsMargins(space::l, space::l, space::l, space::none);
        actions->addStretch(1);
        cancel = new TextButton(QStringLiteral("Cancel"), ButtonVariant::text, content);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        actions->addWidget(cancel);
        column->addLayout(actions);
    }
    ModalOverlay *overlay = ModalOverlay::show(
        context, content,
        {.kind = asDialog ? ModalKind::dialog : ModalKind::sheet, .maxWidth = asDialog ? 440 : 560,
         .dismissible = true, .accessibleName = heading,
         .initialFocus = tiles.isEmpty() ? nullptr : tiles.first()});
    // Without an overlay nothing has taken the content over, so it is deleted here together with
    // its tiles, and the caller sees the same answer as for a dismissal.
    if (!overlay) {
        delete content;
        co_return std::nullopt;
    }
    // Each connection captures its index by value, so a click on the third tile closes with 2. The
    // overlay is the context object, which ends the connections when it goes.
    for (int i = 0; i < tiles.size(); ++i)
        QObject::connect(tiles[i], &QAbstractButton::clicked, overlay, [overlay, i] { overlay->close(i); });
    if (cancel)
        QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null instead of throwing when the answer is empty, as
    // after Cancel. The type must match exactly: closing with a long would not be read as an int.
    if (const int *index = std::any_cast<int>(&answer))
        co_return *index;
    co_return std::nullopt;
}

ColourDot::ColourDot(const QColor &colour, int diameter, QWidget *parent) : QWidget(parent), _colour(colour)
{
    setFixedSize(diameter, diameter);
}

void ColourDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colour);
    painter.drawEllipse(QRectF(rect()));
}

// Resolves to a day by way of the OK button or the calendar's own activation; Cancel closes
// without a value.
QCoro::Task<std::optional<QDate>> pickTaskDate(QWidget *context, QDate initial, QDate first, QDate last)
{
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("datePicker"));
    // The calendar keeps its selection within this range, so an initial day outside it moves to
    // the nearer end.
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setMinimumSize(300, 260); // a month's grid of six weeks with its header, legible
    auto *content = new DialogContent(nullptr, calendar);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *confirm = content->addAction(QStringLiteral("OK"), ButtonVariant::filled);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    ModalOverlay *overlay = ModalOverlay::show(context, content,
                                               {.kind = ModalKind::dialog, .maxWidth = 420, .dismissible = true,
                                                .accessibleName = QStringLiteral("Select date"),
                                                .initialFocus = calendar});
    if (!overlay) {
        delete content;
        co_return std::nullopt;
    }
    overlay->setDefaultButton(confirm);
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    // Reads the selection at the moment of the click, so it follows any moves made since the
    // dialog opened.
    QObject::connect(confirm, &QPushButton::clicked, overlay,
                     [overlay, calendar] { overlay->close(calendar->selectedDate()); });
    QObject::connect(calendar, &QCalendarWidget::activated, overlay, [overlay](QDate day) { overlay->close(day); });
    const std::any answer = co_await overlay->result();
    // Both accepting paths close with a QDate, so this one cast covers them.
    if (const QDate *day = std::any_cast<QDate>(&answer))
        co_return *day;
    co_return std::nullopt;
}

} // namespace veltrana
