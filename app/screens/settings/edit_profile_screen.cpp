/*
 * Lets the user edit their own name, nickname, bio and picture. The text fields are filled from
 * the session once, at the first show, while the picture is rendered again as the session changes.
 * Saving the text and changing the picture are separate paths that both copy the session's
 * account, alter its profileCard and write that one field through the AuthStore, then pass the new
 * name or picture URL on to the workspace memberships. The flags _saving and _photoBusy keep the
 * two paths from overlapping, and _renderBusy must follow each change of either flag. Both paths
 * outlive the page if it closes, so they test a guard before touching it.
 */
#include "app/screens/settings/edit_profile_screen.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/models/name_card.h"
#include "app/core/models/profile_card.h"
#include "app/core/models/user_account.h"
#include "app/data/document_conventions.h"
#include "app/screens/settings/settings_widgets.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/display_names.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace veltrana {

namespace {

TextLabel *profileFieldLabel(const QString &text)
{
    return new TextLabel(TextRole::labelLarge, text);
}

// The text is fixed at creation and the label starts hidden; _validate only switches its
// visibility. A hidden label takes no room in the column.
TextLabel *profileFieldError(const QString &text)
{
    auto *label = new TextLabel(TextRole::bodySmall, text);
    label->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    label->setContentsMargins(space::m, space::xs, space::m, space::none);
    label->hide();
    return label;
}

// Capitalises the first letter of each word as it is typed.
void capitaliseWordsWhileTyping(QLineEdit *field)
{
    // textEdited fires for typing but not for setText. So the setText below does not call this
    // handler again, and names filled in from the account keep the capitals they were stored with.
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString &text) {
        QString changed = text;
        // Only a letter at the start or after white space is raised, and nothing is lowered:
        // "anna-maria mcDonald" becomes "Anna-maria McDonald".
        for (int i = 0; i < changed.size(); ++i)
            if (changed[i].isLetter() && (i == 0 || changed[i - 1].isSpace()))
                changed[i] = changed[i].toUpper();
        if (changed != text) {
            // setText moves the cursor to the end, which would throw off typing in the middle of a
            // name. The old position still fits because letters are replaced one for one and the
            // length does not change.
            const int cursor = field->cursorPosition();
            field->setText(changed);
            field->setCursorPosition(cursor);
        }
    });
}

} // namespace

EditProfileScreen::EditProfileScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EditProfileScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Edit profile"));
    // The form at most formColumnMaxWidth wide, inside the padding.
    QVBoxLayout *column =
        page->setColumn(
        {.maxWidth = formColumnMaxWidth + 2 * space::l, .padding = insets::all(space::l), .windowColoured = true});

    // The question mark stands until _renderPhoto supplies initials or a picture.
    _avatar = new MemberAvatar(QStringLiteral("?"), 44);
    _photo = new PhotoEditor(_avatar, PhotoEditor::Look{}, true);
    connect(_photo, &PhotoEditor::badgeClicked, this,
            [this] { async::spawn(onPhotoBadgeTap(), "EditProfileScreen._onPhotoBadgeTap"); });
    column->addWidget(_photo, 0, Qt::AlignHCenter);
    column->addSpacing(space::xl);

    column->addWidget(profileFieldLabel(QStringLiteral("First name")));
    column->addSpacing(space::s);
    _firstName = new TextField(QStringLiteral("First name"));
    _firstName->setObjectName(QStringLiteral("firstName"));
    capitaliseWordsWhileTyping(_firstName);
    column->addWidget(_firstName);
    _firstNameError = profileFieldError(QStringLiteral("First name is required"));
    column->addWidget(_firstNameError);
    column->addSpacing(space::l);

    column->addWidget(profileFieldLabel(QStringLiteral("Last name")));
    column->addSpacing(space::s);
    _lastName = new TextField(QStringLiteral("Last name"));
    _lastName->setObjectName(QStringLiteral("lastName"));
    capitaliseWordsWhileTyping(_lastName);
    column->addWidget(_lastName);
    _lastNameError = profileFieldError(QStringLiteral("Last name is required"));
    column->addWidget(_lastNameError);
    column->addSpacing(space::l);

    column->addWidget(profileFieldLabel(QStringLiteral("Nickname (optional)")));
    column->addSpacing(space::s);
    _nickname = new TextField(QStringLiteral("Nickname (optional)"));
    _nickname->setObjectName(QStringLiteral("nickname"));
    column->addWidget(_nickname);
    auto *hint = new TextLabel(TextRole::bodySmall, QStringLiteral("Shown as @nickname to teammates"));
    hint->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    hint->setContentsMargins(space::m, space::xs, space::m, space::none);
    column->addWidget(hint);
    column->addSpacing(space::l);

    column->addWidget(profileFieldLabel(QStringLiteral("Bio (optional)")));
    column->addSpacing(space::s);
    _bio = new MultiLineField(QStringLiteral("Bio (optional)"));
    _bio->setObjectName(QStringLiteral("bio"));
    column->addWidget(_bio);
    // Three lines high, growing to six, then scrolling.
    const auto fitBio = [this] {
        // Takes the larger of paragraphs and laid-out lines, held between 3 and 6: an empty bio
        // gives 1 and so 3, one paragraph wrapped over five lines gives 5, nine short paragraphs
        // give 6.
        const QTextDocument *document = _bio->document();
        const int lines = std::clamp(std::max(document->blockCount(), document->lineCount()), 3, 6);
        // The same number as lower and upper bound fixes the height at exactly that many lines.
        _bio->setLineRange(lines, lines);
    };
    connect(_bio, &QPlainTextEdit::textChanged, this, fitBio);
    // An untouched field sends no textChanged, so the starting height has to be set by hand.
    fitBio();
    column->addSpacing(space::xl);

    _save = new TextButton(QStringLiteral("Save changes"), ButtonVariant::filled);
    _save->setObjectName(QStringLiteral("saveButton"));
    _save->setAccessibleName(QStringLiteral("Save changes"));
    _save->setMinimumHeight(mainButtonHeight);
    _loader = addButtonLoader(_save, 20);
    connect(_save, &QPushButton::clicked, this, [this] { async::spawn(save(), "EditProfileScreen._save"); });
    column->addWidget(_save);
    column->addStretch(1);
}

// Ends the photo rendering before the widgets go. A save or upload still running is not cancelled
// here; it finds its guard empty and leaves the page alone.
EditProfileScreen::~EditProfileScreen()
{
    rx::unbindRender(this);
}

// The session is looked up from the page's place in the widget tree, so filling waits for the
// first show instead of happening in the constructor. _bound keeps a later show from replacing
// what the user has typed.
void EditProfileScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_bound)
        return;
    _bound = true;
    // The fields are filled once; later changes of the account do not overwrite them.
    const std::optional<AuthSession> session = ScreenContext::of(this).peekSession();
    const std::optional<UserAccount> user = session ? session->user : std::nullopt;
    if (const PersonNameCard *person = personNameCardOf(user)) {
        _firstName->setText(person->firstName);
        _lastName->setText(person->surName);
        _nickname->setText(person->preferredDisplayName.value_or(QString()));
    }
    if (user && user->profileCard && user->profileCard->bio)
        _bio->setPlainText(*user->profileCard->bio);
    // Only the picture is bound. The fields above are read through peekSession, outside any
    // render, in keeping with being filled once.
    rx::bindRender(this, "EditProfileScreen.photo", [this] { _renderPhoto(); });
    _renderBusy();
}

// Initials and URL are both set on each run. Passing no URL matters as much as passing one, since
// that is how a removed picture leaves the avatar.
void EditProfileScreen::_renderPhoto()
{
    const std::optional<AuthSession> session = ScreenContext::of(this).session();
    const std::optional<UserAccount> user = session ? session->user : std::nullopt;
    _avatar->setInitials(resolveInitials(user ? user->email : std::nullopt, personNameCardOf(user)));
    _avatar->setPhotoUrl(user && user->profileCard && user->profileCard->photo
                             ? std::optional<QString>(user->profileCard->photo->resourceUrl)
                             : std::nullopt);
}

// Nothing calls this by itself when a flag changes. While saving, the button is disabled and its
// text gives way to the loader; while a picture is in progress, the button is disabled but keeps
// its text, and the photo editor shows the activity instead.
void EditProfileScreen::_renderBusy()
{
    _save->setEnabled(!_saving && !_photoBusy);
    _save->setText(_saving ? QString() : QStringLiteral("Save changes"));
    _loader->setVisible(_saving);
    _photo->setBusy(_photoBusy);
}

void EditProfileScreen::_clearPhotoBusy()
{
    _photoBusy = false;
    _photo->setUploading(std::nullopt);
    _renderBusy();
}

// Both names are judged before anything returns, so two missing names show two messages at once,
// and focus goes to the first of them. A name of spaces counts as missing.
bool EditProfileScreen::_validate()
{
    const bool firstOk = !_firstName->text().trimmed().isEmpty();
    const bool lastOk = !_lastName->text().trimmed().isEmpty();
    _firstNameError->setVisible(!firstOk);
    setFieldError(_firstName, !firstOk);
    _lastNameError->setVisible(!lastOk);
    setFieldError(_lastName, !lastOk);
    if (!firstOk)
        _firstName->setFocus(Qt::OtherFocusReason);
    else if (!lastOk)
        _lastName->setFocus(Qt::OtherFocusReason);
    return firstOk && lastOk;
}

QCoro::Task<> EditProfileScreen::save()
{
    // The flags are tested before _validate because that one changes the page and moves focus.
    // Refusing to start during a picture change matters because both paths write the whole
    // profileCard from a copy: run together, the later write would put back the other's old
    // values.
    if (_saving || _photoBusy || !_validate())
        co_return;
    const std::optional<AuthSession> session = ScreenContext::of(this).peekSession();
    if (!session || !session->user)
        co_return;
    // Both stores are fetched before the wait, while the page is certain to exist; the callbacks
    // may run after it has closed.
    const std::shared_ptr<AuthStore> auth = ScreenContext::of(this).authStore();
    const auto workspaces = ScreenContext::of(this).store<WorkspaceStore>();
    _saving = true;
    _renderBusy();

    PersonNameCard card;
    card.firstName = _firstName->text().trimmed();
    card.surName = _lastName->text().trimmed();
    const QString nickname = _nickname->text().trimmed();
    // A cleared nickname is stored as absent, not as an empty string. The bio below follows the
    // same rule.
    card.preferredDisplayName = nickname.isEmpty() ? std::nullopt : std::optional<QString>(nickname);
    const QString bio = _bio->toPlainText().trimmed();
    // Starts from a copy of the session's account, so parts of the profile this form does not
    // edit, such as the picture, go back unchanged in the write.
    UserAccount account = *session->user;
    ProfileCard profile = account.profileCard.value_or(ProfileCard{});
    profile.nameCard = NameCard(card);
    profile.bio = bio.isEmpty() ? std::nullopt : std::optional<QString>(bio);
    account.profileCard = profile;
    const QString displayName = card.displayName();
    const std::optional<QString> uid = session->uid;

    QPointer<EditProfileScreen> guard(this);
    auto updating = auth->attemptUpdateUser(
        account, {backend::FieldPath("profileCard")},
        [guard](std::exception_ptr error) {
            // Clearing _saving makes the button usable again, and the fields keep their text for
            // another attempt.
            if (!guard)
                return;
            guard->_saving = false;
            guard->_renderBusy();
            showSnackBar(guard, QString::fromStdString(async::describeException(error)));
        },
        [guard, uid, workspaces, displayName] {
            // Placed ahead of the guard test on purpose of order: the account has changed by now,
            // so the member name must follow even if the page is gone.
            if (uid && workspaces)
                async::spawn(workspaces->updateMyMemberDisplayName(*uid, displayName),
                              "EditProfileScreen.updateMyMemberDisplayName");
            if (!guard)
                return;
            showSnackBar(guard, QStringLiteral("Profile updated"), Sound::success);
            if (GoRouterService *router = GoRouterService::maybeInstance())
                router->pop();
        });
    co_await std::move(updating);
    // The success callback leaves _saving set, so it is released here if the page still exists.
    // After an error the flag is already clear and this does nothing.
    if (guard && guard->_saving) {
        guard->_saving = false;
        guard->_renderBusy();
    }
}

QCoro::Task<> EditProfileScreen::onPhotoBadgeTap()
{
    if (_photoBusy || _saving)
        co_return;
    const std::optional<AuthSession> session = ScreenContext::of(this).peekSession();
    // Each link is tested before the next is read, as session, user, profile card and photo may
    // each be absent.
    const bool hasPhoto = session && session->user && session->user->profileCard
                          && session->user->profileCard->photo;
    co_await tapPhotoBadge(this, hasPhoto, [this] { return changePhoto(); }, [this] { return removePhoto(); });
}

QCoro::Task<> EditProfileScreen::changePhoto()
{
    QPointer<EditProfileScreen> guard(this);
    const QString uid = ScreenContext::of(this).peekViewerId();
    if (uid.isEmpty())
        co_return;
    auto picking = pickPhoto(this);
    const std::optional<LocalImage> picked = co_await std::move(picking);
    if (!guard || !picked)
        co_return;
    // Set only after a picture was chosen, so cancelling the picker leaves the page as it was.
    // From here on, each way out with the page still open must reach _clearPhotoBusy.
    _photoBusy = true;
    _photo->setUploading(picked);
    _renderBusy();
    // User u1 at millisecond 1700000000000 with extension jpg gives "u1_1700000000000.jpg". The
    // time keeps a new picture from taking the old one's name, which _persistPhoto relies on when
    // it compares paths.
    const QString fileName = uid + QLatin1Char('_') + QString::number(nowForRecord().toMSecsSinceEpoch())
                             + QLatin1Char('.') + photoExtension(*picked);
    auto uploading = uploadPhoto(
        fileName, {QStringLiteral("users"), uid, QStringLiteral("profilePictures")}, *picked,
        [guard](double sent, double total) {
            if (!guard)
                return;
            // nextPhotoProgress may return nothing, in which case the shown progress stays as it
            // is.
            if (const auto next = nextPhotoProgress(guard->_photo->progress(), sent, total))
                guard->_photo->setProgress(*next);
        },
        QStringLiteral("Profile picture upload failed"), QStringLiteral("Profile picture upload timed out"));
    const PhotoUploadOutcome outcome = co_await std::move(uploading);
    if (!guard)
        co_return;
    // A file without a download URL counts as a failure too, since the avatar and the memberships
    // need the URL. The account has not been written yet, so the previous picture remains.
    if (!outcome.file || outcome.file->initialDownloadUrl.isEmpty()) {
        guard->_clearPhotoBusy();
        showSnackBar(guard, outcome.timedOut ? uploadTimedOutMessage() : QStringLiteral("Failed to upload profile picture"));
        co_return;
    }
    VeltranaImage photo;
    photo.resourceUrl = outcome.file->initialDownloadUrl;
    photo.sourceCanonicalId = picked->sourceCanonicalId;
    // Kept with the picture so that a later change or removal knows which stored file to delete.
    photo.storageFile = *outcome.file;
    photo.aspectRatio = 1.0;
    photo.type = MediaType::image;
    co_await guard->_persistPhoto(photo, QStringLiteral("Profile picture updated"));
}

QCoro::Task<> EditProfileScreen::removePhoto()
{
    _photoBusy = true;
    _renderBusy();
    co_await _persistPhoto(std::nullopt, QStringLiteral("Profile picture removed"));
}

// The last step of both changing and removing, where no photo means removal. Callers set
// _photoBusy first and leave it to this method to clear it. The arguments are taken by value so
// that they last across the wait.
QCoro::Task<> EditProfileScreen::_persistPhoto(std::optional<VeltranaImage> photo, QString message)
{
    QPointer<EditProfileScreen> guard(this);
    const std::optional<AuthSession> session = ScreenContext::of(this).peekSession();
    if (!session || !session->user || !session->uid) {
        _clearPhotoBusy();
        co_return;
    }
    const QString uid = *session->uid;
    UserAccount account = *session->user;
    ProfileCard profile = account.profileCard.value_or(ProfileCard{});
    // Must be read before profile.photo is overwritten on the next line, or the old file could no
    // longer be found for deletion.
    const std::optional<FirebaseStorageFile> oldFile = profile.photo ? profile.photo->storageFile : std::nullopt;
    profile.photo = photo;
    account.profileCard = profile;
    const std::shared_ptr<AuthStore> auth = ScreenContext::of(this).authStore();
    const auto workspaces = ScreenContext::of(this).store<WorkspaceStore>();
    auto updating = auth->attemptUpdateUser(
        account, {backend::FieldPath("profileCard")},
        [guard](std::exception_ptr error) {
            if (guard)
                showSnackBar(guard, QString::fromStdString(async::describeException(error)));
        },
        [guard, uid, workspaces, photo, oldFile, message] {
            if (workspaces)
                async::spawn(workspaces->updateMyMemberPhotoUrl(
                                 uid, photo ? std::optional<QString>(photo->resourceUrl) : std::nullopt),
                             "EditProfileScreen.updateMyMemberPhotoUrl");
            // Old path a and new path b, or no new photo, means the old file is deleted. Equal
            // paths mean it is kept, since it is the file now in use. This runs only after the
            // account was written, so a failed write leaves the old picture's file in place.
            const bool replaced = oldFile && (!photo || !photo->storageFile || photo->storageFile->path != oldFile->path);
            // The file is passed as a parameter, not captured: a coroutine's parameters are copied
            // into its frame, while captures belong to the lambda object, which is gone once this
            // statement ends.
            if (replaced)
                async::spawn(
                    [](FirebaseStorageFile file) -> QCoro::Task<> {
                        try {
                            auto deleting = ScreenContext::service<RemoteFileStorageService>().deleteFile(file);
                            co_await std::move(deleting);
                        } catch (...) {
                            // A failed deletion is only logged. The profile is already correct,
                            // and the cost is a leftover file.
                            sharedLogger()->warn("Old profile picture cleanup failed: {}",
                                                 async::describeException(std::current_exception()));
                        }
                    }(*oldFile),
                    "EditProfileScreen._deleteOldPhotoFile");
            if (guard)
                showSnackBar(guard, message, Sound::success);
        });
    co_await std::move(updating);
    // Reached after success and error alike, so neither callback clears the flag itself.
    if (guard)
        guard->_clearPhotoBusy();
}

VELTRANA_ROUTE_PAGE(editProfile, [](const PageState &, QWidget *) -> QWidget * { return new EditProfileScreen; });

} // namespace veltrana
