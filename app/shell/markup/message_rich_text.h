#pragma once

// The widget that shows a message or comment text in its markup (message_markup.h): code
// fences as code cards, and links, inline code, bold text, member mentions and task pills
// in the paragraphs around them. It paints a shared MessageTextLayout (laid out once per
// text and width), so it holds no widget per span.
//
// Taps: a link opens outside the App (http, https and mailto only, through the platform
// service); a mention calls onMemberTap with the member's id ("@someone" included); a task
// pill calls onTaskTap, and only when one is given (without it pills are plain and take no
// taps); a card's "Copy" puts the code on the clipboard and shows "Copied" for 1600 ms.
// Code cards scroll sideways (a horizontal wheel, Shift with the wheel, or a drag).
//
// Keyboard: the widget takes focus when it holds something to tap; Tab and Backtab move
// between its targets (then on to the next widget), Enter or Space taps the focused one.
//
// The names come from the resolvers at every paint, so a text shows new names when its
// owner repaints it (refresh() asks for that). Main thread only.

#ifndef Q_MOC_RUN // coroutine headers underneath, which moc cannot read
#include "app/shell/markup/message_text_layout.h"
#include "lib/async/clock.h"

#include <QCoro/QCoroTask>
#endif

#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltrana {

// Opens a link of a message outside the App (through the platform service); what the system
// does with it is not examined, and a failure is only logged.
QCoro::Task<> openMarkupLink(QUrl url);

class MessageRichText : public QWidget
{
    Q_OBJECT

public:
    using MemberTap = std::function<void(const QString &memberId)>;
    using TaskTap = std::function<void(const QString &projectId, const QString &taskId)>;

    static constexpr int kCopiedMilliseconds = 1600;

    MessageRichText(const QString &text, MemberNameResolver resolveMemberName, MemberTap onMemberTap,
                    QWidget *parent = nullptr);
    ~MessageRichText() override;

    QString text() const { return _text; }
    void setText(const QString &text);
    void setResolveTaskTitle(TaskTitleResolver resolve);
    // With a tap, task pills are tappable and get their background.
    void setOnTaskTap(TaskTap tap);
    // Shows the names the resolvers give now.
    void refresh();

    // Readable text: see markupPlainText().
    static QString plainText(const QString &text, const MemberNameResolver &resolveMemberName,
                             const TaskTitleResolver &resolveTaskTitle = {});
    static std::optional<TaskRef> taskRefFromUrl(const QString &url) { return veltrana::taskRefFromUrl(url); }

    // The layout at the widget's width (what is painted).
    std::shared_ptr<MessageTextLayout> currentLayout() const;
    // Taps a target of the current layout as a click does.
    void activate(int target);
    bool isCopied(int codeBlock) const { return _copied.contains(codeBlock); }
    qreal codeScroll(int codeBlock) const;
    int focusedTarget() const { return _focused; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent *event) override;

private:
    MessageTextResolvers _resolvers() const;
    std::shared_ptr<MessageTextLayout> _layoutAt(int width) const;
    void _textChanged();
    void _hover(std::optional<int> target);
    int _codeBlockAt(const QPointF &point) const;
    void _scrollCode(int codeBlock, qreal by);
    void _copy(int codeBlock);

    QString _text;
    MemberNameResolver _resolveMemberName;
    TaskTitleResolver _resolveTaskTitle;
    MemberTap _onMemberTap;
    TaskTap _onTaskTap;
    QSet<int> _copied;
    std::map<int, async::TimerHandle> _copiedTimers;
    std::vector<qreal> _codeScroll;
    int _pressed = -1;
    int _hovered = -1;
    int _focused = -1;
    int _dragBlock = -1;
    qreal _dragX = 0;
};

// A search result's text with every occurrence of the query (any letter case) in bold and
// the primary colour, at most 3 lines with an ellipsis, in the default text style.
class HighlightedText : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 3;

    HighlightedText(const QString &text, const QString &query, QWidget *parent = nullptr);

    void setText(const QString &text, const QString &query);
    // The parts shown highlighted, in order.
    QStringList highlightedParts() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Range
    {
        int start;
        int length;
    };
    // The lines of the text at width, elided after kMaxLines; draws them when painter is set.
    qreal _layout(int width, QPainter *painter) const;

    QString _text;
    QList<Range> _highlights;
};

} // namespace veltrana
