/*
 * Joins two texts with " at ", keeping empty ones too.
 */
#include "app/core/models/professional_records.h"

namespace veltrana {

QString atText(const QString &what, const QString &where)
{
    return what + QStringLiteral(" at ") + where;
}

} // namespace veltrana
