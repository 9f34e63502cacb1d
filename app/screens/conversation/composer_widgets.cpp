/*
 * Paints the two small pieces that sit over the message field: a turning arc, and a tinted strip
 * with a glyph, one elided line of text and a close button. The arc takes its angles from the
 * phase of a VisibleLoop. The strip gets its fill from a function its owner supplies and reports a
 * click on the close button with closed(); hiding the strip is left to the owner.
 */
#include "app/screens/conversation/composer_widgets.h"

#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace veltrana {

namespace {

// A glyph painted at its size in a colour of the theme.
class BannerGlyph final : public QWidget
{
public:
    BannerGlyph(QString glyph, QWidget *parent) : QWidget(parent), _glyph(std::move(glyph)) { setFixedSize(space::l, space::l); }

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
    // The pen is centred on its path, so half of the 1.5 stroke, 0.75, would fall outside the
    // widget: the 10 wide box becomes a circle of 8.5.
    const qreal inset = kStrokeWidth / 2;
    const QRectF circle = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A quarter-to-three-quarter arc that grows and shrinks as it turns.
    const double t = _loop->phase();
    // The sweep is 90 degrees at t = 0, 270 at 0.5 and 90 again at 1, and the start makes two
    // whole turns meanwhile, so the next round joins on without a jump.
    const double sweep = 90 + 180 * std::abs(std::sin(t * std::numbers::pi));
    const double start = -360 * t * 2;
    // Qt takes sixteenths of a degree, counted counterclockwise; the minus signs turn the arc
    // clockwise.
    painter.drawArc(circle, int(start * 16), int(-sweep * 16));
}

// ---- banner ---------------------------------------------------------------------------------

ComposerBanner::ComposerBanner(const QString &glyph, Background background, QWidget *parent)
    : QWidget(parent), _glyph(glyph), _background(std::move(background)), _icon(new BannerGlyph(glyph, this)),
      _label(new TextLabel(TextRole::bodySmall, QString(), this)), _close(new IconButton(QStringLiteral("close"), QStringLiteral("Close"), IconButtonSize::dense, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(compactBoxPadding);
    row->setSpacing(space::s);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    _label->setElideMode(Qt::ElideRight);
    row->addWidget(_label, 1);
    connect(_close, &QToolButton::clicked, this, &ComposerBanner::closed);
    row->addWidget(_close, 0, Qt::AlignVCenter);
}

void ComposerBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Asked for on each paint, so a repaint is enough to pick up a changed theme.
    painter.setBrush(_background());
    painter.drawRoundedRect(QRectF(rect()), corner::s, corner::s);
}

} // namespace veltrana
