#pragma once

// A conversation's incoming webhooks as the backend functions describe them: plain
// records read from callable replies (no writers of their own).
//
// Reading: text values that are present must be text (any other type raises the reader's
// TypeError); a missing or null value takes the default listed beside each field.
// The secret address of a webhook exists only in CreatedConversationWebhook::url, once.

#include "app/core/records/record.h"
#include "app/data/models/reply_lists.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// An ISO-8601 text date where text that does not parse (and null) gives none; a value of
// another type is a TypeError.
struct LenientIsoDateConverter
{
    std::optional<QDateTime> fromJson(const backend::Value &value) const;
    backend::Value toJson(const std::optional<QDateTime> &value) const;
};

struct ConversationWebhook
{
    QString id{};                         // "" when missing
    QString name{};                       // "Webhook" when missing
    QString tokenHint{};                  // "" when missing: a few characters of the token
    QString createdBy{};                  // "" when missing: uid of its creator
    std::optional<QDateTime> lastUsedAt{}; // none when missing or not a date
    qint64 messageCount = 0;              // 0 when missing; any number, truncated

    bool operator==(const ConversationWebhook &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<ConversationWebhook>("ConversationWebhook",
            records::field("id", &ConversationWebhook::id).orDefault(QString()),
            records::field("name", &ConversationWebhook::name).orDefault(QStringLiteral("Webhook")),
            records::field("tokenHint", &ConversationWebhook::tokenHint).orDefault(QString()),
            records::field("createdBy", &ConversationWebhook::createdBy).orDefault(QString()),
            records::field("lastUsedAt", &ConversationWebhook::lastUsedAt).via(LenientIsoDateConverter{}),
            records::field("messageCount", &ConversationWebhook::messageCount).orDefault(qint64(0)));
        return s;
    }
};

// True only for the boolean true.
struct StrictTrueConverter
{
    bool fromJson(const backend::Value &value) const { return value.isBool() && value.asBool(); }
    backend::Value toJson(bool value) const { return backend::Value(value); }
};

// The reply to a listing.
struct ConversationWebhooksListing
{
    QList<ConversationWebhook> webhooks{};
    QString baseUrl{};      // the base of every webhook address: base, "/", token
    bool canManage = false; // whether the caller may create and revoke webhooks

    bool operator==(const ConversationWebhooksListing &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<ConversationWebhooksListing>("ConversationWebhooksListing",
            records::field("webhooks", &ConversationWebhooksListing::webhooks).via(MapEntriesConverter<ConversationWebhook>{}),
            records::field("baseUrl", &ConversationWebhooksListing::baseUrl).orDefault(QString()),
            records::field("canManage", &ConversationWebhooksListing::canManage).via(StrictTrueConverter{}));
        return s;
    }
};

// The reply to a creation: the only time the full address is seen.
struct CreatedConversationWebhook
{
    QString id{};   // "" when missing
    QString name{}; // the requested name when missing (see IntegrationsRepository)
    QString url{};  // "" when missing: the full secret address

    // A three-line shell command posting an example message to `url`, each of the first
    // two lines ending in a blank and a backslash:
    //   curl -X POST "<url>"
    //     -H "Content-Type: application/json"
    //     -d '{"text": "Deploy #42 succeeded on main", "author": "CI"}'
    // The address goes between double quotes as it is, except that every character outside
    // the characters of an address (RFC 3986), and the "$" and "!" a shell expands inside
    // double quotes, is percent-encoded: no address can end the quotes or run a command.
    QString curlExample() const;

    bool operator==(const CreatedConversationWebhook &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<CreatedConversationWebhook>("CreatedConversationWebhook",
            records::field("id", &CreatedConversationWebhook::id).orDefault(QString()),
            records::field("name", &CreatedConversationWebhook::name).orDefault(QString()),
            records::field("url", &CreatedConversationWebhook::url).orDefault(QString()).secret());
        return s;
    }
};

} // namespace veltrana
