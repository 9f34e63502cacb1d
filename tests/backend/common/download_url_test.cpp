// parseDownloadUrl: the one reading of a download address, for the backend that serves it and
// the App that deletes what it names.

#include "backend/common/download_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltrana::backend {
namespace {

// The object's path is the single encoded segment after "/v0/o/", decoded once, so
// "a%2Fb%20c%2Bd.pdf" reads as "a/b c+d.pdf". A prefix such as "/base" may stand before it, and a
// fragment is dropped. An empty path, a ".." segment, a broken escape like "%zz", a repeated token
// or a scheme such as "file" refuses the whole address.
TEST(DownloadUrlTest, ReadsThePathAndTokenOrRefusesTheAddress)
{
    struct Case
    {
        const char *url;
        std::optional<std::string> path; // none: not a download address
        // Empty when the address carries no token, which is still accepted; not compared for
        // refused rows.
        std::string token;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4000/v0/o/users%2Fu1%2Fa.png?alt=media&token=abc", "users/u1/a.png", "abc"},
        {"https://files.example.com/base/v0/o/a%2Fb%20c%2Bd.pdf?token=t%2B1", "a/b c+d.pdf", "t+1"},
        {"https://files.example.com/v0/o/a%2F%E2%82%AC.txt#top", "a/\u20ac.txt", ""},
        {"https://files.example.com/v0/o/a?alt=media", "a", ""},
        {"https://example.com/elsewhere/file.pdf?token=x", std::nullopt, ""},
        {"https://files.example.com/v0/o/?token=x", std::nullopt, ""},
        {"https://files.example.com/v0/o/users%2F..%2Fsecret?token=x", std::nullopt, ""},
        {"https://files.example.com/v0/o/a%zz?token=x", std::nullopt, ""},
        {"https://files.example.com/v0/o/a?token=x&token=y", std::nullopt, ""},
        {"file:///v0/o/a?token=x", std::nullopt, ""},
        {"/v0/o/a?token=x", std::nullopt, ""},
        {"not a url at all", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parseDownloadUrl(c.url);
        // Ends the test on a mismatch, so *c.path below is never read from an empty optional.
        ASSERT_EQ(parsed.has_value(), c.path.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->path.text(), *c.path);
            EXPECT_EQ(parsed->token, c.token);
        }
    }
}

} // namespace
} // namespace veltrana::backend
