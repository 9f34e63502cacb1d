#pragma once

// The message tables of the program (English "en" and Filipino "fil"), compiled in from
// app/l10n/tables, and their registration with the message registry.

#include "app/l10n/message_lookup.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace veltrana {

// The locale names that have a table: "en", "fil".
QStringList messageTableLocales();

// The table of exactly that locale name ("en", "fil"), built on first use and kept for the
// life of the process; null for any other name.
const MessageLookup *messageTableFor(const QString &localeName);

// The table finder the registry uses: verifies the name against the tables that exist (the
// name, its canonical form, its language) and answers the table of the match, or null.
const MessageLookup *findMessageTable(const QString &localeName);

// Registers the table for the locale name with the message registry (installing the
// registry when needed). True when a table matched; false, registering nothing, otherwise.
// Completes at once.
bool initializeMessagesNow(const QString &localeName);
QCoro::Task<bool> initializeMessages(QString localeName);

} // namespace veltrana
