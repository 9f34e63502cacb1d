// The assistant tools' authorisation server and MCP endpoint over loopback: the consent
// functions over the WebSocket, the authorisation, token and MCP routes over HTTP.

#include "backend/common/json_codec.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "backend/engine/workspace_documents.h"
#include "tests/backend/server/server_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <ctime>

namespace veltrana::backend::test {
namespace {

// RFC 7636 appendix B.
constexpr const char *kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// This value is the S256 challenge of kVerifier: its SHA-256 digest in unpadded base64url. The two
// constants belong together, since approvals send this one and redemptions send the verifier.
// Changing one alone makes every ordinary redemption in the tests fail with invalid_grant.
constexpr const char *kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Registered without a port, while approve() and redeem() use port 53124 of the same address.
// Those flows therefore rest on the rule that a loopback address matches on any port, though its
// path must still be equal.
constexpr const char *kLoopbackRedirect = "http://127.0.0.1/callback";
// Unlike the loopback address, this one has to match to the letter. The consent rows show another
// port, one changed character and a trailing slash each being refused.
constexpr const char *kHttpsRedirect = "https://tool.example/oauth/cb";

// A copy of what a finished reply held, so that it outlives the network reply it came from. A
// status of 0 means that no HTTP answer came, which no expectation in these tests accepts.
struct HttpResult
{
    int status = 0;
    QByteArray body;
    // http() stores the names in lower case, so look them up that way: "location" finds the
    // redirect address, while "Location" gives an empty value.
    QMap<QByteArray, QByteArray> headers;

    Value json() const { return fromJsonText(body.toStdString()); }
    // Reads one string member from the top level of a JSON body. A body that is no object, a
    // missing key and a value of another type all give an empty string, so an expectation fails
    // cleanly instead of following a null pointer. Check the status first when comparing two
    // answers with each other, as two empty strings are equal.
    std::string text(const char *key) const
    {
        // The parsed value has to stay in a local: the pointer found below points into it, and
        // json() parses the body afresh on each call.
        const Value value = json();
        const Value *found = value.isMap() ? value.asMap().find(key) : nullptr;
        return found && found->isString() ? found->asString() : std::string();
    }
};

// Every line the default logger receives, at every level.
class KeepingSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<std::string> lines;

protected:
    // The base class calls this with its mutex held, so lines from several threads don't mix. The
    // payload is a view into the logger's buffer and is not null-terminated, which is why it is
    // copied out by pointer and length. It is the bare message, without time or level.
    void sink_it_(const spdlog::details::log_msg &message) override
    {
        lines.emplace_back(message.payload.data(), message.payload.size());
    }
    // The base class requires this function, but every line is already in the vector, so there is
    // nothing to write out.
    void flush_() override {}
};

// The body of an HTTP answer once all of it has come (chunked, or of a Content-Length);
// none before.
std::optional<QByteArray> wholeBody(const QByteArray &answer)
{
    // The blank line ends the headers. Until it has arrived nothing can be said about the length
    // of the body, and the caller is expected to ask again with more bytes.
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    // Header names may come in any case, so a lower-cased copy is searched. The body is cut from
    // the untouched answer, and the offsets agree because the copy starts at the same byte.
    const QByteArray head = answer.left(headEnd).toLower();
    qsizetype at = headEnd + 4;
    if (!head.contains("transfer-encoding: chunked")) {
        const qsizetype field = head.indexOf("content-length:");
        // With neither chunks nor a length the end of the body can't be known, so such an answer
        // counts as incomplete however much of it has come.
        if (field < 0)
            return std::nullopt;
        const qsizetype lineEnd = head.indexOf("\r\n", field);
        // Fifteen is the length of "content-length:". For "content-length: 42" starting at 17, the
        // line ends at 35, so three bytes from 32 are taken and trimmed to 42. The last header has
        // no line end here, because head stops before the blank line, and then the end of head
        // serves instead.
        const qsizetype length = head.mid(field + 15, (lineEnd < 0 ? head.size() : lineEnd) - field - 15).trimmed().toLongLong();
        if (answer.size() < at + length)
            return std::nullopt;
        return answer.mid(at, length);
    }
    // A quick test before the chunks are walked, which matters because callers ask again after
    // every few bytes. An empty chunked body passes too: the line break in front of its "0" is the
    // one that ends the headers. Chunk data may happen to end in these bytes, so the loop below
    // still checks every bound.
    if (!answer.endsWith("\r\n0\r\n\r\n"))
        return std::nullopt;
    QByteArray body;
    for (;;) {
        const qsizetype lineEnd = answer.indexOf("\r\n", at);
        bool ok = false;
        // A chunk starts with its size in hexadecimal on a line of its own. A size line that is
        // not a plain number leaves ok false, and the whole answer is then taken as incomplete.
        const qsizetype size = answer.mid(at, lineEnd - at).toLongLong(&ok, 16);
        // The line end, the data and the line break after the data must all be present before any
        // of it is used. The zero-sized last chunk takes the same test, its empty data being
        // followed by the closing line break.
        if (lineEnd < 0 || !ok || answer.size() < lineEnd + 2 + size + 2)
            return std::nullopt;
        if (size == 0)
            return body;
        body += answer.mid(lineEnd + 2, size);
        // Steps over the size line's break, the data and the data's break. In
        // "5\r\nhello\r\n0\r\n\r\n" read from 0, the size line ends at 1, the data starts at 3,
        // and the next size line starts at 1 + 2 + 5 + 2 = 10.
        at = lineEnd + 2 + size + 2;
    }
}

// Holds a running backend with its own clock, two users, two workspaces and one registered client,
// all built anew for each test. Requests take two ways in: call() goes over a signed-in WebSocket
// and does what the consent page does, while http() goes over plain HTTP and carries token(),
// redeem(), refresh(), mcp() and tool(). connect() joins both, from approval to a pair of tokens.
// The clock moves only when a test advances it, so lifetimes are tested without waiting.
class McpOAuthTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The capturing logger goes in before users, client and tokens exist, so whatever the
        // server logs about them through the default logger is kept for logged().
        logSink = std::make_shared<KeepingSink>();
        previousLogger = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("capture", logSink);
        // A new spdlog logger drops everything below info. Without this line the test that looks
        // for secrets in the log would miss those written at debug or trace.
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);

        alice = backend.addUser("alice@example.com");
        bob = backend.addUser("bob@example.com");
        DocumentStore &store = backend.services->serverDocuments();
        // Taken from the backend's clock rather than the machine's, so stored times and the
        // lifetimes the tests step through share one time line.
        const Timestamp now = Timestamp::fromMillis(backend.clock.nowMillis());
        // Alice owns both workspaces and Bob belongs to ws1 alone. Several tests lean on this: the
        // member counts add up to three, Bob may not approve ws2, and ws2 serves as the workspace
        // Alice has but does not grant.
        const WorkspaceMemberProfile aliceOwner{alice, "owner", std::string("Alice"), std::nullopt, std::nullopt};
        const WorkspaceMemberProfile bobMember{bob, "member", std::string("Bob"), std::nullopt, std::nullopt};
        store.commit(CallerContext::system(),
                     {Write::create(workspaceDocumentPath("ws1"), newWorkspaceDocument("ws1", "Studio", aliceOwner, {bobMember}, now)),
                      Write::create(workspaceDocumentPath("ws2"), newWorkspaceDocument("ws2", "Home", aliceOwner, {}, now)),
                      Write::create(projectPath("ws1", "p1"), projectDocument("ws1", "p1", now)),
                      Write::create(projectPath("ws2", "p2"), projectDocument("ws2", "p2", now))});
        // One client with both kinds of redirect address. Its generated id is what every approval
        // and redemption sends unless a row puts another in its place.
        client = registerMcpClient(store, backend.clock, "Helpful Tool", {kLoopbackRedirect, kHttpsRedirect});
    }

    // The default logger is global to the process, so without this the following tests would go on
    // writing to this fixture's sink. The backend is a member and is destroyed after this runs, so
    // what it logs while shutting down goes to the earlier logger.
    void TearDown() override { spdlog::set_default_logger(previousLogger); }

    static DocumentPath projectPath(const std::string &ws, const std::string &p)
    {
        return DocumentPath::fromSegments({"workspaces", ws, "projects", p});
    }
    static Map projectDocument(const std::string &ws, const std::string &p, Timestamp now)
    {
        Array columns{Value(Map{{"id", Value("todo")}, {"title", Value("To do")}}),
                      Value(Map{{"id", Value("done")}, {"title", Value("Done")}})};
        return Map{{"id", Value(p)},          {"workspaceId", Value(ws)}, {"name", Value("Launch")},
                   {"columns", Value(columns)}, {"createdBy", Value("x")},  {"createdAt", Value(now)}};
    }

    // Gives the WebSocket client of this user, opening and signing it in on first use and reusing
    // it afterwards. The reference holds while other users are added, as the map owns the client
    // through a pointer, but it ends when restartWith() clears the map.
    RawClient &signedIn(const std::string &email)
    {
        auto &slot = clients[email];
        if (!slot) {
            slot = std::make_unique<RawClient>(backend.url());
            EXPECT_EQ(codeOf(slot->signIn(email)), "ok");
        }
        return *slot;
    }

    // A function's reply data; an error frame's code in `code`.
    Map call(const std::string &email, const std::string &name, Map payload, std::string *code = nullptr)
    {
        // Sends a named function call and waits for its frame. The code is written for success as
        // well, as "ok", so a variable can be reused from call to call. An error gives an empty
        // map, on which find() has nothing to return, so check the code before following what
        // find() gives.
        const wire::Frame frame = signedIn(email).request("call", Map{{"name", Value(name)}, {"payload", Value(std::move(payload))}});
        if (code)
            *code = codeOf(frame);
        if (frame.type == "error")
            return {};
        // The function's own result sits two levels down, under result and then data. A reply
        // without that shape comes back as an empty map, just as an error does, and only the code
        // tells the two apart.
        const Value *result = frame.body.find("result");
        const Value *data = result && result->isMap() ? result->asMap().find("data") : nullptr;
        return data && data->isMap() ? data->asMap() : Map{};
    }

    // Builds a request that is valid as it stands, so a test can change one field and know what
    // caused the refusal. The challenge is the one redeem()'s default verifier answers. Without a
    // state argument the field is sent all the same, as null.
    Map approvalPayload(const std::string &redirect, Array workspaces, const std::string &scope, Value state = Value())
    {
        return Map{{"clientId", Value(client.id)},       {"redirectUri", Value(redirect)},
                   {"codeChallenge", Value(kChallenge)}, {"codeChallengeMethod", Value("S256")},
                   {"scope", Value(scope)},              {"workspaceIds", Value(std::move(workspaces))},
                   {"state", std::move(state)}};
    }

    // Approves as Alice and answers the code of the redirect address.
    std::string approve(const std::string &scope = "projects:read projects:write", Array workspaces = {Value("ws1")},
                        const std::string &redirect = "http://127.0.0.1:53124/callback")
    {
        // The default redirect address is the same string redeem() sends, because a code is bound
        // to the exact address it was approved with. A test that approves with another address has
        // to redeem with that one too.
        std::string code;
        const Map reply = call("alice@example.com", "approveMcpAuthorization",
                               approvalPayload(redirect, std::move(workspaces), scope, Value("st")), &code);
        EXPECT_EQ(code, "ok");
        const Value *to = reply.find("redirectTo");
        if (!to || !to->isString())
            return {};
        // The code travels percent-encoded in the query, and is decoded here so that token() can
        // encode it afresh. Encoding it twice would present a different code.
        return QUrlQuery(QUrl(QString::fromStdString(to->asString()))).queryItemValue("code", QUrl::FullyDecoded).toStdString();
    }

    // Sends one request and waits for its end, whatever the status, so a refusal is an ordinary
    // result for the test to examine. An empty content type or bearer sends no such header, which
    // is how the tests ask without a token.
    HttpResult http(const QByteArray &method, const QString &path, const QByteArray &body = {},
                    const QByteArray &contentType = {}, const QByteArray &bearer = {},
                    const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(QUrl(backend.httpUrl() + path));
        // The authorisation endpoint answers with redirects to the app's own scheme or to the
        // client's loopback address, where nothing listens. Redirects are left alone so that the
        // 302 and its location can be checked.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!bearer.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + bearer);
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        // The backend's engine runs on this same thread, so the wait has to keep its events
        // running. Blocking here would hold up the very answer being waited for. After ten seconds
        // without one the status stays 0 and the test's own expectation fails.
        waitUntil([reply] { return reply->isFinished(); }, 10000);
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        for (const auto &pair : reply->rawHeaderPairs())
            result.headers.insert(pair.first.toLower(), pair.second);
        reply->deleteLater();
        return result;
    }

    HttpResult token(const QList<QPair<QString, QString>> &fields)
    {
        QUrlQuery form;
        // Names and values are encoded before they go in, because QUrlQuery leaves a "+" as it is
        // and a form reader takes that for a blank. A value "a+b" is sent as "a%2Bb" and arrives
        // whole.
        for (const auto &[name, value] : fields)
            form.addQueryItem(QString(QUrl::toPercentEncoding(name)), QString(QUrl::toPercentEncoding(value)));
        return http("POST", "/oauth/token", form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
    }

    // The defaults complete what approve() began: same redirect address, same client, and the
    // verifier behind kChallenge. A test passes just the argument it wants to be wrong.
    HttpResult redeem(const std::string &code, const QString &verifier = kVerifier,
                      const QString &redirect = "http://127.0.0.1:53124/callback")
    {
        return token({{"grant_type", "authorization_code"},
                      {"code", QString::fromStdString(code)},
                      {"redirect_uri", redirect},
                      {"client_id", QString::fromStdString(client.id)},
                      {"code_verifier", verifier}});
    }

    // Presents a refresh token as the fixture's client. It expects nothing itself, so the same
    // helper serves rotations, repeats and refusals.
    HttpResult refresh(const std::string &refreshToken)
    {
        return token({{"grant_type", "refresh_token"},
                      {"refresh_token", QString::fromStdString(refreshToken)},
                      {"client_id", QString::fromStdString(client.id)}});
    }

    // Wraps a method in a JSON-RPC message with an id, so an answer is due. The params are sent
    // even when empty, and no protocol version header goes along. Notifications and malformed
    // messages have to be written by hand and sent through http().
    HttpResult mcp(const std::string &accessToken, const std::string &method, Map params = {}, int id = 1)
    {
        const Value message(Map{{"jsonrpc", Value("2.0")}, {"id", Value(id)}, {"method", Value(method)}, {"params", Value(std::move(params))}});
        return http("POST", "/mcp", QByteArray::fromStdString(toJsonText(message)), "application/json",
                     QByteArray::fromStdString(accessToken));
    }

    HttpResult tool(const std::string &accessToken, const std::string &name, Map arguments)
    {
        return mcp(accessToken, "tools/call", Map{{"name", Value(name)}, {"arguments", Value(std::move(arguments))}});
    }

    // The result of a tools/call: {isError, structuredContent}.
    static Map toolResult(const HttpResult &result)
    {
        // A message refused with a JSON-RPC error has no result and gives an empty map. A tool
        // that ran and failed does have one, with isError set to true, and that is the case the
        // tests read from here.
        const Value json = result.json();
        const Value *value = json.asMap().find("result");
        return value && value->isMap() ? value->asMap() : Map{};
    }

    // Redeems a fresh approval: {access, refresh}.
    std::pair<std::string, std::string> connect(const std::string &scope = "projects:read projects:write")
    {
        // Each call is a new approval by Alice for ws1 alone, and so a new grant beside earlier
        // ones. Access to ws2 is therefore refused with these tokens, though Alice owns it.
        const HttpResult tokens = redeem(approve(scope));
        EXPECT_EQ(tokens.status, 200) << tokens.body.toStdString();
        return {tokens.text("access_token"), tokens.text("refresh_token")};
    }

    // The server again, on the same port and data, with these limits (before any client).
    void restartWith(const ServerLimits &limits)
    {
        // The clients hold WebSockets to the server about to stop, so they go first, and
        // signedIn() opens new ones when next asked. Take references to clients, and a pointer to
        // the server's front, after this call and not before.
        clients.clear();
        backend.stopServer();
        // Set between stop and start so that the new server begins with these limits.
        backend.limits = limits;
        backend.startServer();
    }

    // Task "t1" of ws1/p1 with `count` comments of `bytes` characters each.
    void taskWithComments(int count, int bytes)
    {
        DocumentStore &store = backend.services->serverDocuments();
        store.commit(CallerContext::system(),
                     {Write::create(DocumentPath::fromSegments({"workspaces", "ws1", "projects", "p1", "tasks", "t1"}),
                                    Map{{"id", Value("t1")}, {"projectId", Value("p1")}, {"workspaceId", Value("ws1")},
                                        {"title", Value("Logs")}, {"columnId", Value("todo")}, {"order", Value(1024.0)},
                                        {"createdBy", Value(bob)}})});
        // The comments are committed ten at a time, which keeps each commit small however long
        // they are. With a count of 25 the batches are 0 to 9, 10 to 19 and 20 to 24.
        for (int first = 0; first < count; first += 10) {
            std::vector<Write> batch;
            for (int i = first; i < std::min(count, first + 10); ++i) {
                // Counting from 1000 gives all ids the same width, so sorting them as text keeps
                // the numeric order: c1009 comes before c1010, where plain numbers would put c10
                // before c9. This holds for up to 9000 comments.
                const std::string id = "c" + std::to_string(1000 + i);
                // The quotes in the name and the line break in the text must be escaped in JSON,
                // and once more in the reply's text content, which is JSON inside a string. The
                // leading number marks each comment, and the creation times rise with it, so a
                // lost, doubled or misplaced comment shows in expectWholeTask().
                batch.push_back(Write::create(
                    DocumentPath::fromSegments({"workspaces", "ws1", "projects", "p1", "tasks", "t1", "comments", id}),
                    Map{{"id", Value(id)}, {"taskId", Value("t1")}, {"workspaceId", Value("ws1")}, {"authorId", Value(bob)},
                        {"authorName", Value("Bob \"the log\"")},
                        {"text", Value(std::to_string(i) + "\n" + std::string(std::size_t(bytes), 'x'))},
                        {"createdAt", Value(Timestamp::fromMillis(1000 + i))}}));
            }
            store.commit(CallerContext::system(), batch);
        }
    }

    // A get_task call of t1, as raw HTTP.
    static QByteArray getTaskRequest(const std::string &accessToken)
    {
        // The id 7 is the one expectWholeTask() looks for in the reply, and the ids name the task
        // that taskWithComments() stores. Create that task first.
        const std::string body = toJsonText(Value(Map{
            {"jsonrpc", Value("2.0")}, {"id", Value(7)}, {"method", Value("tools/call")},
            {"params", Value(Map{{"name", Value("get_task")},
                                 {"arguments", Value(Map{{"workspaceId", Value("ws1")}, {"projectId", Value("p1")},
                                                         {"taskId", Value("t1")}})}})}}));
        // Written by hand so that a RawSocket can send it and then read slowly or not at all. The
        // length counts the bytes of the encoded body. Nothing asks for the connection to close,
        // so the end of the reply has to be found with wholeBody().
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer "
               + QByteArray::fromStdString(accessToken) + "\r\nContent-Length: " + QByteArray::number(qsizetype(body.size()))
               + "\r\n\r\n" + QByteArray::fromStdString(body);
    }

    // The reply of taskWithComments' task holds every comment in order, and its text content
    // is its structured content.
    static void expectWholeTask(const QByteArray &body, int count, int bytes)
    {
        // Parsing the whole body is the first check in itself, since a piece missing or repeated
        // in the middle would spoil the JSON or the comparisons below. A failed ASSERT here ends
        // this helper, not the test that called it.
        const Value reply = fromJsonText(body.toStdString());
        ASSERT_TRUE(reply.isMap());
        EXPECT_EQ(*reply.asMap().find("id"), Value(7));
        const Map &result = reply.asMap().find("result")->asMap();
        EXPECT_EQ(*result.find("isError"), Value(false));
        const Value &structured = *result.find("structuredContent");
        const Array &comments = structured.asMap().find("task")->asMap().find("comments")->asArray();
        // The count must be settled before the loop indexes by it, so this is an ASSERT while the
        // comparisons around it are not.
        ASSERT_EQ(int(comments.size()), count);
        for (int i = 0; i < count; ++i) {
            const Map &comment = comments[std::size_t(i)].asMap();
            EXPECT_EQ(comment.find("text")->asString(), std::to_string(i) + "\n" + std::string(std::size_t(bytes), 'x'));
            EXPECT_EQ(*comment.find("authorName"), Value("Bob \"the log\""));
        }
        const std::string &text = result.find("content")->asArray()[0].asMap().find("text")->asString();
        // Compared as text and not as parsed values, so the reply's two forms must agree in key
        // order and escaping as well. It works because toJsonText() writes the parsed structure
        // back just as the server wrote it.
        EXPECT_EQ(text, toJsonText(structured));
    }

    bool logged(const std::string &secret) const
    {
        // Looks for the secret anywhere within a line, so it is found inside a longer message too.
        // An empty secret would match every line, so make sure the tokens were really received
        // before asking.
        return std::any_of(logSink->lines.begin(), logSink->lines.end(),
                           [&](const std::string &line) { return line.find(secret) != std::string::npos; });
    }

    // Declared first and so destroyed last: the WebSocket clients and the network manager below
    // are gone before the backend they are connected to.
    TestBackend backend;
    std::string alice;
    std::string bob;
    McpClientRegistration client;
    // Keyed by email address. The large-reply tests also use its size as the number of connections
    // that should remain once all HTTP sockets have closed.
    std::map<std::string, std::unique_ptr<RawClient>> clients;
    QNetworkAccessManager network;
    std::shared_ptr<KeepingSink> logSink;
    std::shared_ptr<spdlog::logger> previousLogger;
};

// Follows one client from the link in the browser to its second pair of tokens, each step using
// what the one before returned. Later steps depend on earlier ones: the list shows one grant,
// used, because of the approval and tool calls above it, and the last check searches the log of
// everything that happened.
TEST_F(McpOAuthTest, TheWholeFlowFromAuthorisationLinkToAToolCall)
{
    // The authorisation endpoint hands the browser to the consent page, query unchanged.
    const QString query = QStringLiteral("response_type=code&client_id=%1&redirect_uri=http%3A%2F%2F127.0.0.1%3A53124%2Fcallback"
                                         "&code_challenge=%2&code_challenge_method=S256&scope=projects%3Aread+projects%3Awrite&state=a%2Fb")
                              .arg(QString::fromStdString(client.id), kChallenge);
    const HttpResult handOff = http("GET", "/oauth/authorize?" + query);
    EXPECT_EQ(handOff.status, 302);
    // Compared as raw bytes, so the "+" between the scopes and the "%2F" in the state must pass
    // through as they came. Decoding the query and encoding it again would already fail here.
    EXPECT_EQ(handOff.headers.value("location"), "veltrana:///mcp/authorize?" + query.toUtf8());

    std::string code;
    const Map described = call("alice@example.com", "describeMcpAuthorization",
                               Map{{"clientId", Value(client.id)},
                                   {"redirectUri", Value("http://127.0.0.1:53124/callback")},
                                   {"scope", Value("projects:read projects:write")},
                                   {"codeChallengeMethod", Value("S256")}},
                               &code);
    ASSERT_EQ(code, "ok");
    EXPECT_EQ(*described.find("clientName"), Value("Helpful Tool"));
    EXPECT_EQ(*described.find("scopes"), Value(Array{Value("projects:read"), Value("projects:write")}));
    const Array &workspaces = described.find("workspaces")->asArray();
    ASSERT_EQ(workspaces.size(), 2u);
    // Adding the two counts avoids relying on the order of the workspaces: two members in ws1 and
    // one in ws2 make three either way.
    EXPECT_EQ(workspaces[0].asMap().find("memberCount")->asInteger() + workspaces[1].asMap().find("memberCount")->asInteger(), 3);

    // Approval: the redirect carries the code, the state verbatim and the issuer.
    const std::string state = "a/b c&d=é";
    const Map approved = call("alice@example.com", "approveMcpAuthorization",
                              approvalPayload("http://127.0.0.1:53124/callback", {Value("ws1")},
                                              "projects:read projects:write", Value(state)),
                              &code);
    ASSERT_EQ(code, "ok");
    const QUrl redirect(QString::fromStdString(approved.find("redirectTo")->asString()));
    EXPECT_EQ(redirect.toString(QUrl::RemoveQuery), "http://127.0.0.1:53124/callback");
    const QUrlQuery returned(redirect);
    // The state holds a slash, a blank, "&", "=" and a letter outside ASCII. Were it put into the
    // address unencoded, the "&" would end it early and leave just "a/b c", so getting it back
    // whole shows that it was encoded.
    EXPECT_EQ(returned.queryItemValue("state", QUrl::FullyDecoded).toStdString(), state);
    EXPECT_EQ(returned.queryItemValue("iss", QUrl::FullyDecoded), backend.httpUrl());
    const std::string authorizationCode = returned.queryItemValue("code", QUrl::FullyDecoded).toStdString();
    ASSERT_FALSE(authorizationCode.empty());

    const HttpResult tokens = redeem(authorizationCode);
    ASSERT_EQ(tokens.status, 200) << tokens.body.toStdString();
    EXPECT_EQ(tokens.text("token_type"), "Bearer");
    EXPECT_EQ(tokens.text("scope"), "projects:read projects:write");
    EXPECT_EQ(tokens.headers.value("cache-control"), "no-store");
    const std::string access = tokens.text("access_token");
    const std::string refreshToken = tokens.text("refresh_token");

    // The tool speaks MCP with the access token.
    const HttpResult initialized = mcp(access, "initialize", Map{{"protocolVersion", Value("2025-06-18")}});
    ASSERT_EQ(initialized.status, 200) << initialized.body.toStdString();
    EXPECT_EQ(initialized.json().asMap().find("result")->asMap().find("protocolVersion")->asString(), "2025-06-18");
    // A notification has no id, so no JSON-RPC reply is due and the endpoint answers 202 instead
    // of 200. mcp() always adds an id, so the message is written out here.
    EXPECT_EQ(http("POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json",
                   QByteArray::fromStdString(access)).status,
              202);
    const HttpResult listed = mcp(access, "tools/list");
    // The number of tools offered. Adding or removing a tool means changing it here.
    EXPECT_EQ(listed.json().asMap().find("result")->asMap().find("tools")->asArray().size(), 8u);

    const Map visible = toolResult(tool(access, "list_workspaces", {}));
    const Array &shown = visible.find("structuredContent")->asMap().find("workspaces")->asArray();
    ASSERT_EQ(shown.size(), 1u); // only the granted one
    EXPECT_EQ(*shown[0].asMap().find("id"), Value("ws1"));

    const Map created = toolResult(tool(access, "create_task", Map{{"workspaceId", Value("ws1")},
                                                                     {"projectId", Value("p1")},
                                                                     {"title", Value("Write the launch post")}}));
    ASSERT_EQ(*created.find("isError"), Value(false)) << toJsonText(Value(created));
    const std::string taskId = created.find("structuredContent")->asMap().find("task")->asMap().find("id")->asString();
    const auto stored = backend.services->serverDocuments().get(
        CallerContext::system(), DocumentPath::fromSegments({"workspaces", "ws1", "projects", "p1", "tasks", taskId}));
    ASSERT_TRUE(stored.document);
    EXPECT_EQ(*stored.document->data.find("createdBy"), Value(alice));
    EXPECT_EQ(*stored.document->data.find("columnId"), Value("todo"));
    const Map boardTasks = toolResult(tool(access, "list_tasks", Map{{"workspaceId", Value("ws1")}, {"projectId", Value("p1")}}));
    const Value &tasks = *boardTasks.find("structuredContent");
    ASSERT_EQ(tasks.asMap().find("tasks")->asArray().size(), 1u);
    EXPECT_EQ(*tasks.asMap().find("tasks")->asArray()[0].asMap().find("id"), Value(taskId));
    // Here the text content is parsed before it is compared, so this checks the same meaning,
    // while expectWholeTask() checks the same characters.
    EXPECT_EQ(fromJsonText(boardTasks.find("content")->asArray()[0].asMap().find("text")->asString()), tasks);

    const Map commented = toolResult(tool(access, "add_comment", Map{{"workspaceId", Value("ws1")},
                                                                       {"projectId", Value("p1")},
                                                                       {"taskId", Value(taskId)},
                                                                       {"text", Value("Drafted.")}}));
    ASSERT_EQ(*commented.find("isError"), Value(false)) << toJsonText(Value(commented));
    const Map updated = toolResult(tool(access, "update_task", Map{{"workspaceId", Value("ws1")},
                                                                     {"projectId", Value("p1")},
                                                                     {"taskId", Value(taskId)},
                                                                     {"columnId", Value("done")},
                                                                     {"completed", Value(true)}}));
    ASSERT_EQ(*updated.find("isError"), Value(false)) << toJsonText(Value(updated));
    const Map read = toolResult(tool(access, "get_task", Map{{"workspaceId", Value("ws1")},
                                                              {"projectId", Value("p1")},
                                                              {"taskId", Value(taskId)}}));
    const Map &task = read.find("structuredContent")->asMap().find("task")->asMap();
    EXPECT_EQ(*task.find("columnId"), Value("done"));
    // Only completed was sent, as a flag. The time of completion is set on the server's side and
    // reaches the tool as text.
    EXPECT_TRUE(task.find("completedAt")->isString());
    ASSERT_EQ(task.find("comments")->asArray().size(), 1u);
    EXPECT_EQ(*task.find("comments")->asArray()[0].asMap().find("authorName"), Value("Alice"));

    // The grant shows on the connected-apps list, used.
    const Map grants = call("alice@example.com", "listMcpGrants", {});
    ASSERT_EQ(grants.find("grants")->asArray().size(), 1u);
    const Map &grant = grants.find("grants")->asArray()[0].asMap();
    EXPECT_EQ(*grant.find("clientName"), Value("Helpful Tool"));
    EXPECT_EQ(*grant.find("workspaceIds"), Value(Array{Value("ws1")}));
    EXPECT_TRUE(grant.find("createdAt")->isString());
    EXPECT_TRUE(grant.find("lastUsedAt")->isString());

    // Refreshing rotates: the new pair works, the old access token ends with its refresh token.
    const HttpResult rotated = refresh(refreshToken);
    ASSERT_EQ(rotated.status, 200) << rotated.body.toStdString();
    EXPECT_NE(rotated.text("refresh_token"), refreshToken);
    // The new access token is tried before the old one, so that the 401 that follows is known to
    // concern the old token and not the whole grant.
    EXPECT_EQ(mcp(rotated.text("access_token"), "ping").status, 200);
    EXPECT_EQ(mcp(access, "ping").status, 401);

    // No code or token reached the log, at any level.
    for (const auto &secret : {authorizationCode, access, refreshToken, rotated.text("access_token"), rotated.text("refresh_token")})
        EXPECT_FALSE(logged(secret));
}

// Each row spoils one condition of an otherwise good redemption, and all must give the same
// invalid_grant. The answer therefore doesn't tell a client which condition failed.
TEST_F(McpOAuthTest, ACodeIsRedeemedOnceWithItsVerifierRedirectAndClientWithinTenMinutes)
{
    struct Row
    {
        const char *name;
        std::function<HttpResult(McpOAuthTest &, const std::string &code)> redeem;
    };
    const std::vector<Row> rows{
        {"wrong verifier", [](McpOAuthTest &t, const std::string &code) {
             return t.redeem(code, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXj");
         }},
        {"redirect differing by one character", [](McpOAuthTest &t, const std::string &code) {
             return t.redeem(code, kVerifier, "http://127.0.0.1:53124/callbacK");
         }},
        {"another client", [](McpOAuthTest &t, const std::string &code) {
             return t.token({{"grant_type", "authorization_code"}, {"code", QString::fromStdString(code)},
                             {"redirect_uri", "http://127.0.0.1:53124/callback"}, {"client_id", "mcp_other"},
                             {"code_verifier", kVerifier}});
         }},
        {"expired", [](McpOAuthTest &t, const std::string &code) {
             // Advances by exactly the lifetime, so a code has already expired at that moment.
             // Together with the last check, one second short of it, this fixes the limit. The
             // clock stays advanced for later rows, which does no harm because each approves a
             // code of its own.
             t.backend.clock.advanceMillis(McpAuthorizationServer::kCodeLifetimeMillis);
             return t.redeem(code);
         }},
        {"unknown code", [](McpOAuthTest &t, const std::string &) { return t.redeem("not-a-code"); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new code for each row, so no result depends on what an earlier refusal did to its
        // code.
        const std::string code = approve();
        const HttpResult refused = row.redeem(*this, code);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.text("error"), "invalid_grant");
    }
    // Nine minutes and fifty-nine seconds later a code still works.
    const std::string code = approve();
    backend.clock.advanceMillis(McpAuthorizationServer::kCodeLifetimeMillis - 1000);
    EXPECT_EQ(redeem(code).status, 200);
}

TEST_F(McpOAuthTest, AReusedCodeIsRefusedAndRevokesWhatItGave)
{
    const std::string code = approve();
    const HttpResult first = redeem(code);
    ASSERT_EQ(first.status, 200);
    // The same code with every detail correct, so its earlier use is the one reason to refuse it.
    // The checks below show that the refusal reaches further back: the first redemption's access
    // token, its refresh token and the grant itself are all gone.
    const HttpResult second = redeem(code);
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(second.text("error"), "invalid_grant");
    EXPECT_EQ(mcp(first.text("access_token"), "ping").status, 401);
    EXPECT_EQ(refresh(first.text("refresh_token")).text("error"), "invalid_grant");
    EXPECT_TRUE(call("alice@example.com", "listMcpGrants", {}).find("grants")->asArray().empty());
}

TEST_F(McpOAuthTest, AReplayedRefreshTokenRevokesTheGrant)
{
    const auto [access, refreshToken] = connect();
    const HttpResult rotated = refresh(refreshToken);
    ASSERT_EQ(rotated.status, 200);
    // Moves to the exact end of the grace period, where a repeated refresh token no longer gets
    // the earlier pair. The next test stops one second sooner and does get it.
    backend.clock.advanceMillis(McpAuthorizationServer::kRefreshReuseGraceMillis);
    const HttpResult replay = refresh(refreshToken);
    EXPECT_EQ(replay.text("error"), "invalid_grant");
    // The thief's replay ends the legitimate holder's tokens too: the grant is gone.
    EXPECT_EQ(mcp(rotated.text("access_token"), "ping").status, 401);
    EXPECT_EQ(refresh(rotated.text("refresh_token")).text("error"), "invalid_grant");
}

// Two sessions sharing a token store, or two tool calls just after the hour, refresh with the
// same token at once: the second gets the pair the first got, and the grant stays.
TEST_F(McpOAuthTest, ARefreshRepeatedWithinSecondsAnswersTheSamePair)
{
    const auto [access, refreshToken] = connect();
    const HttpResult first = refresh(refreshToken);
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    // One second before the grace period ends, which is the late edge at which a repeat must still
    // be answered.
    backend.clock.advanceMillis(McpAuthorizationServer::kRefreshReuseGraceMillis - 1000);
    const HttpResult second = refresh(refreshToken);
    ASSERT_EQ(second.status, 200) << second.body.toStdString();
    EXPECT_EQ(second.text("access_token"), first.text("access_token"));
    EXPECT_EQ(second.text("refresh_token"), first.text("refresh_token"));
    EXPECT_EQ(second.text("scope"), first.text("scope"));
    EXPECT_EQ(second.text("token_type"), "Bearer");
    const std::int64_t expiresIn = second.json().asMap().find("expires_in")->asInteger();
    EXPECT_GT(expiresIn, 0);
    // The repeat must state the lifetime that is left, not a full one again. The clock has moved
    // by the grace period less one second, and the bound of 8 assumes this is at least eight
    // seconds. A much shorter grace period would need another number here.
    EXPECT_LE(expiresIn, McpAuthorizationServer::kAccessTokenLifetimeMillis / 1000 - 8);
    EXPECT_EQ(mcp(second.text("access_token"), "ping").status, 200);
    EXPECT_EQ(call("alice@example.com", "listMcpGrants", {}).find("grants")->asArray().size(), 1u);

    // Another client presenting it is still a replay.
    const HttpResult foreign = token({{"grant_type", "refresh_token"},
                                      {"refresh_token", QString::fromStdString(refreshToken)},
                                      {"client_id", QStringLiteral("mcp_someone_else")}});
    // The clock has not moved since the accepted repeat, so the client id is the one thing that
    // differs. It is enough to end the grant, including the access token that worked a moment ago.
    EXPECT_EQ(foreign.text("error"), "invalid_grant");
    EXPECT_EQ(mcp(first.text("access_token"), "ping").status, 401);
    EXPECT_TRUE(call("alice@example.com", "listMcpGrants", {}).find("grants")->asArray().empty());

    // Nothing stored holds a token as it was sent.
    for (const char *collection : {"mcpTokens", "mcpSpentSecrets", "mcpGrants"})
        for (const auto &document : backend.services->serverDocuments()
                                        .run(CallerContext::system(), Query::collection(CollectionPath::fromSegments({collection})))
                                        .documents)
            for (const auto &secret : {access, refreshToken, first.text("access_token"), first.text("refresh_token")})
                EXPECT_EQ(toJsonText(Value(document.data)).find(secret), std::string::npos) << collection;
}

TEST_F(McpOAuthTest, ARefreshRepeatedLaterOrAfterTheNextRotationIsAReplay)
{
    struct Row
    {
        const char *name;
        std::int64_t wait;
        // When set, the pair from the first refresh is itself refreshed before the old token comes
        // back. That alone ends the grace, which is why this row waits for no time at all.
        bool rotateOn;
    };
    const std::vector<Row> rows{
        {"after the grace period", McpAuthorizationServer::kRefreshReuseGraceMillis, false},
        {"after its pair was rotated on", 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto [access, refreshToken] = connect();
        const HttpResult first = refresh(refreshToken);
        ASSERT_EQ(first.status, 200);
        // Follows the newest access token, so that the last check shows a working token being
        // ended and not one that rotation had already retired.
        std::string live = first.text("access_token");
        if (row.rotateOn) {
            const HttpResult next = refresh(first.text("refresh_token"));
            ASSERT_EQ(next.status, 200);
            live = next.text("access_token");
        }
        backend.clock.advanceMillis(row.wait);
        EXPECT_EQ(refresh(refreshToken).text("error"), "invalid_grant");
        EXPECT_EQ(mcp(live, "ping").status, 401);
    }
}

TEST_F(McpOAuthTest, RevokingAGrantEndsItsTokensAtOnce)
{
    const auto [access, refreshToken] = connect();
    ASSERT_EQ(mcp(access, "ping").status, 200);
    // Taking the first entry is enough because this test has made one connection. With more grants
    // the order of the list would matter.
    const std::string grantId = call("alice@example.com", "listMcpGrants", {}).find("grants")->asArray()[0].asMap().find("id")->asString();

    // Bob neither sees nor revokes Alice's grant.
    EXPECT_TRUE(call("bob@example.com", "listMcpGrants", {}).find("grants")->asArray().empty());
    std::string code;
    call("bob@example.com", "revokeMcpGrant", Map{{"grantId", Value(grantId)}}, &code);
    // The grant exists but belongs to someone else, and Bob gets the answer he would get for an id
    // that exists nowhere. The ping after it shows that his attempt left the grant alone.
    EXPECT_EQ(code, "not-found");
    EXPECT_EQ(mcp(access, "ping").status, 200);

    call("alice@example.com", "revokeMcpGrant", Map{{"grantId", Value(grantId)}}, &code);
    EXPECT_EQ(code, "ok");
    const HttpResult afterwards = mcp(access, "ping");
    EXPECT_EQ(afterwards.status, 401);
    // A token was presented and is no longer good, so the challenge names invalid_token. That
    // tells the client to obtain a new one.
    EXPECT_NE(afterwards.headers.value("www-authenticate").indexOf("error=\"invalid_token\""), -1);
    EXPECT_EQ(refresh(refreshToken).text("error"), "invalid_grant");
}

TEST_F(McpOAuthTest, TheConsentFunctionsCheckClientRedirectScopesAndMembership)
{
    struct Row
    {
        const char *name;
        // Changes the valid payload in place. The first row changes nothing and must pass, which
        // shows that the refusals come from the changes and not from the payload they start with.
        std::function<void(Map &)> change;
        const char *code;
    };
    // The codes fall into three kinds: not-found for an unknown client, invalid-argument for a
    // value wrong in itself, and permission-denied for a well-formed address or workspace that
    // this client or user may not use. In the last row ws1 is allowed and "nope" is not, so one
    // bad entry refuses the whole list.
    const std::vector<Row> rows{
        {"registered https address", [](Map &) {}, "ok"},
        {"loopback with another port", [](Map &p) { p.set("redirectUri", Value("http://127.0.0.1:9/callback")); }, "ok"},
        {"loopback without port", [](Map &p) { p.set("redirectUri", Value(kLoopbackRedirect)); }, "ok"},
        {"https differing by one character",
         [](Map &p) { p.set("redirectUri", Value("https://tool.example/oauth/cc")); }, "permission-denied"},
        {"https with another port", [](Map &p) { p.set("redirectUri", Value("https://tool.example:444/oauth/cb")); },
         "permission-denied"},
        {"loopback with another path", [](Map &p) { p.set("redirectUri", Value("http://127.0.0.1:9/callback2")); },
         "permission-denied"},
        {"look-alike host", [](Map &p) { p.set("redirectUri", Value("http://127.0.0.1.evil.example/callback")); },
         "permission-denied"},
        {"user information", [](Map &p) { p.set("redirectUri", Value("http://evil@127.0.0.1/callback")); },
         "permission-denied"},
        {"unknown client", [](Map &p) { p.set("clientId", Value("mcp_nobody")); }, "not-found"},
        {"plain method", [](Map &p) { p.set("codeChallengeMethod", Value("plain")); }, "invalid-argument"},
        {"unknown scope", [](Map &p) { p.set("scope", Value("projects:read admin")); }, "invalid-argument"},
        {"short challenge", [](Map &p) { p.set("codeChallenge", Value("abc")); }, "invalid-argument"},
        {"no workspace", [](Map &p) { p.set("workspaceIds", Value(Array{})); }, "invalid-argument"},
        {"a workspace of someone else", [](Map &p) { p.set("workspaceIds", Value(Array{Value("ws1"), Value("nope")})); },
         "permission-denied"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so a change made for one does not carry over to the next.
        Map payload = approvalPayload(kHttpsRedirect, {Value("ws1")}, "projects:read");
        row.change(payload);
        std::string code;
        call("alice@example.com", "approveMcpAuthorization", payload, &code);
        EXPECT_EQ(code, row.code);
    }
    // Bob is a member of ws1 only.
    std::string code;
    call("bob@example.com", "approveMcpAuthorization", approvalPayload(kHttpsRedirect, {Value("ws2")}, ""), &code);
    EXPECT_EQ(code, "permission-denied");
    const Map described = call("bob@example.com", "describeMcpAuthorization",
                               Map{{"clientId", Value(client.id)}, {"redirectUri", Value(kHttpsRedirect)},
                                   {"scope", Value()}, {"codeChallengeMethod", Value()}},
                               &code);
    EXPECT_EQ(code, "ok");
    EXPECT_EQ(described.find("workspaces")->asArray().size(), 1u);
    // No scope was asked for, so the default applies, and it is reading only. A client that wants
    // to write has to ask for projects:write.
    EXPECT_EQ(*described.find("scopes"), Value(Array{Value("workspaces:read"), Value("projects:read")}));
    // The registered address with a slash added. The description applies the same exact match as
    // the approval, so the consent page fails before there is anything to approve.
    call("bob@example.com", "describeMcpAuthorization",
         Map{{"clientId", Value(client.id)}, {"redirectUri", Value("https://tool.example/oauth/cb/")}}, &code);
    EXPECT_EQ(code, "permission-denied");
}

TEST_F(McpOAuthTest, ToolsStayInsideTheGrantsWorkspacesAndScopes)
{
    const auto [readOnly, unusedRefresh] = connect("projects:read");
    // A write with a read-only token: 403 naming the scope it needs.
    const HttpResult write = tool(readOnly, "create_task", Map{{"workspaceId", Value("ws1")}, {"projectId", Value("p1")}, {"title", Value("x")}});
    // A missing scope is refused at the HTTP level, with a challenge that names the scope to ask
    // for. A workspace outside the grant, tried further down, is instead a tool result with
    // isError set, inside a JSON-RPC answer.
    EXPECT_EQ(write.status, 403);
    const QByteArray challenge = write.headers.value("www-authenticate");
    EXPECT_NE(challenge.indexOf("error=\"insufficient_scope\""), -1);
    EXPECT_NE(challenge.indexOf("scope=\"projects:write\""), -1);
    EXPECT_NE(challenge.indexOf("resource_metadata=\"" + backend.httpUrl().toUtf8() + "/.well-known/oauth-protected-resource/mcp\""), -1);
    // The same token still reads, so the refused write cost it nothing.
    EXPECT_EQ(toolResult(tool(readOnly, "list_projects", Map{{"workspaceId", Value("ws1")}})).find("isError")->asBool(), false);

    // A workspace Alice belongs to but did not grant.
    const auto [writer, unused] = connect();
    for (const char *name : {"list_projects", "create_task"}) {
        SCOPED_TRACE(name);
        const Map refused = toolResult(tool(writer, name, Map{{"workspaceId", Value("ws2")}, {"projectId", Value("p2")}, {"title", Value("x")}}));
        EXPECT_EQ(*refused.find("isError"), Value(true));
    }
    // The error alone would not prove that nothing was written, so the store is searched for tasks
    // under the project that was refused.
    EXPECT_TRUE(backend.services->serverDocuments()
                    .run(CallerContext::system(), Query::collection(CollectionPath::fromSegments({"workspaces", "ws2", "projects", "p2", "tasks"})))
                    .documents.empty());

    // The rules still hold inside the grant: Alice's tool cannot change Bob's comment.
    const std::string bobComment = "c-bob";
    backend.services->serverDocuments().commit(
        CallerContext::system(),
        {Write::create(DocumentPath::fromSegments({"workspaces", "ws1", "projects", "p1", "tasks", "t1"}),
                       Map{{"id", Value("t1")}, {"projectId", Value("p1")}, {"workspaceId", Value("ws1")}, {"title", Value("T")},
                           {"columnId", Value("todo")}, {"order", Value(1024.0)}, {"createdBy", Value(bob)}}),
         Write::create(DocumentPath::fromSegments({"workspaces", "ws1", "projects", "p1", "tasks", "t1", "comments", bobComment}),
                       Map{{"id", Value(bobComment)}, {"taskId", Value("t1")}, {"workspaceId", Value("ws1")},
                           {"authorId", Value(bob)}, {"text", Value("mine")}, {"createdAt", Value(Timestamp::fromMillis(1))}})});
    // The scope allows writing and ws1 is in the grant, so both of the earlier checks pass. What
    // remains is that the comment has another author, and the permission-denied found in the
    // result shows that this is what stopped it.
    const Map edit = toolResult(tool(writer, "update_comment", Map{{"workspaceId", Value("ws1")}, {"projectId", Value("p1")},
                                                                   {"taskId", Value("t1")}, {"commentId", Value(bobComment)},
                                                                   {"text", Value("changed")}}));
    EXPECT_EQ(*edit.find("isError"), Value(true));
    EXPECT_NE(toJsonText(Value(edit)).find("permission-denied"), std::string::npos);
}

TEST_F(McpOAuthTest, WithoutAValidTokenTheEndpointPointsAtItsMetadata)
{
    // An empty bearer sends no Authorization header at all, while the other sends a token that was
    // never issued. Both must get 401 and be pointed to the same metadata.
    for (const QByteArray &bearer : {QByteArray(), QByteArray("made-up")}) {
        SCOPED_TRACE(bearer.toStdString());
        const HttpResult refused = http("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json", bearer);
        EXPECT_EQ(refused.status, 401);
        EXPECT_NE(refused.headers.value("www-authenticate").indexOf("resource_metadata=\"" + backend.httpUrl().toUtf8()
                                                                    + "/.well-known/oauth-protected-resource/mcp\""),
                  -1);
    }
    // A disabled account's tokens stop working.
    const auto [access, refreshToken] = connect();
    // Set directly in the account store, with the token itself untouched. The 401 therefore shows
    // that the account is checked on each use and not just when the token is issued.
    backend.services->accounts().store().setDisabled(alice, true);
    EXPECT_EQ(mcp(access, "ping").status, 401);

    // Fetched without a token, as a client has to read this before it can have one. The expected
    // addresses are built from the running server's own URL, since its port may differ from run to
    // run.
    const Value resource = http("GET", "/.well-known/oauth-protected-resource/mcp").json();
    EXPECT_EQ(*resource.asMap().find("resource"), Value(backend.httpUrl().toStdString() + "/mcp"));
    EXPECT_EQ(*resource.asMap().find("authorization_servers"), Value(Array{Value(backend.httpUrl().toStdString())}));
    const Value server = http("GET", "/.well-known/oauth-authorization-server").json();
    EXPECT_EQ(*server.asMap().find("issuer"), Value(backend.httpUrl().toStdString()));
    EXPECT_EQ(*server.asMap().find("token_endpoint"), Value(backend.httpUrl().toStdString() + "/oauth/token"));
    EXPECT_EQ(*server.asMap().find("code_challenge_methods_supported"), Value(Array{Value("S256")}));
}

TEST_F(McpOAuthTest, TheTokenEndpointRefusesMalformedRequests)
{
    struct Row
    {
        const char *name;
        QByteArray body;
        QByteArray contentType;
        const char *error;
    };
    // The errors also show the order of the checks. The row without a verifier has a made-up code
    // and still gets invalid_request, not invalid_grant, so missing parameters are found before
    // the code is looked up. Likewise a foreign resource gives invalid_target although its refresh
    // token is unknown.
    const std::vector<Row> rows{
        {"JSON body", R"({"grant_type":"authorization_code"})", "application/json", "invalid_request"},
        {"no grant type", "code=x", "application/x-www-form-urlencoded", "invalid_request"},
        {"client credentials", "grant_type=client_credentials", "application/x-www-form-urlencoded", "unsupported_grant_type"},
        {"repeated parameter", "grant_type=refresh_token&grant_type=refresh_token", "application/x-www-form-urlencoded", "invalid_request"},
        {"missing verifier", "grant_type=authorization_code&code=x&redirect_uri=y&client_id=z", "application/x-www-form-urlencoded",
         "invalid_request"},
        {"another resource", "grant_type=refresh_token&refresh_token=x&client_id=y&resource=https%3A%2F%2Felsewhere%2Fmcp",
         "application/x-www-form-urlencoded", "invalid_target"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResult refused = http("POST", "/oauth/token", row.body, row.contentType);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.text("error"), row.error);
    }
}

TEST_F(McpOAuthTest, MalformedMessagesGetJsonRpcErrors)
{
    const auto [access, refreshToken] = connect();
    struct Row
    {
        const char *name;
        QByteArray body;
        int status;
        int code;
    };
    // A body that can't be parsed is the one case answered with HTTP 400. Once it is JSON, the
    // status is 200 and the fault is in the JSON-RPC error code: -32600 for an invalid request,
    // -32601 for an unknown method, -32602 for bad parameters.
    const std::vector<Row> rows{
        {"not JSON", "{", 400, -32700},
        {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 200, -32600},
        {"no version", R"({"id":1,"method":"ping"})", 200, -32600},
        {"unknown method", R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", 200, -32601},
        {"unknown tool", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"drop_everything"}})", 200, -32602},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResult answer = http("POST", "/mcp", row.body, "application/json", QByteArray::fromStdString(access));
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.json().asMap().find("error")->asMap().find("code")->asInteger(), row.code);
    }
}

TEST_F(McpOAuthTest, BodiesAreCappedAndMayWaitForContinue)
{
    RawSocket oversized(backend.port);
    // Only the headers are sent, so the 413 has to come from the declared length alone. A server
    // that waited for the two million bytes would leave this socket without an answer.
    oversized.write("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2000000\r\n\r\n");
    EXPECT_TRUE(oversized.readAnswer().startsWith("HTTP/1.1 413"));

    RawSocket patient(backend.port);
    const QByteArray form = "grant_type=refresh_token&refresh_token=x&client_id=y";
    // The headers announce the form but hold it back, so the server must answer 100 before it has
    // seen any of the body. Sending the form too early would make the next check prove nothing.
    patient.write("POST /oauth/token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Expect: 100-continue\r\nContent-Length: " + QByteArray::number(form.size()) + "\r\n\r\n");
    EXPECT_TRUE(patient.readUntil([](const QByteArray &got) { return got.contains("\r\n\r\n"); }).startsWith("HTTP/1.1 100"));
    patient.write(form);
    const QByteArray answer = patient.readAnswer();
    // What has been read includes the earlier 100, so the final status is looked for after a blank
    // line and not at the start.
    EXPECT_NE(answer.indexOf("\r\n\r\nHTTP/1.1 400"), -1) << answer.toStdString(); // after the 100
    // The unknown refresh token is named as the reason, which shows that the form sent after the
    // 100 was received and read.
    EXPECT_NE(answer.indexOf("invalid_grant"), -1);
}

TEST_F(McpOAuthTest, TheEndpointTrustsOnlyItsOwnOriginAndTheVersionsItSpeaks)
{
    const auto [access, refreshToken] = connect();
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray token = QByteArray::fromStdString(access);
    struct Row
    {
        const char *name;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    // A request without an Origin passes, since tools outside a browser send none. When there is
    // one it must equal the server's own in full: the look-alike merely begins with it, and "null"
    // is a value like any other that does not match.
    const std::vector<Row> rows{
        {"no origin, no version", {}, 200},
        {"its own origin", {{"Origin", backend.httpUrl().toUtf8()}}, 200},
        {"a foreign origin", {{"Origin", "https://evil.example"}}, 403},
        {"a look-alike of its own origin", {{"Origin", backend.httpUrl().toUtf8() + ".evil.example"}}, 403},
        {"an opaque origin", {{"Origin", "null"}}, 403},
        {"a version it speaks", {{"MCP-Protocol-Version", "2025-06-18"}}, 200},
        {"a version it does not speak", {{"MCP-Protocol-Version", "1999-01-01"}}, 400},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(http("POST", "/mcp", ping, "application/json", token, row.headers).status, row.status);
    }
    EXPECT_EQ(http("POST", "/mcp", ping, "text/plain", token).status, 415);
    // The challenge tells a tool which scopes to ask for.
    const HttpResult challenge = http("POST", "/mcp", ping, "application/json");
    // The token is left out while all else is as in the accepted rows, so the 401 concerns the
    // token alone. The scopes in the challenge must be those the metadata lists below, in the same
    // order.
    EXPECT_EQ(challenge.status, 401);
    EXPECT_NE(challenge.headers.value("www-authenticate").indexOf(R"(scope="workspaces:read projects:read projects:write")"), -1)
        << challenge.headers.value("www-authenticate").toStdString();
    const Value resource = http("GET", "/.well-known/oauth-protected-resource/mcp").json();
    EXPECT_EQ(*resource.asMap().find("scopes_supported"),
              Value(Array{Value("workspaces:read"), Value("projects:read"), Value("projects:write")}));

    // A version it does not speak: it answers with the newest it does.
    for (const char *asked : {"2099-01-01", "2025-11-25", "2024-11-05"}) {
        SCOPED_TRACE(asked);
        const HttpResult initialized = mcp(access, "initialize", Map{{"protocolVersion", Value(asked)}});
        // An unknown version, 2099-01-01, is answered with 2025-11-25. The other two are known and
        // come back as asked, so the older 2024-11-05 is not raised to the newest.
        const std::string expected = std::string(asked) == "2099-01-01" ? "2025-11-25" : asked;
        EXPECT_EQ(initialized.json().asMap().find("result")->asMap().find("protocolVersion")->asString(), expected);
    }
}

TEST_F(McpOAuthTest, ABodySentToNoRouteIsNotFound)
{
    const QByteArray form = "grant_type=refresh_token";
    // /oauth/authorize does exist, but for GET, so posting to it is a 404 like a path that exists
    // nowhere. The form is sent along to show that a request with a body also gets its answer.
    for (const char *path : {"/oauth/register", "/oauth/revoke", "/oauth/authorize", "/.well-known/openid-configuration"}) {
        SCOPED_TRACE(path);
        const HttpResult answer = http("POST", path, form, "application/x-www-form-urlencoded");
        EXPECT_EQ(answer.status, 404) << answer.body.toStdString();
    }
    EXPECT_EQ(http("GET", "/oauth/unknown").status, 404);
    EXPECT_EQ(http("GET", "/.well-known/oauth-authorization-server").status, 200);
}

// A due date without a zone is UTC whatever the server's zone, and the tools say so.
TEST_F(McpOAuthTest, ADueDateWithoutAZoneIsUtc)
{
    const QByteArray zone = qgetenv("TZ");
    // Auckland is twelve hours ahead of UTC in May, so a due date read in the server's zone would
    // be stored as 05:00 and not 17:00. On a machine set to UTC the test could not tell the two
    // apart without this.
    qputenv("TZ", "Pacific/Auckland");
    // The C library keeps the zone it last read, and changing the variable takes effect for it
    // only after this call. The same holds when the zone is put back below.
    tzset();
    const auto [access, refreshToken] = connect();
    struct Row
    {
        const char *given;
        const char *stored;
    };
    // The first two rows have no zone and must keep their clock time, the second with its
    // milliseconds. The last has one, and 17:00 at two hours ahead is stored as 15:00 UTC.
    const std::vector<Row> rows{
        {"2026-05-04T17:00:00", "2026-05-04T17:00:00.000Z"},
        {"2026-05-04T17:00:00.250", "2026-05-04T17:00:00.250Z"},
        {"2026-05-04T17:00:00Z", "2026-05-04T17:00:00.000Z"},
        {"2026-05-04T17:00:00+02:00", "2026-05-04T15:00:00.000Z"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.given);
        const Map created = toolResult(tool(access, "create_task", Map{{"workspaceId", Value("ws1")},
                                                                         {"projectId", Value("p1")},
                                                                         {"title", Value("Due")},
                                                                         {"dueDate", Value(row.given)}}));
        ASSERT_EQ(*created.find("isError"), Value(false)) << toJsonText(Value(created));
        EXPECT_EQ(*created.find("structuredContent")->asMap().find("task")->asMap().find("dueDate"), Value(row.stored));
    }
    // An unset variable and one set to nothing are different states, and qgetenv gives a null
    // array for the first. Each is put back as it was, so later tests in the process see the zone
    // they would have had.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();

    // Copied into a value of its own, because the parsed reply it is taken from is gone at the end
    // of the statement.
    const Array tools = mcp(access, "tools/list").json().asMap().find("result")->asMap().find("tools")->asArray();
    for (const char *name : {"create_task", "update_task"}) {
        SCOPED_TRACE(name);
        const auto found = std::find_if(tools.begin(), tools.end(),
                                        [&](const Value &tool) { return *tool.asMap().find("name") == Value(name); });
        ASSERT_NE(found, tools.end());
        EXPECT_NE(found->asMap().find("description")->asString().find("without a time zone is read as UTC"),
                  std::string::npos);
    }
}

TEST_F(McpOAuthTest, TheAuthorizationEndpointTakesOnlyTheCodeFlow)
{
    const QString clientId = QString::fromStdString(client.id);
    const QString redirect = QStringLiteral("http%3A%2F%2F127.0.0.1%3A53124%2Fcallback");
    // Another response type goes back to the client with the error and the state (a "+"
    // in the query is a blank, as in every query the backend reads).
    for (const auto &[type, error] : std::vector<std::pair<QString, QString>>{{"response_type=token&", "unsupported_response_type"},
                                                                               {"", "invalid_request"}}) {
        SCOPED_TRACE(error.toStdString());
        // Client and redirect address are both good here, and that is what allows the error to
        // travel by redirect. In the next loop one of them is not, and the answer stays with the
        // browser as a plain 400.
        const HttpResult refused =
            http("GET", "/oauth/authorize?" + type + "client_id=" + clientId + "&redirect_uri=" + redirect + "&state=s+1");
        EXPECT_EQ(refused.status, 302);
        const QUrl location(QString::fromUtf8(refused.headers.value("location")));
        EXPECT_EQ(location.toString(QUrl::RemoveQuery), "http://127.0.0.1:53124/callback");
        const QUrlQuery returned(location);
        EXPECT_EQ(returned.queryItemValue("error"), error);
        // The "+" was read as a blank on the way in, so the state comes back as "s 1". A client
        // that needs a plus sign has to send it as %2B.
        EXPECT_EQ(returned.queryItemValue("state", QUrl::FullyDecoded), "s 1");
        EXPECT_EQ(returned.queryItemValue("iss", QUrl::FullyDecoded), backend.httpUrl());
    }
    // An unknown client, or an address it did not register, is never sent anywhere.
    for (const QString &query : {"response_type=token&client_id=nobody&redirect_uri=" + redirect,
                                 "response_type=token&client_id=" + clientId + "&redirect_uri=https%3A%2F%2Fevil.example%2Fcb"}) {
        SCOPED_TRACE(query.toStdString());
        const HttpResult refused = http("GET", "/oauth/authorize?" + query);
        EXPECT_EQ(refused.status, 400);
        // A location header here would send the browser to an address that nobody registered for
        // this client, so its absence is checked as well as the status.
        EXPECT_FALSE(refused.headers.contains("location"));
        EXPECT_EQ(refused.text("error"), "invalid_request");
    }
    // The code flow goes on to the consent page, its query unchanged.
    const QString query = "response_type=code&client_id=" + clientId + "&redirect_uri=" + redirect;
    const HttpResult handOff = http("GET", "/oauth/authorize?" + query);
    EXPECT_EQ(handOff.status, 302);
    EXPECT_EQ(handOff.headers.value("location"), "veltrana:///mcp/authorize?" + query.toUtf8());
}

TEST_F(McpOAuthTest, ALargeToolReplyReachesASlowReaderWhole)
{
    // Each write of the reply has the deadline, not the reply as a whole: a reader much slower
    // than the server, whose reading takes longer than the deadline in all, still gets every byte.
    // Each piece is small and the deadline a few seconds, so that one piece goes within it however
    // busy the machine (a reader starved of the processor for a second is no fault of the server).
    ServerLimits limits;
    limits.writeTimeoutMs = 3000;
    limits.replyPieceBytes = 64 * 1024;
    // Comes before connect(), as the restart drops the clients and the sockets below must reach
    // the server that has the new limits. Grants would survive it, since the data stays.
    restartWith(limits);
    const auto [access, unusedRefresh] = connect();
    // Sixty comments of 50,000 characters make about 3 MB, and the reply carries them twice, as
    // structure and as text. The 6 MB or so are far more than the pieces and buffers in between
    // can hold, so the server has to wait for its reader.
    taskWithComments(60, 50'000);
    RawSocket reader(backend.port, QStringLiteral("127.0.0.2"), 64 * 1024);
    reader.setReadBufferSize(64 * 1024);
    reader.write(getTaskRequest(access));
    QByteArray answer;
    // At about 64 KiB a round, 6 MB take some 92 rounds of at least 40 ms, or 3.7 seconds, which
    // is past the three-second deadline. The limit of 1500 rounds merely stops the test if the
    // reply never completes.
    for (int round = 0; round < 1500 && reader.isOpen() && !wholeBody(answer); ++round) {
        waitUntil([] { return false; }, 40); // the reader looks away for a moment
        // The condition is met at once, so this takes what is there and does not wait for the end.
        // The result is all that has come so far and not just the new part, so it replaces the
        // answer.
        answer = reader.readUntil([](const QByteArray &) { return true; }, 1000);
    }
    const auto body = wholeBody(answer);
    ASSERT_TRUE(body) << answer.size() << " bytes came";
    expectWholeTask(*body, 60, 50'000);

    // One that takes nothing for the deadline is still ended, and what its reply held comes back.
    NetworkFront &front = backend.server->front();
    // A second socket that sends the same request and then reads nothing. Waiting for queued
    // output first makes sure the reply is really held up before its end is awaited.
    RawSocket stalled(backend.port, QStringLiteral("127.0.0.6"), 16 * 1024);
    stalled.write(getTaskRequest(access));
    EXPECT_TRUE(waitUntil([&] { return front.queuedOutputBytes() > 0; }, 10000));
    // (Between two pieces a reply holds nothing for a moment: its end is its connection's;
    // the consent's WebSocket stays.)
    const int consenting = int(clients.size());
    // The count has to come down to the WebSockets alone, so other HTTP connections still open
    // must have ended too. This is why the wait is so much longer than the write deadline.
    EXPECT_TRUE(waitUntil([&] { return front.connectionCount() == consenting; }, 30000)) << front.connectionCount();
    EXPECT_EQ(front.queuedOutputBytes(), 0);
}

TEST_F(McpOAuthTest, IdleReadersOfLargeToolRepliesStayWithinTheRepliesBudget)
{
    // What a tool reply holds counts against its account's budget of replies: sockets on one
    // token that read nothing hold up to a piece each, the one past the bound is refused, and
    // what they held comes back when they go.
    ServerLimits limits;
    // The budget of 384 KiB is six pieces of 64 KiB, so a handful of idle readers is enough to use
    // it up. With 600 comments of 8,000 characters, sent twice, each reply is about 9.6 MB, and
    // none can vanish into the kernel's buffers.
    limits.replyPieceBytes = 64 * 1024;
    limits.maxQueuedBytesPerAccount = 384 * 1024;
    restartWith(limits);
    const auto [access, unusedRefresh] = connect();
    // Each reply (about twice the comments' bytes) is well over what the kernel takes on
    // loopback for a socket that reads nothing (near 4 MiB): past that, its writes wait.
    taskWithComments(600, 8'000);
    NetworkFront &front = backend.server->front();
    // Owns the idle sockets. They must stay open, since a closed one would give back what its
    // reply holds, and clearing the list later closes them all together.
    std::vector<std::unique_ptr<RawSocket>> idle;
    int answered = 0, refused = 0;
    // What waits is watched from the first answer on: a reply made quickly may have filled
    // the budget, and gone into the kernel's buffers, while the heads are read.
    std::int64_t most = 0;
    // Returns what is queued now and remembers the highest value seen. The waits below call it
    // from their conditions, so the peak is sampled all the time and not just between steps.
    const auto watch = [&] {
        const std::int64_t queued = front.queuedOutputBytes();
        most = std::max(most, queued);
        return queued;
    };
    // One request at a time, each once the replies before it hold what they wait with, until
    // one is refused: requests that came together could all be let in before any reply had
    // filled its socket's buffers (a busy machine's server may read them in one go), and a
    // reply waiting on its reader holds the piece it has made, which may be less than a whole
    // piece (so how many fit under the bound is not known beforehand).
    constexpr int kMostSockets = 32;
    // Stops at the first refusal. The limit of 32 sockets ends the loop if none comes, and the
    // check for a refusal after it then fails, so the test does not hang.
    while (refused == 0 && int(idle.size()) < kMostSockets) {
        idle.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.3"), 16 * 1024));
        idle.back()->write(getTaskRequest(access));
        // For an accepted reply the headers are enough, since the point is to leave the body
        // unread. A refusal is read to its end, because the reason looked for below is in its
        // body.
        const QByteArray head = idle.back()->readUntil(
            [&](const QByteArray &b) {
                watch();
                return b.contains("\r\n\r\n") && (!b.startsWith("HTTP/1.1 429") || wholeBody(b).has_value());
            },
            10000);
        if (head.startsWith("HTTP/1.1 200")) {
            ++answered;
            // Each reply let in comes to hold at least a quarter of a piece, up to the bound.
            const std::int64_t held = std::min<std::int64_t>(limits.maxQueuedBytesPerAccount - limits.replyPieceBytes,
                                                             answered * limits.replyPieceBytes / 4);
            // Holding back the next request until this much waits keeps the count honest. One
            // reply has to hold 16 KiB, two 32 KiB, and from twenty on the demand stays at 320
            // KiB, one piece below the budget, as more can't be counted on.
            EXPECT_TRUE(waitUntil([&] { return watch() >= held; }, 10000)) << answered << " replies hold " << watch();
        }
        if (head.startsWith("HTTP/1.1 429")) {
            ++refused;
            EXPECT_NE(head.indexOf("resource-exhausted"), -1);
        }
    }
    // An answer that is neither 200 nor 429, or none at all, is counted in neither number and
    // shows up here.
    EXPECT_EQ(answered + refused, int(idle.size()));
    EXPECT_GE(refused, 1);
    EXPECT_GE(answered, 1);
    // Those answered fill the account's budget as their writes come to wait on them, and
    // never take it past the bound by more than about a piece.
    EXPECT_TRUE(waitUntil(
        [&] {
            most = std::max(most, front.queuedOutputBytes());
            // Compares the peak and not the present value, which drops for a moment whenever a
            // piece moves into the kernel. Two pieces of room are left on either side: at least
            // 256 KiB must have been reached, and the check below allows up to 512 KiB.
            return most >= limits.maxQueuedBytesPerAccount - 2 * limits.replyPieceBytes;
        },
        10000))
        << most;
    EXPECT_LE(most, limits.maxQueuedBytesPerAccount + 2 * limits.replyPieceBytes);

    idle.clear();
    const int consenting = int(clients.size());
    EXPECT_TRUE(waitUntil([&] { return front.connectionCount() == consenting; }, 30000)) << front.connectionCount();
    EXPECT_EQ(front.queuedOutputBytes(), 0);
    // The same token as the sockets that filled the budget. A whole reply now shows that the
    // account got its room back, which the zero above says for the server as a whole.
    RawSocket reader(backend.port, QStringLiteral("127.0.0.4"));
    reader.write(getTaskRequest(access));
    const auto body = wholeBody(reader.readUntil([](const QByteArray &b) { return wholeBody(b).has_value(); }, 60000));
    ASSERT_TRUE(body);
    expectWholeTask(*body, 600, 8'000);
}

TEST_F(McpOAuthTest, AServerStoppedWhileACallWaitsForTheEngineEndsTheCall)
{
    // The engine is this thread: while it runs no events, what a connection hands it waits.
    if (qEnvironmentVariableIsSet("VELTRANA_TEST_ASIO_LOOP"))
        GTEST_SKIP() << "the connections are served on this thread too: none is read while it waits";
    // Connecting and storing the task both need the engine, so they are done while this thread
    // still runs its events.
    const auto [access, unusedRefresh] = connect();
    taskWithComments(20, 1'000);
    NetworkFront &front = backend.server->front();
    // Work left over from the setup would satisfy the wait below before the new call had arrived.
    // Starting from zero, whatever is counted later belongs to this call.
    ASSERT_TRUE(waitUntil([&] { return front.engineWorkWaiting() == 0; }, 10000));
    RawSocket caller(backend.port, QStringLiteral("127.0.0.7"));
    caller.write(getTaskRequest(access));
    // Real time and not the backend's clock, which stands still unless a test moves it. The limit
    // keeps the loop from spinning forever if the call never reaches the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polled without running this thread's events (which would run the engine's work).
    while (front.engineWorkWaiting() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Confirms that the loop ended because work was waiting and not because time ran out.
    // Otherwise the server would be stopped with no call pending and the test would show nothing.
    ASSERT_GT(front.engineWorkWaiting(), 0u);

    // The call ends unanswered with the server, and the server comes back whole.
    backend.stopServer();
    // The condition is never met, so this reads until the connection ends or ten seconds pass. The
    // two checks after it tell these apart and make sure that no complete reply slipped out.
    const QByteArray cut = caller.readUntil([](const QByteArray &) { return false; }, 10000);
    EXPECT_FALSE(caller.isOpen());
    EXPECT_FALSE(wholeBody(cut));
    backend.startServer();
    RawSocket again(backend.port, QStringLiteral("127.0.0.7"));
    // The token was issued before the stop and is sent unchanged, so a full reply shows that
    // grants and data are still there after the restart.
    again.write(getTaskRequest(access));
    const auto body = wholeBody(again.readUntil([](const QByteArray &b) { return wholeBody(b).has_value(); }, 20000));
    ASSERT_TRUE(body);
    expectWholeTask(*body, 20, 1'000);
}

TEST_F(McpOAuthTest, AnotherMembersReadIsAnsweredWhileALargeToolReplyIsMade)
{
    ServerLimits limits;
    limits.replyPieceBytes = 64 * 1024;
    restartWith(limits);
    const auto [access, unusedRefresh] = connect();
    // Forty comments of 30,000 characters, carried twice, come to about 2.4 MB, or some 37 pieces
    // of 64 KiB. There is plenty left to make when the work is held.
    taskWithComments(40, 30'000);
    // Bob signs in before the work is held, so that what is measured later is one read and not the
    // opening of his connection.
    RawClient &member = signedIn("bob@example.com");
    NetworkFront &front = backend.server->front();
    // The reply's pieces are made beside the thread that serves everyone: held there, the
    // reply stays unfinished while the member reads.
    front.pauseAsideWork(true);
    RawSocket reader(backend.port, QStringLiteral("127.0.0.5"));
    reader.write(getTaskRequest(access));
    // The reply must have reached the work that is held back before Bob asks. If he asked sooner,
    // his read might be answered simply because it came first.
    ASSERT_TRUE(waitUntil([&] { return front.asideWorkWaiting() > 0; }, 10000));
    EXPECT_EQ(codeOf(member.request("get", Map{{"path", Value("workspaces/ws1")}})), "ok");
    // Takes what has come within a millisecond and finds it incomplete, which proves that Bob's
    // answer arrived while the large reply was still being made.
    EXPECT_FALSE(wholeBody(reader.readUntil([](const QByteArray &) { return true; }, 1)));
    // From here on the pieces are made again, and the reply must come out whole: being held back
    // may delay it but must not lose or repeat any part.
    front.pauseAsideWork(false);
    const auto body = wholeBody(reader.readUntil([](const QByteArray &b) { return wholeBody(b).has_value(); }, 20000));
    ASSERT_TRUE(body);
    expectWholeTask(*body, 40, 30'000);
}

} // namespace
} // namespace veltrana::backend::test
