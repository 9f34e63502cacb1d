#pragma once

// Sample files for the screens that fetch them: a small HTTP server on loopback (the viewers
// and the message list fetch only http and https) serving fixed bodies, and the pictures
// they show.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

namespace veltrana::screenshots {

// Publishes body at path on the loopback server (started on first use); its URL.
QUrl publishSampleFile(const QString &path, const QByteArray &body, const QByteArray &type);

// Runs the event loop until done holds or the time is up.
void waitUntil(const std::function<bool()> &done, int milliseconds = 8000);

// A landscape at dusk (sky, sun, two hills) as a JPEG.
QByteArray landscapeJpeg(const QSize &size);

} // namespace veltrana::screenshots
