/*
 * Builds the push notification settings page and the dialogs that edit its quiet hours. The
 * constructor only lays out the sections; the first show looks up the store and binds _render,
 * which writes the settings into the controls. Input runs the other way: a handler starts a store
 * coroutine, mostly through _run, which renders again once it has answered. Handlers listen to
 * clicked and idClicked, which Qt's buttons do not send for setChecked, so rendering starts no
 * save. Pages and dialogs can be destroyed during an await, so coroutines that use members
 * afterwards test a QPointer first.
 */
#include "app/screens/settings/notification_settings_screen.h"

#include "app/core/models/shared_records.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/notification_settings_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/kit/toggle_switch.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/layout_widgets.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrana {

namespace {

// Handed to setColorRole as a function, not as a finished colour, so the label is given the rule
// for its colour and not one theme's value.
QColor mutedInk(const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; }

// A horizontal rule of height 1 in the outline-variant colour, centred in `height`.
class SettingsDivider final : public QWidget
{
public:
    // The caller chooses the space and the line takes the middle: a height of 8 draws at y = 4, a
    // height of 1 draws at y = 0 with no space around it.
    explicit SettingsDivider(int height) { setFixedHeight(height); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is read at each paint and not stored, so a repaint after a theme change uses
        // the new one.
        p.fillRect(QRect(0, height() / 2, width(), 1), currentTheme().colorScheme.outlineVariant);
    }
};

// The title of a section in the label-small style, spaced and muted, with an optional widget
// at the end.
QWidget *notificationSectionHeader(const QString &title, QWidget *trailing = nullptr)
{
    // Created without a parent; the layout that the caller adds it to gives it one. The same holds
    // for the other builders here that return a widget.
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(space::s, space::s, space::s, space::none);
    row->setSpacing(space::s);
    auto *label = new TextLabel(TextRole::labelSmall, title);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(font);
    label->setColorRole(mutedInk);
    // The stretch of 1 gives the title all spare width, which pushes the trailing widget to the
    // end of the row.
    row->addWidget(label, 1);
    if (trailing)
        row->addWidget(trailing);
    return box;
}

// A radio tile: the radio with its title and, below it, the subtitle.
QWidget *radioTile(QRadioButton *radio, const QString &subtitle)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(insets::symmetric(space::s, compactBoxVerticalPadding));
    column->setSpacing(space::none);
    radio->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed); // hit where it is drawn
    radio->setFont(currentTheme().textTheme.bodyLarge().font()); // as the switch tiles' titles
    column->addWidget(radio);
    // The subtitle is a separate label because QRadioButton does not wrap its text. It takes no
    // part in the radio's hit area.
    auto *sub = new TextLabel(TextRole::bodySmall, subtitle);
    sub->setWordWrap(true);
    sub->setColorRole(mutedInk);
    // Indents the subtitle to start under the radio's text and not under its circle. Both parts
    // come from the style: with an indicator of 20 and a spacing of 8 the left margin is 28.
    sub->setContentsMargins(radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
                                radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio),
                            space::none, space::none, space::none);
    column->addWidget(sub);
    return box;
}

// A keyword: the kit's chip that only shows, with a remove button while editable.
Chip *keywordChip(const QString &keyword, bool deletable)
{
    // Whether a chip can be removed is settled when it is built, so _renderKeywords builds new
    // chips when the lock changes as well as when the words do.
    auto *chip = new Chip(keyword, ChipVariant::outlined, ChipSize::medium);
    chip->setObjectName(QStringLiteral("keywordChip"));
    // The chip itself does not react to clicks; when it is deletable, the button that setRemovable
    // returns is the part that acts.
    chip->setInteractive(false);
    if (deletable)
        chip->setRemovable(QStringLiteral("Delete ") + keyword)->setObjectName(QStringLiteral("deleteKeyword"));
    return chip;
}

// Splits minutes of the day into hour and minute: 1320 gives 1320 / 60 = 22 and 1320 % 60 = 0, so
// 22:00. The hour wraps at 24, so 1440 becomes 00:00 and not an invalid QTime.
QTime fromMinutes(int minutes)
{
    const int hour = ((minutes / 60) % 24 + 24) % 24;
    const int minute = ((minutes % 60) + 60) % 60;
    return QTime(hour, minute);
}

// The inverse of fromMinutes for 0 to 1439: 07:00 gives 7 * 60 + 0 = 420. Seconds are dropped,
// since a schedule stores whole minutes.
int toMinutes(const QTime &time) { return time.hour() * 60 + time.minute(); }

// Indexed by day - 1, as weekdays are stored as 1 for Monday to 7 for Sunday. The order must stay
// as it is: daysText and the dialog's chips both read names by that index.
const char *const kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

} // namespace

// --- SwitchTile ---------------------------------------------------------------------------

SwitchTile::SwitchTile(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent)
{
    // The tile saves nothing by itself. Its owner connects to the clicked signal of toggle() and
    // sets the checked state when rendering.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(space::l, space::s, space::m, space::s);
    row->setSpacing(space::l);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    auto *titleLabel = new TextLabel(TextRole::bodyLarge, title);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    auto *sub = new TextLabel(TextRole::bodySmall, subtitle);
    sub->setWordWrap(true);
    sub->setColorRole(mutedInk);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    _switch = new ToggleSwitch;
    // The title is a separate label, so the switch needs the name itself for a screen reader to
    // say what it switches.
    _switch->setAccessibleName(title);
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    setActingPointer(this);
}

// Makes the whole row act as the switch. A release outside the tile does nothing, so a press can
// be abandoned by dragging away, and a disabled switch keeps the row locked too.
void SwitchTile::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (_switch->isEnabled() && rect().contains(event->position().toPoint()))
        _switch->click();
}

// --- DndScheduleTile ----------------------------------------------------------------------

DndScheduleTile::DndScheduleTile(const DoNotDisturbSchedule &schedule, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dndScheduleTile"));
    // The tile takes focus by Tab as well as by click, which is what lets keyPressEvent open the
    // editor without a mouse.
    setFocusPolicy(Qt::StrongFocus);
    setActingPointer(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(insets::all(space::s));
    row->setSpacing(space::s);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    // The tile shows the schedule it was built from and has no setter for times or days; a changed
    // schedule gets a new tile in _renderSchedules.
    _title = new TextLabel(TextRole::bodyLarge, schedule.startLabel() + QStringLiteral(" – ") + schedule.endLabel());
    texts->addWidget(_title);
    _subtitle = new TextLabel(TextRole::bodySmall, daysText(schedule.weekdays));
    _subtitle->setColorRole(mutedInk);
    _subtitle->setWordWrap(true);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    _switch = new ToggleSwitch;
    _switch->setChecked(schedule.enabled);
    _switch->setAccessibleName(_title->text());
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    _remove = new IconButton(QStringLiteral("trash"), QStringLiteral("Remove"), IconButtonSize::large);
    _remove->setObjectName(QStringLiteral("removeSchedule"));
    row->addWidget(_remove, 0, Qt::AlignVCenter);
    // Joins times and days, so a focused tile is announced with both, as in "22:00 – 07:00, Mon,
    // Wed".
    setAccessibleName(_title->text() + QStringLiteral(", ") + _subtitle->text());
}

QString DndScheduleTile::title() const { return _title->text(); }
QString DndScheduleTile::subtitle() const { return _subtitle->text(); }

// An empty list means no restriction and not "never", hence "Every day". Otherwise a copy is
// sorted, so the stored order does not matter: {5, 1, 3} gives "Mon, Wed, Fri".
QString DndScheduleTile::daysText(const QList<int> &weekdays)
{
    if (weekdays.isEmpty())
        return QStringLiteral("Every day");
    QList<int> sorted = weekdays;
    std::sort(sorted.begin(), sorted.end());
    QStringList names;
    // A number outside 1 to 7 is shown as the number itself, so it cannot index past kDayNames:
    // {1, 9} gives "Mon, 9". Duplicates are not merged.
    for (int day : sorted)
        names << (day >= 1 && day <= 7 ? QString::fromLatin1(kDayNames[day - 1]) : QString::number(day));
    return names.join(QStringLiteral(", "));
}

// A left click released inside the tile asks for the editor. The tile only emits; the page opens
// the dialog, because it knows the schedule's index in the store.
void DndScheduleTile::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit editRequested();
}

// The keyboard's way to what a click does. Returning without the base call leaves these keys
// accepted, so Return does not travel on to a parent widget.
void DndScheduleTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit editRequested();
        return;
    }
    // The base class ignores the event, which lets other keys, such as Escape, reach the parents.
    QWidget::keyPressEvent(event);
}

void DndScheduleTile::paintEvent(QPaintEvent *)
{
    // At rest the tile paints nothing and the page's background shows through; only hover or focus
    // draws a shape.
    if (!hasFocus() && !underMouse())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // Pulled in by one pixel on each side so that the outline drawn along the path is not cut off
    // at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), corner::m, corner::m);
    paintInk(p, path, currentTheme().colorScheme.onSurface, inkState(underMouse(), false));
    if (hasFocus())
        drawFocusRing(&p, path);
}

// --- Time picker --------------------------------------------------------------------------

QCoro::Task<std::optional<QTime>> pickTimeOfDay(QWidget *context, QTime initial)
{
    // Opens a time field in an overlay and suspends until it closes. The caller gets a time only
    // for OK; a cancel, a dismissal and an overlay that could not be shown all give none, so
    // callers handle one negative case.
    auto *field = new QTimeEdit(initial);
    field->setObjectName(QStringLiteral("timeOfDayField"));
    field->setDisplayFormat(QStringLiteral("HH:mm"));
    // Stepping past an end continues at the other one, so the hour goes from 23 to 00 and a time
    // just after midnight is near one just before it.
    field->setWrapping(true);
    field->setAccessibleName(QStringLiteral("Select time"));
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Select time")), field);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = content->addAction(QStringLiteral("OK"), ButtonVariant::filled);
    ok->setObjectName(QStringLiteral("okButton"));
    ModalOverlay *overlay = ModalOverlay::show(context, content,
                                               {.kind = ModalKind::dialog, .maxWidth = 320, .dismissible = true,
                                                .accessibleName = QStringLiteral("Select time"),
                                                .initialFocus = field});
    // No overlay came back to hold the content, so it is deleted here together with the field and
    // buttons inside it.
    if (!overlay) {
        delete content;
        co_return std::nullopt;
    }
    overlay->setDefaultButton(ok);
    // The overlay is the context object of both connections, so they end with it and the captured
    // pointer is not used after its destruction. Closing without a value is what marks a cancel.
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    QObject::connect(ok, &QPushButton::clicked, overlay, [overlay, field] { overlay->close(field->time()); });
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast gives null for an empty answer where the reference form would
    // throw. The type must be exactly the one passed to close(), here the QTime from
    // field->time().
    if (const QTime *chosen = std::any_cast<QTime>(&answer))
        co_return *chosen;
    co_return std::nullopt;
}

// --- DndScheduleDialog --------------------------------------------------------------------

DndScheduleDialog::DndScheduleDialog(std::optional<DoNotDisturbSchedule> schedule, QWidget *parent)
    : QWidget(parent), _schedule(std::move(schedule))
{
    setObjectName(QStringLiteral("DndScheduleDialog"));
    // A new schedule starts from 1320 and 420, that is 22:00 to 07:00. The start may lie after the
    // end, as it does here, for hours that run past midnight; the dialog does not reorder the two.
    _start = fromMinutes(_schedule ? _schedule->startMinute : kNewStart);
    _end = fromMinutes(_schedule ? _schedule->endMinute : kNewEnd);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    auto *times = new QHBoxLayout;
    times->setSpacing(space::s);
    _from = new TextButton(QString(), ButtonVariant::outlined);
    _from->setObjectName(QStringLiteral("fromButton"));
    _to = new TextButton(QString(), ButtonVariant::outlined);
    _to->setObjectName(QStringLiteral("toButton"));
    for (QPushButton *button : {_from, _to}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        times->addWidget(button, 1);
    }
    // Both buttons share one coroutine, and the flag tells it which time to read and write. A Qt
    // slot cannot await, so the task is handed to async::spawn.
    connect(_from, &QPushButton::clicked, this, [this] { async::spawn(_pick(true), "DndScheduleDialog._pick"); });
    connect(_to, &QPushButton::clicked, this, [this] { async::spawn(_pick(false), "DndScheduleDialog._pick"); });
    column->addLayout(times);
    column->addSpacing(space::l);
    column->addWidget(new TextLabel(TextRole::labelMedium, QStringLiteral("Days (none = every day)")));
    column->addSpacing(space::s);
    auto *daysBox = new QWidget;
    auto *days = new WrapLayout(daysBox, 6, 6);
    days->setContentsMargins(insets::none);
    const QList<int> selected = _schedule ? _schedule->weekdays : QList<int>{};
    // The chips are appended in day order, so day d sits at _days[d - 1]. dayChip and result rely
    // on that position and on there being seven of them.
    for (int day = 1; day <= 7; ++day) {
        auto *chip = new TextButton(QString::fromLatin1(kDayNames[day - 1]), ButtonVariant::outlined);
        chip->setObjectName(QStringLiteral("dayChip"));
        chip->setCheckable(true);
        chip->setChecked(selected.contains(day));
        // Selection shows in two ways, by the variant and by a check mark, so it does not depend
        // on colour alone.
        const auto look = [chip](bool on) {
            chip->setVariant(on ? ButtonVariant::tonal : ButtonVariant::outlined);
            chip->setIcon(on ? glyphIcon(QStringLiteral("check")) : QIcon());
        };
        // Applied once by hand because setChecked ran before the connection was made. Later
        // changes arrive through toggled, which is sent for clicks and for setChecked in code
        // alike.
        look(chip->isChecked());
        connect(chip, &QPushButton::toggled, chip, look);
        days->addWidget(chip);
        _days << chip;
    }
    column->addWidget(daysBox);
    // The two buttons were created with empty text; this gives them their first labels, so it must
    // come after both exist.
    _showTimes();
}

// Null for a day outside 1 to 7, so the caller must check before use if the number is not known to
// be in range.
QPushButton *DndScheduleDialog::dayChip(int day) const { return day >= 1 && day <= 7 ? _days[day - 1] : nullptr; }

// The labels are not tied to _start and _end, so each change of either needs a call here.
void DndScheduleDialog::_showTimes()
{
    _from->setText(QStringLiteral("From ") + timeOfDay(_start));
    _to->setText(QStringLiteral("To ") + timeOfDay(_end));
}

// Opens the time picker above this dialog and stores its answer. Only the dialog's own fields
// change; nothing reaches the store until Save reads result().
QCoro::Task<> DndScheduleDialog::_pick(bool start)
{
    QPointer<DndScheduleDialog> self(this);
    auto picking = pickTimeOfDay(this, start ? _start : _end);
    const std::optional<QTime> chosen = co_await std::move(picking);
    // The dialog may have been closed and destroyed while the picker was open, so self is tested
    // before a member is touched. A cancelled picker leaves the old time in place.
    if (!self || !chosen)
        co_return;
    (start ? _start : _end) = *chosen;
    _showTimes();
}

// Reads the current state of the form, so it must be called while the dialog still exists. With no
// chip checked, weekdays stays empty, which daysText shows as "Every day".
DoNotDisturbSchedule DndScheduleDialog::result() const
{
    DoNotDisturbSchedule out;
    // The form has no on/off control, so an edit keeps the old value: changing the times of a
    // paused schedule does not switch it on. A new one starts switched on.
    out.enabled = _schedule ? _schedule->enabled : true;
    out.startMinute = toMinutes(_start);
    out.endMinute = toMinutes(_end);
    for (int day = 1; day <= 7; ++day)
        if (_days[day - 1]->isChecked())
            out.weekdays << day;
    return out;
}

QCoro::Task<std::optional<DoNotDisturbSchedule>> DndScheduleDialog::ask(QWidget *context,
                                                                         std::optional<DoNotDisturbSchedule> schedule)
{
    const QString title = schedule ? QStringLiteral("Edit quiet hours") : QStringLiteral("Add quiet hours");
    auto *form = new DndScheduleDialog(std::move(schedule));
    // The form goes into the content and the buttons into the content's action row. The form keeps
    // pointers to them, which stay null for a dialog built without ask().
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, title), form);
    form->_cancelButton = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    form->_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    form->_saveButton = content->addAction(QStringLiteral("Save"), ButtonVariant::filled);
    form->_saveButton->setObjectName(QStringLiteral("saveButton"));
    ModalOverlay *overlay = ModalOverlay::show(
        context, content, {.kind = ModalKind::dialog, .maxWidth = 440, .dismissible = true, .accessibleName = title});
    // Without an overlay the content is deleted here, and the form with it. The caller sees the
    // same answer as for a cancel.
    if (!overlay) {
        delete content;
        co_return std::nullopt;
    }
    overlay->setDefaultButton(form->_saveButton);
    QObject::connect(form->_cancelButton, &QPushButton::clicked, overlay, [overlay] { overlay->close(); });
    // result() runs inside the click, while the form is alive, and its value travels in the
    // overlay's answer. After the await below, the form is not used again.
    QObject::connect(form->_saveButton, &QPushButton::clicked, overlay,
                     [overlay, form] { overlay->close(form->result()); });
    const std::any answer = co_await overlay->result();
    // Null, and so no schedule, unless the overlay was closed with a DoNotDisturbSchedule, which
    // only Save does here.
    if (const auto *saved = std::any_cast<DoNotDisturbSchedule>(&answer))
        co_return *saved;
    co_return std::nullopt;
}

// --- NotificationSettingsScreen -----------------------------------------------------------

NotificationSettingsScreen::NotificationSettingsScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NotificationSettingsScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Notifications"));
    QVBoxLayout *list = page->setColumn(
        {.maxWidth = settingsColumnMaxWidth, .padding = insets::all(space::l), .windowColoured = true});

    // Each call appends to the same column, so the order of calls is the order on the page. All
    // six must run before the first _render, which uses the controls of every section without null
    // checks.
    _buildMasterSwitch(list);
    _buildLevels(list);
    _buildReplySwitches(list);
    _buildKeywords(list);
    _buildProjects(list);
    _buildQuietHours(list);
    list->addStretch(1);
}

// The master switch.
void NotificationSettingsScreen::_buildMasterSwitch(QVBoxLayout *list)
{
    _allow = new SwitchTile(QStringLiteral("Allow notifications"), QStringLiteral("Master switch for all push"));
    _allow->setObjectName(QStringLiteral("allowNotifications"));
    list->addWidget(_allow);
    // The switch has already moved when this runs. _store is null until the first show, and then
    // nothing is saved. The other switches of the page follow the same pattern.
    connect(_allow->toggle(), &ToggleSwitch::clicked, this, [this](bool on) {
        if (_store)
            _run(_store->setAllowNotifications(on), "setAllowNotifications");
    });
}

// What to be notified about: all messages, mentions and keywords, or nothing.
void NotificationSettingsScreen::_buildLevels(QVBoxLayout *list)
{
    list->addWidget(new SettingsDivider(8));
    list->addWidget(notificationSectionHeader(QStringLiteral("NOTIFY ME ABOUT")));
    _levels = new QButtonGroup(this);
    _levels->setExclusive(true);
    struct LevelText
    {
        ConversationNotificationLevel level;
        const char *title;
        const char *subtitle;
    };
    const LevelText levels[] = {
        {ConversationNotificationLevel::all, "All new messages", "Every message in every conversation"},
        {ConversationNotificationLevel::mentions, "Mentions and keywords",
         "Only when someone @mentions you or uses one of your keywords"},
        {ConversationNotificationLevel::none, "Nothing", "Never send me a push notification"},
    };
    for (const LevelText &level : levels) {
        auto *radio = new QRadioButton(QString::fromUtf8(level.title));
        radio->setObjectName(QStringLiteral("level:") + records::enumNameText(level.level));
        setActingPointer(radio);
        // The enum value serves as the button's id, so _render and levelButton find a radio from a
        // level and idClicked turns back into a level without a table. No level may have the value
        // -1, because QButtonGroup then assigns an id of its own.
        _levels->addButton(radio, int(level.level));
        list->addWidget(radioTile(radio, QString::fromUtf8(level.subtitle)));
    }
    connect(_levels, &QButtonGroup::idClicked, this, [this](int id) {
        if (!_store)
            return;
        // The click has already moved the selection to another radio, so rendering is needed to
        // put the mark back on the stored level.
        if (!_store->settings.peek().allowNotifications) {
            _render(); // ignored while notifications are off
            return;
        }
        _run(_store->setMessageLevel(ConversationNotificationLevel(id)), "setMessageLevel");
    });
}

// Replies to the viewer's messages and direct messages.
void NotificationSettingsScreen::_buildReplySwitches(QVBoxLayout *list)
{
    _replies = new SwitchTile(QStringLiteral("Replies to my messages"),
                              QStringLiteral("Notify me when someone replies to something I sent"));
    _replies->setObjectName(QStringLiteral("threadReplies"));
    list->addWidget(_replies);
    connect(_replies->toggle(), &ToggleSwitch::clicked, this, [this](bool on) {
        if (_store)
            _run(_store->setThreadReplyNotifications(on), "setThreadReplyNotifications");
    });
    _directMessages = new SwitchTile(QStringLiteral("Direct messages"), QStringLiteral("Always notify me about DMs"));
    _directMessages->setObjectName(QStringLiteral("directMessages"));
    list->addWidget(_directMessages);
    connect(_directMessages->toggle(), &ToggleSwitch::clicked, this, [this](bool on) {
        if (_store)
            _run(_store->setDirectMessagesAlwaysNotify(on), "setDirectMessagesAlwaysNotify");
    });
}

// The keywords that notify like a mention, and the field that adds one.
void NotificationSettingsScreen::_buildKeywords(QVBoxLayout *list)
{
    list->addSpacing(space::s);
    list->addWidget(new SettingsDivider(1));
    list->addWidget(notificationSectionHeader(QStringLiteral("MY KEYWORDS")));
    auto *keywords = new QWidget;
    auto *keywordsColumn = new QVBoxLayout(keywords);
    keywordsColumn->setContentsMargins(insets::all(space::s));
    keywordsColumn->setSpacing(space::none);
    auto *intro = new TextLabel(
        TextRole::bodySmall,
        QStringLiteral("Get notified when one of these words is used, the same way an @mention notifies you."));
    intro->setWordWrap(true);
    intro->setColorRole(mutedInk);
    keywordsColumn->addWidget(intro);
    keywordsColumn->addSpacing(space::s);
    // The chips have a box of their own so that _renderKeywords can hide it when there are no
    // words; the bottom margin above the field then disappears with it.
    _chipsBox = new QWidget;
    _chips = new WrapLayout(_chipsBox, 8, 8);
    _chips->setContentsMargins(space::none, space::none, space::none, space::s);
    keywordsColumn->addWidget(_chipsBox);
    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(space::s);
    _keywordField = new TextField(QStringLiteral("Add a keyword"));
    _keywordField->setObjectName(QStringLiteral("keywordField"));
    _keywordField->setPlaceholderText(QStringLiteral("Add a keyword"));
    addRow->addWidget(_keywordField, 1);
    _addKeyword = new IconButton(QStringLiteral("add"), QStringLiteral("Add keyword"), IconButtonSize::large);
    _addKeyword->setObjectName(QStringLiteral("addKeyword"));
    addRow->addWidget(_addKeyword);
    keywordsColumn->addLayout(addRow);
    list->addWidget(keywords);
    // Return in the field and the add button lead to the same coroutine, so its checks hold for
    // both.
    connect(_keywordField, &QLineEdit::returnPressed, this,
            [this] { async::spawn(_addKeywordFromField(), "NotificationSettingsScreen._add"); });
    connect(_addKeyword, &QToolButton::clicked, this,
            [this] { async::spawn(_addKeywordFromField(), "NotificationSettingsScreen._add"); });
}

// Task notifications.
void NotificationSettingsScreen::_buildProjects(QVBoxLayout *list)
{
    list->addSpacing(space::s);
    list->addWidget(new SettingsDivider(1));
    list->addWidget(notificationSectionHeader(QStringLiteral("PROJECTS")));
    _tasks = new SwitchTile(QStringLiteral("Tasks"), QStringLiteral("Task assignments and comments"));
    _tasks->setObjectName(QStringLiteral("taskNotifications"));
    list->addWidget(_tasks);
    connect(_tasks->toggle(), &ToggleSwitch::clicked, this, [this](bool on) {
        if (_store)
            _run(_store->setProjectNotifications(on), "setProjectNotifications");
    });
}

// The do-not-disturb schedules and the button that adds one.
void NotificationSettingsScreen::_buildQuietHours(QVBoxLayout *list)
{
    list->addSpacing(space::s);
    list->addWidget(new SettingsDivider(1));
    // Created before the section's header, because the header takes it as its trailing widget.
    _addScheduleButton = new TextButton(QStringLiteral("Add"), ButtonVariant::text);
    _addScheduleButton->setObjectName(QStringLiteral("addSchedule"));
    _addScheduleButton->setIcon(glyphIcon(QStringLiteral("add"), currentTheme().colorScheme.primary));
    _addScheduleButton->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    connect(_addScheduleButton, &QPushButton::clicked, this,
            [this] { async::spawn(_addSchedule(), "NotificationSettingsScreen._addSchedule"); });
    list->addWidget(notificationSectionHeader(QStringLiteral("DO NOT DISTURB"), _addScheduleButton));
    // This text and the list of tiles are both in the column from the start. _renderSchedules
    // fills the list and shows the text only when the list is empty.
    _noSchedules = new TextLabel(TextRole::bodySmall,
                                 QStringLiteral("No quiet hours set. Add a schedule to pause push during set times."));
    _noSchedules->setObjectName(QStringLiteral("noSchedules"));
    _noSchedules->setWordWrap(true);
    _noSchedules->setColorRole(mutedInk);
    _noSchedules->setContentsMargins(insets::all(space::s));
    list->addWidget(_noSchedules);
    _schedules = new QVBoxLayout;
    _schedules->setSpacing(space::none);
    list->addLayout(_schedules);
}

// A page that was never shown has no binding to remove, hence the flag. For a bound one, unbinding
// comes first, as the render callback captures this.
NotificationSettingsScreen::~NotificationSettingsScreen()
{
    if (_bound)
        rx::unbindRender(this);
}

// Null when the group has no radio for the level.
QRadioButton *NotificationSettingsScreen::levelButton(ConversationNotificationLevel level) const
{
    return qobject_cast<QRadioButton *>(_levels->button(int(level)));
}

// Reads the layout and not the child widgets: after a rebuild, old chips are still alive until the
// event loop deletes them, but they have already left the layout. The same holds for keywordChips
// and scheduleTiles.
QList<QToolButton *> NotificationSettingsScreen::keywordDeleteButtons() const
{
    QList<QToolButton *> out;
    for (Chip *chip : widgetsOfLayout<Chip>(_chips))
        if (chip->removeButton())
            out << chip->removeButton();
    return out;
}

QStringList NotificationSettingsScreen::keywordChips() const
{
    QStringList out;
    for (Chip *chip : widgetsOfLayout<Chip>(_chips))
        out << chip->label();
    return out;
}

QList<DndScheduleTile *> NotificationSettingsScreen::scheduleTiles() const
{
    return widgetsOfLayout<DndScheduleTile>(_schedules);
}

// Qt sends a show event each time the page appears again, so _bound limits the lookup and the
// binding to the first. It cannot happen in the constructor, as the route creates the page without
// a parent.
void NotificationSettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_bound)
        return;
    // Set before bindRender, so that a render started by the binding already finds the store.
    _store = ScreenContext::of(this).store<NotificationSettingsStore>();
    _bound = true;
    rx::bindRender(this, "NotificationSettingsScreen", [this] { _render(); });
}

// Writes the whole state into the controls, whatever they show now, so it can run at any time and
// repeatedly. It runs from the binding, after each action started by _run and after a level click
// that was ignored. Without a store the page shows the defaults.
void NotificationSettingsScreen::_render()
{
    const NotificationSettings settings =
        _store ? _store->settings.get() : NotificationSettings::defaults();
    const bool enabled = settings.allowNotifications;
    const ConversationNotificationLevel level = settings.effectiveMessageLevel();
    const bool mentionsOnly = settings.isMentionsOnly();

    _allow->toggle()->setChecked(settings.allowNotifications);
    // The group is exclusive, so checking one radio unchecks the one before.
    if (QAbstractButton *chosen = _levels->button(int(level)))
        chosen->setChecked(true);
    for (QAbstractButton *button : _levels->buttons())
        button->setEnabled(enabled);
    // For the switches, value and lock are set apart: a locked switch still shows its stored
    // value, so turning the master switch off and on again loses nothing on screen.
    _replies->toggle()->setChecked(settings.threadReplyNotifications);
    _replies->toggle()->setEnabled(enabled && mentionsOnly);
    _directMessages->toggle()->setChecked(settings.directMessagesAlwaysNotify);
    _directMessages->toggle()->setEnabled(enabled && mentionsOnly);
    _tasks->toggle()->setChecked(settings.projectNotifications);
    _tasks->toggle()->setEnabled(enabled);
    _keywordField->setEnabled(enabled);
    _addKeyword->setEnabled(enabled);
    _renderKeywords(settings, enabled);
    _renderSchedules(settings);
}

// Rebuilds the chips only when the words or the lock changed; other renders leave them alone.
// _shownKeywordsEnabled starts empty and an empty optional equals neither true nor false, so the
// first render gets past this test even with no keywords.
void NotificationSettingsScreen::_renderKeywords(const NotificationSettings &settings, bool enabled)
{
    if (_shownKeywords == settings.keywords && _shownKeywordsEnabled == enabled)
        return;
    _shownKeywords = settings.keywords;
    _shownKeywordsEnabled = enabled;
    // Chips go from the event loop: one may be inside the click that changed the list.
    while (QLayoutItem *item = _chips->takeAt(0)) {
        if (QWidget *chip = item->widget()) {
            // Hidden at once, since the chip stays a child of the box until its deferred deletion
            // and would otherwise be drawn along with the new ones. takeAt hands over the layout
            // item, which has to be deleted separately.
            chip->hide();
            chip->deleteLater();
        }
        delete item;
    }
    for (const QString &keyword : settings.keywords) {
        Chip *chip = keywordChip(keyword, enabled);
        // The word is captured by value, so the handler removes by text and does not depend on the
        // chip's position.
        connect(chip, &Chip::removeRequested, this, [this, keyword] {
            if (_store && _store->settings.peek().allowNotifications)
                _run(_store->removeKeyword(keyword), "removeKeyword");
        });
        _chips->addWidget(chip);
    }
    _chipsBox->setVisible(!settings.keywords.isEmpty());
}

void NotificationSettingsScreen::_renderSchedules(const NotificationSettings &settings)
{
    // _schedulesShown marks the first pass. Without it an empty stored list would equal the empty
    // initial _shownSchedules, and the visibility of the "No quiet hours" text would not be set.
    if (_schedulesShown && _shownSchedules == settings.dndSchedules) {
        // The switches may have been moved by hand: show the stored values again.
        const QList<DndScheduleTile *> tiles = scheduleTiles();
        for (int i = 0; i < tiles.size() && i < settings.dndSchedules.size(); ++i)
            tiles[i]->toggle()->setChecked(settings.dndSchedules[i].enabled);
        return;
    }
    _schedulesShown = true;
    _shownSchedules = settings.dndSchedules;
    while (QLayoutItem *item = _schedules->takeAt(0)) {
        if (QWidget *tile = item->widget()) {
            tile->hide();
            tile->deleteLater();
        }
        delete item;
    }
    // The handlers keep their index and schedule by value. Any difference in the list rebuilds
    // every tile, so when index 0 is removed, the former index 1 gets a new tile whose handlers
    // say 0.
    for (int index = 0; index < settings.dndSchedules.size(); ++index) {
        const DoNotDisturbSchedule schedule = settings.dndSchedules[index];
        auto *tile = new DndScheduleTile(schedule);
        connect(tile, &DndScheduleTile::editRequested, this, [this, index, schedule] {
            async::spawn(_editSchedule(index, schedule), "NotificationSettingsScreen._editSchedule");
        });
        connect(tile->toggle(), &ToggleSwitch::clicked, this, [this, index, schedule](bool on) {
            if (!_store)
                return;
            // The store replaces a whole schedule, so the change starts from a copy; times and
            // days go back as they were and only the switch differs.
            DoNotDisturbSchedule changed = schedule;
            changed.enabled = on;
            _run(_store->updateDndSchedule(index, changed), "updateDndSchedule");
        });
        connect(tile->removeButton(), &QToolButton::clicked, this, [this, index] {
            if (_store)
                _run(_store->removeDndSchedule(index), "removeDndSchedule");
        });
        _schedules->addWidget(tile);
    }
    _noSchedules->setVisible(settings.dndSchedules.isEmpty());
}

// Used by the handlers to start a store action without waiting for it. The render at the end does
// not look at the answer: after a refused save it moves the control back, after a successful one
// it confirms it.
void NotificationSettingsScreen::_run(QCoro::Task<bool> action, const char *name)
{
    QPointer<NotificationSettingsScreen> self(this);
    // The lambda captures nothing and gets the task and the pointer as parameters, because
    // parameters are kept in the coroutine's frame. Captures would live in the lambda object,
    // which is gone after this statement, while the coroutine may still be suspended.
    async::spawn(
        [](QCoro::Task<bool> running, QPointer<NotificationSettingsScreen> screen) -> QCoro::Task<> {
            co_await std::move(running);
            if (screen)
                screen->_render();
        }(std::move(action), self),
        std::string("NotificationSettingsScreen.") + name);
}

// Does not go through _run because it needs the answer: true clears the field, false leaves the
// text for the user to change and shows the limit message. Text that is empty after trimming is
// ignored silently, so "  " adds nothing.
QCoro::Task<> NotificationSettingsScreen::_addKeywordFromField()
{
    const QString text = _keywordField->text().trimmed();
    if (text.isEmpty() || !_store || !_store->settings.peek().allowNotifications)
        co_return;
    QPointer<NotificationSettingsScreen> self(this);
    auto adding = _store->addKeyword(text);
    const bool kept = co_await std::move(adding);
    // The page may have been left during the save; the field and the snack bar need it alive.
    if (!self)
        co_return;
    if (kept)
        _keywordField->clear();
    else
        showSnackBar(this, QString::fromLatin1(kKeywordLimitText));
}

// Two waits in a row: first for the dialog, then, through _run, for the store. Nothing is saved if
// the dialog gives no schedule.
QCoro::Task<> NotificationSettingsScreen::_addSchedule()
{
    QPointer<NotificationSettingsScreen> self(this);
    auto asking = DndScheduleDialog::ask(this, std::nullopt);
    const std::optional<DoNotDisturbSchedule> schedule = co_await std::move(asking);
    // The order matters: self is tested first, and the short circuit keeps _store from being read
    // on a destroyed page.
    if (!self || !schedule || !_store)
        co_return;
    _run(_store->addDndSchedule(*schedule), "addDndSchedule");
}

// The schedule is taken by value, so the coroutine has its own copy even if the tile that asked is
// replaced while the dialog is open. The index says which entry the edited schedule replaces.
QCoro::Task<> NotificationSettingsScreen::_editSchedule(int index, DoNotDisturbSchedule schedule)
{
    QPointer<NotificationSettingsScreen> self(this);
    auto asking = DndScheduleDialog::ask(this, schedule);
    const std::optional<DoNotDisturbSchedule> edited = co_await std::move(asking);
    if (!self || !edited || !_store)
        co_return;
    _run(_store->updateDndSchedule(index, *edited), "updateDndSchedule");
}

// Registers the builder for the route. Both arguments are unused: the page takes nothing from the
// route's state and is created without a parent, which is why it looks up its store on first show.
VELTRANA_ROUTE_PAGE(notificationSettings,
                    [](const PageState &, QWidget *) -> QWidget * { return new NotificationSettingsScreen; });

} // namespace veltrana
