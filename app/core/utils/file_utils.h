#pragma once

// Writing bytes to a file in the temporary directory.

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

// Writes the bytes to <temporary directory>/<fileName>, replacing an existing file, and
// returns the written file. Throws InvalidFileNameError (writing nothing) when fileName
// is not a plain file name, and std::runtime_error when the file cannot be written.
// fileName may come from outside (an attachment's name): it is checked, never trusted.
QCoro::Task<QFileInfo> convertUint8ListToFile(QByteArray bytes, QString fileName);

} // namespace veltrana
