#include "app/ui/kit/list_row.h"

#include "app/ui/kit/ink.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltrana {

ListRow::ListRow(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing)
    : ListRow(leading, title, subtitle, trailing, Options{})
{
}

ListRow::ListRow(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing,
                   Options options)
    : _options(options)
{
    setText(title);
    setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A layout that asks for heights by width reads the row's own layout and only keeps it
    // at the row's minimum height, not at minimumSizeHint().
    setMinimumHeight(options.minimumHeight);
    if (options.tappable) {
        setActingPointer(this);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(insets::symmetric(options.horizontalPadding, listRowVerticalPadding));
    _row->setSpacing(options.gap);
    if (leading) {
        leading->setParent(this);
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        _row->addWidget(leading, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(insets::none);
    texts->setSpacing(space::xxs);
    // Stretches above and below take the height the texts do not need.
    if (options.textsCentered)
        texts->addStretch();
    _title = new TextLabel(options.titleRole, title, this);
    _title->setObjectName(QStringLiteral("rowTitle"));
    if (options.titleWeight)
        _title->setWeight(options.titleWeight);
    if (options.titleLines > 1)
        _title->setMaximumLines(options.titleLines);
    else
        _title->setElideMode(Qt::ElideRight);
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(_title);
    if (!subtitle.isEmpty()) {
        _subtitle = new TextLabel(TextRole::bodyMedium, subtitle, this);
        _subtitle->setObjectName(QStringLiteral("rowSubtitle"));
        _subtitle->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        if (options.subtitleLines > 1)
            _subtitle->setMaximumLines(options.subtitleLines);
        else
            _subtitle->setElideMode(Qt::ElideRight);
        _subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(_subtitle);
    }
    if (options.textsCentered)
        texts->addStretch();
    _row->addLayout(texts, 1);
    setTrailing(trailing);
}

void ListRow::setTrailing(QWidget *trailing)
{
    if (_trailing == trailing)
        return;
    if (_trailing) {
        _row->removeWidget(_trailing);
        _trailing->hide();
        _trailing->deleteLater();
    }
    _trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        _row->addWidget(trailing, 0, Qt::AlignVCenter);
        trailing->show();
    }
}

QSize ListRow::sizeHint() const
{
    const QSize hint = _row->sizeHint();
    return {hint.width(), std::max(hint.height(), _options.minimumHeight)};
}

QSize ListRow::minimumSizeHint() const
{
    return {0, std::max(_row->minimumSize().height(), _options.minimumHeight)};
}

int ListRow::heightForWidth(int width) const
{
    const int height = _row->hasHeightForWidth() ? _row->totalHeightForWidth(width) : _row->sizeHint().height();
    return std::max(height, _options.minimumHeight);
}

void ListRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Texts that wrap need their height again at the new width.
    if (_options.titleLines > 1 || _options.subtitleLines > 1)
        updateGeometry();
}

void ListRow::paintEvent(QPaintEvent *)
{
    if (!_options.tappable)
        return;
    const AppTheme &theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _options.cornerRadius, _options.cornerRadius);
    paintInk(painter, shape, theme.colorScheme.onSurface, inkState(*this));
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), std::max(8.0, _options.cornerRadius),
                            std::max(8.0, _options.cornerRadius));
        drawFocusRing(&painter, ring);
    }
}

} // namespace veltrana
