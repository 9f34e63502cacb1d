// veltrana-screenshots OUT_DIR [--scale N] [--locale fil] [--only NAME]...
//
// Renders every registered screen in each of its themes and sizes to
// OUT_DIR/<name>-<theme>-<width>x<height>[@<scale>x][-<locale>].png, on the offscreen platform
// unless another is set, with animations off, in English unless another locale's message table
// is asked for. Exits 1 when a screen could not be written.

#include "screenshot_registry.h"

#include "app/l10n/s.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Runs the event loop in four short passes of at most 50 ms each, because events handled in one
// pass, such as a layout request, can post more for the next. main never calls exec(), so posted
// events are delivered only through calls like this one.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

int main(int argc, char **argv)
{
    QString outDir;
    QStringList only;
    QByteArray scale = "1";
    QString locale;
    for (int i = 1; i < argc; ++i) {
        // An option counts only when a value follows it. A repeated --scale or --locale overwrites
        // the earlier value, while each --only adds a name. The first bare argument becomes the
        // output directory and later ones are ignored.
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
            scale = argv[++i];
        else if (std::strcmp(argv[i], "--locale") == 0 && i + 1 < argc)
            locale = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only << QString::fromLocal8Bit(argv[++i]);
        else if (outDir.isEmpty())
            outDir = QString::fromLocal8Bit(argv[i]);
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "usage: veltrana-screenshots OUT_DIR [--scale N] [--locale fil] [--only NAME]...\n");
        return 2;
    }
    // Both variables have to be set before QApplication is constructed, since Qt reads them at
    // startup. A platform already chosen is kept, but the scale factor is overwritten.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", scale);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrana"));
    veltrana::motion::setAnimationsEnabled(false);
    veltrana::Theme::install();
    veltrana::S::loadNow(locale.isEmpty() ? veltrana::Locale{QStringLiteral("en"), QStringLiteral("US")}
                                          : veltrana::Locale{locale, std::nullopt});

    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "veltrana-screenshots: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    // The scale is compared as text, so "1.0" still gets a suffix. Scale 2 with locale fil gives
    // "@2x-fil".
    QString suffix = scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale));
    if (!locale.isEmpty())
        suffix += QLatin1Char('-') + locale;
    int failures = 0;
    int written = 0;
    for (const auto &screen : veltrana::screenshots::Registry::instance().screens()) {
        if (!only.isEmpty() && !only.contains(screen.name))
            continue;
        for (const QString &themeName : screen.themes) {
            // Any theme name other than "dark" gets the veltrana theme. It is applied before build
            // runs, so widgets are created under the theme that their context points to.
            const veltrana::AppTheme &theme =
                themeName == QLatin1String("dark") ? veltrana::AppThemes::midnight() : veltrana::AppThemes::veltrana();
            veltrana::Theme::instance().apply(theme);
            for (const QSize &size : screen.sizes) {
                const veltrana::screenshots::Context context{themeName, &theme, size};
                std::unique_ptr<QWidget> widget(screen.build(context));
                widget->setAttribute(Qt::WA_DontShowOnScreen, false);
                widget->resize(size);
                widget->show();
                settle();
                if (screen.prepare) {
                    screen.prepare(widget.get(), context);
                    settle();
                }
                // A layout's minimum size can make the window larger than asked. This is only
                // reported: the picture is still saved, its name keeps the requested size, and the
                // exit code is unaffected.
                if (widget->size() != size)
                    std::fprintf(stderr, "veltrana-screenshots: %s needs %dx%d, more than %dx%d\n", qPrintable(screen.name),
                                 widget->width(), widget->height(), size.width(), size.height());
                const QString file = QDir(outDir).filePath(QStringLiteral("%1-%2-%3x%4%5.png")
                                                               .arg(screen.name, themeName)
                                                               .arg(size.width())
                                                               .arg(size.height())
                                                               .arg(suffix));
                // A failed save is counted and the loop goes on, so one bad file doesn't cost the
                // remaining screens.
                if (widget->grab().save(file)) {
                    ++written;
                    QTextStream(stdout) << file << "\n";
                } else {
                    ++failures;
                    std::fprintf(stderr, "veltrana-screenshots: could not write %s\n", qPrintable(file));
                }
                // The widget is destroyed before the next theme or size, so nothing that prepare
                // changed carries over into another picture.
                widget.reset();
                settle();
            }
        }
    }
    QTextStream(stdout) << written << " screenshots written to " << outDir << "\n";
    return failures == 0 ? 0 : 1;
}
