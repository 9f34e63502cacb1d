#include "app/shell/app_main.h"

#include <QMainWindow>
#include <QWidget>

int veltranaAppMain(QMainWindow *window)
{
    if (!window)
        return 1;
    auto *root = new QWidget(window);
    root->setObjectName(QStringLiteral("appRoot"));
    window->setCentralWidget(root);
    return 0;
}
