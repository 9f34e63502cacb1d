/*
 * Describes a user's settings as nested value records: GeneralPreferences holds the smaller ones,
 * and the schema() of each record maps its members to the keys used in the document. Each schema
 * is a function-local static, built on the first call and then shared by reference. Sections held
 * as std::optional can be absent, while the flags and the sound setting have a value from the
 * start. Four feature lists share one template and differ just in their view-mode enum and class
 * name. initial() builds a first document from a single timestamp.
 */
#pragma once

// The per-user preferences document users/{uid}/preferences/general.

#include "app/core/records/record.h"

#include <QDateTime>

namespace veltrana {

// These four enums have the same two values but stay separate types, so the view mode of one list
// cannot be assigned to another by mistake.
VELTRANA_ENUM(MiniFeaturesViewMode, list, grid)
VELTRANA_ENUM(CaseControlsViewMode, list, grid)
VELTRANA_ENUM(AdminFeaturesViewMode, list, grid)
VELTRANA_ENUM(ClinicsViewMode, list, grid)

// An item's key mapped to its position in a user-ordered list.
using IndexMap = records::OrderedMap<QString, qint64>;

// The flags start as true in two places, the member initializers and orDefault in the schema.
// Change both together, or a record built in code will differ from one read without that key.
struct ShowAgainFlags
{
    bool verificationLevelsInfo = true;
    bool eventInterestInfo = true;
    bool showPhoneNumberInput = true;

    // Compares member by member, so a newly added member joins the comparison by itself; it
    // becomes part of the document only when schema() lists it too.
    bool operator==(const ShowAgainFlags &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<ShowAgainFlags>("ShowAgainFlags",
            records::field("verificationLevelsInfo", &ShowAgainFlags::verificationLevelsInfo).orDefault(true),
            records::field("eventInterestInfo", &ShowAgainFlags::eventInterestInfo).orDefault(true),
            records::field("showPhoneNumberInput", &ShowAgainFlags::showPhoneNumberInput).orDefault(true));
        return s;
    }
};

// Either time can be missing on its own; an empty optional means that no time is recorded.
struct EncountersPreferences
{
    std::optional<QDateTime> lastAcceptedTermsAt{};
    std::optional<QDateTime> lastAcceptedPrivacyPolicyAt{};

    bool operator==(const EncountersPreferences &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<EncountersPreferences>("EncountersPreferences",
            records::field("lastAcceptedTermsAt", &EncountersPreferences::lastAcceptedTermsAt),
            records::field("lastAcceptedPrivacyPolicyAt", &EncountersPreferences::lastAcceptedPrivacyPolicyAt));
        return s;
    }
};

// An ordered feature list: the user's order and a view mode that falls back to grid.
template<typename ViewMode, typename Names>
struct OrderedFeaturePreferences
{
    IndexMap indexMap{};
    // The ViewMode argument must have a grid enumerator, as it is named here and twice more in
    // schema().
    ViewMode viewMode = ViewMode::grid;

    bool operator==(const OrderedFeaturePreferences &) const = default;
    static const auto &schema()
    {
        // The record name comes from Names, so each alias below describes itself under its own
        // name, and each instantiation has its own static schema.
        static const auto s = records::describe<OrderedFeaturePreferences>(Names::className,
            records::field("indexMap", &OrderedFeaturePreferences::indexMap),
            records::field("viewMode", &OrderedFeaturePreferences::viewMode)
                .orDefault(ViewMode::grid)
                .orFallback(ViewMode::grid));
        return s;
    }
};

// Carries a name as a template argument. The member is static, so no object of this type is
// needed.
struct MiniFeaturesNames
{
    static constexpr std::string_view className = "MiniFeaturesPreferences";
};
struct CaseControlsNames
{
    static constexpr std::string_view className = "CaseControlsPreferences";
};
struct AdminFeaturesNames
{
    static constexpr std::string_view className = "AdminFeaturesPreferences";
};
struct ClinicsNames
{
    static constexpr std::string_view className = "ClinicsPreferences";
};

using MiniFeaturesPreferences = OrderedFeaturePreferences<MiniFeaturesViewMode, MiniFeaturesNames>;
using CaseControlsPreferences = OrderedFeaturePreferences<CaseControlsViewMode, CaseControlsNames>;
using AdminFeaturesPreferences = OrderedFeaturePreferences<AdminFeaturesViewMode, AdminFeaturesNames>;
using ClinicsPreferences = OrderedFeaturePreferences<ClinicsViewMode, ClinicsNames>;

// Holds an order without a view mode, so it is a record of its own and not an alias of the
// template above.
struct ClinicControlsPreferences
{
    IndexMap indexMap{};

    bool operator==(const ClinicControlsPreferences &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<ClinicControlsPreferences>("ClinicControlsPreferences",
            records::field("indexMap", &ClinicControlsPreferences::indexMap));
        return s;
    }
};

struct EmailNotificationsPreferences
{
    // Three states: unset, false and true. Testing the optional itself tells only whether a choice
    // is stored; an optional holding false still tests as true, so read the value as well.
    std::optional<bool> careRequestEmails{};
    std::optional<bool> campaignEmails{};

    bool operator==(const EmailNotificationsPreferences &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<EmailNotificationsPreferences>("EmailNotificationsPreferences",
            records::field("careRequestEmails", &EmailNotificationsPreferences::careRequestEmails),
            records::field("campaignEmails", &EmailNotificationsPreferences::campaignEmails));
        return s;
    }
};

struct GeneralPreferences
{
    // Held directly and not as an optional, so the flags can be read without a presence check.
    ShowAgainFlags showAgainFlags{};
    std::optional<EncountersPreferences> encountersPreferences{};
    // An empty optional is not equal to one that holds a default record: initial() sets this
    // section to an empty order in grid, while the sections after it stay unset.
    std::optional<MiniFeaturesPreferences> miniFeaturesPreferences{};
    std::optional<CaseControlsPreferences> caseControlsPreferences{};
    std::optional<AdminFeaturesPreferences> adminFeaturesPreferences{};
    std::optional<ClinicsPreferences> clinicsPreferences{};
    std::optional<ClinicControlsPreferences> clinicControlsPreferences{};
    std::optional<EmailNotificationsPreferences> emailNotificationsPreferences{};
    bool soundEffectsEnabled = true;

    // What is written for a user who has none: all flags on, both acceptance times now,
    // mini features in grid with no order, sound effects on.
    static GeneralPreferences initial(const QDateTime &now);

    bool operator==(const GeneralPreferences &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<GeneralPreferences>("GeneralPreferences",
            records::field("showAgainFlags", &GeneralPreferences::showAgainFlags),
            records::field("encountersPreferences", &GeneralPreferences::encountersPreferences),
            records::field("miniFeaturesPreferences", &GeneralPreferences::miniFeaturesPreferences),
            records::field("caseControlsPreferences", &GeneralPreferences::caseControlsPreferences),
            records::field("adminFeaturesPreferences", &GeneralPreferences::adminFeaturesPreferences),
            records::field("clinicsPreferences", &GeneralPreferences::clinicsPreferences),
            records::field("clinicControlsPreferences", &GeneralPreferences::clinicControlsPreferences),
            records::field("emailNotificationsPreferences", &GeneralPreferences::emailNotificationsPreferences),
            records::field("soundEffectsEnabled", &GeneralPreferences::soundEffectsEnabled).orDefault(true));
        return s;
    }
};

inline GeneralPreferences GeneralPreferences::initial(const QDateTime &now)
{
    // Members not named here take their initializers, which is how the flags and sound effects
    // come out as true. Designated initializers must follow the declaration order, so reordering
    // the members of GeneralPreferences means reordering these lines.
    return GeneralPreferences{
        .encountersPreferences = EncountersPreferences{.lastAcceptedTermsAt = now, .lastAcceptedPrivacyPolicyAt = now},
        .miniFeaturesPreferences = MiniFeaturesPreferences{},
    };
}

} // namespace veltrana
