#include "app/screens/conversation_sheets/conversation_drawer.h"

#include "app/core/models/shared_records.h"
#include "app/screens/conversation/conversation_hooks.h"
#include "app/screens/conversation_sheets/integrations_sheet.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/screens/conversation_sheets/side_sheets.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/conversations_store.h"
#include "app/stores/messages_store.h"
#include "app/stores/notification_settings_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/badge.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/glyph_box.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/section_header.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/layout_widgets.h"

#include "lib/async/spawn.h"
#include "lib/rx/action.h"
#include "lib/rx/qt/bind_render.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

constexpr int kDetailsFilePreviewLimit = 8;
constexpr int kDetailsSectionHeaderHeight = 28;

using SheetOpener = std::function<void(QWidget *context, const std::shared_ptr<MessagesStore> &)>;

QString drawerGlyphFor(const std::optional<Conversation> &conversation)
{
    if (conversation && conversation->type == ConversationType::directMessage)
        return QStringLiteral("at");
    if (conversation && conversation->isPrivate)
        return QStringLiteral("lock");
    return QStringLiteral("channel");
}

// Deletes the widgets of a layout (a list rendered again).
void clearSheetLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void relayoutOverlayOf(QWidget *content)
{
    if (ModalOverlay *overlay = ModalOverlay::of(content))
        overlay->updateGeometry();
}

} // namespace

// --- drawer -----------------------------------------------------------------------------------

ConversationDrawer::ConversationDrawer(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("ConversationDrawer"));
    // As high as its entries, at the top of the full-height drawer.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::none, space::none, space::s);
    column->setSpacing(space::none);

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(space::l, space::l, space::l, space::m);
    headerColumn->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(space::s);
    _glyph = new VGlyph(QStringLiteral("channel"), 18, std::nullopt, true, header);
    _glyph->setColorRole([](const AppTheme &theme) { return theme.colorScheme.primary; });
    titleRow->addWidget(_glyph, 0, Qt::AlignTop);
    _title = new TextLabel(TextRole::titleSmall, QStringLiteral("…"), header);
    _title->setObjectName(QStringLiteral("drawerTitle"));
    _title->setWeight(700);
    _title->setWordWrap(true);
    titleRow->addWidget(_title, 1);
    headerColumn->addLayout(titleRow);
    _topic = new TextLabel(TextRole::bodySmall, QString(), header);
    _topic->setObjectName(QStringLiteral("drawerTopic"));
    _topic->setWordWrap(true);
    _topic->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    headerColumn->addWidget(_topic);
    column->addWidget(header);
    column->addWidget(new Divider(this));
    column->addSpacing(space::xs);

    column->addWidget(_addEntry(QStringLiteral("folder"), QStringLiteral("Files & links"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showFilesAndLinksSheet(where, s); }));
    column->addWidget(_addEntry(QStringLiteral("pin"), QStringLiteral("Pinned messages"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showPinnedMessagesSheet(where, s); }));
    column->addWidget(_addEntry(QStringLiteral("bookmark"), QStringLiteral("Bookmarks"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showBookmarksSheet(where, s); }));
    column->addWidget(_addEntry(QStringLiteral("info"), QStringLiteral("Conversation details"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showConversationDetailsSheet(where, s); }));
    column->addSpacing(space::xs);
    column->addWidget(new Divider(this, space::l));
    column->addSpacing(space::xs);
    column->addWidget(_addEntry(QStringLiteral("people"), QStringLiteral("Members"),
                                [](QWidget *where, const std::shared_ptr<MessagesStore> &s) { showConversationDetailsSheet(where, s); }));

    rx::bindRender(this, "ConversationDrawer", [this] { _render(); });
}

SheetRow *ConversationDrawer::_addEntry(const QString &glyph, const QString &label, SheetOpener open)
{
    auto *icon = new VGlyph(glyph, 20, std::nullopt, true);
    icon->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    SheetRow::Options options;
    options.titleRole = TextRole::bodyMedium;
    options.horizontalPadding = 16;
    options.gap = 12;
    options.minimumHeight = 40;
    auto *row = new SheetRow(icon, label, QString(), nullptr, options);
    row->setObjectName(label);
    connect(row, &QAbstractButton::clicked, this, [this, open] {
        const QPointer<QWidget> context = _context;
        const std::shared_ptr<MessagesStore> store = _store;
        closeModal(this);
        if (context)
            open(context, store);
    });
    _entries.push_back(row);
    return row;
}

void ConversationDrawer::_render()
{
    const std::optional<Conversation> conversation = _store->conversation.get();
    const QString viewer = ScreenContext::of(_context).viewerId();
    _glyph->setName(drawerGlyphFor(conversation));
    _title->setText(conversation ? conversation->titleFor(viewer) : QStringLiteral("…"));
    const QString topic = conversation ? conversation->topic.value_or(QString()) : QString();
    _topic->setText(topic);
    _topic->setVisible(!topic.isEmpty());

    const auto badge = [](qsizetype count, bool always) -> QWidget * {
        return count > 0 || always ? new Badge(QString::number(count), BadgeTone::quiet) : nullptr;
    };
    const qsizetype assets = qsizetype(_store->assets.items().size());
    const bool isChannel = !conversation || conversation->type == ConversationType::channel;
    for (SheetRow *row : _entries) {
        const QString label = row->objectName();
        if (label == QStringLiteral("Files & links"))
            row->setTrailing(badge(assets, false));
        else if (label == QStringLiteral("Pinned messages"))
            row->setTrailing(badge(conversation ? conversation->pinnedMessageIds.size() : 0, false));
        else if (label == QStringLiteral("Bookmarks"))
            row->setTrailing(badge(conversation ? conversation->bookmarks.size() : 0, false));
        else if (label == QStringLiteral("Members"))
            row->setTrailing(badge(conversation ? conversation->memberIds.size() : 0, true));
        else if (label == QStringLiteral("Conversation details")) {
            const QString text = isChannel && conversation ? QStringLiteral("Channel details")
                                                           : QStringLiteral("Conversation details");
            row->setText(text);
            row->titleLabel()->setText(text);
            row->setAccessibleName(text);
        }
    }
}

QString ConversationDrawer::titleText() const
{
    return _title->text();
}

QString ConversationDrawer::topicText() const
{
    return _topic->isVisible() || !_topic->text().isEmpty() ? _topic->text() : QString();
}

SheetRow *ConversationDrawer::entry(const QString &label) const
{
    for (SheetRow *row : _entries)
        if (row->text() == label)
            return row;
    return nullptr;
}

QStringList ConversationDrawer::entryLabels() const
{
    QStringList labels;
    for (SheetRow *row : _entries)
        labels << row->text();
    return labels;
}

QString ConversationDrawer::badgeOf(const QString &label) const
{
    const SheetRow *row = entry(label);
    const auto *badge = row ? dynamic_cast<const Badge *>(row->trailing()) : nullptr;
    return badge ? badge->text() : QString();
}

// --- favourite ----------------------------------------------------------------------------------

FavoriteButton::FavoriteButton(QWidget *context, QString conversationId, QWidget *parent)
    : QToolButton(parent), _context(context), _conversationId(std::move(conversationId))
{
    setObjectName(QStringLiteral("favoriteButton"));
    setAutoRaise(true);
    setIconSize(QSize(22, 22));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] { async::spawn(toggle(), "FavoriteButton.toggle"); });
    rx::bindRender(this, "FavoriteButton", [this] {
        const auto conversations = _context ? VeltranaApp::sessionStore<ConversationsStore>(_context) : nullptr;
        _favorite = conversations && conversations->preferences.get().isPinned(_conversationId);
        const QString tip = _favorite ? QStringLiteral("Remove from favorites") : QStringLiteral("Add to favorites");
        setToolTip(tip);
        setAccessibleName(tip);
        setIcon(glyphIcon(_favorite ? QStringLiteral("starFill") : QStringLiteral("star")));
    });
}

QCoro::Task<> FavoriteButton::toggle()
{
    const QPointer<QWidget> context = _context;
    const auto conversations = context ? VeltranaApp::sessionStore<ConversationsStore>(context) : nullptr;
    if (!conversations)
        co_return;
    const QPointer<FavoriteButton> self(this);
    const bool was = _favorite;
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

// --- notification level ----------------------------------------------------------------------------

NotificationLevelButton::NotificationLevelButton(QWidget *context, QString conversationId, bool isChannel,
                                                 QWidget *parent)
    : QToolButton(parent), _context(context), _conversationId(std::move(conversationId))
{
    setObjectName(QStringLiteral("notificationLevelButton"));
    setAutoRaise(true);
    setIconSize(QSize(22, 22));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    const QString tip = QStringLiteral("Notifications for this ")
                        + (isChannel ? QStringLiteral("channel") : QStringLiteral("conversation"));
    setToolTip(tip);
    setAccessibleName(tip);
    connect(this, &QToolButton::clicked, this, [this] { _openMenu(); });
    rx::bindRender(this, "NotificationLevelButton", [this] {
        const auto store = _context ? VeltranaApp::sessionStore<NotificationSettingsStore>(_context) : nullptr;
        const NotificationSettings settings = store ? store->settings.get() : NotificationSettings::defaults();
        const ConversationNotificationLevel *entry = settings.conversationLevels.find(_conversationId);
        _current = choiceFor(entry ? std::optional<ConversationNotificationLevel>(*entry) : std::nullopt);
        _labels = labelsFor(settings);
        const ConversationNotificationLevel effective =
            store ? store->levelFor(_conversationId) : settings.effectiveLevelFor(_conversationId);
        _glyph = effective == ConversationNotificationLevel::none ? QStringLiteral("bellSlash") : QStringLiteral("bell");
        setIcon(glyphIcon(_glyph));
    });
}

NotificationLevelButton::Choice
NotificationLevelButton::choiceFor(const std::optional<ConversationNotificationLevel> &override)
{
    if (!override)
        return Choice::useDefault;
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
    ConversationNotificationLevel level = settings.messageLevel.value_or(
        settings.messageNotifications ? ConversationNotificationLevel::all : ConversationNotificationLevel::none);
    QString name = QStringLiteral("all messages");
    if (level == ConversationNotificationLevel::mentions)
        name = QStringLiteral("mentions");
    else if (level == ConversationNotificationLevel::none)
        name = QStringLiteral("nothing");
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
    const auto store = context ? VeltranaApp::sessionStore<NotificationSettingsStore>(context) : nullptr;
    if (!store)
        co_return;
    std::optional<ConversationNotificationLevel> level;
    if (choice == Choice::all)
        level = ConversationNotificationLevel::all;
    else if (choice == Choice::mentions)
        level = ConversationNotificationLevel::mentions;
    else if (choice == Choice::none)
        level = ConversationNotificationLevel::none;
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

// --- details sheet ------------------------------------------------------------------------------------

ConversationDetailsSheet::ConversationDetailsSheet(QWidget *context, std::shared_ptr<MessagesStore> store,
                                                   QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("ConversationDetailsSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xl));
    column->setSpacing(space::none);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(space::xs);
    _lock = new VGlyph(QStringLiteral("lock"), 20, std::nullopt, true, this);
    _lock->setColorRole([](const AppTheme &theme) { return theme.colorScheme.primary; });
    titleRow->addWidget(_lock, 0, Qt::AlignVCenter);
    _title = new TextLabel(TextRole::titleLarge, QString(), this);
    _title->setObjectName(QStringLiteral("detailsTitle"));
    _title->setWeight(700);
    _title->setWordWrap(true);
    titleRow->addWidget(_title, 1, Qt::AlignVCenter);
    _titleButtonsBox = new QWidget(this);
    auto *buttons = new QHBoxLayout(_titleButtonsBox);
    buttons->setContentsMargins(insets::none);
    buttons->setSpacing(space::none);
    _titleButtons = nullptr;
    titleRow->addWidget(_titleButtonsBox, 0, Qt::AlignVCenter);
    _edit = new IconButton(QStringLiteral("edit"), QStringLiteral("Edit channel"), IconButtonSize::medium, this);
    _edit->setObjectName(QStringLiteral("editChannel"));
    connect(_edit, &QToolButton::clicked, this, [this] { async::spawn(editChannel(), "ConversationDetails.edit"); });
    titleRow->addWidget(_edit, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);

    _topic = new TextLabel(TextRole::bodyMedium, QString(), this);
    _topic->setObjectName(QStringLiteral("detailsTopic"));
    _topic->setWordWrap(true);
    _topic->setContentsMargins(space::none, space::s, space::none, space::none);
    column->addWidget(_topic);
    _description = new TextLabel(TextRole::bodySmall, QString(), this);
    _description->setObjectName(QStringLiteral("detailsDescription"));
    _description->setWordWrap(true);
    _description->setContentsMargins(space::none, space::s, space::none, space::none);
    _description->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(_description);
    column->addSpacing(space::l);

    // Both section headers are one height, with or without their button, so the gaps above
    // and below them read the same.
    auto *membersHeaderBox = new QWidget(this);
    membersHeaderBox->setFixedHeight(kDetailsSectionHeaderHeight);
    auto *membersHeader = new QHBoxLayout(membersHeaderBox);
    membersHeader->setContentsMargins(insets::none);
    membersHeader->addWidget(new SectionHeader(QStringLiteral("Members"), this), 1, Qt::AlignVCenter);
    auto *add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("addMembers"));
    add->setIcon(glyphIcon(QStringLiteral("personAdd")));
    add->setIconSize(QSize(18, 18));
    add->setCursor(Qt::PointingHandCursor);
    setButtonVariant(add, ButtonVariant::text);
    connect(add, &QPushButton::clicked, this, [this] { async::spawn(addMembers(), "ConversationDetails.add"); });
    add->setFixedHeight(kDetailsSectionHeaderHeight);
    _add = add;
    membersHeader->addWidget(add, 0, Qt::AlignVCenter);
    column->addWidget(membersHeaderBox);
    column->addSpacing(space::s);
    _members = new QWidget(this);
    _membersLayout = new QVBoxLayout(_members);
    _membersLayout->setContentsMargins(insets::none);
    _membersLayout->setSpacing(space::none);
    column->addWidget(_members);

    _webhooksGap = new QWidget(this);
    _webhooksGap->setFixedHeight(12);
    column->addWidget(_webhooksGap);
    auto *chevron = new VGlyph(QStringLiteral("chevronRight"), 16, std::nullopt, true);
    SheetRow::Options tileOptions;
    tileOptions.gap = 16;
    tileOptions.minimumHeight = 56;
    tileOptions.cornerRadius = 8;
    _webhooks = new SheetRow(new GlyphBox(QStringLiteral("link"), 18, GlyphBoxTone::primary),
                             QStringLiteral("Incoming webhooks"),
                             QStringLiteral("Let CI, monitoring or a script post here"), chevron, tileOptions);
    _webhooks->setObjectName(QStringLiteral("incomingWebhooks"));
    connect(_webhooks, &QAbstractButton::clicked, this, [this] {
        const std::optional<Conversation> conversation = _store->conversation.peek();
        if (_context && conversation)
            showIntegrationsSheet(_context, *conversation);
    });
    column->addWidget(_webhooks);
    column->addSpacing(space::l);

    auto *filesHeaderBox = new QWidget(this);
    filesHeaderBox->setFixedHeight(kDetailsSectionHeaderHeight);
    auto *filesHeader = new QHBoxLayout(filesHeaderBox);
    filesHeader->setContentsMargins(insets::none);
    filesHeader->addWidget(new SectionHeader(QStringLiteral("Files & links"), this), 1, Qt::AlignVCenter);
    auto *viewAll = new QPushButton(this);
    viewAll->setObjectName(QStringLiteral("viewAllFiles"));
    viewAll->setCursor(Qt::PointingHandCursor);
    setButtonVariant(viewAll, ButtonVariant::text);
    connect(viewAll, &QPushButton::clicked, this, [this] {
        if (_context)
            showFilesAndLinksSheet(_context, _store);
    });
    viewAll->setFixedHeight(kDetailsSectionHeaderHeight);
    _viewAll = viewAll;
    filesHeader->addWidget(viewAll, 0, Qt::AlignVCenter);
    column->addWidget(filesHeaderBox);
    column->addSpacing(space::s);
    _files = new QWidget(this);
    _filesLayout = new QVBoxLayout(_files);
    _filesLayout->setContentsMargins(insets::none);
    _filesLayout->setSpacing(space::none);
    column->addWidget(_files);

    rx::bindRender(this, "ConversationDetailsSheet", [this] { _render(); });
    rx::bindRender(this, "ConversationDetailsSheet.files", [this] { _renderFiles(); });
}

void ConversationDetailsSheet::_render()
{
    const std::optional<Conversation> conversation = _store->conversation.get();
    const QString viewer = ScreenContext::of(_context).viewerId();
    const std::optional<Workspace> workspace = ScreenContext::of(_context).activeWorkspace();
    const bool isChannel = conversation && conversation->type == ConversationType::channel;
    _canEdit = isChannel && !viewer.isEmpty()
               && (conversation->createdBy == viewer || (workspace && workspace->canAdminister(viewer)));
    const bool isPrivateChannel = isChannel && conversation->isPrivate;

    _lock->setVisible(isPrivateChannel);
    if (conversation && conversation->type == ConversationType::directMessage)
        _title->setText(QStringLiteral("Direct message"));
    else
        _title->setText(QStringLiteral("#") + (conversation ? conversation->name.value_or(QString()) : QString()));
    if (conversation && _shownConversationId != conversation->id) {
        _shownConversationId = conversation->id;
        delete _favorite;
        delete _level;
        _favorite = new FavoriteButton(_context, conversation->id, _titleButtonsBox);
        _level = new NotificationLevelButton(_context, conversation->id, isChannel, _titleButtonsBox);
        _titleButtonsBox->layout()->addWidget(_favorite);
        _titleButtonsBox->layout()->addWidget(_level);
    }
    _titleButtonsBox->setVisible(conversation.has_value());
    _edit->setVisible(_canEdit);

    const QString topic = conversation ? conversation->topic.value_or(QString()) : QString();
    _topic->setText(topic);
    _topic->setVisible(!topic.isEmpty());
    const QString description = conversation ? conversation->description.value_or(QString()) : QString();
    _description->setText(description);
    _description->setVisible(!description.isEmpty());

    _add->setVisible(isPrivateChannel && _canEdit);
    _renderMembers(conversation.value_or(Conversation{}));
    _webhooksGap->setVisible(conversation.has_value());
    _webhooks->setVisible(conversation.has_value());
    relayoutOverlayOf(this);
}

void ConversationDetailsSheet::_renderMembers(const Conversation &conversation)
{
    clearSheetLayout(_membersLayout);
    _membersText = nullptr;
    const bool isChannel = conversation.type == ConversationType::channel;
    if (isChannel && conversation.isPrivate && !conversation.id.isEmpty()) {
        if (conversation.memberNames.empty()) {
            _membersText = new TextLabel(TextRole::bodyMedium, QStringLiteral("Just you"), _members);
            _membersLayout->addWidget(_membersText);
            return;
        }
        for (const auto &[uid, name] : conversation.memberNames) {
            QWidget *remove = nullptr;
            if (_canEdit && uid != conversation.createdBy) {
                auto *button = new IconButton(QStringLiteral("close"), QStringLiteral("Remove"), IconButtonSize::small);
                button->setObjectName(QStringLiteral("remove:") + uid);
                const QString memberUid = uid;
                const QString memberName = name;
                connect(button, &QToolButton::clicked, this, [this, memberUid, memberName] {
                    async::spawn(removeMember(memberUid, memberName), "ConversationDetails.remove");
                });
                remove = button;
            }
            SheetRow::Options options;
            options.titleRole = TextRole::bodyMedium;
            options.minimumHeight = 40;
            options.tappable = false;
            auto *row = new SheetRow(new VGlyph(QStringLiteral("person"), 20, std::nullopt, true), name, QString(),
                                     remove, options);
            row->setObjectName(QStringLiteral("member:") + uid);
            row->setParent(_members);
            _membersLayout->addWidget(row);
        }
        return;
    }
    QStringList names;
    for (const auto &[uid, name] : conversation.memberNames)
        names << name;
    QString text = names.join(QStringLiteral(", "));
    if (names.isEmpty())
        text = isChannel ? QStringLiteral("Open to everyone in the workspace") : QStringLiteral("—");
    _membersText = new TextLabel(TextRole::bodyMedium, text, _members);
    _membersText->setObjectName(QStringLiteral("membersText"));
    _membersText->setWordWrap(true);
    _membersLayout->addWidget(_membersText);
}

void ConversationDetailsSheet::_renderFiles()
{
    const std::vector<ConversationAsset> files = _store->sharedFiles.get();
    const std::vector<ConversationAsset> links = _store->sharedLinks.get();
    const bool loading = _store->assetsLoading.get();
    const std::size_t total = files.size() + links.size();
    _viewAll->setVisible(total > 0);
    _viewAll->setText(QStringLiteral("View all (") + QString::number(total) + QStringLiteral(")"));

    clearSheetLayout(_filesLayout);
    _filesText = nullptr;
    if (loading && files.empty()) {
        auto *box = new QWidget(_files);
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(insets::symmetric(space::none, space::s));
        boxLayout->addWidget(new Loader(20, box), 0, Qt::AlignCenter);
        _filesLayout->addWidget(box);
    } else if (files.empty()) {
        QString text = QStringLiteral("Nothing shared yet.");
        if (!links.empty())
            text = QStringLiteral("No files yet — ") + QString::number(links.size()) + QStringLiteral(" link")
                   + (links.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" shared.");
        _filesText = new TextLabel(TextRole::bodySmall, text, _files);
        _filesText->setObjectName(QStringLiteral("filesText"));
        _filesText->setWordWrap(true);
        _filesText->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        _filesLayout->addWidget(_filesText);
    } else {
        std::vector<MessageFile> previewed;
        for (std::size_t i = 0; i < files.size() && i < std::size_t(kDetailsFilePreviewLimit); ++i)
            previewed.push_back(files[i].asMessageFile());
        for (std::size_t i = 0; i < previewed.size(); ++i) {
            const bool image = files[i].type == ConversationAssetType::image;
            SheetRow::Options options;
            options.titleRole = TextRole::bodyMedium;
            options.minimumHeight = 40;
            options.cornerRadius = 8;
            auto *row = new SheetRow(
                new VGlyph(image ? QStringLiteral("photo") : QStringLiteral("docText"), 20, std::nullopt, true),
                files[i].name, QString(), nullptr, options);
            row->setObjectName(QStringLiteral("file:") + files[i].id);
            row->setParent(_files);
            connect(row, &QAbstractButton::clicked, this, [this, previewed, i] {
                if (_context)
                    openMediaViewer(_context, previewed, previewed[i]);
            });
            _filesLayout->addWidget(row);
        }
    }
    relayoutOverlayOf(this);
}

QString ConversationDetailsSheet::titleText() const
{
    return _title->text();
}

QString ConversationDetailsSheet::membersText() const
{
    return _membersText ? _membersText->text() : QString();
}

QString ConversationDetailsSheet::filesText() const
{
    return _filesText ? _filesText->text() : QString();
}

std::vector<SheetRow *> ConversationDetailsSheet::memberRows() const
{
    const QList<SheetRow *> rows = widgetsOfLayout<SheetRow>(_membersLayout);
    return {rows.begin(), rows.end()};
}

QAbstractButton *ConversationDetailsSheet::removeButtonOf(const QString &uid) const
{
    for (SheetRow *row : memberRows())
        if (row->objectName() == QStringLiteral("member:") + uid)
            return qobject_cast<QAbstractButton *>(row->trailing());
    return nullptr;
}

std::vector<SheetRow *> ConversationDetailsSheet::fileRows() const
{
    const QList<SheetRow *> rows = widgetsOfLayout<SheetRow>(_filesLayout);
    return {rows.begin(), rows.end()};
}

QCoro::Task<> ConversationDetailsSheet::removeMember(QString uid, QString name)
{
    const QPointer<QWidget> context = _context;
    const QPointer<ConversationDetailsSheet> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    const bool ok = co_await store->removeChannelMember(uid);
    if (!self || !context)
        co_return;
    if (ok)
        showSnackBar(context, QStringLiteral("Removed ") + name, Sound::success);
    else
        showSnackBar(context, QStringLiteral("Could not remove member"), Sound::fail);
}

QCoro::Task<> ConversationDetailsSheet::addMembers()
{
    const QPointer<QWidget> context = _context;
    const QPointer<ConversationDetailsSheet> self(this);
    const std::optional<Workspace> workspace = ScreenContext::of(context).activeWorkspace();
    const std::optional<Conversation> conversation = _store->conversation.peek();
    if (!workspace || !conversation)
        co_return;
    std::vector<WorkspaceMember> candidates;
    for (const WorkspaceMember &member : workspace->sortedMembers())
        if (!conversation->memberIds.contains(member.uid))
            candidates.push_back(member);
    if (candidates.empty()) {
        showSnackBar(context, QStringLiteral("Everyone is already in this channel"), Sound::fail);
        co_return;
    }
    auto *dialog = new AddMembersDialog(std::move(candidates));
    ModalOverlay *overlay = ModalOverlay::show(
        context, dialog, ModalOptions{.kind = ModalKind::dialog, .accessibleName = QStringLiteral("Add people")});
    const std::any answer = co_await overlay->result();
    const auto *chosen = std::any_cast<records::OrderedMap<QString, QString>>(&answer);
    if (!chosen || chosen->empty() || !self || !context)
        co_return;
    const records::OrderedMap<QString, QString> members = *chosen;
    const std::shared_ptr<MessagesStore> store = _store;
    const bool ok = co_await store->addChannelMembers(members);
    if (!context)
        co_return;
    if (ok)
        showSnackBar(context, QStringLiteral("Members added"), Sound::success);
    else
        showSnackBar(context, QStringLiteral("Could not add members"), Sound::fail);
}

QCoro::Task<> ConversationDetailsSheet::editChannel()
{
    if (!_context)
        co_return;
    auto *dialog = new EditChannelDialog(_context, _store);
    ModalOverlay *overlay =
        ModalOverlay::show(_context, dialog,
                           ModalOptions{.kind = ModalKind::dialog,
                                        .accessibleName = QStringLiteral("Edit channel"),
                                        .initialFocus = dialog->nameField()});
    overlay->setDefaultButton(dialog->saveButton());
    co_await overlay->result();
}

// --- edit channel -------------------------------------------------------------------------------------

EditChannelDialog::EditChannelDialog(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("EditChannelDialog"));
    const std::optional<Conversation> conversation = _store->conversation.peek();
    auto *form = new QWidget;
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(insets::none);
    fields->setSpacing(6);
    fields->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Name"), form));
    _name = new QLineEdit(form);
    _name->setObjectName(QStringLiteral("channelName"));
    _name->setAccessibleName(QStringLiteral("Name"));
    _name->setMinimumHeight(48);
    _name->setText(conversation ? conversation->name.value_or(QString()) : QString());
    _name->addAction(glyphIcon(QStringLiteral("channel")), QLineEdit::LeadingPosition);
    fields->addWidget(_name);
    _nameError = new TextLabel(TextRole::bodySmall, QStringLiteral("Enter a channel name"), form);
    _nameError->setObjectName(QStringLiteral("channelNameError"));
    _nameError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _nameError->hide();
    fields->addWidget(_nameError);
    fields->addSpacing(6);
    fields->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Topic"), form));
    _topic = new QLineEdit(form);
    _topic->setObjectName(QStringLiteral("channelTopic"));
    _topic->setAccessibleName(QStringLiteral("Topic"));
    _topic->setMinimumHeight(48);
    _topic->setText(conversation ? conversation->topic.value_or(QString()) : QString());
    fields->addWidget(_topic);
    fields->addSpacing(6);
    fields->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Description"), form));
    _description = new QPlainTextEdit(form);
    _description->setObjectName(QStringLiteral("channelDescription"));
    _description->setAccessibleName(QStringLiteral("Description"));
    _description->setTabChangesFocus(true);
    setMultiLineField(_description);
    _description->setPlainText(conversation ? conversation->description.value_or(QString()) : QString());
    const int line = QFontMetrics(_description->font()).lineSpacing();
    _description->setMinimumHeight(line + 28);
    _description->setMaximumHeight(line * 4 + 28);
    fields->addWidget(_description);
    connect(_name, &QLineEdit::textChanged, this, [this] {
        _nameError->hide();
        setFieldError(_name, false);
    });

    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Edit channel")), form, this);
    _cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _save = content->addAction(QStringLiteral("Save"), ButtonVariant::filled);
    _save->setObjectName(QStringLiteral("saveChannel"));
    _loader = addButtonLoader(_save, 18);
    connect(_cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_save, &QPushButton::clicked, this, [this] { async::spawn(save(), "EditChannelDialog.save"); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

void EditChannelDialog::_setSaving(bool saving)
{
    _saving = saving;
    _cancel->setEnabled(!saving);
    _save->setEnabled(!saving);
    _loader->setVisible(saving);
    _save->setText(saving ? QString() : QStringLiteral("Save"));
    _save->setAccessibleName(QStringLiteral("Save"));
}

QCoro::Task<> EditChannelDialog::save()
{
    if (_saving)
        co_return;
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        _nameError->show();
        setFieldError(_name, true);
        _name->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    const QString topicText = _topic->text().trimmed();
    const QString descriptionText = _description->toPlainText().trimmed();
    const std::optional<QString> topic = topicText.isEmpty() ? std::nullopt : std::optional<QString>(topicText);
    const std::optional<QString> description =
        descriptionText.isEmpty() ? std::nullopt : std::optional<QString>(descriptionText);
    _setSaving(true);
    const QPointer<EditChannelDialog> self(this);
    const QPointer<QWidget> context = _context;
    const std::shared_ptr<MessagesStore> store = _store;
    const std::optional<QString> newName = name;
    const bool ok = co_await store->updateDetails(newName, topic, description);
    if (!self)
        co_return;
    _setSaving(false);
    if (ok) {
        closeModal(self);
        if (context)
            showSnackBar(context, QStringLiteral("Channel updated"), Sound::success);
    } else if (context) {
        showSnackBar(context, QStringLiteral("Could not update channel"), Sound::fail);
    }
}

// --- add members --------------------------------------------------------------------------------------

AddMembersDialog::AddMembersDialog(std::vector<WorkspaceMember> candidates, QWidget *parent)
    : QWidget(parent), _candidates(std::move(candidates))
{
    setObjectName(QStringLiteral("AddMembersDialog"));
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(insets::none);
    rows->setSpacing(space::xs);
    for (const WorkspaceMember &member : _candidates) {
        auto *row = new QHBoxLayout;
        row->setSpacing(space::m);
        auto *box = new QCheckBox(list);
        box->setObjectName(QStringLiteral("candidate:") + member.uid);
        box->setAccessibleName(labelOf(member));
        row->addWidget(box, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(space::none);
        auto *name = new TextLabel(TextRole::bodyLarge, labelOf(member), list);
        name->setElideMode(Qt::ElideRight);
        texts->addWidget(name);
        if (member.email && !member.email->isEmpty()) {
            auto *email = new TextLabel(TextRole::bodyMedium, *member.email, list);
            email->setElideMode(Qt::ElideRight);
            email->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
            texts->addWidget(email);
        }
        row->addLayout(texts, 1);
        rows->addLayout(row);
        _boxes.push_back(box);
        connect(box, &QCheckBox::toggled, this, [this] { _addButton->setEnabled(!selection().empty()); });
    }
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Add people")), list, this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _addButton = content->addAction(QStringLiteral("Add"), ButtonVariant::filled);
    _addButton->setObjectName(QStringLiteral("addPeople"));
    _addButton->setEnabled(false);
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    connect(_addButton, &QPushButton::clicked, this, [this] { closeModal(this, selection()); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

QString AddMembersDialog::labelOf(const WorkspaceMember &member)
{
    const QString name = member.displayName.value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    if (member.email)
        return *member.email;
    return member.uid;
}

records::OrderedMap<QString, QString> AddMembersDialog::selection() const
{
    records::OrderedMap<QString, QString> chosen;
    for (std::size_t i = 0; i < _boxes.size(); ++i)
        if (_boxes[i]->isChecked())
            chosen.set(_candidates[i].uid, labelOf(_candidates[i]));
    return chosen;
}

// --- entry points -------------------------------------------------------------------------------------

ModalOverlay *showConversationDrawer(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    // The files and links are only listened to once somebody opens the drawer (or the details).
    store->ensureAssetsListening();
    auto *drawer = new ConversationDrawer(context, store);
    // The conversation screen's end drawer: it slides in over the screen that opened it.
    return ModalOverlay::show(context, drawer,
                              ModalOptions{.kind = ModalKind::endDrawer,
                                           .accessibleName = QStringLiteral("Conversation menu"),
                                           .initialFocus = nullptr,
                                           .area = context});
}

ModalOverlay *showConversationDetailsSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    store->ensureAssetsListening();
    auto *sheet = new ConversationDetailsSheet(context, store);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Conversation details"),
                                           .initialFocus = nullptr});
}

namespace {

const bool kConversationDrawerRegistered = ConversationHooks::setDrawer(
    [](QWidget *context, const std::shared_ptr<MessagesStore> &store) { showConversationDrawer(context, store); });

} // namespace

} // namespace veltrana
