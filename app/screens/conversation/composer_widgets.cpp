#include "app/screens/conversation/composer_widgets.h"

#include "app/core/utils/signature_border.h"
#include "app/data/models/workspace.h"

#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/chip.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrana {

const QRegularExpression &memberMentionQuery()
{
    static const QRegularExpression re(QStringLiteral("(^|\\s)@([^@\\s]{0,30})$"));
    return re;
}

QString mentionChipLabel(const WorkspaceMember &member)
{
    if (member.displayName && !member.displayName->trimmed().isEmpty())
        return member.displayName->trimmed();
    if (member.email && !member.email->isEmpty())
        return *member.email;
    return member.uid;
}

bool replaceTrailingQuery(QPlainTextEdit *field, const QRegularExpression &pattern, QChar sign, const QString &label)
{
    const QString text = field->toPlainText();
    QTextCursor cursor = field->textCursor();
    const int caret = cursor.position();
    const QRegularExpressionMatch match = pattern.match(text.left(caret));
    if (!match.hasMatch())
        return false;
    const int start = int(match.capturedStart(2)) - 1; // the sign
    cursor.setPosition(start);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    cursor.insertText(QString(sign) + label + QLatin1Char(' '));
    field->setTextCursor(cursor);
    return true;
}

namespace {

// A glyph painted at its size in a colour of the theme.
class BannerGlyph final : public QWidget
{
public:
    BannerGlyph(QString glyph, QWidget *parent) : QWidget(parent), _glyph(std::move(glyph)) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        GlyphRenderer::instance().paint(painter, QRectF(rect()), _glyph, glyphColors(currentTheme().colorScheme.primary));
    }

private:
    QString _glyph;
};

} // namespace

// ---- typing spinner -------------------------------------------------------------------------

TypingSpinner::TypingSpinner(QWidget *parent) : QWidget(parent), _loop(new VisibleLoop(this, kPeriodMs))
{
    setObjectName(QStringLiteral("typingSpinner"));
    setFixedSize(kSide, kSide);
}

QColor TypingSpinner::color() const
{
    return currentTheme().colorScheme.primary;
}

bool TypingSpinner::isAnimating() const
{
    return _loop->isRunning();
}

void TypingSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color(), kStrokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const qreal inset = kStrokeWidth / 2;
    const QRectF circle = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A quarter-to-three-quarter arc that grows and shrinks as it turns.
    const double t = _loop->phase();
    const double sweep = 90 + 180 * std::abs(std::sin(t * std::numbers::pi));
    const double start = -360 * t * 2;
    painter.drawArc(circle, int(start * 16), int(-sweep * 16));
}

// ---- banner ---------------------------------------------------------------------------------

ComposerBanner::ComposerBanner(const QString &glyph, Background background, QWidget *parent)
    : QWidget(parent), _glyph(glyph), _background(std::move(background)), _icon(new BannerGlyph(glyph, this)),
      _label(new TextLabel(TextRole::bodySmall, QString(), this)), _close(new QToolButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(space::s);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    _label->setElideMode(Qt::ElideRight);
    row->addWidget(_label, 1);
    _close->setAutoRaise(true);
    _close->setIconSize(QSize(16, 16));
    _close->setFixedSize(24, 24);
    _close->setCursor(Qt::PointingHandCursor);
    _close->setToolTip(QStringLiteral("Close"));
    _close->setAccessibleName(QStringLiteral("Close"));
    connect(_close, &QToolButton::clicked, this, &ComposerBanner::closed);
    row->addWidget(_close, 0, Qt::AlignVCenter);
    _applyTheme();
}

void ComposerBanner::_applyTheme()
{
    _close->setIcon(glyphIcon(QStringLiteral("close")));
}

void ComposerBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _applyTheme();
}

void ComposerBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_background());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// ---- candidate chip -------------------------------------------------------------------------

Chip *candidateChip(const QString &glyph, const QString &label, QWidget *parent)
{
    auto *chip = new Chip(label, ChipVariant::outlined, ChipSize::medium, parent);
    chip->setLeadingGlyph(glyph, true);
    return chip;
}

// ---- input frame ----------------------------------------------------------------------------

ComposerInputFrame::ComposerInputFrame(QWidget *parent) : QWidget(parent) {}

void ComposerInputFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = signatureBorderPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const ColorScheme &scheme = currentTheme().colorScheme;
    const bool focused = _target && _target->hasFocus();
    painter.setPen(QPen(focused ? scheme.primary : scheme.outlineVariant, focused ? 1.5 : 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void ComposerInputFrame::mousePressEvent(QMouseEvent *event)
{
    if (_target && !_target->hasFocus())
        _target->setFocus(Qt::MouseFocusReason);
    event->accept();
}

} // namespace veltrana
