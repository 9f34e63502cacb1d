#include "backend/common/errors.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/objects/object_store.h"
#include "tests/backend/engine/postgres_test_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace veltrana::backend {
namespace {

namespace fs = std::filesystem;

// The records in SQLite or in PostgreSQL; the same behaviour either way.
class ObjectsTest : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("veltrana-objects-" + crypto::randomAlphanumeric(8));
        fs::create_directories(dir / "src");
        ObjectStoreOptions options;
        options.maxObjectBytes = 1000;
        options.chunkBytes = 64;
        if (GetParam() == "postgres") {
            if (!test::testPostgresUrl())
                GTEST_SKIP() << test::kNoPostgres;
            store = std::make_unique<ObjectStore>(dir / "data", clock, options,
                                                  openPostgresObjectRecords(test::freshPostgresSchema()));
        } else {
            store = std::make_unique<ObjectStore>(dir / "data", clock, options, ":memory:");
        }
    }
    void TearDown() override
    {
        store.reset();
        fs::remove_all(dir);
    }

    fs::path sourceFile(const std::string &content, const std::string &name = "source.bin")
    {
        const auto file = dir / "src" / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    std::string readAll(const fs::path &file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::vector<std::string> blobFolderEntries()
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir / "data" / "objects"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string codeOf(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const BackendError &error) {
            return std::string(error.codeName());
        }
        return "none";
    }

    ManualClock clock;
    fs::path dir;
    std::unique_ptr<ObjectStore> store;
};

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
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                            {0, 150}, {64, 150}, {128, 150}, {150, 150}}));
    EXPECT_EQ(object.path, "users/u1/photos/me.png");
    EXPECT_EQ(object.size, 150);
    EXPECT_EQ(object.ownerUid, "u1");
    EXPECT_EQ(object.contentType, "image/png");
    EXPECT_EQ(object.cacheControl, "private, max-age=60");
    EXPECT_EQ(object.blobName.find('/'), std::string::npos);
    EXPECT_EQ(readAll(store->blobFile(object)), content);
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
    EXPECT_EQ(codeOf([&] { store->objectForDownloadUrl(store->downloadUrl(first)); }),
              "not-found");
    EXPECT_EQ(readAll(store->blobFile(store->objectForDownloadUrl(store->downloadUrl(second)))),
              "two!");
}

TEST_P(ObjectsTest, NamesWithOddCharactersSurviveTheDownloadAddress)
{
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
    EXPECT_EQ(codeOf([&] { store->remove(ObjectPath::parse("users/u1/a")); }), "not-found");
    EXPECT_EQ(codeOf([&] { store->removeByDownloadUrl(store->downloadUrl(a)); }), "not-found");
}

TEST_P(ObjectsTest, PathsUnderAFolderStopAtItsEdgeAndLimit)
{
    const auto file = sourceFile("x");
    for (const char *path : {"a/b/1.png", "a/b/c/2.png", "a/b/3.png", "a/bc/4.png", "a/b.png", "a/b0/5.png", "z/a/b/6.png"})
        store->put(ObjectPath::parse(path), file, {}, "");
    EXPECT_EQ(store->pathsUnder(ObjectPath::parse("a/b"), 10),
              (std::vector<std::string>{"a/b/1.png", "a/b/3.png", "a/b/c/2.png"}));
    EXPECT_EQ(store->pathsUnder(ObjectPath::parse("a/b"), 2).size(), 2u);
    EXPECT_TRUE(store->pathsUnder(ObjectPath::parse("a/b/1.png"), 10).empty());
}

TEST_P(ObjectsTest, BadDownloadAddressesFindNothing)
{
    const auto object = store->put(ObjectPath::parse("users/u1/a"), sourceFile("a"), {}, "u1");
    const std::string good = store->downloadUrl(object);
    const std::string withoutToken = good.substr(0, good.find('?'));
    std::string wrongToken = good;
    wrongToken.back() = wrongToken.back() == 'A' ? 'B' : 'A';
    for (const std::string &url :
         {withoutToken, wrongToken, std::string("not a url at all"), std::string(),
          std::string("http://127.0.0.1:8080/v0/o/users%2Fu1%2Fother?token=") + object.downloadToken,
          std::string("http://127.0.0.1:8080/v0/o/..%2F..%2Fetc%2Fpasswd?token=x")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(codeOf([&] { store->objectForDownloadUrl(url); }), "not-found");
    }
    EXPECT_TRUE(store->find(ObjectPath::parse("users/u1/a")));
}

TEST_P(ObjectsTest, RefusedUploadsChangeNothing)
{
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeOf(c.action), c.code);
        EXPECT_EQ(blobFolderEntries(), before);
    }
    EXPECT_EQ(ObjectPath::parse("a.b/..c/x..").text(), "a.b/..c/x..");
}

TEST_P(ObjectsTest, AbandonedUploadLeavesNoTrace)
{
    {
        auto upload = store->beginPut(ObjectPath::parse("users/u1/x"), sourceFile(std::string(200, 'y')),
                                      {}, "u1");
        EXPECT_TRUE(upload->step());
        EXPECT_EQ(blobFolderEntries().size(), 1u); // the temporary file
    }
    EXPECT_TRUE(blobFolderEntries().empty());
    EXPECT_FALSE(store->find(ObjectPath::parse("users/u1/x")));
}

TEST(ObjectHeadersTest, ActiveTypesAreServedAsAttachments)
{
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {"text/html", true},          {"TEXT/HTML; charset=utf-8", true},
        {"image/svg+xml", true},      {"application/xml", true},
        {"text/xml", true},           {"application/javascript", true},
        {"text/javascript", true},    {"application/xhtml+xml", true},
        {"image/png", false},         {"application/pdf", false},
        {"text/plain", false},        {std::nullopt, false},
    };
    for (const auto &[type, attachment] : cases) {
        SCOPED_TRACE(type.value_or("(none)"));
        StoredObject object;
        object.path = "users/u1/page \"1\".html";
        object.contentType = type;
        object.size = 3;
        std::map<std::string, std::string> headers;
        for (const auto &[name, value] : servingHeaders(object))
            headers[name] = value;
        EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(headers["Content-Type"], type.value_or("application/octet-stream"));
        EXPECT_EQ(headers["Content-Length"], "3");
        EXPECT_EQ(headers.count("Content-Disposition"), attachment ? 1u : 0u);
        if (attachment) {
            EXPECT_EQ(headers["Content-Disposition"],
                      "attachment; filename*=UTF-8''page%20%221%22.html");
        }
    }
}

} // namespace
} // namespace veltrana::backend
