/*
 * Two icon buttons show and change one conversation's state held in the session's stores.
 * Functions registered with rx::bindRender derive each button's look: pinned or not for the star,
 * the chosen and the effective level for the bell. A click leads to a coroutine, for the bell by
 * way of a menu, which awaits the store call and then reports the outcome in a snackbar. The
 * coroutines leave the buttons' own fields alone; after construction only the render functions
 * write them. Stores are looked up through the opening screen at each use, so without a screen or
 * store the buttons show default looks and do nothing.
 */
#include "app/screens/conversation_sheets/conversation_details_buttons.h"

#include "app/core/models/shared_records.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/stores/conversations_store.h"
#include "app/stores/notification_settings_store.h"
#include "app/ui/widgets/action_menu.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

namespace veltrana {

FavoriteButton::FavoriteButton(QWidget *context, QString conversationId, QWidget *parent)
    : IconButton(QStringLiteral("star"), QStringLiteral("Add to favorites"), IconButtonSize::large, parent),
      _context(context), _conversationId(std::move(conversationId))
{
    // The glyph and tip given to the base class stand only until the render function below sets
    // both from the store.
    setObjectName(QStringLiteral("favoriteButton"));
    connect(this, &QToolButton::clicked, this, [this] { async::spawn(toggle(), "FavoriteButton.toggle"); });
    rx::bindRender(this, "FavoriteButton", [this] {
        // _context is a QPointer and reads as null once the screen is destroyed. Without a screen
        // or store the star is drawn as not a favourite.
        const auto conversations = _context ? ScreenContext::of(_context).store<ConversationsStore>() : nullptr;
        // Kept in a field as well as drawn, because toggle() reads it to word its snackbar.
        _favorite = conversations && conversations->preferences.get().isPinned(_conversationId);
        setTip(_favorite ? QStringLiteral("Remove from favorites") : QStringLiteral("Add to favorites"));
        setGlyph(_favorite ? QStringLiteral("starFill") : QStringLiteral("star"));
    });
}

QCoro::Task<> FavoriteButton::toggle()
{
    const QPointer<QWidget> context = _context;
    const auto conversations = context ? ScreenContext::of(context).store<ConversationsStore>() : nullptr;
    if (!conversations)
        co_return;
    // The button can be destroyed while the coroutine is suspended. The QPointer then turns null,
    // and the check after the await ends the coroutine before anything is shown.
    const QPointer<FavoriteButton> self(this);
    // Taken before the await, since a render during it can overwrite _favorite and the snackbar
    // would then name the opposite change. A filled star gives was == true, so success reads
    // "Removed from favorites".
    const bool was = _favorite;
    // A copy in the coroutine's frame stays valid through the store call even if the button goes
    // away.
    const QString id = _conversationId;
    const bool ok = co_await conversations->togglePinned(id);
    if (!self || !context)
        co_return;
    if (ok)
        showSnackBar(context, was ? QStringLiteral("Removed from favorites") : QStringLiteral("Added to favorites"),
                     Sound::success);
    else
        showSnackBar(context, QStringLiteral("Could not update favorites"), Sound::fail);
}

NotificationLevelButton::NotificationLevelButton(QWidget *context, QString conversationId, bool isChannel,
                                                 QWidget *parent)
    : IconButton(QStringLiteral("bell"),
                 QStringLiteral("Notifications for this ")
                     + (isChannel ? QStringLiteral("channel") : QStringLiteral("conversation")),
                 IconButtonSize::large, parent),
      _context(context), _conversationId(std::move(conversationId))
{
    setObjectName(QStringLiteral("notificationLevelButton"));
    connect(this, &QToolButton::clicked, this, [this] { _openMenu(); });
    rx::bindRender(this, "NotificationLevelButton", [this] {
        const auto store = _context ? ScreenContext::of(_context).store<NotificationSettingsStore>() : nullptr;
        // Without a store the default settings stand in, so the labels and the glyph still have
        // something to work from.
        const NotificationSettings settings = store ? store->settings.get() : NotificationSettings::defaults();
        // A null entry means the conversation has no override. It is passed on as an empty
        // optional, which choiceFor() turns into useDefault.
        const ConversationNotificationLevel *entry = settings.conversationLevels.find(_conversationId);
        _current = choiceFor(entry ? std::optional<ConversationNotificationLevel>(*entry) : std::nullopt);
        _labels = labelsFor(settings);
        // The glyph follows the level in effect and not _current, because useDefault alone does
        // not tell whether anything notifies.
        const ConversationNotificationLevel effective =
            store ? store->levelFor(_conversationId) : settings.effectiveLevelFor(_conversationId);
        setGlyph(effective == ConversationNotificationLevel::none ? QStringLiteral("bellSlash")
                                                                  : QStringLiteral("bell"));
    });
}

NotificationLevelButton::Choice
NotificationLevelButton::choiceFor(const std::optional<ConversationNotificationLevel> &override)
{
    if (!override)
        return Choice::useDefault;
    // There is no default label, so a compiler can warn when the enum gains a level. The levels
    // all and unknown break out to the shared return below.
    switch (*override) {
    case ConversationNotificationLevel::mentions:
        return Choice::mentions;
    case ConversationNotificationLevel::none:
        return Choice::none;
    case ConversationNotificationLevel::all:
    case ConversationNotificationLevel::unknown:
        break;
    }
    return Choice::all;
}

QStringList NotificationLevelButton::labelsFor(const NotificationSettings &settings)
{
    // An explicit messageLevel wins over the on/off flag. With no level and messageNotifications
    // false the result is none, so the first label reads "Use my default (nothing)"; with the
    // level mentions the flag is not considered.
    ConversationNotificationLevel level = settings.messageLevel.value_or(
        settings.messageNotifications ? ConversationNotificationLevel::all : ConversationNotificationLevel::none);
    // Any level other than mentions and none keeps this name, which treats unknown the way
    // choiceFor() does.
    QString name = QStringLiteral("all messages");
    if (level == ConversationNotificationLevel::mentions)
        name = QStringLiteral("mentions");
    else if (level == ConversationNotificationLevel::none)
        name = QStringLiteral("nothing");
    // The order must match the choices array in _openMenu(), which pairs labels and choices by
    // index.
    return {QStringLiteral("Use my default (") + name + QStringLiteral(")"), QStringLiteral("All new messages"),
            QStringLiteral("Mentions and keywords"), QStringLiteral("Nothing")};
}

QStringList NotificationLevelButton::choiceLabels() const
{
    return _labels;
}

void NotificationLevelButton::_openMenu()
{
    auto *menu = new ActionMenu(this);
    // Same order as labelsFor(): index 2 is both Choice::mentions and "Mentions and keywords".
    // Changing one list alone would make an item apply a different level from the one it names.
    const Choice choices[] = {Choice::useDefault, Choice::all, Choice::mentions, Choice::none};
    for (int i = 0; i < 4; ++i) {
        const Choice choice = choices[i];
        QAction *item = menu->addItem(_current == choice ? QStringLiteral("check") : QString(), _labels.value(i),
                                      [this, choice] { async::spawn(choose(choice), "NotificationLevelButton.choose"); });
        item->setCheckable(true);
        item->setChecked(_current == choice);
    }
    menu->popupBelow(this);
}

QCoro::Task<> NotificationLevelButton::choose(Choice choice)
{
    const QPointer<QWidget> context = _context;
    const auto store = context ? ScreenContext::of(context).store<NotificationSettingsStore>() : nullptr;
    if (!store)
        co_return;
    // Stays empty for useDefault, so the store receives no level for this conversation. This
    // mirrors choiceFor(), where an empty optional becomes useDefault again.
    std::optional<ConversationNotificationLevel> level;
    if (choice == Choice::all)
        level = ConversationNotificationLevel::all;
    else if (choice == Choice::mentions)
        level = ConversationNotificationLevel::mentions;
    else if (choice == Choice::none)
        level = ConversationNotificationLevel::none;
    // Same guard as in toggle(): the sheet can close while the store call is pending, and then no
    // snackbar is shown.
    const QPointer<NotificationLevelButton> self(this);
    const QString id = _conversationId;
    const bool ok = co_await store->setConversationLevel(id, level);
    if (!self || !context)
        co_return;
    if (ok)
        showSnackBar(context, QStringLiteral("Notifications updated"), Sound::success);
    else
        showSnackBar(context, QStringLiteral("Could not update notifications"), Sound::fail);
}

} // namespace veltrana
