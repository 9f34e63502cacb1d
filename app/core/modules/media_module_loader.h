#pragma once

// The media module (app/media_module/media_module.h), opened the first time something asks
// for it: sounds, audio and video playback, PDF pages and phone numbers. The program itself
// does not link Qt Multimedia, Qt PDF or libphonenumber; the module does.
//
// The module file (kMediaModuleFileName) is looked for next to the program, then in the
// installation's library folder, then in the build tree. When it cannot be found or opened,
// the reason is logged once as an error and every later ask answers nullptr at once (no
// second search); the playback and PDF documents made here then stand in as ones that fail
// to load, so each viewer shows its failure state. Main thread only.

#include "app/media_module/media_module.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace veltrana {

inline constexpr const char *kMediaModuleFileName = "libveltrana_media_module.so";

// The folders searched, in order.
QStringList mediaModuleFolders();

// Opens the module from the first of folders holding its file; nullptr when none does, the
// file does not open, lacks the factory, or was built for another version of the interface
// (the reason in *error). Opens the file each time it is called; the library stays loaded.
media::MediaModule *loadMediaModule(const QStringList &folders, QString *error);

// The process's module: loaded by the first call from mediaModuleFolders(); nullptr when it
// could not be (logged once, "Media module not available", with the reason).
media::MediaModule *mediaModule();
// Why mediaModule() answers nullptr (empty when it does not, or has not been asked yet).
QString mediaModuleError();

// A playback or a PDF document of the module; without the module, one that fails to load
// with the module's error.
std::unique_ptr<media::MediaPlayback> makeMediaPlayback(bool withVideo);
std::unique_ptr<media::PdfDocument> makePdfDocument();

// Tests: mediaModule() answers module (nullptr: as if it could not be loaded, with error)
// while this object lives.
class ScopedMediaModule
{
public:
    explicit ScopedMediaModule(media::MediaModule *module, QString error = {});
    ~ScopedMediaModule();
    ScopedMediaModule(const ScopedMediaModule &) = delete;
    ScopedMediaModule &operator=(const ScopedMediaModule &) = delete;

private:
    bool _previousLoaded;
    media::MediaModule *_previous;
    QString _previousError;
};

} // namespace veltrana
