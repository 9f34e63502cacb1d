#include "app/shell/root/splash_screen.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/widgets/text_label.h"

#include <QVBoxLayout>

namespace veltrana {

QWidget *brandHeader(int logoSize, bool nameInPrimary, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new VeltranaLogo(logoSize, box), 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto *name = new TextLabel(TextRole::headlineMedium, QStringLiteral("Veltrana"), box);
    name->setWeight(700);
    name->setAlignment(Qt::AlignCenter);
    if (nameInPrimary)
        name->setColorRole([](const AppTheme &t) { return t.colorScheme.primary; });
    column->addWidget(name);
    column->addSpacing(8);
    auto *tagLine = new TextLabel(TextRole::bodyMedium, QStringLiteral("Team messaging & project management"), box);
    tagLine->setAlignment(Qt::AlignCenter);
    tagLine->setWordWrap(true);
    tagLine->setColorRole([](const AppTheme &t) { return t.colorScheme.onSurfaceVariant; });
    column->addWidget(tagLine);
    return box;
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
    column->addWidget(brandHeader(96, true, content));
    column->addSpacing(48);
    column->addWidget(new Loader(24, content), 0, Qt::AlignHCenter);
    column->addStretch(1);
    setChild(content);
}

} // namespace veltrana
