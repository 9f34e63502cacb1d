/*
 * Builds a fixed page in the constructor, a title above a button that runs the function the
 * creator passed in.
 */
#include "app/shell/router/not_found_screen.h"

#include "app/shell/widgets/page_scaffold.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/veltrana_style.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

NotFoundScreen::NotFoundScreen(std::function<void()> goToMessaging, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NotFoundScreen"));
    auto *page = new PageScaffold(this, QString(), PageScaffold::Frame::withoutAppBar);
    QVBoxLayout *column = page->setColumn({.padding = insets::all(space::xl), .scrolls = false});
    // The widget that carries the column becomes the parent of the title and the button, so they
    // belong to the scaffold's content.
    QWidget *content = column->parentWidget();
    // This stretch and the equal one at the end share the spare height and keep the group centred.
    column->addStretch(1);
    auto *title = new TextLabel(TextRole::headlineSmall, QStringLiteral("404 — Page not found"), content);
    title->setWeight(700);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(space::l);
    _button = new TextButton(QStringLiteral("Go to Messaging"), ButtonVariant::text, content);
    _button->setObjectName(QStringLiteral("goToMessaging"));
    connect(_button, &QPushButton::clicked, this, [goToMessaging = std::move(goToMessaging)] {
        // Calling an empty std::function throws, so without a function the click does nothing.
        if (goToMessaging)
            goToMessaging();
    });
    column->addWidget(_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace veltrana
