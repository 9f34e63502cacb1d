/*
 * Registers the compiled-in font files in two steps that share one registry and add to one report.
 * The registry remembers the files already tried, so the full load skips those the start load
 * handled. Its mutex is held for the whole of either load, so loads on two threads run one after
 * the other.
 */
#include "app/ui/theme/fonts.h"

#include "app/core/logging/shared_logger.h"
#include "app/ui/theme/text_theme.h"

#include <QDir>
#include <QFontDatabase>
#include <QSet>

#include <mutex>

namespace veltrana {

namespace {

const QString kFontFolder = QStringLiteral(":/fonts");

struct FontRegistry
{
    FontLoadReport report;
    QSet<QString> tried; // file names, registered or failed
    bool complete = false;
    std::mutex mutex; // the start's font thread registers the start-up screen's files
};

FontRegistry &registry()
{
    static FontRegistry fonts;
    return fonts;
}

// The caller must hold the registry's mutex; locking it again here would deadlock, as std::mutex
// is not recursive.
void registerFiles(const QStringList &files)
{
    FontRegistry &fonts = registry();
    FontLoadReport &r = fonts.report;
    const QDir dir(kFontFolder);
    for (const QString &file : files) {
        if (fonts.tried.contains(file))
            continue;
        // Marked before the attempt, so a file that fails is neither retried nor reported twice.
        fonts.tried.insert(file);
        const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
        if (id < 0) {
            r.failed << file;
            sharedLogger()->warn("Font file {} could not be read", file.toStdString());
            continue;
        }
        ++r.loaded;
        for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
            // Several weights can share a family, which is listed once.
            if (!r.families.contains(family))
                r.families << family;
        }
    }
}

} // namespace

const FontLoadReport &loadStartFonts()
{
    // Only files the build carries: a build without fonts reports it once, at the full load.
    const std::lock_guard lock(registry().mutex);
    const QDir dir(kFontFolder);
    QStringList present;
    for (const QString &file : startFontFiles()) {
        if (dir.exists(file))
            present << file;
    }
    // Absent files never reach the tried set, so they do not count as failed.
    registerFiles(present);
    return registry().report;
}

const FontLoadReport &loadApplicationFonts()
{
    FontRegistry &fonts = registry();
    const std::lock_guard lock(fonts.mutex);
    if (fonts.complete)
        return fonts.report;
    fonts.complete = true;
    const QDir dir(kFontFolder);
    registerFiles(dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name));
    FontLoadReport &r = fonts.report;
    // Checked only after the full load, because a family may come from files the start load leaves
    // out.
    for (const char *family : {kRaleway, kNunito, kSplineSansMono}) {
        if (!r.families.contains(QString::fromLatin1(family)))
            r.missingFamilies << QString::fromLatin1(family);
    }
    auto logger = sharedLogger();
    for (const QString &family : r.missingFamilies)
        logger->warn("Font {} is not part of this build; the system's default font stands in", family.toStdString());
    return r;
}

} // namespace veltrana
