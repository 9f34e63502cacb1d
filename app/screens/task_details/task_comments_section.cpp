/*
 * Builds the comment rows and the composer of a task, and keeps the mention state that links them
 * to sending. render() compares a key of what the rows show with the last one and rebuilds them
 * only on a difference. Text and cursor changes run through _onTextChanged(), which derives
 * _queryOpen and _query, and _renderCandidates() turns those into chips. chooseCandidate() puts a
 * label into the field and its member id into _pending, which send() needs to turn labels back
 * into mentions.
 */
#include "app/screens/task_details/task_comments_section.h"

#include "app/core/models/shared_records.h"
#include "app/screens/shared/composer_input.h"
#include "app/screens/task_details/task_details_widgets.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/shell/profile/member_profile_sheet.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/board_store.h"
#include "app/stores/display_names.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/markup/message_markup.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"
#include "lib/async/spawn.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltrana {

CommentsSection::CommentsSection(TaskDetailsView *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("commentsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    column->addWidget(new SectionCaption(QStringLiteral("COMMENTS"), this));
    column->addSpacing(space::s);
    _empty = detailsEmptyLine(QStringLiteral("No comments yet"), this);
    _empty->setContentsMargins(space::none, space::none, space::none, space::s);
    column->addWidget(_empty);
    _rowsBox = new QWidget(this);
    auto *rows = new QVBoxLayout(_rowsBox);
    rows->setContentsMargins(insets::none);
    rows->setSpacing(space::none);
    column->addWidget(_rowsBox);

    _candidates = new QWidget(this);
    _candidates->setObjectName(QStringLiteral("mentionCandidates"));
    auto *wrap = new WrapLayout(_candidates, 6, 6);
    wrap->setContentsMargins(space::none, space::none, space::none, space::xs);
    _candidates->hide();
    column->addWidget(_candidates);

    auto *composer = new QHBoxLayout;
    composer->setSpacing(space::s);
    auto *frame = new ComposerInputFrame(this);
    _composer = frame;
    auto *frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(insets::symmetric(space::m, space::s));
    _field = new ComposerField(frame);
    _field->setObjectName(QStringLiteral("commentField"));
    _field->setAccessibleName(QStringLiteral("Comment"));
    _field->setPlaceholderText(QStringLiteral("Add a comment…  (@ to mention)"));
    frameLayout->addWidget(_field);
    frame->setFocusTarget(_field);
    composer->addWidget(frame, 1, Qt::AlignBottom);
    auto *sendButton = new IconButton(QStringLiteral("send"), QStringLiteral("Comment"), IconButtonSize::large, this);
    sendButton->setVariant(IconButtonVariant::filled);
    sendButton->setObjectName(QStringLiteral("sendComment"));
    _send = sendButton;
    composer->addWidget(sendButton, 0, Qt::AlignBottom);
    column->addLayout(composer);

    _field->setSuggestionRows({_candidates});
    // Closing the suggestions clears only _queryOpen and leaves _query as it was. The next text or
    // cursor change that still finds a query therefore differs from the stored state in
    // _onTextChanged() and opens the list again.
    connect(_field, &ComposerField::suggestionsClosed, this, [this] {
        _queryOpen = false;
        _renderCandidates();
    });
    // Both signals are needed because the query depends on the text before the cursor, so moving
    // the cursor alone can open or close it. When one keystroke raises both, the second call finds
    // nothing changed and returns.
    connect(_field, &QPlainTextEdit::textChanged, this, &CommentsSection::_onTextChanged);
    connect(_field, &QPlainTextEdit::cursorPositionChanged, this, &CommentsSection::_onTextChanged);
    connect(_field, &ComposerField::submitted, this, [this] { async::spawn(send(), "TaskDetails.comment"); });
    connect(sendButton, &QAbstractButton::clicked, this, [this] { async::spawn(send(), "TaskDetails.comment"); });

    // Three widgets are watched because the composer can leave the view in different ways: the
    // field gains focus or grows, its frame moves or grows within this section, or the viewport
    // itself changes size. Moves of the whole section are caught by moveEvent().
    _field->installEventFilter(this);
    frame->installEventFilter(this);
    if (QScrollArea *scroll = _view->scrollArea())
        scroll->viewport()->installEventFilter(this);
}

// Only observes: the event is passed on to the base class in each case, so the field, frame and
// viewport still handle it themselves.
bool CommentsSection::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::Move:
    case QEvent::Resize:
        _keepComposerInView();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CommentsSection::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    _keepComposerInView();
}

// Once the layout has settled (the scroll range follows the content's new height), the
// composer row and the content's bottom margin below it are scrolled into view.
void CommentsSection::_keepComposerInView()
{
    // Layout changes arrive as bursts of move and resize events. The flag folds a burst into one
    // queued call, and without focus in the field the user's scroll position is left alone.
    if (_keepingInView || !_field->hasFocus())
        return;
    _keepingInView = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the scrolling and ahead of the early return, so that a later event
            // can queue a new call whatever happens below.
            _keepingInView = false;
            QScrollArea *scroll = _view->scrollArea();
            QWidget *content = scroll ? scroll->widget() : nullptr;
            // Checked again because focus may have moved on while the call was queued. The
            // ancestor test matters since mapTo() below needs content to be a parent of the
            // widgets it maps.
            if (!_field->hasFocus() || !content || !content->isAncestorOf(this))
                return;
            // The frame and the send button are both bottom-aligned but may differ in height, so
            // their union is what has to be visible.
            const QRect row = QRect(_composer->mapTo(content, QPoint()), _composer->size())
                                  .united(QRect(_send->mapTo(content, QPoint()), _send->size()));
            const int below = content->layout() ? content->layout()->contentsMargins().bottom() : 0;
            // ensureVisible() takes a point and margins around it, so half the row's size on each
            // side covers the row. For a row 40 high at y 500 with a bottom margin of 16, the
            // centre is 519 and the vertical margin 36, which brings about 483 to 555 into view.
            scroll->ensureVisible(row.center().x(), row.center().y(), row.width() / 2, row.height() / 2 + below);
        },
        Qt::QueuedConnection);
}

QList<QWidget *> CommentsSection::rows() const
{
    return widgetsOfLayout(_rowsBox->layout());
}

void CommentsSection::render(const TaskDetailsState &state, const std::vector<TaskComment> &comments)
{
    _empty->setVisible(comments.empty());
    _rowsBox->setVisible(!comments.empty());
    // The key also covers the members' labels and photos, because avatars and mention names in the
    // rows come from the workspace; a member's new photo must rebuild rows whose comments are
    // unchanged.
    QString key;
    for (const TaskComment &comment : comments)
        key += comment.id + QLatin1Char('\t') + comment.text + QLatin1Char('\t') + comment.authorName.value_or(QString()) +
               QLatin1Char('\n');
    if (state.workspace)
        for (const auto &[uid, member] : state.workspace->members)
            key += uid + member.displayLabel() + member.photoUrl.value_or(QString());
    if (key == _shownKey)
        return;
    _shownKey = key;
    QLayout *layout = _rowsBox->layout();
    clearLayoutWidgets(layout);
    // Copied because the name resolvers below are handed to the text widgets, which outlive this
    // call, while state is only borrowed for its duration.
    const std::optional<Workspace> workspace = state.workspace ? std::optional<Workspace>(*state.workspace) : std::nullopt;
    for (const TaskComment &comment : comments) {
        auto *row = new QWidget(_rowsBox);
        row->setObjectName(QStringLiteral("comment:") + comment.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(space::none, space::none, space::none, space::s);
        line->setSpacing(space::s);
        // A missing and an empty author name both read "Someone", while the initials are taken
        // from the stored name, not from that substitute.
        const QString author = comment.authorName && !comment.authorName->isEmpty() ? *comment.authorName
                                                                                     : QStringLiteral("Someone");
        const QString initials = initialOf(comment.authorName.value_or(QString()));
        auto *avatar = new MemberAvatar(initials, 14, row);
        avatar->setObjectName(QStringLiteral("commentAvatar"));
        // An author who is not among the workspace's members, or no workspace at all, gives an
        // avatar without a photo.
        const WorkspaceMember *member = workspace ? workspace->members.find(comment.authorId) : nullptr;
        avatar->setPhotoUrl(member ? member->photoUrl : std::nullopt);
        line->addWidget(avatar, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(space::xxs);
        auto *head = new QHBoxLayout;
        head->setSpacing(space::s);
        auto *name = new TextLabel(TextRole::bodyMedium, author, row);
        name->setObjectName(QStringLiteral("commentAuthor"));
        name->setWeight(700);
        name->setElideMode(Qt::ElideRight);
        head->addWidget(name);
        auto *time = new TextLabel(TextRole::labelSmall, shortDayTime(comment.createdAt), row);
        time->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        head->addWidget(time);
        head->addStretch(1);
        texts->addLayout(head);
        const QList<MessageMention> mentions = comment.mentions;
        // Names recorded with the comment win over the workspace's current labels, so a mention
        // keeps the name it was sent with. With neither source the resolver returns nothing.
        MemberNameResolver resolve = [mentions, workspace](const QString &memberId) -> std::optional<QString> {
            for (const MessageMention &mention : mentions)
                if (mention.userId == memberId)
                    return mention.displayName;
            if (workspace)
                if (const WorkspaceMember *known = workspace->members.find(memberId))
                    return known->displayLabel();
            return std::nullopt;
        };
        QPointer<TaskDetailsView> view(_view);
        auto *text = new MessageRichText(comment.text, std::move(resolve), [view](const QString &memberId) {
            if (view)
                async::spawn(showMemberProfileSheet(view->lookupContext(), memberId), "TaskDetails.profile");
        }, row);
        text->setObjectName(QStringLiteral("commentText"));
        texts->addWidget(text);
        line->addLayout(texts, 1);
        layout->addWidget(row);
    }
}

std::vector<WorkspaceMember> CommentsSection::_candidatesNow() const
{
    std::vector<WorkspaceMember> result;
    if (!_queryOpen)
        return result;
    const std::optional<Workspace> workspace = _view->workspace();
    if (!workspace)
        return result;
    const QString self = _view->screen().peekViewerId();
    for (const WorkspaceMember &member : workspace->sortedMembers()) {
        // An empty viewer id means the viewer is not known, and then nobody is left out.
        if (!self.isEmpty() && member.uid == self)
            continue;
        // Matches anywhere in the label, ignoring case; _query was lowercased in _onTextChanged(),
        // so only the label is lowered here. The query "an" offers both "Andrea" and "Dana", and
        // an empty query offers everyone.
        if (!_query.isEmpty() && !member.displayLabel().toLower().contains(_query))
            continue;
        result.push_back(member);
        if (int(result.size()) == kMaxCandidates)
            break;
    }
    return result;
}

void CommentsSection::_onTextChanged()
{
    const QString text = _field->toPlainText();
    // Text after the cursor is cut off, so a query is recognised while editing in the middle of a
    // comment too.
    const QString before = text.left(_field->textCursor().position());
    const QRegularExpressionMatch match = memberMentionQuery().match(before);
    const bool open = match.hasMatch();
    const QString query = open ? match.captured(2).toLower() : QString();
    if (open == _queryOpen && query == _query)
        return;
    _queryOpen = open;
    _query = query;
    _renderCandidates();
}

void CommentsSection::_renderCandidates()
{
    const std::vector<WorkspaceMember> members = _candidatesNow();
    // Compared by member id and order, so a keystroke that leaves the same members on offer keeps
    // the existing chips. A closed query yields an empty list and so clears them.
    const bool same = members.size() == _shownCandidates.size()
                      && std::equal(members.begin(), members.end(), _shownCandidates.begin(),
                                    [](const auto &a, const auto &b) { return a.uid == b.uid; });
    if (!same) {
        clearLayoutWidgets(_candidates->layout());
        for (const WorkspaceMember &member : members) {
            Chip *chip = candidateChip(QStringLiteral("at"), mentionChipLabel(member), _candidates);
            chip->setObjectName(QStringLiteral("candidate:") + member.uid);
            connect(chip, &QAbstractButton::clicked, this, [this, member] { chooseCandidate(member); });
            _candidates->layout()->addWidget(chip);
        }
        _shownCandidates = members;
    }
    _candidates->setVisible(_queryOpen && !members.empty());
}

// Nothing is remembered when the field has no query to replace. The member passed in may be the
// copy held by the clicked chip's handler, and _renderCandidates() clears that chip, so read the
// member only before that call.
void CommentsSection::chooseCandidate(const WorkspaceMember &member)
{
    const QString label = member.displayLabel();
    if (!replaceTrailingQuery(_field, memberMentionQuery(), QLatin1Char('@'), label))
        return;
    _pending.set(label, member.uid);
    _queryOpen = false;
    _query.clear();
    _renderCandidates();
    _field->setFocus();
}

QCoro::Task<> CommentsSection::send()
{
    const QString trimmed = _field->toPlainText().trimmed();
    const std::optional<ProjectTask> task = _view->currentTask();
    const QString uid = _view->screen().peekViewerId();
    if (trimmed.isEmpty() || !task || uid.isEmpty() || _sending)
        co_return;
    // _pending maps the labels chosen so far to member ids; it is how plain text in the field
    // becomes mention records.
    const TokenizedText tokens = tokenizeMentions(trimmed, _pending, {});
    const QList<MessageMention> mentions(tokens.mentions.begin(), tokens.mentions.end());
    const std::optional<Workspace> workspace = _view->workspace();
    const QString authorName =
        resolveDisplayName(uid, workspace ? &*workspace : nullptr, _view->screen().authStore().get());
    QPointer<CommentsSection> self(this);
    const std::shared_ptr<BoardStore> store = _view->store();
    // Set before the first suspension, so pressing Enter and clicking the button in quick
    // succession cannot post the same text twice.
    _sending = true;
    QCoro::Task<bool> adding = store->addComment(uid, authorName, task->id, tokens.text, mentions);
    const bool added = co_await std::move(adding);
    // The section may be destroyed while the store works, so no member is touched, not even
    // _sending, until this check has passed.
    if (!self)
        co_return;
    _sending = false;
    if (added) {
        _field->clear();
        _pending = {};
        _queryOpen = false;
        _query.clear();
        _renderCandidates();
    } else {
        showSnackBar(_view->lookupContext(), QStringLiteral("Could not add comment"));
    }
}

} // namespace veltrana
