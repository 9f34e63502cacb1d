/*
 * Produces the display texts that a plain label table does not cover, and reads a single interest.
 * A medical role's label is built from its enumerator name, while a specialty's display name is
 * chosen by precedence among its fields. Reading an interest wraps the member choice inherited
 * from the header in a guard, so the caller gets a usable value in every case that the guard
 * covers.
 */
#include "app/core/models/profile_unions.h"

#include <array>
#include <utility>

namespace veltrana {
namespace {

// Whole names and words whose label is not their capitalised spelling.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kRoleNameLabels{{
    {"emt", "EMT"},
    {"preferNotToSay", "Prefer not to say"},
}};
// Matched against one word of a split name, so an entry here serves each role that contains the
// word.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRoleWordLabels{{
    {"mri", "MRI"},
    {"ct", "CT"},
    {"ecg", "ECG"},
}};

QString wordLabel(const QString &word)
{
    for (const auto &[spelling, label] : kRoleWordLabels) {
        // The comparison ignores case because a word after the first keeps its capital: "mri" and
        // "Mri" both give "MRI".
        if (word.compare(QLatin1String(spelling.data(), qsizetype(spelling.size())), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(label.data(), qsizetype(label.size()));
    }
    // An empty word gives an empty label, since left(1) and mid(1) are both empty then.
    return word.left(1).toUpper() + word.mid(1);
}

} // namespace

QString medicalRoleLabel(MedicalRoleType type)
{
    const std::string_view name = records::enumName(type);
    // Whole names are tried before splitting, because the split would turn preferNotToSay into
    // "Prefer Not To Say".
    for (const auto &[spelling, label] : kRoleNameLabels) {
        if (spelling == name)
            return QString::fromUtf8(label.data(), qsizetype(label.size()));
    }
    QStringList words;
    QString word;
    for (char c : name) {
        // A capital closes the word before it and then starts the next: mriTechnologist gives
        // "mri" and "Technologist", joined as "MRI Technologist". The empty check keeps a leading
        // capital from producing an empty word.
        if (c >= 'A' && c <= 'Z' && !word.isEmpty()) {
            words << wordLabel(word);
            word.clear();
        }
        word += QLatin1Char(c);
    }
    // The last word has no capital after it to close it, so it is added here.
    words << wordLabel(word);
    return words.join(QLatin1Char(' '));
}

QString displayNameOf(const UsualMedicalSpecialty &value)
{
    // The subspecialty takes precedence over the type: surgery with neurosurgery is shown as
    // "Neurosurgery". It must be tested first, or general medicine would hide its subspecialty.
    if (value.subspecialtyType)
        return records::label(*value.subspecialtyType);
    if (value.type == MedicalSpecialtyType::generalMedicine)
        return QStringLiteral("General Practitioner");
    return records::label(value.type);
}

Interest InterestConverter::fromJson(const records::JsonMap *json) const
{
    // One value serves both the null input and a failed read, so the two cannot drift apart.
    const Interest fallback = UsualInterest{.type = InterestType::other};
    if (!json)
        return fallback;
    return records::guarded<Interest>([&] { return _convertFromJson(*json); }, fallback);
}

} // namespace veltrana
