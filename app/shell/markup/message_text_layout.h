#pragma once

// A message or comment text laid out for painting: the blocks of its markup, each paragraph
// one QTextDocument (links, inline code, bold, mentions and task pills as character
// formats) and each code fence a card (a header with the language, the line count and the
// copy button, and a body of unwrapped monospaced code). Blocks stack with a 4-pixel gap.
//
// A layout is built for the theme in effect and the names the resolvers gave; layout()
// lays it out for a width (again only when the width changes). MessageTextLayouts hands
// out shared layouts from a bounded cache keyed by the text, the resolved names, whether
// task pills are tappable and the theme's generation, so a list that paints thousands of
// messages lays each text out once per width; a rename or a theme change makes a new key.
//
// Styles: the base is the body-large style of the theme; colours come from its scheme:
// primary (links, mentions, pills), surface container highest (inline code, code cards),
// on-surface variant (card captions) and outline variant (card borders).
//
// Main thread only (QTextDocument, glyph rendering).

#include "app/ui/markup/message_markup.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace veltrana {

struct MessageTextResolvers
{
    MemberNameResolver resolveMemberName{};
    TaskTitleResolver resolveTaskTitle{}; // optional
    bool tasksTappable = false;            // pills get a background and take taps
};

// Something in the text that takes a tap.
struct MessageTextTarget
{
    enum class Kind { link, member, task, copyCode };
    Kind kind = Kind::link;
    QString url{};      // link: the address as written
    QString memberId{}; // member
    TaskRef task{};     // task
    int codeBlock = -1; // copyCode: the index among the code cards

    bool operator==(const MessageTextTarget &) const = default;
};

// What a painted text shows besides its layout.
struct MessageTextPaintState
{
    QSet<int> copiedBlocks{};        // code cards showing "Copied"
    std::vector<qreal> codeScroll{}; // horizontal scroll of each card's body
    int focusedTarget = -1;          // drawn with a focus ring
    int hoveredTarget = -1;          // a copy button under the pointer is highlighted
};

class MessageTextLayout
{
public:
    MessageTextLayout(const std::vector<MarkupBlock> &blocks, const MessageTextResolvers &resolvers);
    ~MessageTextLayout();
    MessageTextLayout(const MessageTextLayout &) = delete;
    MessageTextLayout &operator=(const MessageTextLayout &) = delete;

    // Lays out for width (nothing to do when it is the current one).
    void layout(qreal width);
    qreal width() const { return _width; }
    // The height of everything at the current width; the width is the width given.
    QSizeF size() const { return {_width, _height}; }
    // The narrowest width that shows the paragraphs without more breaks (code cards take
    // whatever width they get).
    qreal naturalWidth() const;

    const std::vector<MessageTextTarget> &targets() const { return _targets; }
    // The target under a point (layout coordinates), if any.
    std::optional<int> targetAt(const QPointF &point) const;
    // Where a target is drawn (layout coordinates).
    QList<QRectF> targetRects(int target) const;

    int codeBlockCount() const;
    QString code(int codeBlock) const;
    std::optional<QString> language(int codeBlock) const;
    // The visible part of a card's body and the width of its code.
    QRectF codeBodyRect(int codeBlock) const;
    qreal codeContentWidth(int codeBlock) const;
    // The card's header caption: the language (or "code") in capitals.
    QString codeCaption(int codeBlock) const;

    // The words of every paragraph as shown (mentions and pills with their names).
    QString shownText() const;

    using PaintState = MessageTextPaintState;
    void paint(QPainter &painter, const QPointF &origin, const PaintState &state = {}) const;

private:
    struct Paragraph;
    struct CodeCard;
    struct Block;

    void _addTarget(MessageTextTarget target);
    const CodeCard *_card(int codeBlock) const;

    std::vector<std::unique_ptr<Block>> _blocks;
    std::vector<MessageTextTarget> _targets;
    std::vector<CodeCard *> _cards;
    qreal _width = -1;
    qreal _height = 0;
};

// The shared, bounded cache of laid-out texts.
class MessageTextLayouts
{
public:
    static constexpr std::size_t kCapacity = 2048;

    // The layout of text for these resolvers at width (built or found).
    static std::shared_ptr<MessageTextLayout> layoutFor(const QString &text, const MessageTextResolvers &resolvers,
                                                        qreal width);
    // The parsed blocks of text (parsed once, then found).
    static std::shared_ptr<const std::vector<MarkupBlock>> blocksOf(const QString &text);

    static std::size_t size();
    static void clear();
};

} // namespace veltrana
