#pragma once

// HTML from documents (the privacy policy) made safe to hand to Qt's rich-text engine.
//
// The text is read with a small, forgiving tokenizer and written out again with only the
// tags of an allow-list and, of their attributes, only "href" on links. A link keeps its
// address only when it is http, https or mailto (read after its character references are
// decoded, so "jav&#97;script:" is caught); any other link becomes its plain text. Scripts,
// style sheets, frames, embedded objects and the like are dropped with their content; other
// unknown tags (img, link, meta, input, ...) are dropped and their text kept. Comments,
// declarations and processing instructions go. So nothing a document says can make the view
// fetch a remote picture, style sheet or script, or run anything. Text is kept, with stray
// "<", ">" and "&" escaped; every element left open is closed at the end.
//
// Pure function; any thread.

#include <QString>
#include <QStringList>

namespace veltrana {

QString sanitizeHtml(const QString &html);

// The tags kept, and the schemes a link may have.
const QStringList &allowedHtmlTags();
bool isAllowedLinkAddress(const QString &address);

} // namespace veltrana
