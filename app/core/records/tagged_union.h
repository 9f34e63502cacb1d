#pragma once

// A tagged union of records: one of several member records, each a record in its own
// right (own equality, text form, reader and writer). A union class derives from
// TaggedUnion<Members...>, inherits its constructors and declares the getters that every
// member answers:
//
//     class NameCard : public records::TaggedUnion<PersonNameCard, OrganizationNameCard>
//     {
//     public:
//         using TaggedUnion::TaggedUnion;
//         QString displayName() const { return visit([](const auto &m) { return m.displayName(); }); }
//     };
//
// Members of different types are never equal; the text form and the JSON are those of
// the member (whose own `type` field carries the tag). Reading goes through the union's
// converter, which chooses the member.

#include "app/core/records/record.h"

#include <variant>

namespace veltrana::records {

template<Record... Members>
class TaggedUnion
{
public:
    using Variant = std::variant<Members...>;

    TaggedUnion() = default;
    template<typename M>
        requires(std::same_as<std::remove_cvref_t<M>, Members> || ...)
    TaggedUnion(M &&member) : _value(std::forward<M>(member))
    {}

    template<typename M>
    bool is() const
    {
        return std::holds_alternative<M>(_value);
    }
    // The member when it is an M, else nullptr.
    template<typename M>
    const M *as() const
    {
        return std::get_if<M>(&_value);
    }
    const Variant &variant() const { return _value; }

    template<typename F>
    decltype(auto) visit(F &&f) const
    {
        return std::visit(std::forward<F>(f), _value);
    }

    backend::Value toJson() const
    {
        return visit([](const auto &member) { return records::toJson(member); });
    }
    QString toString() const
    {
        return visit([](const auto &member) { return records::toString(member); });
    }
    std::size_t hashCode() const
    {
        return hashCombine(_value.index(), visit([](const auto &member) { return records::hashCode(member); }));
    }

    friend bool operator==(const TaggedUnion &, const TaggedUnion &) = default;

private:
    Variant _value;
};

// Reads a union whose members each declare their tag as `static constexpr std::string_view
// unionTag`: the member whose tag equals the text under tagKey reads the whole map. Any
// other value (missing included) raises a DecodeError for tagKey and className whose
// message is: Invalid union type "<value>"!
template<typename Union>
Union readTaggedUnion(const JsonMap &json, std::string_view tagKey, std::string_view className)
{
    const backend::Value *tag = json.find(tagKey);
    const std::string tagText = tag ? valueText(*tag).toStdString() : std::string("null");
    std::optional<Union> result;
    auto tryMember = [&]<typename Member>(const Member *) {
        if (!result && tag && tag->isString() && tag->asString() == Member::unionTag)
            result.emplace(fromJson<Member>(json));
    };
    std::apply([&](const auto *...members) { (tryMember(members), ...); },
               []<typename... Members>(const std::variant<Members...> *) {
                   return std::tuple<const Members *...>{};
               }(static_cast<const typename Union::Variant *>(nullptr)));
    if (!result)
        throw DecodeError(std::string(tagKey), std::string(className), "Invalid union type \"" + tagText + "\"!");
    return *std::move(result);
}

} // namespace veltrana::records
