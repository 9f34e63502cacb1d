#include "app/shell/root/splash_screen.h"

#include "app/ui/kit/text_label.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/start_font_preparation.h"
#include "app/ui/theme/theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace veltrana {

namespace {

const QString kName = QStringLiteral("Veltrana");
const QString kTagLine = QStringLiteral("Team messaging & project management");

// The fonts of the splash's name and tag line in a text theme.
QFont splashNameFont(const TextTheme &texts)
{
    return texts.headlineMedium().withWeight(700).font();
}

QFont splashTagLineFont(const TextTheme &texts)
{
    return texts.bodyMedium().font();
}

// One line of text drawn ahead (start_font_preparation.h), in a colour of the theme, centred.
// It takes the text's size when first laid out and its drawing when first painted, so that
// neither waits while the window is made. Should the drawing have failed, it measures and
// draws the line itself.
class DrawnAheadText final : public QWidget
{
public:
    DrawnAheadText(const QString &text, QFont font, PreparedText prepared, TextLabel::ColorRole color, QWidget *parent)
        : QWidget(parent), _text(text), _font(std::move(font)), _prepared(std::move(prepared)), _color(std::move(color))
    {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

    QSize sizeHint() const override
    {
        if (!_size) {
            QSizeF size = _prepared.size();
            if (size.isEmpty()) {
                loadStartFonts();
                size = preparedTextSize(_text, _font);
            }
            _size = size.toSize();
        }
        return *_size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor color = _color(currentTheme());
        QPainter painter(this);
        if (!_image) {
            _image = _prepared.image();
            if (_image->isNull())
                loadStartFonts();
        }
        if (_image->isNull()) {
            painter.setFont(_font);
            painter.setPen(color);
            painter.drawText(rect(), Qt::AlignCenter, _text);
            return;
        }
        if (_tinted.isNull() || color != _tintedColor) {
            // The text's shape (its alpha) in the colour.
            _tinted = QImage(_image->size(), QImage::Format_ARGB32_Premultiplied);
            _tinted.setDevicePixelRatio(_image->devicePixelRatio());
            _tinted.fill(color);
            QPainter tint(&_tinted);
            tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            tint.drawImage(0, 0, *_image);
            _tintedColor = color;
        }
        const QSizeF size = _tinted.deviceIndependentSize();
        painter.drawImage(QPointF(std::round((width() - size.width()) / 2), std::round((height() - size.height()) / 2)),
                          _tinted);
    }

private:
    QString _text;
    QFont _font;
    PreparedText _prepared;
    TextLabel::ColorRole _color;
    mutable std::optional<QSize> _size;
    std::optional<QImage> _image;
    QImage _tinted;
    QColor _tintedColor;
};

QColor nameColor(const AppTheme &t)
{
    return t.colorScheme.primary;
}

QColor tagLineColor(const AppTheme &t)
{
    return t.colorScheme.onSurfaceVariant;
}

// The name and tag line: drawn ahead when the program's start prepares them, else as labels.
void addTexts(QVBoxLayout *column, bool nameInPrimary, bool prepared, QWidget *box)
{
    const TextTheme &texts = currentTheme().textTheme;
    const QFont nameFont = splashNameFont(texts);
    const QFont tagLineFont = splashTagLineFont(texts);
    PreparedText name = prepared ? preparedText(kName, nameFont) : PreparedText();
    PreparedText tagLine = prepared ? preparedText(kTagLine, tagLineFont) : PreparedText();
    if (!name.isNull() && !tagLine.isNull() && nameInPrimary) {
        column->addWidget(new DrawnAheadText(kName, nameFont, std::move(name), nameColor, box));
        column->addSpacing(space::s);
        column->addWidget(new DrawnAheadText(kTagLine, tagLineFont, std::move(tagLine), tagLineColor, box));
        return;
    }
    loadStartFonts(); // the labels measure their texts now
    auto *nameLabel = new TextLabel(TextRole::headlineMedium, kName, box);
    nameLabel->setWeight(700);
    nameLabel->setAlignment(Qt::AlignCenter);
    if (nameInPrimary)
        nameLabel->setColorRole(nameColor);
    column->addWidget(nameLabel);
    column->addSpacing(space::s);
    auto *tagLineLabel = new TextLabel(TextRole::bodyMedium, kTagLine, box);
    tagLineLabel->setAlignment(Qt::AlignCenter);
    tagLineLabel->setWordWrap(true);
    tagLineLabel->setColorRole(tagLineColor);
    column->addWidget(tagLineLabel);
}

QWidget *brandBlock(int logoSize, bool nameInPrimary, bool prepared, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    column->addWidget(new VeltranaLogo(logoSize, box), 0, Qt::AlignHCenter);
    column->addSpacing(space::xl);
    addTexts(column, nameInPrimary, prepared, box);
    return box;
}

} // namespace

std::vector<PreparedTextRequest> splashScreenTexts()
{
    // The themes' texts differ in their colours only: the light theme's fonts are every theme's.
    const TextTheme &texts = TextThemes::veltrana();
    return {{kName, splashNameFont(texts)}, {kTagLine, splashTagLineFont(texts)}};
}

QWidget *brandHeader(int logoSize, bool nameInPrimary, QWidget *parent)
{
    return brandBlock(logoSize, nameInPrimary, false, parent);
}

SplashScreen::SplashScreen(const QString &key, QWidget *parent) : AppBackground(nullptr, parent)
{
    setObjectName(key);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    column->addStretch(1);
    // The full width, so the tag line keeps to one line; its labels centre themselves.
    column->addWidget(brandBlock(96, true, true, content));
    column->addSpacing(space::xxxl);
    column->addWidget(new Loader(24, content), 0, Qt::AlignHCenter);
    column->addStretch(1);
    setChild(content);
}

} // namespace veltrana
