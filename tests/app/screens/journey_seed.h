#pragma once

// The two users of the screens' journeys in one workspace, written into a backend's data
// folder before the backend starts: Ann (ann@example.com) owns the workspace "Harbour" and
// Ben (ben@example.com) is its member. `more` goes into the same commit (a channel of theirs,
// say).

#ifndef Q_MOC_RUN
#include "backend/common/write.h"
#endif

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace veltrana::test {

void seedAnnAndBen(const QString &data, const std::string &workspaceId, const std::string &ann, const std::string &ben,
                   std::vector<backend::Write> more = {});

// Writes `writes` in one commit into a backend's data folder before the backend starts.
void seedDocuments(const QString &data, std::vector<backend::Write> writes);

// The same with a private channel of the two of them (Ann its creator), named `name`.
void seedAnnAndBenWithChannel(const QString &data, const std::string &workspaceId, const std::string &channelId,
                              const QString &name, const std::string &ann, const std::string &ben);

// veltrana-admin on a backend's data folder, as the operator runs it (`input` on its standard
// input): its exit code (-1 when it did not end within 30 s) and what it wrote on its standard
// output, trimmed.
struct AdminRun
{
    int exitCode = -1;
    QString output;
};
AdminRun runVeltranaAdmin(const QString &data, const QStringList &arguments, const QByteArray &input = {});

} // namespace veltrana::test
