// The file storage service against both storage clients: in-process (an object store in
// this process) and remote (HTTP and the socket of a backend on loopback).

#include "app/core/storage/file_types.h"
#include "app/core/storage/remote_file_storage_service.h"

#include "tests/backend/client/remote/client_harness.h"
#include "tests/backend/client/services/client_fixture.h"
#include "tests/support/log_capture.h"

#include "backend/client/in_process/in_process_storage.h"
#include "backend/client/remote/remote_auth.h"
#include "backend/client/remote/remote_storage.h"
#include "backend/engine/objects/object_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace veltrana {
namespace {

using backend::test_client::drainEvents;
using backend::test_client::kPassword;
using test::await;

// The parameter of the suite: each TEST_P below runs once per value.
enum class Client { InProcess, Remote };

// Supplies the suffix of the parameterized test names. GoogleTest accepts only letters, digits and
// underscores there.
std::string clientName(const ::testing::TestParamInfo<Client> &info)
{
    return info.param == Client::InProcess ? "InProcess" : "Remote";
}

// A signed-in user's storage client and a look at what the backend stored.
class StorageHarness
{
public:
    // The fixture owns its harness through a pointer to this base, so the destructor must be
    // virtual for the derived members to be released.
    virtual ~StorageHarness() = default;
    virtual std::shared_ptr<backend::Storage> storage() = 0;
    // Looks into the object store directly and not through the client under test, so a client that
    // misreports its work is noticed. Empty when no object has that path.
    virtual std::optional<backend::StoredObject> stored(const std::string &path) const = 0;
    // Where download addresses start.
    virtual std::string downloadBase() const = 0;
    // Set by the constructors of both harnesses. The tests build the user's own upload folder from
    // it.
    std::string uid;
};

// Wires auth, documents and objects together without a network. The storage client is built from
// the three members declared before it, so their order matters: it is created last and released
// first.
class InProcessStorageHarness final : public StorageHarness
{
public:
    InProcessStorageHarness()
    {
        uid = _backend.addUser("ada@example.com");
        await(_auth.signInWithEmailAndPassword("ada@example.com", kPassword));
    }
    std::shared_ptr<backend::Storage> storage() override { return _storage; }
    std::optional<backend::StoredObject> stored(const std::string &path) const override
    {
        return _objects.find(backend::ObjectPath::parse(path));
    }
    // Has to agree with the base address given to _objects below, apart from the trailing slash.
    std::string downloadBase() const override { return "http://127.0.0.1:8080/"; }

private:
    backend::test_client::Backend _backend;
    // Four-byte chunks, one per turn of the event loop: a transfer is slow enough to cancel.
    backend::ObjectStore _objects{_backend.dir / "data", _backend.clock,
                                  backend::ObjectStoreOptions{1 << 20, 4, "http://127.0.0.1:8080"}, ":memory:"};
    backend::InProcessAuth _auth{_backend.service, {}};
    backend::SqliteDocumentStore _documents{backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes())};
    std::shared_ptr<backend::InProcessStorage> _storage =
        std::make_shared<backend::InProcessStorage>(_objects, _auth, _documents);
};

// Runs a real backend and talks to it as a client would. Auth and storage share one connection,
// which is declared before them so that it is destroyed after them.
class RemoteStorageHarness final : public StorageHarness
{
public:
    RemoteStorageHarness()
    {
        uid = _backend.addUser("ada@example.com", kPassword);
        backend::RemoteConnectionOptions options;
        options.url = QUrl(_backend.url());
        _connection = std::make_unique<backend::RemoteConnection>(options);
        _connection->open();
        // Signing in needs the connection, so the constructor waits until it is up before it
        // creates the auth client.
        await(_connection->waitConnected());
        _auth = std::make_unique<backend::RemoteAuth>(*_connection);
        await(_auth->signInWithEmailAndPassword("ada@example.com", kPassword));
        _storage = std::make_shared<backend::RemoteStorage>(*_connection);
    }
    std::shared_ptr<backend::Storage> storage() override { return _storage; }
    std::optional<backend::StoredObject> stored(const std::string &path) const override
    {
        // Reads the backend's own object store in this process, so the check does not travel over
        // the connection being tested.
        return _backend.services->objects().find(backend::ObjectPath::parse(path));
    }
    std::string downloadBase() const override { return _backend.httpUrl().toStdString() + "/"; }

private:
    backend::test::TestBackend _backend;
    std::unique_ptr<backend::RemoteConnection> _connection;
    std::unique_ptr<backend::RemoteAuth> _auth;
    std::shared_ptr<backend::RemoteStorage> _storage;
};

std::unique_ptr<StorageHarness> makeHarness(Client client)
{
    if (client == Client::InProcess)
        return std::make_unique<InProcessStorageHarness>();
    return std::make_unique<RemoteStorageHarness>();
}

// What the callbacks of one upload heard.
struct Outcome
{
    // Pairs of bytes sent and total, in the order of arrival.
    std::vector<std::pair<double, double>> progress;
    std::vector<std::string> errors;
    std::vector<FirebaseStorageFile> successes;

    // The returned callbacks keep a pointer to this object, so an Outcome has to stay in place,
    // neither moved nor destroyed, until its upload can no longer report.
    UploadErrorCallback onError()
    {
        // An exception_ptr cannot be read directly. Rethrowing it and catching it again gives
        // access to the message.
        return [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                errors.push_back(e.what());
            }
        };
    }
    UploadProgressCallback onProgress()
    {
        return [this](double sent, double total, const QVariant &third) {
            // The third argument is expected to be an invalid QVariant in every report.
            EXPECT_FALSE(third.isValid());
            progress.emplace_back(sent, total);
        };
    }
    UploadSuccessCallback onSuccess()
    {
        return [this](const FirebaseStorageFile &file) { successes.push_back(file); };
    }
};

// Gives each test a fresh directory, backend, signed-in user and service. A test starts an upload
// with an Outcome's callbacks, lets the event loop run through settle, then compares what was
// reported with what the backend holds.
class RemoteFileStorageServiceTest : public ::testing::TestWithParam<Client>
{
protected:
    QString file(const std::string &name, std::size_t size)
    {
        const auto path = std::filesystem::path(dir.path().toStdString()) / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed to an upload.
        std::ofstream(path, std::ios::binary) << std::string(size, 'v');
        return QString::fromStdString(path.string());
    }

    QStringList ownFolder() const { return {"users", QString::fromStdString(harness->uid), "uploads"}; }

    std::optional<backend::StoredObject> stored(const std::string &path) const { return harness->stored(path); }

    // Waits until the upload reported an outcome (or thirty seconds passed).
    void settle(const Outcome &outcome)
    {
        // Waiting ends at the first outcome. The drain that follows lets a wrongly repeated
        // callback arrive as well, so that checks for exactly one outcome mean something.
        test::waitUntil([&] { return !outcome.errors.empty() || !outcome.successes.empty(); }, 30'000);
        drainEvents();
    }

    QTemporaryDir dir;
    // The service below takes its storage from this harness, so the harness must be declared
    // first. It is also destroyed after the service, while the backend is still there.
    std::unique_ptr<StorageHarness> harness = makeHarness(GetParam());
    test::LogCapture log;
    RemoteFileStorageService service{harness->storage(), log.logger};
};

TEST_P(RemoteFileStorageServiceTest, UploadReportsProgressThenOneSuccessWithTheStoredFile)
{
    Outcome outcome;
    // The upper-case extension must still give the stored type image/jpeg checked below.
    const LocalMedia media = LocalImage{"img1", records::LocalFile{file("photo.JPG", 10)}};
    service.uploadLocalMedia("photo.JPG", ownFolder(), media, outcome.onError(), outcome.onProgress(),
                             outcome.onSuccess());
    settle(outcome);

    const std::string fullPath = "users/" + harness->uid + "/uploads/photo.JPG";
    ASSERT_EQ(outcome.successes.size(), 1u);
    EXPECT_TRUE(outcome.errors.empty());
    const FirebaseStorageFile &result = outcome.successes.front();
    EXPECT_EQ(result.path.toStdString(), fullPath);
    EXPECT_EQ(result.displayPath, result.path);
    EXPECT_EQ(result.name, "photo.JPG");
    EXPECT_TRUE(result.initialDownloadUrl.startsWith(QString::fromStdString(harness->downloadBase())))
        << result.initialDownloadUrl.toStdString();
    ASSERT_FALSE(outcome.progress.empty());
    // A total of at least 1 lets a receiver divide by it, and sent never exceeding total keeps
    // that fraction at 1 or below.
    for (const auto &[sent, total] : outcome.progress) {
        EXPECT_GE(total, 1.0);
        EXPECT_LE(sent, total);
    }
    // The last report must cover the whole file, here its 10 bytes.
    EXPECT_EQ(outcome.progress.back().first, 10.0);

    const auto object = stored(fullPath);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->contentType, "image/jpeg");
    EXPECT_EQ(object->cacheControl, "private, max-age=31536000, immutable");

    // Deleting by the stored file's address removes the object.
    await(service.deleteFile(result));
    // The object was found above, so its absence now is the work of deleteFile.
    EXPECT_FALSE(stored(fullPath).has_value());
}

TEST_P(RemoteFileStorageServiceTest, CancelOnTimeOutStopsReportingAndRemovesTheObject)
{
    Outcome outcome;
    // Big enough that the remote transfer is still under way at its first progress report.
    const std::size_t size = GetParam() == Client::Remote ? std::size_t(64) << 20 : 4000;
    // In process, 4000 bytes in four-byte chunks make 1000 steps, so the first report arrives long
    // before the end. The remote file has 64 << 20 = 67,108,864 bytes.
    const LocalMedia media = LocalPdf{"doc1", records::LocalFile{file("big.pdf", size)}};
    UploadHandle handle = service.uploadLocalMedia("big.pdf", ownFolder(), media, outcome.onError(),
                                                   outcome.onProgress(), outcome.onSuccess());
    // One chunk goes up per turn of the event loop: turn it until the first progress.
    for (int i = 0; i < 1000 && outcome.progress.empty(); ++i)
        QCoreApplication::processEvents();
    // The loop also ends after 1000 turns without a report. Stopping here keeps the test from
    // cancelling an upload that never got going.
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_TRUE(handle.isActive());

    handle.cancel(); // the caller's time-out
    // Taken right after the cancel, so any report from a chunk still under way would raise the
    // count above it.
    const std::size_t progressAtCancel = outcome.progress.size();
    EXPECT_FALSE(handle.isActive());
    // Repeated turns give late callbacks and the removal of the object time to happen before the
    // checks.
    for (int i = 0; i < 60; ++i)
        drainEvents();

    // A cancel is reported through the error callback, and comparing the whole list shows that it
    // happens exactly once.
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"Upload cancelled"});
    EXPECT_TRUE(outcome.successes.empty());
    EXPECT_EQ(outcome.progress.size(), progressAtCancel);
    EXPECT_FALSE(stored("users/" + harness->uid + "/uploads/big.pdf").has_value());
    handle.cancel(); // a second cancel does nothing
    EXPECT_EQ(outcome.errors.size(), 1u);
}

TEST_P(RemoteFileStorageServiceTest, RefusedUploadReportsOneFailure)
{
    Outcome outcome;
    const LocalMedia media = LocalImage{"img2", records::LocalFile{file("x.png", 10)}};
    // The folder belongs to another user, so the backend and not the service's own argument checks
    // must turn the upload down.
    service.uploadLocalMedia("x.png", {"users", "someone-else"}, media, outcome.onError(), outcome.onProgress(),
                             outcome.onSuccess());
    settle(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u);
    // Only part of the text is compared, so the message may carry more around it.
    EXPECT_NE(outcome.errors.front().find("Missing or insufficient permissions"), std::string::npos);
    EXPECT_TRUE(outcome.successes.empty());
    EXPECT_GE(log.count(spdlog::level::err, "Failed to upload file"), 1u);
}

TEST_P(RemoteFileStorageServiceTest, MissingSourceFileIsReportedWithoutUploading)
{
    Outcome outcome;
    const QString gone = dir.filePath(QStringLiteral("vanished.mov"));
    const LocalMedia media = LocalVideo{"vid1", records::LocalFile{gone}};
    const UploadHandle handle = service.uploadLocalMedia("vanished.mov", ownFolder(), media, outcome.onError(),
                                                         outcome.onProgress(), outcome.onSuccess());
    // Checked without settling first: a missing source must be reported before uploadLocalMedia
    // returns.
    ASSERT_EQ(outcome.errors.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test and the message
    // may go on after the quoted path.
    EXPECT_EQ(outcome.errors.front().rfind("Cannot upload LocalVideo: no file at '" + gone.toStdString() + "'", 0), 0u);
    EXPECT_EQ(log.count(spdlog::level::err, "Native upload source missing"), 1u);
    EXPECT_FALSE(handle.isActive());
    // Lets anything that was queued after all run, so the empty lists below are not merely early.
    drainEvents();
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_TRUE(outcome.successes.empty());
}

TEST_P(RemoteFileStorageServiceTest, BadFolderOrNameFailsBeforeAnyByteIsSent)
{
    struct Case
    {
        QStringList paths;
        QString fileName;
        std::string error;
    };
    // The first case has a valid name but no folder, the second a name that would climb out of its
    // folder.
    const std::vector<Case> cases{
        {{}, "a.png", "Paths cannot be empty"},
        {ownFolder(), "../a.png", "The file name must be one plain path segment"},
        {ownFolder(), "", "The file name must be one plain path segment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        Outcome outcome;
        const LocalMedia media = LocalImage{"img3", records::LocalFile{file("a.png", 3)}};
        service.uploadLocalMedia(c.fileName, c.paths, media, outcome.onError(), outcome.onProgress(),
                                 outcome.onSuccess());
        settle(outcome);
        // The message must arrive unwrapped and once, although the caller gets it through the
        // callback and not as an exception.
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error});
        EXPECT_TRUE(outcome.progress.empty());
    }
    // One log serves all cases, so the count grows by one per case and ends at their number.
    EXPECT_EQ(log.count(spdlog::level::err, "Native upload threw before it could start"), cases.size());
    // The awaitable upload has no such callback wrapper here: the same empty folder reaches the
    // caller as an exception.
    EXPECT_THROW(await(service.upload(file("b.png", 3), "b.png", {}, {}, {}, {})), std::invalid_argument);
}

// The stored object carries the content type the vocabulary of attached files gives its name
// (the one the message's attachment records), and none for a name outside it.
TEST_P(RemoteFileStorageServiceTest, AnUploadIsStoredWithTheContentTypeOfItsName)
{
    // "a.b.mkv" shows that the last dot decides and "clip.HEIF" that case does not matter.
    // "notes.xyz" and "README" have no known type and are stored without one.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"clip.HEIF", "image/heif"}, {"photo.heic", "image/heic"}, {"clip.m4v", "video/mp4"},
        {"voice.m4a", "audio/mp4"},  {"a.b.mkv", "video/x-matroska"}, {"t.csv", "text/csv"},
        {"notes.xyz", std::nullopt}, {"README", std::nullopt},
    };
    for (const auto &[name, type] : cases) {
        SCOPED_TRACE(name);
        Outcome outcome;
        // Every file is passed as a LocalPdf, so a type other than PDF can only come from the name
        // and not from the kind of media.
        const LocalMedia media = LocalPdf{"doc-" + QString::fromStdString(name),
                                          records::LocalFile{file(name, 5)}};
        service.uploadLocalMedia(QString::fromStdString(name), ownFolder(), media, outcome.onError(),
                                 outcome.onProgress(), outcome.onSuccess());
        settle(outcome);
        ASSERT_EQ(outcome.successes.size(), 1u);
        const auto object = stored("users/" + harness->uid + "/uploads/" + name);
        ASSERT_TRUE(object.has_value());
        EXPECT_EQ(object->contentType, type);
        // The lookup function has no empty result for unknown names but gives
        // application/octet-stream. The stored nothing is mapped to that before the two are
        // compared.
        EXPECT_EQ(object->contentType.value_or("application/octet-stream"),
                  contentTypeForFileName(QString::fromStdString(name)).toStdString());
        EXPECT_EQ(object->cacheControl, "private, max-age=31536000, immutable");
    }
}

TEST_P(RemoteFileStorageServiceTest, DeletingByDownloadAddressRemovesThatObject)
{
    Outcome outcome;
    // The space in the name makes the deletion depend on turning the address back into the exact
    // stored path.
    const LocalMedia media = LocalImage{"img1", records::LocalFile{file("launch notes.png", 10)}};
    service.uploadLocalMedia("launch notes.png", ownFolder(), media, outcome.onError(), outcome.onProgress(),
                             outcome.onSuccess());
    settle(outcome);
    ASSERT_EQ(outcome.successes.size(), 1u);
    const std::string fullPath = "users/" + harness->uid + "/uploads/launch notes.png";
    // Makes sure that the object exists first, since the later check for its absence would
    // otherwise prove nothing.
    ASSERT_TRUE(stored(fullPath).has_value());

    await(service.deleteByDownloadUrl(outcome.successes.front().initialDownloadUrl));
    EXPECT_FALSE(stored(fullPath).has_value());

    // An address that names no stored object fails before anything is asked of the store.
    try {
        // The next line is reached only if no exception came, so it marks a silent success as a
        // failure.
        await(service.deleteByDownloadUrl(QStringLiteral("https://example.com/elsewhere.png")));
        ADD_FAILURE() << "expected a failure";
    } catch (const backend::BackendError &error) {
        EXPECT_EQ(error.code(), backend::ErrorCode::InvalidArgument);
    }
}

TEST(StoragePathOfDownloadUrlTest, ReadsThePathOfADownloadAddress)
{
    struct Case
    {
        QString url;
        std::optional<QString> path;
    };
    // Slashes inside the object path are written as %2F and are decoded, as are %20, %2B and the
    // UTF-8 bytes %E2%82%AC for the euro sign. The query and the fragment are left out. There is
    // no path for an address without /v0/o/, for one with nothing after it, or for one whose
    // decoded path contains a ".." segment.
    const Case cases[] = {
        {QStringLiteral("http://127.0.0.1:4000/v0/o/workspaces%2Fw1%2Fprojects%2Fp%2Ftasks%2Ft%2F17.jpg?alt=media&token=abc"),
         QStringLiteral("workspaces/w1/projects/p/tasks/t/17.jpg")},
        {QStringLiteral("https://files.example.com/v0/o/users%2Fu1%2Fa%20b%2Bc.pdf?token=x"), QStringLiteral("users/u1/a b+c.pdf")},
        {QStringLiteral("https://files.example.com/v0/o/users%2Fu1%2F%E2%82%AC.txt#top"), QStringLiteral("users/u1/\u20ac.txt")},
        {QStringLiteral("https://example.com/elsewhere/file.pdf"), std::nullopt},
        {QStringLiteral("https://files.example.com/v0/o/?token=x"), std::nullopt},
        {QStringLiteral("https://files.example.com/v0/o/users%2F..%2Fsecret"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(storagePathOfDownloadUrl(c.url), c.path) << c.url.toStdString();
}

// Runs the suite against both clients, with clientName supplying the ending of each test's name.
INSTANTIATE_TEST_SUITE_P(BothClients, RemoteFileStorageServiceTest, ::testing::Values(Client::InProcess, Client::Remote),
                         clientName);

} // namespace
} // namespace veltrana
