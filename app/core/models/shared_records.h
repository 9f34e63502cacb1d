/*
 * Value records that pair their data members with a static schema(), which ties each field name to
 * a pointer to its member. Each schema is a function-local static: the first call builds it, once
 * even when threads race, and later calls return a reference to the same object. Equality is
 * defaulted and compares member by member. EmailConfig nests EmailEntry and EmailVerificationSkip
 * in lists, while the other records stand alone. A member added to a record counts in equality at
 * once, but stays out of the schema until it gets a field line of its own.
 */
#pragma once

// Small records and enumerations shared by the account, profile, media and presence
// records: e-mail configuration, push registrations, stored-file references, in-memory web
// files, privacy policies, sounds, presence and media kinds.

#include "app/core/records/record.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>
#include <string_view>

namespace veltrana {

// soundAssetPath has one case for each sound, so a sound added here needs a case and an asset
// there too.
VELTRANA_ENUM(Sound, fail, success)
VELTRANA_ENUM(PresenceType, online, offline, idle, busy)
VELTRANA_ENUM(MediaType, image, video, pdf, rive, calendar, unknown)
VELTRANA_ENUM(EmailVerificationStatus, unverified, pending, verified, rejected)

// The asset each sound plays.
constexpr std::string_view soundAssetPath(Sound sound)
{
    // There is no default label, so a compiler with switch warnings on can point out a sound that
    // has no case.
    switch (sound) {
    // The views point at string literals, so they stay valid for the whole run and nobody has to
    // free them.
    case Sound::fail: return "assets/audio/fail.wav";
    case Sound::success: return "assets/audio/success.wav";
    }
    // Reached only by a value outside the listed cases, such as an integer cast to Sound; the
    // empty view has a null data().
    return {};
}

// Nothing in the record ties verifiedAt to verificationStatus, so code that marks an address
// verified has to write both.
struct EmailEntry
{
    QString address{};
    EmailVerificationStatus verificationStatus = EmailVerificationStatus::unverified;
    bool isSignInEmail = false;
    std::optional<QDateTime> addedAt{};
    std::optional<QDateTime> verifiedAt{};

    bool operator==(const EmailEntry &) const = default;
    static const auto &schema()
    {
        // The two orDefault values repeat the member initializers; change them together, or an
        // entry built in code and the schema's default will disagree.
        static const auto s = records::describe<EmailEntry>("EmailEntry",
            records::field("address", &EmailEntry::address),
            records::field("verificationStatus", &EmailEntry::verificationStatus)
                .orDefault(EmailVerificationStatus::unverified),
            records::field("isSignInEmail", &EmailEntry::isSignInEmail).orDefault(false),
            records::field("addedAt", &EmailEntry::addedAt),
            records::field("verifiedAt", &EmailEntry::verifiedAt));
        return s;
    }
};

// Both members are optional, so a skip with neither a time nor a text is still an element and
// counts in the length of EmailConfig::skips.
struct EmailVerificationSkip
{
    std::optional<QDateTime> skippedAt{};
    std::optional<QString> description{};

    bool operator==(const EmailVerificationSkip &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<EmailVerificationSkip>("EmailVerificationSkip",
            records::field("skippedAt", &EmailVerificationSkip::skippedAt),
            records::field("description", &EmailVerificationSkip::description));
        return s;
    }
};

// The lists compare in order: the same two addresses in the opposite order make two configs
// unequal. Neither a unique address nor a single isSignInEmail entry is enforced here; code that
// edits the list keeps such rules itself.
struct EmailConfig
{
    QList<EmailEntry> emails{};
    QList<EmailVerificationSkip> skips{};
    std::optional<QDateTime> createdAt{};
    std::optional<QDateTime> lastVerifiedAt{};

    bool operator==(const EmailConfig &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<EmailConfig>("EmailConfig",
            records::field("emails", &EmailConfig::emails),
            records::field("skips", &EmailConfig::skips),
            records::field("createdAt", &EmailConfig::createdAt),
            records::field("lastVerifiedAt", &EmailConfig::lastVerifiedAt));
        return s;
    }
};

// One push registration of a device. The tokens are credentials of the device and are
// kept out of the text form.
struct FirebaseMessagingToken
{
    bool debug = false;
    std::optional<QDateTime> registeredAt{};
    std::optional<QString> token{};
    std::optional<QString> iOSVoipToken{};
    std::optional<QString> appBundleId{};
    std::optional<QString> apnsToken{};
    std::optional<QString> platform{};

    bool operator==(const FirebaseMessagingToken &) const = default;
    static const auto &schema()
    {
        // The secret mark is set field by field. A new token member needs its own, or it would
        // show in the text form as appBundleId and platform do.
        static const auto s = records::describe<FirebaseMessagingToken>("FirebaseMessagingToken",
            records::field("debug", &FirebaseMessagingToken::debug).orDefault(false),
            records::field("registeredAt", &FirebaseMessagingToken::registeredAt),
            records::field("token", &FirebaseMessagingToken::token).secret(),
            records::field("iOSVoipToken", &FirebaseMessagingToken::iOSVoipToken).secret(),
            records::field("appBundleId", &FirebaseMessagingToken::appBundleId),
            records::field("apnsToken", &FirebaseMessagingToken::apnsToken).secret(),
            records::field("platform", &FirebaseMessagingToken::platform));
        return s;
    }
};

// A file in remote storage.
struct FirebaseStorageFile
{
    // These strings are not optional, so an unset one cannot be told from an empty one: QString()
    // == QString("") is true.
    QString path{};
    QString name{};
    QString displayPath{};
    QString initialDownloadUrl{};

    bool operator==(const FirebaseStorageFile &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<FirebaseStorageFile>("FirebaseStorageFile",
            records::field("path", &FirebaseStorageFile::path),
            records::field("name", &FirebaseStorageFile::name),
            records::field("displayPath", &FirebaseStorageFile::displayPath),
            records::field("initialDownloadUrl", &FirebaseStorageFile::initialDownloadUrl));
        return s;
    }
};

// A file picked in a browser and held in memory; written, never read back.
struct VeltranaWebFile
{
    std::optional<QString> blobUrl{};
    // An empty optional and a present array of 0 bytes are different values. QByteArray shares its
    // data, so copying the record does not copy the file's contents until one copy is changed.
    std::optional<QByteArray> bytes{};

    bool operator==(const VeltranaWebFile &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaWebFile>("VeltranaWebFile",
            records::field("blobUrl", &VeltranaWebFile::blobUrl),
            records::field("bytes", &VeltranaWebFile::bytes));
        return s;
    }
};

struct PrivacyPolicy
{
    QString version{};
    QString content{};
    QString id{};
    // A default-constructed QDateTime is invalid rather than the current time, so code that builds
    // a policy has to set this. publishedAt can be left empty instead.
    QDateTime createdAt{};
    std::optional<QDateTime> publishedAt{};

    bool operator==(const PrivacyPolicy &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<PrivacyPolicy>("PrivacyPolicy",
            records::field("version", &PrivacyPolicy::version),
            records::field("content", &PrivacyPolicy::content),
            records::field("id", &PrivacyPolicy::id),
            records::field("createdAt", &PrivacyPolicy::createdAt),
            records::field("publishedAt", &PrivacyPolicy::publishedAt));
        return s;
    }
};

} // namespace veltrana
