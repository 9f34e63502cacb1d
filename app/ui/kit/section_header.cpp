/*
 * Lays out a title label and an optional trailing widget in a row without margins or spacing. The
 * constructor creates the label and then goes through setTitle and setHighlighted, so the first
 * state is set the same way as later ones.
 */
#include "app/ui/kit/section_header.h"

#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QHBoxLayout>

namespace veltrana {

SectionHeader::SectionHeader(const QString &title, QWidget *parent) : QWidget(parent), _row(new QHBoxLayout(this))
{
    _row->setContentsMargins(insets::none);
    _row->setSpacing(space::none);
    _title = new TextLabel(TextRole::labelSmall, QString(), this);
    _title->setLetterSpacing(sectionHeaderLetterSpacing);
    _title->setElideMode(Qt::ElideRight);
    // The stretch of 1 gives the label the spare width, which pushes the trailing widget to the
    // end.
    _row->addWidget(_title, 1, Qt::AlignVCenter);
    setTitle(title);
    setHighlighted(false);
}

void SectionHeader::setTitle(const QString &title)
{
    // title() returns these capitals; the original spelling survives only in the accessible name.
    _title->setText(title.toUpper());
    _title->setAccessibleName(title);
}

QString SectionHeader::title() const
{
    return _title->text();
}

void SectionHeader::setHighlighted(bool highlighted)
{
    _highlighted = highlighted;
    // The role is a function of the theme with the flag captured by value, so TextLabel can run it
    // again when the theme changes.
    _title->setColorRole([highlighted](const AppTheme &theme) {
        return highlighted ? theme.colorScheme.primary : theme.colorScheme.onSurfaceVariant;
    });
}

void SectionHeader::setTrailing(QWidget *trailing)
{
    // Without this, setting the same widget again would schedule it for deletion and keep it in
    // the row.
    if (_trailing == trailing)
        return;
    if (_trailing) {
        // deleteLater waits for the event loop, so the old widget is hidden at once.
        _trailing->hide();
        _trailing->deleteLater();
    }
    _trailing = trailing;
    if (trailing)
        _row->addWidget(trailing, 0, Qt::AlignVCenter);
}

} // namespace veltrana
