// The reference of the start benchmark: an empty Qt window of the program's default size,
// ended by the same probe at its first paint, marking the stages it shares with the program
// (lib/support/start_marks.h).

#include "bench/support/harness_command_line.h"
#include "host/main_window.h"
#include "host/start_probe.h"
#include "lib/support/start_marks.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    veltrana::markStartStage("main");
    const veltrana::bench::HarnessCommandLine commandLine(
        "bench_empty_window", "usage: bench_empty_window\n"
                              "  An empty window of the program's size, ended at its first paint by the start\n"
                              "  probe: the reference that bench_desktop_start launches. No options.\n");
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    veltrana::markStartStage("application-made");
    veltrana::host::installStartProbe(app);
    QWidget window;
    window.resize(veltrana::host::MainWindow::kDefaultSize);
    window.show();
    veltrana::markStartStage("window-shown");
    return app.exec();
}
