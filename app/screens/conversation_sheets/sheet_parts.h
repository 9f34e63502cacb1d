#pragma once

// Pieces the conversation's side sheets and dialogs share: the centred hint of an empty or
// failed list, the tall sheets' height, a centred loader, a list sheet's titled column, the
// lines of a message in a sheet's list and the labelled fields of a dialog's form.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/message.h"
#include "app/data/models/workspace.h"
#endif
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace veltrana {

class TextLabel;
class VGlyph;

// Centred inside 32 of padding: the glyph (32, on-surface-variant), 12 below it the text
// centred in body medium on-surface-variant.
class CenteredHint : public QWidget
{
    Q_OBJECT

public:
    CenteredHint(const QString &glyph, const QString &text, QWidget *parent = nullptr);
    void set(const QString &glyph, const QString &text);
    QString text() const;
    QString glyph() const;

private:
    VGlyph *_glyph;
    TextLabel *_text;
};

// Opens an http, https or mailto address outside the application; "www." addresses get
// "https://" in front. False when refused.
bool openExternalAddress(const QString &address);
// Opens a stored file's address outside the application: http and https only
// (storedContentAddress). False when refused.
bool openStoredFileAddress(const QString &address);

// The tall sheets take this share of the window's height (520 without a window).
int sheetHeightFor(const QWidget *context);
// A box holding a loader of the size, centred.
QWidget *centredLoaderBox(int size, QWidget *parent);
// The column of a list sheet (bookmarks, pinned messages) on the box: xl above and l below,
// headed by the title in title medium, weight 700, xl from the sides and s above what follows.
QVBoxLayout *listSheetColumn(QWidget *box, const QString &title);
// Lets the overlay holding content (if any) take its new size.
void relayoutOverlayOf(QWidget *content);

// A dialog's form (edit channel, add bookmark, new webhook): the column of the form widget,
// without margins, its rows 6 apart.
QVBoxLayout *dialogFormColumn(QWidget *form);
// A field's label in label large, added to a dialog's form column; a label after the form's
// first rows stands a further 6 below them.
void addDialogFieldLabel(QVBoxLayout *column, const QString &label);
// A labelled line field added to a dialog's form column (addDialogFieldLabel, then the field):
// 48 high, named objectName and read out as the label.
QLineEdit *addDialogLineField(QVBoxLayout *column, const QString &label, const QString &objectName);
// The error line under a dialog's field, added to its form column: body small in the error
// colour, hidden until shown.
TextLabel *addDialogFieldError(QVBoxLayout *column, const QString &text);

// The message line of the lists: the preview as a person reads it (readableMessageLine, with
// the session `context` belongs to), "This message was deleted" when deleted.
QString sheetMessagePreview(const Message &message, const QWidget *context);
// "<sender> · <date and time>", the sender named as messageSenderLabel names them in the
// active workspace of the session `context` belongs to.
QString sheetMessageSubtitle(const Message &message, const QWidget *context);

} // namespace veltrana
