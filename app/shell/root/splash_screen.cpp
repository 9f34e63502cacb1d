#include "app/shell/root/splash_screen.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/start_font_preparation.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/text_label.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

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
// It lays out no text itself: its size is the image's.
class PreparedText final : public QWidget
{
public:
    PreparedText(const QString &text, QImage image, TextLabel::ColorRole color, QWidget *parent)
        : QWidget(parent), _image(std::move(image)), _color(std::move(color))
    {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

    QSize sizeHint() const override { return _image.deviceIndependentSize().toSize(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor color = _color(currentTheme());
        if (_tinted.isNull() || color != _tintedColor) {
            // The text's shape (its alpha) in the colour.
            _tinted = QImage(_image.size(), QImage::Format_ARGB32_Premultiplied);
            _tinted.setDevicePixelRatio(_image.devicePixelRatio());
            _tinted.fill(color);
            QPainter tint(&_tinted);
            tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            tint.drawImage(0, 0, _image);
            _tintedColor = color;
        }
        QPainter painter(this);
        const QSizeF size = _tinted.deviceIndependentSize();
        painter.drawImage(QPointF(std::round((width() - size.width()) / 2), std::round((height() - size.height()) / 2)),
                          _tinted);
    }

private:
    QImage _image;
    TextLabel::ColorRole _color;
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

// The name and tag line: drawn ahead when the program's start prepared them, else as labels.
void addTexts(QVBoxLayout *column, bool nameInPrimary, bool prepared, QWidget *box)
{
    const TextTheme &texts = currentTheme().textTheme;
    const QImage name = prepared ? preparedTextImage(kName, splashNameFont(texts)) : QImage();
    const QImage tagLine = prepared ? preparedTextImage(kTagLine, splashTagLineFont(texts)) : QImage();
    if (!name.isNull() && !tagLine.isNull() && nameInPrimary) {
        column->addWidget(new PreparedText(kName, name, nameColor, box));
        column->addSpacing(8);
        column->addWidget(new PreparedText(kTagLine, tagLine, tagLineColor, box));
        return;
    }
    auto *nameLabel = new TextLabel(TextRole::headlineMedium, kName, box);
    nameLabel->setWeight(700);
    nameLabel->setAlignment(Qt::AlignCenter);
    if (nameInPrimary)
        nameLabel->setColorRole(nameColor);
    column->addWidget(nameLabel);
    column->addSpacing(8);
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
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new VeltranaLogo(logoSize, box), 0, Qt::AlignHCenter);
    column->addSpacing(24);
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
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    // The full width, so the tag line keeps to one line; its labels centre themselves.
    column->addWidget(brandBlock(96, true, true, content));
    column->addSpacing(48);
    column->addWidget(new Loader(24, content), 0, Qt::AlignHCenter);
    column->addStretch(1);
    setChild(content);
}

} // namespace veltrana
