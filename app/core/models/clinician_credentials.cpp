/*
 * Chooses the credentials member from the "type" tag and falls back to the unknown member, so that
 * unreadable data is kept instead of lost.
 */
#include "app/core/models/clinician_credentials.h"

namespace veltrana {
namespace {

UnknownClinicianCredentials keptWhole(const records::JsonMap &json)
{
    return UnknownClinicianCredentials{.raw = json};
}

} // namespace

ClinicianCredentials ClinicianCredentialsConverter::_convertFromJson(const records::JsonMap &json)
{
    const backend::Value *tag = json.find("type");
    // An explicit null counts as a missing tag.
    if (!tag || tag->isNull())
        return keptWhole(json);
    const auto type = ClinicianCredentialsTypeExtension::fromName(records::readRequired<QString>(json, "type"));
    if (type == ClinicianCredentialsType::philippine)
        return records::fromJson<PhilippineClinicianCredentials>(json);
    // An unrecognised tag still reads licenseId and registrationBody through the unknown member's
    // schema.
    return records::fromJson<UnknownClinicianCredentials>(json);
}

std::optional<ClinicianCredentials> ClinicianCredentialsOptionalConverter::fromJson(const records::JsonMap *json) const
{
    if (!json)
        return std::nullopt;
    // The fallback is built before the read starts, so it holds the whole map however far the read
    // gets.
    return records::guarded<std::optional<ClinicianCredentials>>(
        [&] { return ClinicianCredentialsConverter::_convertFromJson(*json); }, keptWhole(*json), ", ");
}

backend::Value ClinicianCredentialsOptionalConverter::toJson(const std::optional<ClinicianCredentials> &credentials) const
{
    return credentials ? credentials->toJson() : backend::Value();
}

} // namespace veltrana
