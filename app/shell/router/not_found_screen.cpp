#include "app/shell/router/not_found_screen.h"

#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/text_label.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

NotFoundScreen::NotFoundScreen(std::function<void()> goToMessaging, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NotFoundScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(insets::none);
    auto *background = new AppBackground;
    outer->addWidget(background);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(insets::all(space::xl));
    column->setSpacing(space::none);
    column->addStretch(1);
    auto *title = new TextLabel(TextRole::headlineSmall, QStringLiteral("404 — Page not found"), content);
    title->setWeight(700);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(space::l);
    _button = new QPushButton(QStringLiteral("Go to Messaging"), content);
    _button->setObjectName(QStringLiteral("goToMessaging"));
    _button->setCursor(Qt::PointingHandCursor);
    setButtonVariant(_button, ButtonVariant::text);
    connect(_button, &QPushButton::clicked, this, [goToMessaging = std::move(goToMessaging)] {
        if (goToMessaging)
            goToMessaging();
    });
    column->addWidget(_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    background->setChild(content);
}

} // namespace veltrana
