#pragma once

// Temporary files of the App: one private folder per process (created on first use inside
// the system's temporary directory, readable by the user only, removed with everything in
// it when the process ends), and writing bytes to a file there.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QString>

#include <stdexcept>

namespace veltrana {

// A file name that is not a plain name of one file.
class InvalidFileNameError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// True when fileName names one file directly inside a directory: not empty, not "." or
// "..", and without a path separator ("/" or "\") or NUL character.
bool isPlainFileName(const QString &fileName);

// The App's private temporary folder (mode 0700), created on first use; throws
// std::runtime_error when it cannot be created. Main thread only.
QString privateTemporaryFolder();

// A path in the private folder that nothing uses yet: 24 random letters and digits, then
// the suffix (for example ".jpg"). The file is not created.
QString privateTemporaryPath(const QString &suffix = {});

// True when path names a file inside the private folder (after resolving "." and "..").
bool isPrivateTemporaryFile(const QString &path);

// Writes the bytes to <private temporary folder>/<fileName>, replacing an existing file,
// and returns the written file. Throws InvalidFileNameError (writing nothing) when
// fileName is not a plain file name, and std::runtime_error when the file cannot be
// written. fileName may come from outside (an attachment's name): it is checked, never
// trusted.
QCoro::Task<QFileInfo> convertUint8ListToFile(QByteArray bytes, QString fileName);

} // namespace veltrana
