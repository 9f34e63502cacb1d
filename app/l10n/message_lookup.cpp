/*
 * Turns the JSON of a message table into checked Message records and renders one of them with
 * arguments. The checking happens while reading: readMessage validates the shape, the plural forms
 * and the placeholders, so lookupMessage can fill a template without testing its names again. A
 * lookup finds the message through _index, compares the argument count, picks a plural form if
 * there is a choice and hands the template to fill. Plural categories follow the table's own
 * locale, not the default locale.
 */
#include "app/l10n/message_lookup.h"

#include "app/l10n/intl.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>

namespace veltrana {

namespace {

using Json = nlohmann::ordered_json;

QString qs(const std::string &text) { return QString::fromStdString(text); }

// The argument names a template refers to ("{name}").
QStringList placeholders(const QString &templ)
{
    QStringList names;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = templ.indexOf(QLatin1Char('{'), from);
        if (open < 0)
            break;
        // A brace that is never closed ends the scan and counts as plain text; fill treats it the
        // same way. The name runs to the next "}", so "{a{b}" refers to "a{b".
        const qsizetype close = templ.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            break;
        names << templ.mid(open + 1, close - open - 1);
        from = close + 1;
    }
    return names;
}

// Replaces each placeholder by the argument at the index its name has in names. "Joined {text}"
// with names ["text"] and the argument "May" copies "Joined ", adds "May", then copies the empty
// tail. Inserted text is not scanned again, so braces inside an argument stay as they are.
QString fill(const QString &templ, const QStringList &names, const MessageArgs &args)
{
    QString out;
    out.reserve(templ.size() + 16);
    qsizetype from = 0;
    while (true) {
        const qsizetype open = templ.indexOf(QLatin1Char('{'), from);
        const qsizetype close = open < 0 ? -1 : templ.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) {
            out += QStringView(templ).mid(from);
            return out;
        }
        out += QStringView(templ).mid(from, open - from);
        const qsizetype index = names.indexOf(templ.mid(open + 1, close - open - 1));
        out += args.at(index).text(); // checked when the table was read
        from = close + 1;
    }
}

bool isPluralForm(const QString &form)
{
    static const QStringList categories{QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"),
                                        QStringLiteral("few"), QStringLiteral("many"), QStringLiteral("other")};
    if (categories.contains(form))
        return true;
    if (!form.startsWith(QLatin1Char('=')))
        return false;
    bool ok = false;
    form.mid(1).toDouble(&ok);
    return ok;
}

// Keeps the rule fill relies on: each placeholder has an index in args. Names must match exactly,
// spaces included, so "{ name }" does not match "name".
void checkTemplate(const QString &key, const QString &templ, const QStringList &args)
{
    for (const QString &name : placeholders(templ)) {
        if (!args.contains(name))
            throw MessageError("message " + key.toStdString() + " refers to an unknown argument {" +
                               name.toStdString() + "}");
    }
}

Message readMessage(const QString &key, const Json &value)
{
    Message message;
    if (value.is_string()) {
        // No checkTemplate here: lookupMessage answers a text without arguments as it stands, so
        // braces in it are literal.
        message.text = qs(value.get<std::string>());
        return message;
    }
    // Each contains() must precede the [] on the same key, because [] on a const Json requires the
    // key to exist. An empty "args" is refused too: a message without arguments is written as a
    // plain string.
    if (!value.is_object() || !value.contains("args") || !value["args"].is_array() || value["args"].empty())
        throw MessageError("message " + key.toStdString() + " is neither a text nor an object with \"args\"");
    for (const Json &arg : value["args"]) {
        if (!arg.is_string())
            throw MessageError("message " + key.toStdString() + " has an argument name that is no text");
        message.args << qs(arg.get<std::string>());
    }
    if (value.contains("plural")) {
        message.pluralArgument = qs(value["plural"].get<std::string>());
        // Guarantees that lookupMessage finds an index for the plural argument.
        if (!message.args.contains(message.pluralArgument))
            throw MessageError("message " + key.toStdString() + " chooses by an unknown argument");
        // value() answers by value and the const reference keeps that object alive for the loop.
        // Without "forms" it is an empty object, which the next test refuses for lacking "other".
        const Json &forms = value.value("forms", Json::object());
        if (!forms.is_object() || !forms.contains("other"))
            throw MessageError("message " + key.toStdString() + " has no \"other\" form");
        // ordered_json keeps the order of the table, which matters for exact forms: lookupMessage
        // takes the first one that matches.
        for (auto it = forms.begin(); it != forms.end(); ++it) {
            const QString form = qs(it.key());
            if (!isPluralForm(form) || !it.value().is_string())
                throw MessageError("message " + key.toStdString() + " has an invalid form " + it.key());
            const QString templ = qs(it.value().get<std::string>());
            checkTemplate(key, templ, message.args);
            message.forms.append({form, templ});
        }
    } else {
        if (!value.contains("text") || !value["text"].is_string())
            throw MessageError("message " + key.toStdString() + " has no \"text\"");
        message.text = qs(value["text"].get<std::string>());
        checkTemplate(key, message.text, message.args);
    }
    return message;
}

} // namespace

// A qint64 beyond 2^53 in magnitude may be rounded here, and plural forms are compared on the
// rounded value.
double MessageArg::toDouble() const
{
    if (const auto *i = std::get_if<qint64>(&_value))
        return double(*i);
    if (const auto *d = std::get_if<double>(&_value))
        return *d;
    return 0;
}

QString MessageArg::text() const
{
    if (const auto *s = std::get_if<QString>(&_value))
        return *s;
    if (const auto *i = std::get_if<qint64>(&_value))
        return QString::number(*i);
    const double d = std::get<double>(_value);
    // Handled apart because to_chars would spell these values "inf" and "nan".
    if (!std::isfinite(d))
        return std::isnan(d) ? QStringLiteral("NaN") : (d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so 32 suffice. to_chars writes no terminating zero, hence the length taken from result.ptr.
    // 1.0 gives "1".
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

std::unique_ptr<MessageLookup> MessageLookup::fromJson(const QByteArray &json)
{
    Json root;
    try {
        root = Json::parse(json.constBegin(), json.constEnd());
    } catch (const nlohmann::json::exception &e) {
        throw MessageError(std::string("message table is no valid JSON: ") + e.what());
    }
    if (!root.is_object() || !root.contains("locale") || !root["locale"].is_string() || !root.contains("messages") ||
        !root["messages"].is_object())
        throw MessageError("message table needs a \"locale\" text and a \"messages\" object");

    // The constructor is private, which rules out std::make_unique. If a message below throws, the
    // partly filled table is destroyed here and never reaches the caller.
    std::unique_ptr<MessageLookup> table(new MessageLookup);
    table->_localeName = qs(root["locale"].get<std::string>());
    const Json &messages = root["messages"];
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        const QString key = qs(it.key());
        // Must come before the append: the size is then the position the key is about to take, 0
        // for the first one, and the same position in _messages.
        table->_index.insert(key, table->_keys.size());
        table->_keys << key;
        table->_messages << readMessage(key, it.value());
    }
    return table;
}

bool MessageLookup::contains(const QString &key) const { return _index.contains(key); }

// The pointer refers into _messages and is good for as long as the table lives.
const Message *MessageLookup::find(const QString &key) const
{
    const auto it = _index.constFind(key);
    return it == _index.constEnd() ? nullptr : &_messages[*it];
}

std::optional<QString> MessageLookup::lookupMessage(const QString &key, const MessageArgs &args) const
{
    const Message *message = find(key);
    if (!message)
        return std::nullopt;
    // The count must match exactly, so a fixed text asked with arguments throws as well.
    if (args.size() != message->args.size())
        throw MessageError("message " + key.toStdString() + " takes " + std::to_string(message->args.size()) +
                           " arguments, not " + std::to_string(args.size()));
    if (message->pluralArgument.isEmpty())
        return message->args.isEmpty() ? message->text : fill(message->text, message->args, args);

    const MessageArg &count = args.at(message->args.indexOf(message->pluralArgument));
    if (!count.isNumber())
        throw MessageError("message " + key.toStdString() + " needs a number for its plural choice");
    const double number = count.toDouble();
    const QString *chosen = nullptr;
    // Exact forms are compared as numbers, not as text, so "=1" matches both the integer 1 and the
    // double 1.0.
    for (const auto &[form, templ] : message->forms) {
        if (form.startsWith(QLatin1Char('=')) && form.mid(1).toDouble() == number) {
            chosen = &templ;
            break;
        }
    }
    if (!chosen) {
        const QString category = intl::pluralCategory(_localeName, number);
        const QString *other = nullptr;
        // One pass looks for the category's form and for the fallback. With the forms "=1", "one"
        // and "other" in an English table, 1 has already taken "=1" above, while 5 has the
        // category "other". readMessage insists on "other", so chosen is not null after this.
        for (const auto &[form, templ] : message->forms) {
            if (form == category)
                chosen = &templ;
            if (form == QLatin1String("other"))
                other = &templ;
        }
        if (!chosen)
            chosen = other;
    }
    return fill(*chosen, message->args, args);
}

} // namespace veltrana
