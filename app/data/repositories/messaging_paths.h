#pragma once

// Where the messaging records live. Ids are checked as the references are built: an id
// that is not a valid document id throws BackendError(invalid-argument).

#include "backend/client/database.h"

#include <QString>

namespace veltrana::messaging_paths {

inline backend::DocumentReference conversation(backend::Database &database, const QString &workspaceId,
                                               const QString &conversationId)
{
    return database.collection("workspaces")
        .doc(workspaceId.toStdString())
        .collection("conversations")
        .doc(conversationId.toStdString());
}

inline backend::CollectionReference conversations(backend::Database &database, const QString &workspaceId)
{
    return database.collection("workspaces").doc(workspaceId.toStdString()).collection("conversations");
}

// A subcollection of a conversation: "messages", "assets", "typing", "scheduledMessages".
inline backend::CollectionReference ofConversation(backend::Database &database, const QString &workspaceId,
                                                   const QString &conversationId, std::string_view collection)
{
    return conversation(database, workspaceId, conversationId).collection(collection);
}

} // namespace veltrana::messaging_paths
