/*
 * Shows marked-up message text and highlighted search text, and turns pointer and keyboard input
 * into taps on the parts of a message. A MessageRichText keeps only its text, callbacks and
 * interaction state; whenever it measures, paints or hit-tests, it asks the shared cache for the
 * layout at the width it needs. Targets and code blocks are known by their index in that layout,
 * so a change of text resets the state that holds such indices. HighlightedText keeps its matches
 * as ranges of its text and lays the lines out afresh for each measurement and each paint.
 */
#include "app/shell/markup/message_rich_text.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/services/platform_service.h"
#include "app/shell/root/screen_context.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"
#include "lib/async/spawn.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>

namespace veltrana {

namespace {

// Not a place on screen: the width a text is laid out at to answer its size hint before it has
// a width of its own (a typical message column).
constexpr int kRichTextHintWidth = 480;

} // namespace

// The url is taken by value because the coroutine may outlive its caller: it is spawned and not
// awaited, and after a suspension a reference could dangle. For the same reason the service is
// held by a shared pointer across the wait. Failures end here in the log, as no caller waits for
// them.
QCoro::Task<> openMarkupLink(QUrl url)
{
    const std::shared_ptr<PlatformService> platform = ScreenContext::serviceIfReady<PlatformService>();
    if (!platform) {
        sharedLogger()->warn("No platform service to open a link with");
        co_return;
    }
    try {
        auto launching = platform->launch(url);
        co_await std::move(launching);
    } catch (const std::exception &error) {
        sharedLogger()->warn("Could not open a link of a message: {}", error.what());
    }
}

MessageRichText::MessageRichText(const QString &text, MemberNameResolver resolveMemberName, MemberTap onMemberTap,
                                 QWidget *parent)
    : QWidget(parent), _text(text), _resolveMemberName(std::move(resolveMemberName)),
      _onMemberTap(std::move(onMemberTap))
{
    // Without tracking, Qt sends moves only while a button is down, and hovering would not show.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _textChanged();
}

MessageRichText::~MessageRichText() = default;

void MessageRichText::setText(const QString &text)
{
    // Setting the same text again keeps the scroll positions, the "Copied" marks and the focused
    // target.
    if (text == _text)
        return;
    _text = text;
    _textChanged();
}

void MessageRichText::setResolveTaskTitle(TaskTitleResolver resolve)
{
    // A title changes the words of a pill but not the number or order of the targets, so the
    // stored indices stay valid and a refresh is enough.
    _resolveTaskTitle = std::move(resolve);
    refresh();
}

void MessageRichText::setOnTaskTap(TaskTap tap)
{
    // Only whether there is a tap matters to the layout. Gaining or losing one adds or removes the
    // pills as targets and shifts the indices after them, so the state is reset; swapping one tap
    // for another leaves it alone.
    const bool changed = bool(tap) != bool(_onTaskTap);
    _onTaskTap = std::move(tap);
    if (changed)
        _textChanged();
}

void MessageRichText::refresh()
{
    // The geometry is announced again as well as the paint, because a longer or shorter name can
    // change how many lines the text takes.
    setAccessibleName(plainText(_text, _resolveMemberName, _resolveTaskTitle));
    updateGeometry();
    update();
}

QString MessageRichText::plainText(const QString &text, const MemberNameResolver &resolveMemberName,
                                   const TaskTitleResolver &resolveTaskTitle)
{
    return markupPlainText(text, resolveMemberName, resolveTaskTitle);
}

MessageTextResolvers MessageRichText::_resolvers() const
{
    return {_resolveMemberName, _resolveTaskTitle, bool(_onTaskTap)};
}

std::shared_ptr<MessageTextLayout> MessageRichText::_layoutAt(int width) const
{
    // The layout comes from a cache whose key leaves the width out, so a call with another width
    // lays the same object out again, also for other widgets with this text. Ask for it anew
    // before reading positions, and do not keep one across calls.
    return MessageTextLayouts::layoutFor(_text, _resolvers(), std::max(width, 1));
}

std::shared_ptr<MessageTextLayout> MessageRichText::currentLayout() const
{
    return _layoutAt(width());
}

void MessageRichText::_textChanged()
{
    // These hold indices of code blocks and targets of the old text. Dropping the timer handles
    // also stops a pending reset from clearing the mark of a block in the new text.
    _copied.clear();
    _copiedTimers.clear();
    _codeScroll.clear();
    _pressed = _hovered = _dragBlock = -1;
    _focused = -1;
    unsetCursor();
    // The width does not change which targets exist, so any width answers this. A code card counts
    // through its copy button, so a text with nothing but a code fence takes the focus too.
    const bool tappable = !_layoutAt(std::max(width(), kRichTextHintWidth))->targets().empty();
    setFocusPolicy(tappable ? Qt::TabFocus : Qt::NoFocus);
    refresh();
}

int MessageRichText::heightForWidth(int width) const
{
    // Rounded up, so that a fraction of a pixel does not cut the last line.
    return int(std::ceil(_layoutAt(width)->size().height()));
}

QSize MessageRichText::sizeHint() const
{
    const auto layout = _layoutAt(kRichTextHintWidth);
    // Read before heightForWidth() lays the same object out again at the narrower width.
    // Paragraphs that need 83.2 pixels give a hint of 84 and the height at 84; with a code card
    // the hint is the full 480.
    const int natural = std::max(1, int(std::ceil(layout->naturalWidth())));
    return {natural, heightForWidth(natural)};
}

QSize MessageRichText::minimumSizeHint() const
{
    return {40, int(std::ceil(QFontMetricsF(currentTheme().textTheme.bodyLarge().font()).height()))};
}

qreal MessageRichText::codeScroll(int codeBlock) const
{
    // The list grows only when a block is scrolled, so a block past its end stands at 0.
    return codeBlock >= 0 && std::size_t(codeBlock) < _codeScroll.size() ? _codeScroll[std::size_t(codeBlock)] : 0;
}

void MessageRichText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MessageTextLayout::PaintState state;
    state.copiedBlocks = _copied;
    state.codeScroll = _codeScroll;
    // The index is kept while the focus is away, but the ring is shown only with the focus.
    state.focusedTarget = hasFocus() ? _focused : -1;
    state.hoveredTarget = _hovered;
    _layoutAt(width())->paint(painter, QPointF(0, 0), state);
}

void MessageRichText::_hover(std::optional<int> target)
{
    const int hovered = target.value_or(-1);
    // Moves within one target end here, without a repaint for each.
    if (hovered == _hovered)
        return;
    _hovered = hovered;
    if (hovered >= 0)
        setActingPointer(this);
    else
        unsetCursor();
    update();
}

int MessageRichText::_codeBlockAt(const QPointF &point) const
{
    const auto layout = _layoutAt(width());
    for (int i = 0; i < layout->codeBlockCount(); ++i) {
        if (layout->codeBodyRect(i).contains(point))
            return i;
    }
    return -1;
}

void MessageRichText::_scrollCode(int codeBlock, qreal by)
{
    const auto layout = _layoutAt(width());
    // Content 700 wide in a body of 480 can scroll from 0 to 220; content that fits has a range of
    // 0 and stays put.
    const qreal range = std::max<qreal>(0, layout->codeContentWidth(codeBlock) - layout->codeBodyRect(codeBlock).width());
    if (_codeScroll.size() <= std::size_t(codeBlock))
        _codeScroll.resize(std::size_t(codeBlock) + 1, 0);
    // Taken after the resize, which may move the elements.
    qreal &scroll = _codeScroll[std::size_t(codeBlock)];
    const qreal next = std::clamp(scroll + by, qreal(0), range);
    if (next != scroll) {
        scroll = next;
        update();
    }
}

void MessageRichText::mouseMoveEvent(QMouseEvent *event)
{
    if (_dragBlock >= 0) {
        const qreal x = event->position().x();
        // The code follows the pointer: moving from 100 to 90 scrolls by 10. The start is moved
        // along each time, so each event adds only its own step.
        _scrollCode(_dragBlock, _dragX - x);
        _dragX = x;
        return;
    }
    _hover(_layoutAt(width())->targetAt(event->position()));
}

void MessageRichText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const auto target = _layoutAt(width())->targetAt(event->position());
    _pressed = target.value_or(-1);
    // A target wins over dragging. A press on neither goes to the base class, which ignores it, so
    // that the parent can have it.
    if (_pressed < 0) {
        _dragBlock = _codeBlockAt(event->position());
        _dragX = event->position().x();
        if (_dragBlock < 0)
            return QWidget::mousePressEvent(event);
    }
    event->accept();
}

void MessageRichText::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared before anything else, so that a press does not outlast its release, whichever branch
    // is taken.
    const int pressed = std::exchange(_pressed, -1);
    _dragBlock = -1;
    if (event->button() != Qt::LeftButton || pressed < 0)
        return QWidget::mouseReleaseEvent(event);
    // The release must land on the target that was pressed; sliding off it before letting go
    // cancels the tap.
    if (_layoutAt(width())->targetAt(event->position()) == pressed)
        activate(pressed);
    event->accept();
}

void MessageRichText::leaveEvent(QEvent *event)
{
    _hover(std::nullopt);
    QWidget::leaveEvent(event);
}

void MessageRichText::wheelEvent(QWheelEvent *event)
{
    const int block = _codeBlockAt(event->position());
    qreal dx = event->pixelDelta().x();
    // Without a pixel delta the wheel's angle is used: one notch of 120 becomes 40 pixels.
    if (dx == 0)
        dx = event->angleDelta().x() / 3.0;
    if (dx == 0 && (event->modifiers() & Qt::ShiftModifier))
        dx = event->pixelDelta().y() != 0 ? event->pixelDelta().y() : event->angleDelta().y() / 3.0;
    // Ignored events go on to the parent, so a plain vertical wheel over a code card still reaches
    // a scrolling list around it.
    if (block < 0 || dx == 0)
        return event->ignore();
    _scrollCode(block, -dx);
    event->accept();
}

void MessageRichText::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (_focused >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        activate(_focused);
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

void MessageRichText::focusInEvent(QFocusEvent *event)
{
    const auto count = int(_layoutAt(width())->targets().size());
    // Backtab enters at the last target, index 2 of three. Other ways in keep a remembered index
    // that still fits, or else start at 0; with no targets the result is -1 either way.
    if (event->reason() == Qt::BacktabFocusReason)
        _focused = count - 1;
    else if (_focused < 0 || _focused >= count)
        _focused = count > 0 ? 0 : -1;
    update();
    QWidget::focusInEvent(event);
}

void MessageRichText::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

bool MessageRichText::focusNextPrevChild(bool next)
{
    const auto count = int(_layoutAt(width())->targets().size());
    if (hasFocus() && _focused >= 0) {
        const int moved = _focused + (next ? 1 : -1);
        // Returning true keeps the focus in this widget. With three targets, Tab at index 2 gives
        // 3, which is out of range, so the index is forgotten and the base class moves on.
        if (moved >= 0 && moved < count) {
            _focused = moved;
            update();
            return true;
        }
    }
    _focused = -1;
    return QWidget::focusNextPrevChild(next);
}

void MessageRichText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange) {
        // No layout is dropped here: the key holds the theme's generation, so the next paint finds
        // or builds one with the new look.
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

void MessageRichText::activate(int target)
{
    const auto layout = _layoutAt(width());
    // Callers outside may pass an index that a change of text has made stale; it does nothing.
    if (target < 0 || target >= int(layout->targets().size()))
        return;
    // A copy, so the strings handed to a callback do not belong to the shared layout.
    const MessageTextTarget tapped = layout->targets()[std::size_t(target)];
    switch (tapped.kind) {
    case MessageTextTarget::Kind::link:
        if (const auto url = linkTarget(tapped.url))
            async::spawn(openMarkupLink(*url));
        break;
    case MessageTextTarget::Kind::member:
        if (_onMemberTap)
            _onMemberTap(tapped.memberId);
        break;
    case MessageTextTarget::Kind::task:
        if (_onTaskTap)
            _onTaskTap(tapped.task.projectId, tapped.task.taskId);
        break;
    case MessageTextTarget::Kind::copyCode:
        _copy(tapped.codeBlock);
        break;
    }
}

void MessageRichText::_copy(int codeBlock)
{
    QGuiApplication::clipboard()->setText(_layoutAt(width())->code(codeBlock));
    // A second copy 1000 ms after the first replaces the timer, so the mark stays until 2600 ms
    // after the first.
    _copied.insert(codeBlock);
    // Replacing the handle cancels a reset still pending; the handle dies with the widget.
    _copiedTimers[codeBlock] = async::timers().singleShot(std::chrono::milliseconds(kCopiedMilliseconds),
                                                          [this, codeBlock] {
                                                              _copied.remove(codeBlock);
                                                              update();
                                                          });
    update();
}

// ---- HighlightedText ----

HighlightedText::HighlightedText(const QString &text, const QString &query, QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text, query);
}

void HighlightedText::setText(const QString &text, const QString &query)
{
    _text = text;
    _highlights.clear();
    const QString wanted = query.trimmed().toLower();
    // An empty query would match at each position with length 0, and the search would never
    // advance.
    if (!wanted.isEmpty()) {
        // Compared letter by letter without case, so positions stay those of the text.
        qsizetype at = 0;
        while ((at = _text.indexOf(wanted, at, Qt::CaseInsensitive)) >= 0) {
            _highlights << Range{int(at), int(wanted.size())};
            // Matches do not overlap: "aa" in "aaaa" is found at 0 and 2.
            at += wanted.size();
        }
    }
    setAccessibleName(_text);
    updateGeometry();
    update();
}

QStringList HighlightedText::highlightedParts() const
{
    QStringList parts;
    // Cut from the text itself, so the parts keep its letter case and not that of the query.
    for (const Range &range : _highlights)
        parts << _text.mid(range.start, range.length);
    return parts;
}

qreal HighlightedText::_layout(int width, QPainter *painter) const
{
    // Measuring and painting share this one path, so the height reported is that of the lines
    // drawn. Style and colours are read on each call, which is why a theme change needs no more
    // than a repaint.
    const TextStyle style = themeTextTheme().bodyMedium();
    const QFont font = style.font();
    QList<QTextLayout::FormatRange> formats;
    for (const Range &range : _highlights) {
        QTextCharFormat bold;
        bold.setFontWeight(700);
        bold.setForeground(currentTheme().colorScheme.primary);
        formats << QTextLayout::FormatRange{range.start, range.length, bold};
    }
    QString shown = _text;
    // QTextLayout breaks a line at a separator but not at a newline. One character replaces one,
    // so the highlight ranges still fit.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const auto build = [&](QTextLayout &layout) {
        layout.setFont(font);
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return y;
    };
    QTextLayout layout(shown);
    qreal height = build(layout);
    if (layout.lineCount() > kMaxLines) {
        // Cut after the last shown line's room, with an ellipsis.
        const QTextLine last = layout.lineAt(kMaxLines - 1);
        // The head is the text of the lines before the last one shown; the tail is all that
        // follows, made into a single line and shortened to the width. Characters before the
        // ellipsis keep their positions, so the same formats apply.
        const QString head = shown.left(last.textStart());
        QString tail = shown.mid(last.textStart());
        tail.replace(QChar::LineSeparator, QLatin1Char(' '));
        QFont widest = font;
        // Highlighted letters are bold and wider. Measuring the whole tail in bold keeps the
        // shortened line from wrapping again.
        widest.setWeight(QFont::Bold);
        tail = QFontMetricsF(_highlights.isEmpty() ? font : widest).elidedText(tail, Qt::ElideRight, width);
        shown = head + tail;
        QTextLayout cut(shown);
        height = build(cut);
        // Should the shortened text still wrap further, the extra lines are neither counted nor
        // drawn.
        const int lines = std::min(cut.lineCount(), kMaxLines);
        height = lines > 0 ? cut.lineAt(lines - 1).rect().bottom() : 0;
        if (painter) {
            painter->setPen(style.color);
            for (int i = 0; i < lines; ++i)
                cut.lineAt(i).draw(painter, QPointF(0, 0));
        }
        return height;
    }
    if (painter) {
        painter->setPen(style.color);
        layout.draw(painter, QPointF(0, 0));
    }
    return height;
}

int HighlightedText::heightForWidth(int width) const
{
    return int(std::ceil(_layout(width, nullptr)));
}

QSize HighlightedText::sizeHint() const
{
    return {kRichTextHintWidth, heightForWidth(kRichTextHintWidth)};
}

QSize HighlightedText::minimumSizeHint() const
{
    // The narrow width wraps the text hard, but the line limit bounds this height.
    return {40, heightForWidth(40)};
}

void HighlightedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    _layout(width(), &painter);
}

void HighlightedText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace veltrana
