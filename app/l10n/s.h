#pragma once

// The application's localised texts, looked up by key for the current locale.
//
// S::load(locale) registers the table of the locale, makes the locale the default one and
// sets S::current(). Each getter looks its key up at call time and answers the English text
// when the current locale has no table or the table has no such key. The application loads
// English (United States) once at start through AppLocalizationDelegate. Main thread only.

#include "app/l10n/locale.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace veltrana {

class AppLocalizationDelegate;

class S
{
public:
    // The instance of the last completed load. Reading it before any load is a programming
    // error (std::logic_error).
    static S current();
    static bool hasCurrent();

    // Completes at once (the tables are part of the program). A locale without a table
    // still loads: every getter then answers English.
    static QCoro::Task<S> load(Locale locale);
    static S loadNow(const Locale &locale);

    static const AppLocalizationDelegate &delegate();

    // Forgets the current instance (tests).
    static void resetForTests();

    QString call() const;
    QString unableToPreviewThisItem() const;
    QString noItems() const;
    QString unableToLoadPdf() const;
    QString loadingPdf() const;
    QString privacyPolicy() const;
};

class AppLocalizationDelegate
{
public:
    // Language "en", then language "fil" (no country).
    QList<Locale> supportedLocales() const;
    // True when the language is "en" or "fil", whatever the country.
    bool isSupported(const Locale &locale) const;
    QCoro::Task<S> load(Locale locale) const { return S::load(std::move(locale)); }
    bool shouldReload(const AppLocalizationDelegate &) const { return false; }
};

} // namespace veltrana
