/*
 * A sheet shows one conversation from the screen's MessagesStore and starts the changes a user
 * makes to it. The constructor builds the fixed widgets once, from top to bottom, and then
 * registers two render functions: _render() for the conversation with its members, _renderFiles()
 * for the shared files. Both empty and refill their list box and finish by having the overlay laid
 * out again. The coroutines behind the buttons work through the store or a dialog and leave these
 * widgets to the render functions. showConversationDetailsSheet() is the way in and starts the
 * assets query before it builds the sheet.
 */
#include "app/screens/conversation_sheets/conversation_details_sheet.h"

#include "app/core/models/shared_records.h"
#include "app/screens/conversation_sheets/add_members_dialog.h"
#include "app/screens/conversation_sheets/conversation_details_buttons.h"
#include "app/screens/conversation_sheets/edit_channel_dialog.h"
#include "app/screens/conversation_sheets/files_and_links_sheet.h"
#include "app/screens/conversation_sheets/integrations_sheet.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/glyph_box.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/section_header.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/layout_widgets.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Caps the file rows only, not the count on "View all": 12 files and 3 links give 8 rows and "View
// all (15)".
constexpr int kDetailsFilePreviewLimit = 8;
// A section's header row: lower than a compact button, so its text button sits on the
// caption's line and the sections stay close together.
constexpr int kDetailsSectionHeaderHeight = 28;

// A section of the sheet, added to its column: the header (the title, with the text button at
// its end, a text button; both kDetailsSectionHeaderHeight high), space::s below it, then the box the section
// lists its entries in, which is returned.
QWidget *addDetailsSection(QVBoxLayout *column, QWidget *owner, const QString &title, TextButton *button)
{
    auto *headerBox = new QWidget(owner);
    headerBox->setFixedHeight(kDetailsSectionHeaderHeight);
    auto *header = new QHBoxLayout(headerBox);
    header->setContentsMargins(insets::none);
    // The stretch of 1 lets the title take the free width, which pushes the button to the end of
    // the row.
    header->addWidget(new SectionHeader(title, owner), 1, Qt::AlignVCenter);
    button->setFixedHeight(kDetailsSectionHeaderHeight);
    header->addWidget(button, 0, Qt::AlignVCenter);
    column->addWidget(headerBox);
    column->addSpacing(space::s);
    auto *box = new QWidget(owner);
    // Must stay a QVBoxLayout, because the callers static_cast the returned box's layout to that
    // type.
    auto *entries = new QVBoxLayout(box);
    entries->setContentsMargins(insets::none);
    entries->setSpacing(space::none);
    column->addWidget(box);
    return box;
}

} // namespace

ConversationDetailsSheet::ConversationDetailsSheet(QWidget *context, std::shared_ptr<MessagesStore> store,
                                                   QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("ConversationDetailsSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::xl));
    // The layout adds no gaps of its own. Each gap is either added by hand or belongs to a widget,
    // so that hiding an optional line can take its gap along.
    column->setSpacing(space::none);

    column->addLayout(_buildTitleRow());
    _buildTopicLines(column);
    column->addSpacing(space::l);
    _buildMembersSection(column);
    _buildWebhooksTile(column);
    column->addSpacing(space::l);
    _buildFilesSection(column);

    // Registered after all the build calls, since the render functions use widget pointers such as
    // _lock, _membersLayout and _viewAll, which have no value until those calls set them.
    rx::bindRender(this, "ConversationDetailsSheet", [this] { _render(); });
    // A render function of its own, so the file rows and the member rows are rebuilt separately.
    rx::bindRender(this, "ConversationDetailsSheet.files", [this] { _renderFiles(); });
}

// The title with the lock of a private channel, the favourite and notification level buttons
// and "Edit channel".
QHBoxLayout *ConversationDetailsSheet::_buildTitleRow()
{
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(space::xs);
    // Created for every conversation; _render() shows it only for a private channel.
    _lock = new VGlyph(QStringLiteral("lock"), 20, std::nullopt, true, this);
    _lock->setColorRole([](const AppTheme &theme) { return theme.colorScheme.primary; });
    titleRow->addWidget(_lock, 0, Qt::AlignVCenter);
    _title = new TextLabel(TextRole::titleLarge, QString(), this);
    _title->setObjectName(QStringLiteral("detailsTitle"));
    _title->setWeight(700);
    _title->setWordWrap(true);
    titleRow->addWidget(_title, 1, Qt::AlignVCenter);
    // Starts out empty and holds the place between the title and the edit button. The favourite
    // and level buttons need a conversation id, so _render() creates them once there is one.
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
    return titleRow;
}

// The topic and the description under the title.
void ConversationDetailsSheet::_buildTopicLines(QVBoxLayout *column)
{
    _topic = new TextLabel(TextRole::bodyMedium, QString(), this);
    _topic->setObjectName(QStringLiteral("detailsTopic"));
    _topic->setWordWrap(true);
    // The gap above the text is the label's own margin, so it disappears together with an empty
    // topic. The description below works the same way.
    _topic->setContentsMargins(space::none, space::s, space::none, space::none);
    column->addWidget(_topic);
    _description = new TextLabel(TextRole::bodySmall, QString(), this);
    _description->setObjectName(QStringLiteral("detailsDescription"));
    _description->setWordWrap(true);
    _description->setContentsMargins(space::none, space::s, space::none, space::none);
    _description->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(_description);
}

// The "Members" header with "Add", and the box the members are listed in. Both section
// headers are one height, with or without their button, so the gaps above and below them read
// the same.
void ConversationDetailsSheet::_buildMembersSection(QVBoxLayout *column)
{
    auto *add = new TextButton(QStringLiteral("Add"), ButtonVariant::text, this);
    add->setObjectName(QStringLiteral("addMembers"));
    add->setIcon(glyphIcon(QStringLiteral("personAdd")));
    add->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    connect(add, &QPushButton::clicked, this, [this] { async::spawn(addMembers(), "ConversationDetails.add"); });
    _add = add;
    _members = addDetailsSection(column, this, QStringLiteral("Members"), add);
    // The cast holds because addDetailsSection() gives the box a QVBoxLayout.
    _membersLayout = static_cast<QVBoxLayout *>(_members->layout());
}

// The "Incoming webhooks" tile, which opens the integrations sheet.
void ConversationDetailsSheet::_buildWebhooksTile(QVBoxLayout *column)
{
    // A widget rather than layout spacing, because _render() has to hide the gap along with the
    // tile when there is no conversation.
    _webhooksGap = new QWidget(this);
    _webhooksGap->setFixedHeight(space::m);
    column->addWidget(_webhooksGap);
    auto *chevron = new VGlyph(QStringLiteral("chevronRight"), 16, std::nullopt, true);
    ListRow::Options tileOptions;
    tileOptions.gap = 16;
    tileOptions.minimumHeight = 56;
    tileOptions.cornerRadius = 8;
    _webhooks = new ListRow(new GlyphBox(QStringLiteral("link"), 18, GlyphBoxTone::primary),
                             QStringLiteral("Incoming webhooks"),
                             QStringLiteral("Let CI, monitoring or a script post here"), chevron, tileOptions);
    _webhooks->setObjectName(QStringLiteral("incomingWebhooks"));
    connect(_webhooks, &QAbstractButton::clicked, this, [this] {
        // Read at the moment of the click, so the integrations sheet opens for the conversation
        // the store holds then. Without one, or once the opening screen is gone, the click does
        // nothing.
        const std::optional<Conversation> conversation = _store->conversation.peek();
        if (_context && conversation)
            showIntegrationsSheet(_context, *conversation);
    });
    // The tile was created without a parent; adding it to the sheet's layout makes the sheet its
    // parent and owner.
    column->addWidget(_webhooks);
}

// The "Files & links" header with "View all", and the box the file preview goes in.
void ConversationDetailsSheet::_buildFilesSection(QVBoxLayout *column)
{
    // Has no text yet, since _renderFiles() writes the label with the current count.
    auto *viewAll = new TextButton(QString(), ButtonVariant::text, this);
    viewAll->setObjectName(QStringLiteral("viewAllFiles"));
    connect(viewAll, &QPushButton::clicked, this, [this] {
        if (_context)
            showFilesAndLinksSheet(_context, _store);
    });
    _viewAll = viewAll;
    _files = addDetailsSection(column, this, QStringLiteral("Files & links"), viewAll);
    _filesLayout = static_cast<QVBoxLayout *>(_files->layout());
}

void ConversationDetailsSheet::_render()
{
    const std::optional<Conversation> conversation = _store->conversation.get();
    const QString viewer = ScreenContext::of(_context).viewerId();
    const std::optional<Workspace> workspace = ScreenContext::of(_context).activeWorkspace();
    const bool isChannel = conversation && conversation->type == ConversationType::channel;
    // isChannel also guards the dereference, as it is false without a conversation. An empty
    // viewer id is ruled out before the comparison, so it cannot match an empty creator id. For a
    // channel created by someone else, the viewer passes only if the active workspace says they
    // can administer it.
    _canEdit = isChannel && !viewer.isEmpty()
               && (conversation->createdBy == viewer || (workspace && workspace->canAdminister(viewer)));
    const bool isPrivateChannel = isChannel && conversation->isPrivate;

    _lock->setVisible(isPrivateChannel);
    // Everything other than a direct message takes the "#" form. With no conversation, or with one
    // that has no name, the title is just "#".
    if (conversation && conversation->type == ConversationType::directMessage)
        _title->setText(QStringLiteral("Direct message"));
    else
        _title->setText(QStringLiteral("#") + (conversation ? conversation->name.value_or(QString()) : QString()));
    // Both buttons fix their conversation id when constructed, so another id needs new ones. For
    // the same id they must be kept: their coroutines stop when the button is gone, so recreating
    // them on each render could swallow the snackbar of the change that caused it.
    if (conversation && _shownConversationId != conversation->id) {
        _shownConversationId = conversation->id;
        // On the first run both pointers are null, which delete accepts. Later, destroying the old
        // buttons also takes them out of the box's layout, so the new ones don't line up beside
        // them.
        delete _favorite;
        delete _level;
        _favorite = new FavoriteButton(_context, conversation->id, _titleButtonsBox);
        _level = new NotificationLevelButton(_context, conversation->id, isChannel, _titleButtonsBox);
        _titleButtonsBox->layout()->addWidget(_favorite);
        _titleButtonsBox->layout()->addWidget(_level);
    }
    _titleButtonsBox->setVisible(conversation.has_value());
    _edit->setVisible(_canEdit);

    // A topic that is absent and one that is empty end up the same: the label is hidden. The
    // description is treated alike.
    const QString topic = conversation ? conversation->topic.value_or(QString()) : QString();
    _topic->setText(topic);
    _topic->setVisible(!topic.isEmpty());
    const QString description = conversation ? conversation->description.value_or(QString()) : QString();
    _description->setText(description);
    _description->setVisible(!description.isEmpty());

    // Narrower than _canEdit: in a public channel even the creator sees "Edit channel" but no
    // "Add".
    _add->setVisible(isPrivateChannel && _canEdit);
    // Comes after _canEdit is set, which the member rows read. With no conversation a default one
    // is passed, and the check for an empty id keeps it out of the private channel's list.
    _renderMembers(conversation.value_or(Conversation{}), workspace);
    _webhooksGap->setVisible(conversation.has_value());
    _webhooks->setVisible(conversation.has_value());
    // Done last, when texts, rows and visibility are settled, because the height the sheet needs
    // may have changed.
    relayoutOverlayOf(this);
}

void ConversationDetailsSheet::_renderMembers(const Conversation &conversation,
                                              const std::optional<Workspace> &workspace)
{
    const MemberNameResolver namesNow = memberNamesOf(workspace);
    // The old label or rows go first, and the pointer to the label is reset right after, so that
    // membersText() cannot read a widget that was removed.
    clearLayoutWidgets(_membersLayout);
    _membersText = nullptr;
    const bool isChannel = conversation.type == ConversationType::channel;
    // Only a private channel gets one row per member. Public channels and direct messages go on to
    // the single line of text at the end.
    if (isChannel && conversation.isPrivate && !conversation.id.isEmpty()) {
        if (conversation.memberNames.empty()) {
            _membersText = new TextLabel(TextRole::bodyMedium, QStringLiteral("Just you"), _members);
            _membersLayout->addWidget(_membersText);
            return;
        }
        for (const auto &[uid, stored] : conversation.memberNames) {
            const QString name = namesNow(uid).value_or(stored);
            QWidget *remove = nullptr;
            // The creator's row gets no button, whoever is looking. For a viewer who may not edit,
            // remove stays null in every row.
            if (_canEdit && uid != conversation.createdBy) {
                auto *button = new IconButton(QStringLiteral("close"), QStringLiteral("Remove"), IconButtonSize::small);
                button->setObjectName(QStringLiteral("remove:") + uid);
                // The handler needs copies of its own: uid refers into the conversation, a
                // temporary of the calling _render() that no longer exists when the button is
                // clicked.
                const QString memberUid = uid;
                const QString memberName = name;
                connect(button, &QToolButton::clicked, this, [this, memberUid, memberName] {
                    async::spawn(removeMember(memberUid, memberName), "ConversationDetails.remove");
                });
                remove = button;
            }
            ListRow::Options options;
            options.titleRole = TextRole::bodyMedium;
            options.minimumHeight = 40;
            // The row itself does not react to clicks; only its "Remove" button does.
            options.tappable = false;
            auto *row = new ListRow(new VGlyph(QStringLiteral("person"), 20, std::nullopt, true), name, QString(),
                                     remove, options);
            // removeButtonOf() finds the row by this exact name, so the prefix has to be the same
            // in both places.
            row->setObjectName(QStringLiteral("member:") + uid);
            row->setParent(_members);
            _membersLayout->addWidget(row);
        }
        return;
    }
    QStringList names;
    for (const auto &[uid, stored] : conversation.memberNames)
        names << namesNow(uid).value_or(stored);
    QString text = names.join(QStringLiteral(", "));
    // A channel that reaches this point without names is described as open to everyone, while any
    // other conversation without names shows a dash.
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
    // Links count too, so "View all" appears even when there is no file to preview: 0 files and 2
    // links give "View all (2)".
    const std::size_t total = files.size() + links.size();
    _viewAll->setVisible(total > 0);
    _viewAll->setText(QStringLiteral("View all (") + QString::number(total) + QStringLiteral(")"));

    clearLayoutWidgets(_filesLayout);
    // Reset together with the cleared layout, so filesText() returns "" when a loader or rows take
    // the label's place.
    _filesText = nullptr;
    // The loader shows only while there is no file to list. Files that are already there stay
    // visible during loading, whereas links alone do not replace the loader.
    if (loading && files.empty()) {
        auto *box = new QWidget(_files);
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(insets::symmetric(space::none, space::s));
        boxLayout->addWidget(new Loader(20, box), 0, Qt::AlignCenter);
        _filesLayout->addWidget(box);
    } else if (files.empty()) {
        QString text = QStringLiteral("Nothing shared yet.");
        // Links without files are mentioned, so the section does not claim that nothing was
        // shared: one link gives "No files yet — 1 link shared.", three give "3 links shared."
        if (!links.empty())
            text = QStringLiteral("No files yet — ") + QString::number(links.size()) + QStringLiteral(" link")
                   + (links.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" shared.");
        _filesText = new TextLabel(TextRole::bodySmall, text, _files);
        _filesText->setObjectName(QStringLiteral("filesText"));
        _filesText->setWordWrap(true);
        _filesText->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        _filesLayout->addWidget(_filesText);
    } else {
        // Filled completely before the first row is connected, because each handler copies the
        // whole list. Filling it in the loop below would leave the first row's viewer with a
        // single file.
        std::vector<MessageFile> previewed;
        for (std::size_t i = 0; i < files.size() && i < std::size_t(kDetailsFilePreviewLimit); ++i)
            previewed.push_back(files[i].asMessageFile());
        // previewed holds the first entries of files in the same order, so index i means the same
        // file in both.
        for (std::size_t i = 0; i < previewed.size(); ++i) {
            const bool image = files[i].type == ConversationAssetType::image;
            ListRow::Options options;
            options.titleRole = TextRole::bodyMedium;
            options.minimumHeight = 40;
            options.cornerRadius = 8;
            auto *row = new ListRow(
                new VGlyph(image ? QStringLiteral("photo") : QStringLiteral("docText"), 20, std::nullopt, true),
                files[i].name, QString(), nullptr, options);
            row->setObjectName(QStringLiteral("file:") + files[i].id);
            row->setParent(_files);
            // Captured by value, since previewed and i are gone by the time of a click. The viewer
            // gets the previewed files, at most 8, and starts from the clicked one.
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
    // Null while members are listed as rows. "Just you" in a private channel is a label, so it is
    // returned here.
    return _membersText ? _membersText->text() : QString();
}

QString ConversationDetailsSheet::filesText() const
{
    return _filesText ? _filesText->text() : QString();
}

std::vector<ListRow *> ConversationDetailsSheet::memberRows() const
{
    // Collects only the ListRow widgets, so the result is empty while the section shows a line of
    // text.
    const QList<ListRow *> rows = widgetsOfLayout<ListRow>(_membersLayout);
    return {rows.begin(), rows.end()};
}

QAbstractButton *ConversationDetailsSheet::removeButtonOf(const QString &uid) const
{
    // Null has two meanings here: no row for this uid, or a row without a trailing button, where
    // qobject_cast passes the null on.
    for (ListRow *row : memberRows())
        if (row->objectName() == QStringLiteral("member:") + uid)
            return qobject_cast<QAbstractButton *>(row->trailing());
    return nullptr;
}

std::vector<ListRow *> ConversationDetailsSheet::fileRows() const
{
    // Empty while the section shows the loader or a text, otherwise one row per previewed file.
    const QList<ListRow *> rows = widgetsOfLayout<ListRow>(_filesLayout);
    return {rows.begin(), rows.end()};
}

// Both strings are taken by value so that the coroutine's frame owns them. They come from the
// lambda of a "Remove" button, which a render during the await can destroy.
QCoro::Task<> ConversationDetailsSheet::removeMember(QString uid, QString name)
{
    const QPointer<QWidget> context = _context;
    const QPointer<ConversationDetailsSheet> self(this);
    // This shared_ptr keeps the store alive until the call has finished, even if the sheet that
    // also holds it is closed.
    const std::shared_ptr<MessagesStore> store = _store;
    const bool ok = co_await store->removeChannelMember(uid);
    // Checked before anything is shown: the removal itself may have gone through, but with the
    // sheet or the screen gone there is no snackbar.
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
    // A copy taken once for the whole dialog; the candidates do not change if the conversation
    // does while the dialog is open.
    const std::optional<Conversation> conversation = _store->conversation.peek();
    if (!workspace || !conversation)
        co_return;
    std::vector<WorkspaceMember> candidates;
    // Offers the workspace members whose uid is not among the channel's memberIds, in the order
    // sortedMembers() gives.
    for (const WorkspaceMember &member : workspace->sortedMembers())
        if (!conversation->memberIds.contains(member.uid))
            candidates.push_back(member);
    // With nobody left to add, the dialog would be empty, so a snackbar with the fail sound takes
    // its place.
    if (candidates.empty()) {
        showSnackBar(context, QStringLiteral("Everyone is already in this channel"), Sound::fail);
        co_return;
    }
    auto *dialog = new AddMembersDialog(std::move(candidates));
    ModalOverlay *overlay = ModalOverlay::show(
        context, dialog, ModalOptions{.kind = ModalKind::dialog, .accessibleName = QStringLiteral("Add people")});
    const std::any answer = co_await overlay->result();
    // The pointer form of any_cast returns null instead of throwing when the answer is empty or of
    // another type. That case and an empty selection both end here without a message.
    const auto *chosen = std::any_cast<records::OrderedMap<QString, QString>>(&answer);
    if (!chosen || chosen->empty() || !self || !context)
        co_return;
    const records::OrderedMap<QString, QString> members = *chosen;
    // _store may be read only because self was just checked after the first await. From here on
    // the local shared_ptr keeps the store alive through the second one.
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
    // The dialog gets the store itself, so this method passes no values in or out and reports
    // nothing.
    auto *dialog = new EditChannelDialog(_context, _store);
    ModalOverlay *overlay =
        ModalOverlay::show(_context, dialog,
                           ModalOptions{.kind = ModalKind::dialog,
                                        .accessibleName = QStringLiteral("Edit channel"),
                                        .initialFocus = dialog->nameField()});
    overlay->setDefaultButton(dialog->saveButton());
    // The answer is dropped, and no member is touched after the await, which is why there is no
    // check of the sheet here.
    co_await overlay->result();
}

ModalOverlay *showConversationDetailsSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    // The caller gets null when the screen or the store is missing, so the result has to be
    // checked before use.
    if (!context || !store)
        return nullptr;
    // Comes before the sheet is built, so that its first file render can already find the query
    // under way and show the loader instead of "Nothing shared yet."
    store->ensureAssetsListening();
    auto *sheet = new ConversationDetailsSheet(context, store);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Conversation details"),
                                           .initialFocus = nullptr});
}

} // namespace veltrana
