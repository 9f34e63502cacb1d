/*
 * Lays out and paints a one-line search field by hand: glyph, line edit and a trailing button that
 * comes and goes with the text. Each text change first updates the button and the edit's width,
 * then runs the change callback. The trailing button clears nothing itself; it runs its callback,
 * and the owner decides what happens. Theme changes reapply font and palette, while the panel
 * reads the theme at each paint.
 */
#include "app/ui/widgets/glass_search_field.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace veltrana {

namespace {
constexpr int kLeadingGap = 14;
constexpr int kGlyphSize = 20;
constexpr int kGlyphGap = 10;
constexpr int kTrailingGap = 14;
// The cancel button: the kit's icon button of an app bar's actions.
constexpr IconButtonSize kCancelSize = IconButtonSize::large;
} // namespace

GlassSearchField::GlassSearchField(const QString &hintText, QWidget *parent)
    : QWidget(parent), _edit(new QLineEdit(this)),
      _cancel(new IconButton(QStringLiteral("close"), tr("Cancel"), kCancelSize, this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _edit->setFrame(false);
    _edit->setPlaceholderText(hintText);
    _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    _cancel->setInk([](const AppTheme &theme) { return theme.colors.emphasis; });
    _cancel->hide();
    // A setText() that changes the text comes through here too, so the change callback also runs
    // for changes made by code.
    connect(_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        _updateTrailing();
        if (_onChanged)
            _onChanged(text);
    });
    connect(_edit, &QLineEdit::returnPressed, this, [this] {
        if (_onSubmitted)
            _onSubmitted(_edit->text());
    });
    connect(_cancel, &QToolButton::clicked, this, [this] {
        if (_onCancel)
            _onCancel();
    });
    connect(&Theme::instance(), &Theme::changed, this, &GlassSearchField::_applyTheme);
    _applyTheme();
}

QToolButton *GlassSearchField::cancelButton() const { return _cancel; }

QString GlassSearchField::text() const { return _edit->text(); }

void GlassSearchField::setText(const QString &text) { _edit->setText(text); }

QSize GlassSearchField::sizeHint() const { return {320, kHeight}; }

void GlassSearchField::_updateTrailing()
{
    const bool show = !_edit->text().isEmpty();
    // isVisibleTo() ignores whether the field itself is on screen, so the comparison also holds
    // for text set before the field is first shown.
    if (_cancel->isVisibleTo(this) != show) {
        _cancel->setVisible(show);
        // The field's own size has not changed, so Qt sends no resize event; the edit must be
        // given its new width here. The handler does not use its event, so null will do.
        resizeEvent(nullptr);
    }
}

void GlassSearchField::resizeEvent(QResizeEvent *)
{
    // 14 + 20 + 10 = 44. At a width of 320 without the button the edit gets 320 - 44 - 14 = 262; a
    // very narrow field gives it 0, never a negative width.
    const int left = kLeadingGap + kGlyphSize + kGlyphGap;
    const int trailing = _cancel->isVisibleTo(this) ? _cancel->width() : kTrailingGap;
    const int editHeight = std::min(height(), _edit->sizeHint().height());
    _edit->setGeometry(left, (height() - editHeight) / 2, std::max(0, width() - left - trailing), editHeight);
    _cancel->move(width() - _cancel->width(), (height() - _cancel->height()) / 2);
}

void GlassSearchField::_applyTheme()
{
    const AppTheme &theme = currentTheme();
    const QColor emphasis = theme.colors.emphasis;
    _edit->setFont(theme.textTheme.bodyMedium().font());
    QPalette p = _edit->palette();
    p.setColor(QPalette::Text, emphasis);
    p.setColor(QPalette::PlaceholderText, withOpacity(emphasis, 0.5));
    // A transparent base lets the painted panel show through the edit.
    p.setColor(QPalette::Base, Qt::transparent);
    _edit->setPalette(p);
    update();
}

void GlassSearchField::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const QColor background = theme.colors.background;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Half a pixel in, the 1-wide outline covers whole pixels and is not cut at the widget's edge.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(panel, kRadius, kRadius);
    p.fillPath(shape, withOpacity(background, kFillOpacity));
    p.setPen(QPen(withOpacity(background, 0.6), 1));
    p.drawPath(shape);

    const QRectF glyph(kLeadingGap, (height() - kGlyphSize) / 2.0, kGlyphSize, kGlyphSize);
    GlyphRenderer::instance().paint(p, glyph, QStringLiteral("search"),
                                    glyphColors(withOpacity(theme.colors.emphasis, 0.6), true));
}

} // namespace veltrana
