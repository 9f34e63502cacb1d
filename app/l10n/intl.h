#pragma once

// The internationalisation layer under the message lookup: locale names, the default
// locale, plural categories (ICU) and the process-wide registry of message tables.
//
// Locale names are written "en", "en_US", "fil". Main thread only.

#include "app/l10n/message_lookup.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrana::intl {

// Language in lower case, country in upper case, "_" between: "EN-us" -> "en_US".
QString canonicalizedLocale(const QString &name);

// The language part of a name: "en_US" -> "en".
QString shortLocale(const QString &name);

// The first of the name itself, its canonical form and its language part for which exists
// answers true; nothing when none does. A test that throws counts as false.
std::optional<QString> verifiedLocale(const QString &name, const std::function<bool(const QString &)> &exists);

// The locale texts are looked up for; "en_US" until something sets it.
QString defaultLocale();
void setDefaultLocale(const QString &name);

// The ICU plural category ("zero", "one", "two", "few", "many", "other") of the number in
// the locale. A locale ICU does not know falls back to ICU's root rules ("other").
QString pluralCategory(const QString &localeName, double number);

// Finds the table of a locale name; null when there is none.
using TableFinder = std::function<const MessageLookup *(const QString &localeName)>;

// The registry of the message tables that were added for lookup.
class CompositeMessageLookup
{
public:
    // Registers the table the finder gives for the locale (under the name and its canonical
    // form); nothing when the locale is registered already or the finder gives none.
    void addLocale(const QString &localeName, const TableFinder &finder);

    bool localeExists(const QString &localeName) const;
    QStringList availableLocales() const;

    // The text of key in the table registered for the locale (the default locale when
    // none is given), matched with verifiedLocale; defaultText when there is no such table
    // or the table has no such key. Throws MessageError for arguments that do not fit.
    QString lookupMessage(const QString &key, const QString &defaultText, const MessageArgs &args = {},
                          const std::optional<QString> &localeName = std::nullopt) const;

private:
    QHash<QString, const MessageLookup *> _tables;
};

// The registry, or null until installMessageRegistry() ran.
CompositeMessageLookup *messageRegistry();
// Installs the registry when none is installed yet; answers it.
CompositeMessageLookup &installMessageRegistry();
// Drops the registry and restores the default locale (tests).
void resetForTests();

// Looks key up through the registry for the default locale; defaultText when no registry
// is installed or it has no text for the key.
QString message(const QString &key, const QString &defaultText, const MessageArgs &args = {});

} // namespace veltrana::intl
