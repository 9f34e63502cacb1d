#pragma once

// Which addresses the App opens, plays or downloads.
//
// Messages, task attachments and file records are written by other members, so an address
// that comes from stored content (a file's, a picture's, a video's, a recording's) is used
// only when it is a web address: http or https (the scheme in any case) with a host.
// Anything else (file:, data:, rtsp:, javascript:, mailto:, custom schemes, text that is no
// address) is refused by every place that opens, plays or downloads one. Links written in a
// message's text follow the markup's link rule (linkTarget), which also takes mailto.

#include <QString>
#include <QUrl>

#include <optional>

namespace veltrana {

// An http or https address with a host.
bool isWebAddress(const QUrl &url);

// The address of stored content as a URL, when it is a web address; none otherwise.
std::optional<QUrl> storedContentAddress(const QString &address);

} // namespace veltrana
