#pragma once

// One message table: a map from message key to message, read from the JSON form the tables
// are kept in (app/l10n/tables/intl_<locale>.json):
//
//   { "locale": "en", "messages": {
//       "noItems": "No items",                                        a fixed text
//       "joinedWhen": {"args": ["text"], "text": "Joined {text}"},    a text of its arguments
//       "howManyDays": {"args": ["count"], "plural": "count",         a choice by plural form
//                       "forms": {"=1": "...", "one": "a day", "other": "{count} days"}} } }
//
// A plural message chooses its form by the number in its plural argument: an exact form
// ("=1") matching the number wins, then the form of the number's plural category under the
// table's locale (ICU's rules: "zero", "one", "two", "few", "many", "other"), then "other".
// Arguments are inserted by their text form ("{name}"), with nothing added around them.
//
// Tables are immutable once read; reading is thread-safe, but the App reads them on the
// main thread only.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

class QByteArray;

namespace veltrana {

// One argument of a message: a text or a number.
class MessageArg
{
public:
    MessageArg(const QString &text) : _value(text) {}
    MessageArg(const char *text) : _value(QString::fromUtf8(text)) {}
    MessageArg(int number) : _value(qint64(number)) {}
    MessageArg(qint64 number) : _value(number) {}
    MessageArg(double number) : _value(number) {}

    bool isNumber() const { return !std::holds_alternative<QString>(_value); }
    // The number (0 for a text).
    double toDouble() const;
    // Digits for an integer; the shortest form that reads back the same for a double.
    QString text() const;

private:
    std::variant<QString, qint64, double> _value;
};

using MessageArgs = QList<MessageArg>;

// A table that cannot be read, or a message asked with arguments that do not fit it.
class MessageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Message
{
    QStringList args;            // names of the arguments, in call order; empty for a fixed text
    QString text;                // the text (or template) when there is no plural choice
    QString pluralArgument;      // the argument that chooses the form; empty without a choice
    QList<std::pair<QString, QString>> forms; // "=N" or a plural category, and its template

    bool isParameterised() const { return !args.isEmpty(); }
};

class MessageLookup
{
public:
    // Reads a table; throws MessageError when the JSON is malformed, a form is missing its
    // "other", or a template names an argument the message does not have.
    static std::unique_ptr<MessageLookup> fromJson(const QByteArray &json);

    const QString &localeName() const { return _localeName; }
    // Keys in the table's order.
    const QStringList &keys() const { return _keys; }
    qsizetype size() const { return _keys.size(); }
    bool contains(const QString &key) const;
    const Message *find(const QString &key) const;

    // The message's text with the arguments, or nothing when the table has no such key.
    // Throws MessageError when the number of arguments differs from the message's, or when
    // the plural argument is not a number.
    std::optional<QString> lookupMessage(const QString &key, const MessageArgs &args = {}) const;

private:
    MessageLookup() = default;

    QString _localeName;
    QStringList _keys;
    QList<Message> _messages; // parallel to _keys
    QHash<QString, qsizetype> _index;
};

} // namespace veltrana
