/*
 * Describes the account document and the records nested in it: activity times and what two sign-in
 * providers returned. UserAccount gathers these with the records of the included headers, and its
 * schema() gives each member its field name. The types only hold data; no method here changes an
 * account or keeps two members in step, so that is up to the code that writes them. Secrecy is
 * marked on the fields of the credential records, not on the account fields that hold them.
 */
#pragma once

// The record of one signed-in person, stored as the user document users/{uid}.

#include "app/core/models/clinician_credentials.h"
#include "app/core/models/country.h"
#include "app/core/models/identity_records.h"
#include "app/core/models/profile_card.h"
#include "app/core/models/shared_records.h"
#include "app/core/models/user_role.h"

namespace veltrana {

// Each member keeps one time, so a new event overwrites the previous one of its kind and leaves
// the others alone. To learn which event came last, compare them: with lastBackgroundAt at 10:00
// and lastForegroundAt at 10:05, it was the move to the foreground. Check for empty members first,
// because an empty optional compares as less than any time.
struct UserActivityMetadata
{
    std::optional<QDateTime> lastBackgroundAt{};
    std::optional<QDateTime> lastForegroundAt{};
    std::optional<QDateTime> lastSignInAt{};
    std::optional<QDateTime> lastSignOutAt{};
    std::optional<QDateTime> lastOfflineAt{};

    bool operator==(const UserActivityMetadata &) const = default;
    static const auto &schema()
    {
        // All five members have the same type, so a name paired with the wrong pointer would still
        // compile and silently swap two times.
        static const auto s = records::describe<UserActivityMetadata>("UserActivityMetadata",
            records::field("lastBackgroundAt", &UserActivityMetadata::lastBackgroundAt),
            records::field("lastForegroundAt", &UserActivityMetadata::lastForegroundAt),
            records::field("lastSignInAt", &UserActivityMetadata::lastSignInAt),
            records::field("lastSignOutAt", &UserActivityMetadata::lastSignOutAt),
            records::field("lastOfflineAt", &UserActivityMetadata::lastOfflineAt));
        return s;
    }
};

// The credential an Apple sign-in returned, stored unchanged. Its token, code and nonce
// never appear in the text form.
struct VeltranaAppleCredential
{
    QString identityToken{};
    QString authorizationCode{};
    QString nonce{};
    // Apple hands out the name only when a user first authorizes the app, so a later sign-in can
    // leave it empty. Replacing a stored credential with a later one can therefore lose it.
    std::optional<QString> familyName{};
    std::optional<QString> givenName{};
    std::optional<QString> email{};

    bool operator==(const VeltranaAppleCredential &) const = default;
    static const auto &schema()
    {
        // The three secret fields are plain strings, so one that was not set is empty rather than
        // absent.
        static const auto s = records::describe<VeltranaAppleCredential>("VeltranaAppleCredential",
            records::field("identityToken", &VeltranaAppleCredential::identityToken).secret(),
            records::field("authorizationCode", &VeltranaAppleCredential::authorizationCode).secret(),
            records::field("nonce", &VeltranaAppleCredential::nonce).secret(),
            records::field("familyName", &VeltranaAppleCredential::familyName),
            records::field("givenName", &VeltranaAppleCredential::givenName),
            records::field("email", &VeltranaAppleCredential::email));
        return s;
    }
};

// The account a Google sign-in returned. Its identity token never appears in the text form.
struct VeltranaGoogleCredential
{
    std::optional<QString> id{};
    std::optional<QString> displayName{};
    std::optional<QString> email{};
    std::optional<QString> photoUrl{};
    std::optional<QString> idToken{};

    bool operator==(const VeltranaGoogleCredential &) const = default;
    static const auto &schema()
    {
        // Only idToken is marked secret; the id, name, e-mail and photo address stay readable in
        // the text form.
        static const auto s = records::describe<VeltranaGoogleCredential>("VeltranaGoogleCredential",
            records::field("id", &VeltranaGoogleCredential::id),
            records::field("displayName", &VeltranaGoogleCredential::displayName),
            records::field("email", &VeltranaGoogleCredential::email),
            records::field("photoUrl", &VeltranaGoogleCredential::photoUrl),
            records::field("idToken", &VeltranaGoogleCredential::idToken).secret());
        return s;
    }
};

// Apart from the token list and the role map, which start empty, every member is optional. A
// default-constructed account is thus a usable value that states nothing. An absent emailConfig is
// not equal to a present one with empty lists.
struct UserAccount
{
    std::optional<QString> id{}; // the document id when read from the "users" collection
    // Three states: empty, false and true. Test the value and not just its presence, since if
    // (account.deactivated) also passes for a stored false; value_or(false) treats empty as
    // active.
    std::optional<bool> deactivated{};
    // Held apart from emailConfig; changing this leaves the entries there, and their isSignInEmail
    // flags, as they were.
    std::optional<QString> email{};
    std::optional<EmailConfig> emailConfig{};
    std::optional<ProfileCard> profileCard{};
    std::optional<VeltranaPhoneNumber> phoneNumber{};
    std::optional<UserActivityMetadata> activityMetadata{};
    std::optional<QDateTime> accountCreationTime{};
    // A list does not reject duplicates, so a writer that adds a registration has to look for the
    // same token first.
    QList<FirebaseMessagingToken> firebaseMessagingTokens{};
    // The role key is held twice, as the map key and as VeltranaUserRole::key. Set both when
    // adding a role: a default-constructed role put under admin would still say user.
    records::OrderedMap<VeltranaUserRoleKey, VeltranaUserRole> roles{};
    std::optional<ClinicianCredentials> clinicianCredentials{};
    std::optional<IdentityVerification> identityVerification{};
    std::optional<PayoutAccountSummary> payoutAccountSummary{};
    std::optional<TaxRegistrationSummary> taxRegistrationSummary{};
    std::optional<VeltranaAppleCredential> appleCredential{};
    std::optional<VeltranaGoogleCredential> googleCredential{};

    // Compares everything, tokens and activity times included, so a new lastForegroundAt alone
    // makes two copies of one account unequal. Compare id to ask whether they are the same person.
    bool operator==(const UserAccount &) const = default;
    static const auto &schema()
    {
        // clinicianCredentials names its converter through via; keep that call when moving or
        // renaming the field.
        static const auto s = records::describe<UserAccount>("UserAccount",
            records::field("id", &UserAccount::id),
            records::field("deactivated", &UserAccount::deactivated),
            records::field("email", &UserAccount::email),
            records::field("emailConfig", &UserAccount::emailConfig),
            records::field("profileCard", &UserAccount::profileCard),
            records::field("phoneNumber", &UserAccount::phoneNumber),
            records::field("activityMetadata", &UserAccount::activityMetadata),
            records::field("accountCreationTime", &UserAccount::accountCreationTime),
            records::field("firebaseMessagingTokens", &UserAccount::firebaseMessagingTokens),
            records::field("roles", &UserAccount::roles),
            records::field("clinicianCredentials", &UserAccount::clinicianCredentials)
                .via(clinicianCredentialsOptionalConverter),
            records::field("identityVerification", &UserAccount::identityVerification),
            records::field("payoutAccountSummary", &UserAccount::payoutAccountSummary),
            records::field("taxRegistrationSummary", &UserAccount::taxRegistrationSummary),
            records::field("appleCredential", &UserAccount::appleCredential),
            records::field("googleCredential", &UserAccount::googleCredential));
        return s;
    }
};

} // namespace veltrana
