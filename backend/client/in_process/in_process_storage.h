#pragma once

// Storage over an ObjectStore in the same process. Every operation is checked against
// the access rules with the caller the Auth names; uploads are copied chunk by chunk,
// one chunk per turn of the event loop, with a Running snapshot after each.
//
// The access rules may read documents (a workspace's members) through `documents`.
//
// Ownership: the object store, the document store and auth must outlive this object and
// every upload it started. Main thread only.

#include "backend/client/in_process/in_process_auth.h"
#include "backend/client/storage.h"
#include "backend/engine/document_store.h"
#include "backend/engine/objects/object_store.h"

namespace veltrana::backend {

class InProcessStorage final : public Storage
{
public:
    InProcessStorage(ObjectStore &objects, InProcessAuth &auth, DocumentStore &documents);

    UploadTask putFile(const StorageReference &ref, std::filesystem::path file,
                       SettableMetadata metadata = {}) override;
    QCoro::Task<std::string> downloadUrl(const StorageReference &ref) override;
    QCoro::Task<> deleteObject(const StorageReference &ref) override;

private:
    ObjectStore &_objects;
    InProcessAuth &_auth;
    DocumentStore &_documents;
};

} // namespace veltrana::backend
