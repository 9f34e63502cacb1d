/*
 * Finds translated messages by key and locale, and plural categories through ICU. message() asks
 * the installed registry, which settles on a registered locale with verifiedLocale and queries
 * that locale's table; each step that finds nothing falls back to the caller's default text. The
 * default locale, the registry and the plural rules cache are process-wide and unlocked, so they
 * must be used from one thread. Install the registry and add locales before expecting
 * translations.
 */
#include "app/l10n/intl.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <QRegularExpression>

#include <memory>

namespace veltrana::intl {

namespace {

const QString kInitialLocale = QStringLiteral("en_US");

QString &defaultLocaleRef()
{
    static QString locale = kInitialLocale;
    return locale;
}

std::unique_ptr<CompositeMessageLookup> &registryRef()
{
    static std::unique_ptr<CompositeMessageLookup> registry;
    return registry;
}

// The cache owns the rules and drops no entry, so the returned pointer stays valid. A failed load
// is cached as null too and is not tried again for that name.
const icu::PluralRules *rulesFor(const QString &localeName)
{
    static QHash<QString, std::shared_ptr<icu::PluralRules>> cache;
    auto it = cache.constFind(localeName);
    if (it != cache.constEnd())
        return it->get();
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray name = localeName.toLatin1();
    std::shared_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(name.constData()), status));
    if (U_FAILURE(status))
        rules.reset();
    cache.insert(localeName, rules);
    return rules.get();
}

} // namespace

// For example, "zh-hans-cn" becomes "zh_Hans_CN" and "en-us" becomes "en_US".
QString canonicalizedLocale(const QString &name)
{
    QStringList parts = QString(name).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'));
    if (parts.isEmpty())
        return name;
    parts[0] = parts[0].toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // A script ("Latn") keeps its title case; a region is written in capitals.
        if (parts[i].size() == 4)
            parts[i] = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
        else
            parts[i] = parts[i].toUpper();
    }
    return parts.join(QLatin1Char('_'));
}

QString shortLocale(const QString &name)
{
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[_-]")));
    return (cut < 0 ? name : name.left(cut)).toLower();
}

std::optional<QString> verifiedLocale(const QString &name, const std::function<bool(const QString &)> &exists)
{
    // Goes from most to least specific, and the first hit wins: "pt-br" finds "pt_BR" before "pt".
    // A check that throws counts as not found, so the next candidate is still tried.
    for (const QString &candidate : {name, canonicalizedLocale(name), shortLocale(name)}) {
        bool found = false;
        try {
            found = exists(candidate);
        } catch (...) {
            found = false;
        }
        if (found)
            return candidate;
    }
    return std::nullopt;
}

QString defaultLocale() { return defaultLocaleRef(); }

void setDefaultLocale(const QString &name) { defaultLocaleRef() = name; }

QString pluralCategory(const QString &localeName, double number)
{
    const icu::PluralRules *rules = rulesFor(localeName);
    // "other" is the category that every language has, so it suits a locale without rules. With
    // English rules, 1 gives "one" and 2 gives "other".
    if (!rules)
        return QStringLiteral("other");
    const icu::UnicodeString keyword = rules->select(number);
    // Both string types hold UTF-16, so the buffer can be reinterpreted; QString copies it before
    // keyword goes away.
    return QString(reinterpret_cast<const QChar *>(keyword.getBuffer()), keyword.length());
}

void CompositeMessageLookup::addLocale(const QString &localeName, const TableFinder &finder)
{
    if (localeExists(localeName))
        return;
    const QString canonical = canonicalizedLocale(localeName);
    const MessageLookup *table = finder(canonical);
    if (!table)
        return;
    // Stored under both spellings so that either is found directly. The pointer is kept, so the
    // table must outlive the registry.
    _tables.insert(localeName, table);
    _tables.insert(canonical, table);
}

bool CompositeMessageLookup::localeExists(const QString &localeName) const { return _tables.contains(localeName); }

QStringList CompositeMessageLookup::availableLocales() const
{
    // Both spellings are listed: adding "en-us" yields "en-us" and "en_US".
    QStringList names = _tables.keys();
    names.sort();
    return names;
}

QString CompositeMessageLookup::lookupMessage(const QString &key, const QString &defaultText, const MessageArgs &args,
                                              const std::optional<QString> &localeName) const
{
    const QString locale = localeName.value_or(defaultLocale());
    const auto verified = verifiedLocale(locale, [this](const QString &name) { return localeExists(name); });
    if (!verified)
        return defaultText;
    // The table cannot be null here, since verifiedLocale accepted the name and addLocale stores
    // no null table.
    return _tables.value(*verified)->lookupMessage(key, args).value_or(defaultText);
}

CompositeMessageLookup *messageRegistry() { return registryRef().get(); }

// Repeated calls return the same registry with its tables intact. The reference is valid until
// resetForTests destroys the registry.
CompositeMessageLookup &installMessageRegistry()
{
    auto &registry = registryRef();
    if (!registry)
        registry = std::make_unique<CompositeMessageLookup>();
    return *registry;
}

void resetForTests()
{
    registryRef().reset();
    defaultLocaleRef() = kInitialLocale;
}

// The arguments reach only the table; defaultText is returned unchanged, so placeholders in it are
// not filled here.
QString message(const QString &key, const QString &defaultText, const MessageArgs &args)
{
    const CompositeMessageLookup *registry = messageRegistry();
    return registry ? registry->lookupMessage(key, defaultText, args) : defaultText;
}

} // namespace veltrana::intl
