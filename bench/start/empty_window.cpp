// The reference of the start benchmark: an empty Qt window of the program's default size,
// ended by the same probe at its first paint.

#include "host/main_window.h"
#include "host/start_probe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    veltrana::host::installStartProbe(app);
    QWidget window;
    window.resize(veltrana::host::MainWindow::kDefaultSize);
    window.show();
    return app.exec();
}
