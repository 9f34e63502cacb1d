/*
 * Holds the current S and sends each text getter through intl::message with its key and English
 * default. S has no fields: a load changes the registry and the default locale behind it, so an S
 * obtained earlier also answers in the new locale. A load has to come before current().
 */
#include "app/l10n/s.h"

#include "app/l10n/intl.h"
#include "app/l10n/messages_all.h"

#include <optional>
#include <stdexcept>

namespace veltrana {

namespace {

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other globals.
std::optional<S> &currentRef()
{
    static std::optional<S> current;
    return current;
}

} // namespace

S S::current()
{
    if (!currentRef())
        throw std::logic_error("S::current() read before any locale was loaded");
    return *currentRef();
}

bool S::hasCurrent() { return currentRef().has_value(); }

S S::loadNow(const Locale &locale)
{
    const QString name = (locale.countryCode && locale.countryCode->isEmpty()) ? locale.languageCode : locale.toString();
    const QString canonical = intl::canonicalizedLocale(name);
    // Runs before the two assignments, so when reading a table throws, the default locale and the
    // current instance stay as they were.
    initializeMessagesNow(canonical);
    intl::setDefaultLocale(canonical);
    currentRef() = S();
    return *currentRef();
}

QCoro::Task<S> S::load(Locale locale)
{
    co_return loadNow(locale);
}

const AppLocalizationDelegate &S::delegate()
{
    static const AppLocalizationDelegate delegate;
    return delegate;
}

// Leaves the registry and the default locale alone; intl::resetForTests() resets those.
void S::resetForTests() { currentRef().reset(); }

QString S::call() const { return intl::message(QStringLiteral("call"), QStringLiteral("Call")); }

QString S::unableToPreviewThisItem() const
{
    return intl::message(QStringLiteral("unableToPreviewThisItem"), QStringLiteral("Unable to preview this item"));
}

QString S::noItems() const { return intl::message(QStringLiteral("noItems"), QStringLiteral("No items")); }

QString S::unableToLoadPdf() const
{
    return intl::message(QStringLiteral("unableToLoadPdf"), QStringLiteral("Unable to load pdf"));
}

QString S::loadingPdf() const { return intl::message(QStringLiteral("loadingPdf"), QStringLiteral("Loading PDF")); }

QString S::privacyPolicy() const
{
    return intl::message(QStringLiteral("privacyPolicy"), QStringLiteral("Privacy policy"));
}

QList<Locale> AppLocalizationDelegate::supportedLocales() const
{
    return {Locale{QStringLiteral("en"), std::nullopt}, Locale{QStringLiteral("fil"), std::nullopt}};
}

bool AppLocalizationDelegate::isSupported(const Locale &locale) const
{
    for (const Locale &supported : supportedLocales()) {
        // An exact, case-sensitive comparison: "en" passes with whatever country, "EN" does not.
        if (supported.languageCode == locale.languageCode)
            return true;
    }
    return false;
}

} // namespace veltrana
