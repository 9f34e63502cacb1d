#pragma once

// The one list row of the screens: a leading widget (a glyph, a glyph box, an avatar, an emoji;
// may be null), a title, an optional subtitle in on-surface-variant and an optional trailing
// widget (a badge, an icon button, a chevron). A tappable row shows the hover ink while the
// pointer is over it or it is pressed and the focus ring while it has focus; its height is at
// least listRowMinimumHeight unless its options say otherwise. Its parts are placed by the
// geometry every list row shares (app/ui/kit/row_geometry.h). In a row taller than its texts
// need, the title and subtitle share the height between them, or (textsCentered) sit together
// in its middle.
//
// Main thread only.

#include "app/ui/kit/row_geometry.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/text_theme.h"

#include <QAbstractButton>
#include <QString>

namespace veltrana {

class TextLabel;

// A list row: leading widget (may be null), a title, an optional subtitle and an optional
// trailing widget. Clicking it (or Enter / Space while focused) emits clicked();
// a row without a click handler takes no focus and shows no hover.
class ListRow : public QAbstractButton
{
    Q_OBJECT

public:
    struct Options
    {
        TextRole titleRole = TextRole::bodyLarge;
        int titleWeight = 0;
        int titleLines = 1; // above 1: wraps up to that many lines
        int subtitleLines = 1;
        int minimumHeight = listRowMinimumHeight;
        int horizontalPadding = 0;
        int gap = listRowGap;
        double cornerRadius = 0;
        bool tappable = true;
        bool textsCentered = false;
    };

    ListRow(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing, Options options);
    ListRow(QWidget *leading, const QString &title, const QString &subtitle = {}, QWidget *trailing = nullptr);

    TextLabel *titleLabel() const { return _title; }
    TextLabel *subtitleLabel() const { return _subtitle; }
    QWidget *trailing() const { return _trailing; }
    void setTrailing(QWidget *trailing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    RowParts _parts() const;
    int _heightForTexts(int textWidth, bool minimum) const;
    void _layOut();

    Options _options;
    QWidget *_leading = nullptr;
    TextLabel *_title;
    TextLabel *_subtitle = nullptr;
    QWidget *_trailing = nullptr;
};

} // namespace veltrana
