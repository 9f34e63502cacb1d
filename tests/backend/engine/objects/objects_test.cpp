/*
 * Exercises an object store on a real temporary folder, through uploads, replacement, removal,
 * folder listing, download addresses, refused input and the sweep done on opening. The fixture's
 * tests run once with SQLite records and once with PostgreSQL ones, and SetUp builds the matching
 * store. Tests look records up through the store but list the blob folder straight from disk, so a
 * file left over or lost shows even when the records look right. The media type and serving header
 * tests at the end need no store.
 */
#include "backend/common/errors.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/objects/object_store.h"
#include "backend/engine/objects/serving_headers.h"
#include "tests/backend/engine/postgres_test_database.h"
#include "tests/support/failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

namespace veltrana::backend {
namespace {

using veltrana::test::codeOf;

namespace fs = std::filesystem;

// The records in SQLite or in PostgreSQL; the same behaviour either way.
class ObjectsTest : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // The random suffix gives each test its own folder, so tests running side by side don't
        // see each other's files.
        dir = fs::temp_directory_path() / ("veltrana-objects-" + crypto::randomAlphanumeric(8));
        fs::create_directories(dir / "src");
        ObjectStoreOptions options;
        // Small limits let short strings reach them: 1001 bytes is one too many, and 150 bytes
        // takes chunks of 64, 64 and 22.
        options.maxObjectBytes = 1000;
        options.chunkBytes = 64;
        if (GetParam() == "postgres") {
            // Skipping returns from SetUp with no store made. The test body is then not run, but
            // TearDown still is, so it has to cope with a null store.
            if (!test::testPostgresUrl())
                GTEST_SKIP() << test::kNoPostgres;
            // Kept in the fixture because openLasting() must open the same schema again to find
            // the earlier records.
            postgresSchema = test::freshPostgresSchema();
            store = std::make_unique<ObjectStore>(dir / "data", clock, options,
                                                  openPostgresObjectRecords(postgresSchema));
        } else {
            // In-memory records vanish with the store, so a test that reopens the folder uses
            // openLasting() instead.
            store = std::make_unique<ObjectStore>(dir / "data", clock, options, ":memory:");
        }
    }
    void TearDown() override
    {
        // The store closes before its folder is deleted under it. After a skip there is nothing to
        // reset, which is harmless.
        store.reset();
        fs::remove_all(dir);
    }

    // Sources go in "src", beside the data folder, so they never count among the blob entries.
    // With the default name each call overwrites the last source, so put one object before making
    // the next.
    fs::path sourceFile(const std::string &content, const std::string &name = "source.bin")
    {
        const auto file = dir / "src" / name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    std::string readAll(const fs::path &file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Lists whatever lies in the blob folder, unfinished temporary files included.
    std::vector<std::string> blobFolderEntries()
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir / "data" / "objects"))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting makes two listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A store over the data folder whose records last from one opening to the next (in a
    // file of the folder, or in this test's PostgreSQL schema).
    std::unique_ptr<ObjectStore> openLasting()
    {
        // The SQLite file sits beside the "objects" folder, not in it, so blobFolderEntries()
        // doesn't count it. These stores take the default options, not the small limits of SetUp.
        const fs::path data = dir / "data";
        auto records = GetParam() == "postgres" ? openPostgresObjectRecords(postgresSchema)
                                                : openSqliteObjectRecords((data / "objects.sqlite").string());
        return std::make_unique<ObjectStore>(data, clock, ObjectStoreOptions{}, std::move(records));
    }

    // Declared before the store, so it is destroyed after it.
    ManualClock clock;
    fs::path dir;
    std::string postgresSchema;
    std::unique_ptr<ObjectStore> store;
};

// The parameter itself becomes the end of the test's name, so a new value may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, ObjectsTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

TEST_P(ObjectsTest, PutReportsProgressAndStoresUnderAGeneratedName)
{
    const std::string content(150, 'x');
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto path = ObjectPath::parse("users/u1/photos/me.png");
    const auto object = store->put(path, sourceFile(content), {"image/png", "private, max-age=60"},
                                   "u1", [&](std::int64_t done, std::int64_t total) {
                                       progress.emplace_back(done, total);
                                   });
    // One report comes before any byte is copied, then one per chunk; the last chunk is the 22
    // bytes left after 128, and the total is not reported twice.
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                            {0, 150}, {64, 150}, {128, 150}, {150, 150}}));
    EXPECT_EQ(object.path, "users/u1/photos/me.png");
    EXPECT_EQ(object.size, 150);
    EXPECT_EQ(object.ownerUid, "u1");
    EXPECT_EQ(object.contentType, "image/png");
    EXPECT_EQ(object.cacheControl, "private, max-age=60");
    // The blob's name is a single flat file name, so the object's path plays no part in where the
    // bytes lie.
    EXPECT_EQ(object.blobName.find('/'), std::string::npos);
    EXPECT_EQ(readAll(store->blobFile(object)), content);
    // A single entry also shows that the temporary file is gone once the upload finishes.
    EXPECT_EQ(blobFolderEntries(), std::vector<std::string>{object.blobName});

    const std::string url = store->downloadUrl(object);
    EXPECT_NE(url.find(object.downloadToken), std::string::npos);
    const auto fetched = store->objectForDownloadUrl(url);
    EXPECT_EQ(fetched.blobName, object.blobName);
    EXPECT_EQ(store->find(path)->downloadToken, object.downloadToken);
}

TEST_P(ObjectsTest, ReplacingAnObjectDropsTheOldBytesAndToken)
{
    const auto path = ObjectPath::parse("users/u1/a.txt");
    const auto first = store->put(path, sourceFile("one"), {}, "u1");
    const auto second = store->put(path, sourceFile("two!"), {}, "u1");
    EXPECT_NE(first.downloadToken, second.downloadToken);
    EXPECT_EQ(blobFolderEntries(), std::vector<std::string>{second.blobName});
    // The first result still yields a well-formed address for a path that exists; only its
    // outdated token makes it fail.
    EXPECT_EQ(codeOf([&] { store->objectForDownloadUrl(store->downloadUrl(first)); }),
              "not-found");
    EXPECT_EQ(readAll(store->blobFile(store->objectForDownloadUrl(store->downloadUrl(second)))),
              "two!");
}

TEST_P(ObjectsTest, NamesWithOddCharactersSurviveTheDownloadAddress)
{
    // Unescaped, the "?" would end the path early, "#" would start a fragment and "%" would read
    // as an escape.
    const auto path = ObjectPath::fromSegments({"users", "u1", "my file?&#%.txt"});
    const auto object = store->put(path, sourceFile("odd"), {}, "u1");
    EXPECT_EQ(store->objectForDownloadUrl(store->downloadUrl(object)).path, path.text());
}

TEST_P(ObjectsTest, DeleteByPathAndByDownloadAddress)
{
    const auto a = store->put(ObjectPath::parse("users/u1/a"), sourceFile("a"), {}, "u1");
    const auto b = store->put(ObjectPath::parse("users/u1/b"), sourceFile("b"), {}, "u1");
    store->remove(ObjectPath::parse("users/u1/a"));
    store->removeByDownloadUrl(store->downloadUrl(b));
    EXPECT_FALSE(store->find(ObjectPath::parse("users/u1/a")));
    EXPECT_FALSE(store->find(ObjectPath::parse("users/u1/b")));
    EXPECT_TRUE(blobFolderEntries().empty());
    // Removing what is already gone is an error, not a silent success.
    EXPECT_EQ(codeOf([&] { store->remove(ObjectPath::parse("users/u1/a")); }), "not-found");
    EXPECT_EQ(codeOf([&] { store->removeByDownloadUrl(store->downloadUrl(a)); }), "not-found");
}

TEST_P(ObjectsTest, PathsUnderAFolderStopAtItsEdgeAndLimit)
{
    const auto file = sourceFile("x");
    // "." sorts just before "/" and "0" just after it, so "a/b.png" and "a/b0/5.png" sit right at
    // both ends of the range under "a/b/". A plain prefix match on "a/b" would wrongly take them
    // in.
    for (const char *path : {"a/b/1.png", "a/b/c/2.png", "a/b/3.png", "a/bc/4.png", "a/b.png", "a/b0/5.png", "z/a/b/6.png"})
        store->put(ObjectPath::parse(path), file, {}, "");
    // Nested objects are included, in plain text order: "3.png" comes before "c/2.png".
    EXPECT_EQ(store->pathsUnder(ObjectPath::parse("a/b"), 10),
              (std::vector<std::string>{"a/b/1.png", "a/b/3.png", "a/b/c/2.png"}));
    EXPECT_EQ(store->pathsUnder(ObjectPath::parse("a/b"), 2).size(), 2u);
    // An object is not under its own path.
    EXPECT_TRUE(store->pathsUnder(ObjectPath::parse("a/b/1.png"), 10).empty());
}

TEST_P(ObjectsTest, BadDownloadAddressesFindNothing)
{
    const auto object = store->put(ObjectPath::parse("users/u1/a"), sourceFile("a"), {}, "u1");
    const std::string good = store->downloadUrl(object);
    const std::string withoutToken = good.substr(0, good.find('?'));
    std::string wrongToken = good;
    // Picks a replacement that differs from whatever the last character was, so the token is wrong
    // on each run.
    wrongToken.back() = wrongToken.back() == 'A' ? 'B' : 'A';
    // The fifth address pairs a valid token with another object's path: a token opens only its own
    // object.
    for (const std::string &url :
         {withoutToken, wrongToken, std::string("not a url at all"), std::string(),
          std::string("http://127.0.0.1:8080/v0/o/users%2Fu1%2Fother?token=") + object.downloadToken,
          std::string("http://127.0.0.1:8080/v0/o/..%2F..%2Fetc%2Fpasswd?token=x")}) {
        SCOPED_TRACE(url);
        // Malformed addresses, wrong tokens and unknown paths give the same code, so a caller
        // can't tell from it whether an object exists.
        EXPECT_EQ(codeOf([&] { store->objectForDownloadUrl(url); }), "not-found");
    }
    EXPECT_TRUE(store->find(ObjectPath::parse("users/u1/a")));
}

TEST_P(ObjectsTest, RefusedUploadsChangeNothing)
{
    // With one object stored, the comparison below would also notice a refused upload that removed
    // existing bytes.
    store->put(ObjectPath::parse("users/u1/keep"), sourceFile("keep"), {}, "u1");
    const auto before = blobFolderEntries();
    struct Case
    {
        const char *name;
        std::function<void()> action;
        const char *code;
    };
    const std::vector<Case> cases{
        {"parent segment", [&] { store->put(ObjectPath::parse("users/../../etc/x"), sourceFile("a"), {}, "u1"); }, "invalid-argument"},
        {"dot segment", [&] { ObjectPath::parse("users/./x"); }, "invalid-argument"},
        {"empty segment", [&] { ObjectPath::parse("users//x"); }, "invalid-argument"},
        {"leading slash", [&] { ObjectPath::parse("/etc/passwd"); }, "invalid-argument"},
        {"empty path", [&] { ObjectPath::parse(""); }, "invalid-argument"},
        {"segment with slash", [&] { ObjectPath::fromSegments({"users", "a/b"}); }, "invalid-argument"},
        {"too long segment", [&] { ObjectPath::fromSegments({std::string(1501, 'a')}); }, "invalid-argument"},
        {"over the limit", [&] { store->put(ObjectPath::parse("users/u1/big"), sourceFile(std::string(1001, 'x')), {}, "u1"); }, "invalid-argument"},
        {"missing source", [&] { store->put(ObjectPath::parse("users/u1/x"), dir / "nope", {}, "u1"); }, "invalid-argument"},
        {"source is a folder", [&] { store->put(ObjectPath::parse("users/u1/x"), dir, {}, "u1"); }, "invalid-argument"},
        {"header injection", [&] { store->put(ObjectPath::parse("users/u1/x"), sourceFile("a"), {"text/plain\r\nSet-Cookie: a=b", {}}, "u1"); }, "invalid-argument"},
        {"a list of types", [&] { store->put(ObjectPath::parse("users/u1/x"), sourceFile("a"), {"text/plain,text/html", {}}, "u1"); }, "invalid-argument"},
        {"a type with a comment", [&] { store->put(ObjectPath::parse("users/u1/x"), sourceFile("a"), {"text/html (x)", {}}, "u1"); }, "invalid-argument"},
        {"a type without subtype", [&] { store->put(ObjectPath::parse("users/u1/x"), sourceFile("a"), {"text", {}}, "u1"); }, "invalid-argument"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeOf(c.action), c.code);
        EXPECT_EQ(blobFolderEntries(), before);
    }
    // Dots are refused only when "." or ".." is the whole segment; inside a longer name they are
    // ordinary characters.
    EXPECT_EQ(ObjectPath::parse("a.b/..c/x..").text(), "a.b/..c/x..");
}

TEST_P(ObjectsTest, AbandonedUploadLeavesNoTrace)
{
    {
        // 200 bytes need four chunks of 64, so one step leaves work to do and the upload is
        // destroyed unfinished at the end of the block.
        auto upload = store->beginPut(ObjectPath::parse("users/u1/x"), sourceFile(std::string(200, 'y')),
                                      {}, "u1");
        EXPECT_TRUE(upload->step());
        EXPECT_EQ(blobFolderEntries().size(), 1u); // the temporary file
    }
    EXPECT_TRUE(blobFolderEntries().empty());
    EXPECT_FALSE(store->find(ObjectPath::parse("users/u1/x")));
}

// Uploads cut short leave temporary files, bytes renamed into place whose record was never
// written, and request bodies the HTTP front buffered in the data folder. A process that
// owns its records sweeps them all on opening; with records shared by other processes, a
// fresh file may be another process's upload in progress, so only files untouched for a
// day go.
TEST_P(ObjectsTest, OpeningSweepsWhatACrashedUploadLeftBehind)
{
    // The fixture's store covers the same folder, so it closes before another one opens there.
    store.reset();
    const fs::path data = dir / "data";
    const auto path = ObjectPath::parse("users/u1/kept.txt");
    StoredObject kept;
    {
        // The block ends this store, so the later opening finds its record and bytes as a new
        // process would.
        const auto onDisk = openLasting();
        kept = onDisk->put(path, sourceFile("kept"), {"text/plain", {}}, "u1");
    }
    // One of each kind: a temporary file, finished bytes without a record, and a buffered request
    // body, which lies in the data folder itself.
    const std::vector<fs::path> leftovers{data / "objects" / "Cut0123456789.part",
                                          data / "objects" / "Orphan0123456789", data / "upload-AbC123"};
    const std::vector<fs::path> fresh{data / "objects" / "Fresh0123456789.part",
                                      data / "objects" / "FreshOrphan0123456", data / "upload-Fresh1"};
    // An hour past the one-day mark, so the age test is not a close call.
    const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(25);
    for (const auto &file : leftovers) {
        std::ofstream(file, std::ios::binary) << "half";
        fs::last_write_time(file, aged);
    }
    for (const auto &file : fresh)
        std::ofstream(file, std::ios::binary) << "in progress";
    // The kept object's bytes are as old, and stay.
    fs::last_write_time(data / "objects" / kept.blobName, aged);
    // A name the store doesn't use must outlive the sweep.
    std::ofstream(data / "notes.txt", std::ios::binary) << "not ours";
    // The kept blob, two leftovers and two fresh files; the buffered bodies lie one folder up.
    ASSERT_EQ(blobFolderEntries().size(), 5u);

    const auto reopened = openLasting();
    const bool shared = GetParam() == "postgres";
    for (const auto &file : leftovers)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto &file : fresh)
        EXPECT_EQ(fs::exists(file), shared) << file;
    // With shared records the two fresh files stay beside the kept blob; otherwise the blob is
    // alone.
    EXPECT_EQ(blobFolderEntries().size(), shared ? 3u : 1u);
    EXPECT_TRUE(fs::exists(data / "objects" / kept.blobName));
    EXPECT_TRUE(fs::exists(data / "notes.txt"));
    // The address is built from the result of the first opening, so the token too must have
    // lasted.
    EXPECT_EQ(readAll(reopened->blobFile(reopened->objectForDownloadUrl(reopened->downloadUrl(kept)))), "kept");
}

TEST(MediaTypeTest, ParsesOneMediaTypeAndNothingElse)
{
    // The type is lowercased while parameter values keep their case, the empty parameter between
    // semicolons is skipped, and the quoted value loses its quotes and backslashes.
    const auto plain = parseMediaType(" Text/Plain ;charset=UTF-8; ; format=\"a \\\"b\\\" c\"\t");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->essence(), "text/plain");
    EXPECT_EQ(plain->parameters,
              (std::vector<std::pair<std::string, std::string>>{{"charset", "UTF-8"}, {"format", "a \"b\" c"}}));
    EXPECT_TRUE(parseMediaType("application/vnd.api+json"));
    EXPECT_TRUE(parseMediaType("text/plain;"));

    // Outer spaces and tabs are trimmed, but a line break is refused even at the end, since it
    // could split a header.
    for (const char *bad : {"", " ", "text", "text/", "/plain", "text/plain,text/html", "text/html (x)",
                            "text/ html", "text /html", "text/plain; charset", "text/plain; charset=",
                            "text/plain; =utf-8", "text/plain; charset=\"utf-8", "text/plain; a=b c",
                            "text/plain x", "text/html\r\n", "text/h\xc3\xa9ml", "text/plain; a=\"\x01\""}) {
        EXPECT_FALSE(parseMediaType(bad)) << bad;
    }
}

TEST(ObjectHeadersTest, OnlyPassiveTypesAreServedInline)
{
    struct Case
    {
        std::optional<std::string> stored;
        std::string served;
        bool attachment;
    };
    // Inline types form a list of what is allowed, so an unknown type becomes an attachment.
    // Matching ignores case, yet the stored spelling is served. SVG is an image but can carry
    // script, so it is not inline.
    const std::vector<Case> cases{
        {"image/png", "image/png", false},
        {"IMAGE/JPEG", "IMAGE/JPEG", false},
        {"image/heic", "image/heic", false},
        {"image/heif", "image/heif", false},
        {"video/mp4", "video/mp4", false},
        {"audio/mpeg", "audio/mpeg", false},
        {"application/pdf", "application/pdf", false},
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8", false},
        {"application/octet-stream", "application/octet-stream", false},
        {std::nullopt, "application/octet-stream", false},
        {"text/html", "text/html", true},
        {"TEXT/HTML; charset=utf-8", "TEXT/HTML; charset=utf-8", true},
        {"image/svg+xml", "image/svg+xml", true},
        {"application/xml", "application/xml", true},
        {"text/javascript", "text/javascript", true},
        {"application/json", "application/json", true},
        {"application/x-unknown", "application/x-unknown", true},
        // Stored before types were checked: served as bytes, as an attachment.
        {"text/plain,text/html", "application/octet-stream", true},
        {"text/html (x)", "application/octet-stream", true},
        {"text/plain\r\nSet-Cookie: a=b", "application/octet-stream", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        StoredObject object;
        // The space and quotes check the file name's escaping; only the last segment reaches the
        // header.
        object.path = "users/u1/page \"1\".html";
        object.contentType = c.stored;
        object.cacheControl = "private, max-age=60";
        object.size = 3;
        std::map<std::string, std::string> headers;
        for (const auto &[name, value] : servingHeaders(object))
            headers[name] = value;
        EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(headers["Content-Security-Policy"], "sandbox");
        EXPECT_EQ(headers["Content-Type"], c.served);
        EXPECT_EQ(headers["Content-Length"], "3");
        EXPECT_EQ(headers["Cache-Control"], "private, max-age=60");
        // Counted before the lookup below, because operator[] would insert the missing header and
        // spoil the count.
        EXPECT_EQ(headers.count("Content-Disposition"), c.attachment ? 1u : 0u);
        if (c.attachment) {
            EXPECT_EQ(headers["Content-Disposition"], "attachment; filename*=UTF-8''page%20%221%22.html");
        }
    }
}

} // namespace
} // namespace veltrana::backend
