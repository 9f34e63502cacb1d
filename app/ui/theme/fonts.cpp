#include "app/ui/theme/fonts.h"

#include "app/core/logging/shared_logger.h"
#include "app/ui/theme/text_theme.h"

#include <QDir>
#include <QFontDatabase>

namespace veltrana {

const FontLoadReport &loadApplicationFonts()
{
    static const FontLoadReport report = [] {
        FontLoadReport r;
        const QDir dir(QStringLiteral(":/fonts"));
        const QStringList files = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
        for (const QString &file : files) {
            const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
            if (id < 0) {
                r.failed << file;
                continue;
            }
            ++r.loaded;
            for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
                if (!r.families.contains(family))
                    r.families << family;
            }
        }
        for (const char *family : {kRaleway, kNunito, kSplineSansMono}) {
            if (!r.families.contains(QString::fromLatin1(family)))
                r.missingFamilies << QString::fromLatin1(family);
        }
        auto logger = sharedLogger();
        for (const QString &file : r.failed)
            logger->warn("Font file {} could not be read", file.toStdString());
        for (const QString &family : r.missingFamilies)
            logger->warn("Font {} is not part of this build; the system's default font stands in", family.toStdString());
        return r;
    }();
    return report;
}

} // namespace veltrana
