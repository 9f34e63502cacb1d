/*
 * Fills a backend's data folder for a test by running the backend's own services on it in this
 * process and committing documents as the system caller, and runs the admin program on such a
 * folder. The seeders build on one another: the channel is handed on as an extra write, the
 * workspace is put ahead of it, and the whole list goes into one commit. No state is kept between
 * calls.
 */
#include "tests/app/screens/journey_seed.h"

#include "app/data/document_conventions.h"
#include "app/data/models/conversation.h"
#include "backend/engine/workspace_documents.h"
#include "backend/server/backend_services.h"

#include <QProcess>

namespace veltrana::test {

void seedDocuments(const QString &data, std::vector<backend::Write> writes)
{
    backend::BackendServicesOptions options;
    options.dataFolder = data.toStdString();
    options.publicUrl = "http://127.0.0.1:1";
    // A local, destroyed on return, so that a backend process started afterwards does not share
    // the folder with it.
    backend::BackendServices services(options);
    services.serverDocuments().commit(backend::CallerContext::system(), std::move(writes));
}

void seedAnnAndBen(const QString &data, const std::string &workspaceId, const std::string &ann, const std::string &ben,
                   std::vector<backend::Write> more)
{
    const backend::WorkspaceMemberProfile owner{ann, "owner", "Ann", "ann@example.com", std::nullopt};
    const backend::WorkspaceMemberProfile member{ben, "member", "Ben", "ben@example.com", std::nullopt};
    std::vector<backend::Write> writes{
        backend::Write::set(backend::workspaceDocumentPath(workspaceId),
                            backend::newWorkspaceDocument(workspaceId, "Harbour", owner, {member},
                                                          backend::Timestamp{1772366400, 0}))};
    for (backend::Write &write : more)
        writes.push_back(std::move(write));
    seedDocuments(data, std::move(writes));
}

void seedAnnAndBenWithChannel(const QString &data, const std::string &workspaceId, const std::string &channelId,
                              const QString &name, const std::string &ann, const std::string &ben)
{
    Conversation::ChannelFields fields;
    fields.createdBy = QString::fromStdString(ann);
    fields.memberIds = {QString::fromStdString(ann), QString::fromStdString(ben)};
    fields.memberNames.set(QString::fromStdString(ann), QStringLiteral("Ann"));
    fields.memberNames.set(QString::fromStdString(ben), QStringLiteral("Ben"));
    fields.isPrivate = true;
    fields.name = name;
    fields.workspaceId = QString::fromStdString(workspaceId);
    Conversation channel = Conversation::channel(std::move(fields));
    // The document's own id has to agree with the last part of the path it is written to below.
    channel.id = QString::fromStdString(channelId);
    seedAnnAndBen(data, workspaceId, ann, ben,
                  {backend::Write::set(backend::DocumentPath::parse("workspaces/" + workspaceId + "/conversations/" +
                                                                    channelId),
                                       documentConverter<Conversation>().write(channel))});
}

AdminRun runVeltranaAdmin(const QString &data, const QStringList &arguments, const QByteArray &input)
{
    QProcess admin;
    admin.start(QStringLiteral(VELTRANA_ADMIN_EXE), QStringList{QStringLiteral("--data"), data} + arguments);
    if (!input.isEmpty())
        admin.write(input);
    // Gives the program an end of input even when `input` is empty; a command that reads to the
    // end would otherwise wait out the time limit.
    admin.closeWriteChannel();
    // A program that could not be started ends here too, with the default exit code of -1.
    if (!admin.waitForFinished(30000))
        return {};
    return {admin.exitCode(), QString::fromUtf8(admin.readAllStandardOutput()).trimmed()};
}

} // namespace veltrana::test
