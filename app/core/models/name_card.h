#pragma once

// How a user is named: a tagged union of four kinds of name card under NameCard, whose
// displayName is the label under which the application names the user.

#include "app/core/records/tagged_union.h"

#include <optional>

namespace veltrana {

VELTRANA_ENUM(NameCardType, person, organization, chatBot, character)

struct PersonNameCard
{
    QString firstName{};
    QString surName{};
    std::optional<QString> preferredDisplayName{};
    std::optional<QString> middleName{};
    std::optional<QString> prefix{};
    std::optional<QString> suffix{};
    NameCardType type = NameCardType::person;

    // Prefix, first name, middle name, surname and suffix; a suffix that starts with a
    // letter or digit is set off by a blank, any other (", MD") follows the surname directly.
    QString displayName() const;

    bool operator==(const PersonNameCard &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<PersonNameCard>("PersonNameCard",
            records::field("firstName", &PersonNameCard::firstName),
            records::field("surName", &PersonNameCard::surName),
            records::field("preferredDisplayName", &PersonNameCard::preferredDisplayName),
            records::field("middleName", &PersonNameCard::middleName),
            records::field("prefix", &PersonNameCard::prefix),
            records::field("suffix", &PersonNameCard::suffix),
            records::field("type", &PersonNameCard::type).orDefault(NameCardType::person));
        return s;
    }
};

struct OrganizationNameCard
{
    QString name{};
    std::optional<QString> prefix{};
    std::optional<QString> suffix{};
    NameCardType type = NameCardType::organization;

    // Prefix, name and suffix as far as set, joined by one blank; nothing is trimmed.
    QString displayName() const;

    bool operator==(const OrganizationNameCard &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<OrganizationNameCard>("OrganizationNameCard",
            records::field("name", &OrganizationNameCard::name),
            records::field("prefix", &OrganizationNameCard::prefix),
            records::field("suffix", &OrganizationNameCard::suffix),
            records::field("type", &OrganizationNameCard::type).orDefault(NameCardType::organization));
        return s;
    }
};

struct ChatBotNameCard
{
    QString name{};
    QString slug{};
    std::optional<QString> prefix{};
    std::optional<QString> suffix{};
    NameCardType type = NameCardType::chatBot;

    // As for an organization; the slug takes no part.
    QString displayName() const;

    bool operator==(const ChatBotNameCard &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<ChatBotNameCard>("ChatBotNameCard",
            records::field("name", &ChatBotNameCard::name),
            records::field("slug", &ChatBotNameCard::slug),
            records::field("prefix", &ChatBotNameCard::prefix),
            records::field("suffix", &ChatBotNameCard::suffix),
            records::field("type", &ChatBotNameCard::type).orDefault(NameCardType::chatBot));
        return s;
    }
};

struct CharacterNameCard
{
    QString firstName{};
    std::optional<QString> surName{};
    NameCardType type = NameCardType::character;

    // First name and surname, empty parts left out, joined by one blank.
    QString displayName() const;

    bool operator==(const CharacterNameCard &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<CharacterNameCard>("CharacterNameCard",
            records::field("firstName", &CharacterNameCard::firstName),
            records::field("surName", &CharacterNameCard::surName),
            records::field("type", &CharacterNameCard::type).orDefault(NameCardType::character));
        return s;
    }
};

class NameCard : public records::TaggedUnion<PersonNameCard, OrganizationNameCard, ChatBotNameCard, CharacterNameCard>
{
public:
    using TaggedUnion::TaggedUnion;

    QString displayName() const
    {
        return visit([](const auto &member) { return member.displayName(); });
    }
};

// The card returned whenever a name card cannot be read: "? ?".
NameCard fallbackNameCard();

// Every name-card field reads and writes through this converter. Reading never raises
// for bad data: a map whose "type" is missing or names no kind, or whose member cannot
// be read, logs one error line and gives fallbackNameCard(). Null stays null.
struct NameCardOptionalConverter
{
    std::optional<NameCard> fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const std::optional<NameCard> &card) const;
};

inline constexpr NameCardOptionalConverter nameCardOptionalConverter{};

} // namespace veltrana
