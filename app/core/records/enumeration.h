#pragma once

// Enumerations stored by their value's name.
//
// Declare one with VELTRANA_ENUM(Name, value1, value2, ...): it defines `enum class Name`
// and, next to it, the names of its values as data (spelled exactly as declared), so that
// enumName, enumFromName and the JSON reader and writer need nothing else. A labelled
// enumeration also declares its label table:
//     constexpr EnumLabels<Name> enumLabels(Name) { return {{{Name::a, "A"}, ...}}; }
// and `label(value)` looks it up; a table that misses a value fails to compile where
// it is used.

#include "app/core/records/record_errors.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace veltrana::records {

constexpr std::size_t countNames(std::string_view list)
{
    std::size_t count = 1;
    for (char c : list)
        count += c == ',' ? 1 : 0;
    return count;
}

template<std::size_t N>
constexpr std::array<std::string_view, N> splitNames(std::string_view list)
{
    std::array<std::string_view, N> names{};
    std::size_t index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || list[i] == ',') {
            std::string_view name = list.substr(start, i - start);
            while (!name.empty() && (name.front() == ' ' || name.front() == '\n'))
                name.remove_prefix(1);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\n'))
                name.remove_suffix(1);
            names[index++] = name;
            start = i + 1;
        }
    }
    return names;
}

template<typename E>
concept Enumeration = std::is_enum_v<E> && requires(E e) {
    enumNames(e);
    enumTypeName(e);
};

template<Enumeration E>
inline constexpr auto enumValueNames = enumNames(E{});

template<Enumeration E>
inline constexpr std::size_t enumCount = enumValueNames<E>.size();

template<Enumeration E>
constexpr std::string_view enumName(E value)
{
    return enumValueNames<E>[static_cast<std::size_t>(value)];
}

// The value whose name equals text exactly (case included), or nothing.
template<Enumeration E>
constexpr std::optional<E> enumFromName(std::string_view text)
{
    for (std::size_t i = 0; i < enumCount<E>; ++i) {
        if (enumValueNames<E>[i] == text)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

template<Enumeration E>
constexpr E enumFromName(std::string_view text, E fallback)
{
    return enumFromName<E>(text).value_or(fallback);
}

template<Enumeration E>
std::optional<E> enumFromName(const QString &text)
{
    return enumFromName<E>(std::string_view(text.toStdString()));
}

template<Enumeration E>
E enumFromName(const QString &text, E fallback)
{
    return enumFromName<E>(text).value_or(fallback);
}

// "person, organization, chatBot, character"
template<Enumeration E>
std::string supportedNames()
{
    std::string out;
    for (std::string_view name : enumValueNames<E>) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

// The argument error of a name that is not one of E's values.
template<Enumeration E>
ArgumentError unsupportedName(std::string_view text)
{
    return ArgumentError("`" + std::string(text) + "` is not one of the supported values: "
                         + supportedNames<E>());
}

// The value named text, or the argument error naming it and listing the supported names.
template<Enumeration E>
E enumFromNameStrict(std::string_view text)
{
    if (auto value = enumFromName<E>(text))
        return *value;
    throw unsupportedName<E>(text);
}

// The value named text, or the state error of a lookup that finds no element.
template<Enumeration E>
E enumFromNameOrStateError(std::string_view text)
{
    if (auto value = enumFromName<E>(text))
        return *value;
    throw StateError::noElement();
}

// The text form: type and value name joined by a point ("NameCardType.person").
template<Enumeration E>
QString enumText(E value)
{
    return QString::fromUtf8(enumTypeName(value).data(), qsizetype(enumTypeName(value).size()))
           + QLatin1Char('.')
           + QString::fromUtf8(enumName(value).data(), qsizetype(enumName(value).size()));
}

template<Enumeration E>
QString enumNameText(E value)
{
    return QString::fromUtf8(enumName(value).data(), qsizetype(enumName(value).size()));
}

template<Enumeration E>
using EnumLabels = std::array<std::pair<E, std::string_view>, enumCount<E>>;

template<Enumeration E>
constexpr bool labelsCoverEveryValue(const EnumLabels<E> &labels)
{
    for (std::size_t i = 0; i < enumCount<E>; ++i) {
        std::size_t found = 0;
        for (const auto &entry : labels)
            found += static_cast<std::size_t>(entry.first) == i ? 1 : 0;
        if (found != 1)
            return false;
    }
    return true;
}

template<typename E>
concept LabelledEnumeration = Enumeration<E> && requires(E e) { enumLabels(e); };

// The display label of a labelled enumeration's value.
template<LabelledEnumeration E>
QString label(E value)
{
    static constexpr auto labels = enumLabels(E{});
    static_assert(labelsCoverEveryValue<E>(labels), "the label table must name every value once");
    for (const auto &entry : labels) {
        if (entry.first == value)
            return QString::fromUtf8(entry.second.data(), qsizetype(entry.second.size()));
    }
    return {};
}

} // namespace veltrana::records

// Declares `enum class Name { values... }` together with the names of its values.
#define VELTRANA_ENUM(Name, ...)                                                               \
    enum class Name { __VA_ARGS__ };                                                           \
    constexpr std::string_view enumTypeName(Name) { return #Name; }                            \
    constexpr auto enumNames(Name)                                                             \
    {                                                                                          \
        return ::veltrana::records::splitNames<::veltrana::records::countNames(#__VA_ARGS__)>( \
            #__VA_ARGS__);                                                                     \
    }
