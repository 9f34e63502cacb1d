#pragma once

// The frosted search field: a rounded translucent panel 48 high with a search glyph, the
// text field and, while there is text, a "Cancel" button that calls the cancel callback.
//
// The panel is painted from the theme: the background colour at kFillOpacity, a 1-pixel side
// at 0.6, radius 16. Qt Widgets cannot blur what lies behind a child widget, so the panel is
// translucent without the blur. The fill is one colour, the middle of a gradient from 0.55 to
// 0.28 of the background: over the page the two ends of that gradient come within three levels
// of 8-bit colour, and the raster engine (which does not dither) drew it as flat blocks one
// level apart, lighter and darker by turns (a translucent colour rounds its alpha and its
// colour apart), seen as faint rectangles across the field on a dark page.

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace veltrana {

class IconButton;

class GlassSearchField : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 48;
    static constexpr double kRadius = 16;
    static constexpr double kFillOpacity = (0.55 + 0.28) / 2;

    explicit GlassSearchField(const QString &hintText, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return _edit; }
    QToolButton *cancelButton() const;
    QString text() const;
    void setText(const QString &text);

    void setOnChanged(std::function<void(const QString &)> callback) { _onChanged = std::move(callback); }
    void setOnSubmitted(std::function<void(const QString &)> callback) { _onSubmitted = std::move(callback); }
    void setOnCancel(std::function<void()> callback) { _onCancel = std::move(callback); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _applyTheme();
    void _updateTrailing();

    QLineEdit *_edit;
    IconButton *_cancel;
    std::function<void(const QString &)> _onChanged;
    std::function<void(const QString &)> _onSubmitted;
    std::function<void()> _onCancel;
};

} // namespace veltrana
