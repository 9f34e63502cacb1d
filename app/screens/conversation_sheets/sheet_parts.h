#pragma once

// Pieces the conversation's side sheets share: the centred hint of an empty or failed list,
// the tall sheets' height, a centred loader, the lines of a message in a sheet's list, and
// clearing a list that renders again.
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
// Deletes the widgets of a layout (a list rendered again).
void clearSheetLayout(QVBoxLayout *layout);
// Lets the overlay holding content (if any) take its new size.
void relayoutOverlayOf(QWidget *content);

// The message line of the lists: the preview as a person reads it (readableMessageLine, with
// the session `context` belongs to), "This message was deleted" when deleted.
QString sheetMessagePreview(const Message &message, const QWidget *context);
// "<sender> · <date and time>".
QString sheetMessageSubtitle(const Message &message);

} // namespace veltrana
