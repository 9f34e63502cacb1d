// The consent page of an outside application's request: a valid request asking to edit, an
// application Veltrana does not know, a return address it did not register (a spoofed
// link), and a user without workspaces.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/mcp_repository.h"
#include "app/shell/root/veltrana_app.h"
#include "backend/common/errors.h"

namespace veltrana::screenshots {

namespace {

// Photographs the consent page against a fake callable backend whose answer depends on one
// ConsentCase. The registrations at the end bind a case into consentPage, which seeds two
// workspaces and registers an McpRepository built over ConsentFunctions. showConsentPage then
// opens the same address for every case, so what differs on the page comes from the fake's answer
// and not from the link.
enum class ConsentCase { valid, unknownClient, spoofedRedirect, noWorkspaces };

// Answers "describeMcpAuthorization" as the backend would for the case.
class ConsentFunctions final : public backend::Functions
{
public:
    ConsentFunctions(ConsentCase which, backend::Array workspaces) : _case(which), _workspaces(std::move(workspaces)) {}
    const std::string &region() const override { return _region; }
    // A coroutine, so the exceptions below reach the caller when the task is awaited, not at the
    // call itself. The payload and options are ignored: changing the client id in the address does
    // not change the answer.
    QCoro::Task<backend::Value> call(std::string name, backend::Value, backend::HttpsCallableOptions) override
    {
        using backend::Value;
        // Another function name fails with the same NotFound code as an unknown client; just the
        // message tells the two apart.
        if (name != "describeMcpAuthorization")
            throw backend::BackendError(backend::ErrorCode::NotFound, "no function " + name + " here");
        if (_case == ConsentCase::unknownClient)
            throw backend::BackendError(backend::ErrorCode::NotFound, "Unknown client.");
        if (_case == ConsentCase::spoofedRedirect)
            throw backend::BackendError(backend::ErrorCode::PermissionDenied, "Unregistered redirect URI.");
        // These values repeat the query in showConsentPage: the client id, the redirect address
        // and the three scopes. Change them together, or the page describes another request than
        // the one in its address.
        backend::Map description{
            {"clientId", Value("mcp_desk")},
            {"clientName", Value("Desk Assistant")},
            {"redirectUri", Value("http://127.0.0.1:5123/callback")},
            {"scopes", Value(backend::Array{Value("workspaces:read"), Value("projects:read"), Value("projects:write")})},
            {"workspaces", Value(_case == ConsentCase::noWorkspaces ? backend::Array{} : _workspaces)}};
        // The description travels under "data", beside a "message", not as the top-level value.
        co_return Value(backend::Map{{"message", Value("ok")}, {"data", Value(std::move(description))}});
    }

private:
    ConsentCase _case;
    backend::Array _workspaces;
    std::string _region = "us-central1";
};

QWidget *consentPage(const Context &context, ConsentCase which)
{
    return signedInApp(context.themeName, [which](SignedInBackend &backend) {
        // Both workspaces are set up in every case, noWorkspaces included; there the fake alone
        // leaves them out of its answer.
        const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
        const Workspace northwind = backend.workspaceOfAna(QStringLiteral("Northwind Design Collective"));
        backend.makeActive(harbour);
        using backend::Value;
        // The ids come from the backend's workspaces, while the names and member counts are fixed
        // here.
        backend::Array workspaces{
            Value(backend::Map{{"id", Value(harbour.id.toStdString())}, {"name", Value("Harbour Studio")},
                               {"memberCount", Value(1)}}),
            Value(backend::Map{{"id", Value(northwind.id.toStdString())},
                               {"name", Value("Northwind Design Collective")},
                               {"memberCount", Value(12)}})};
        auto functions = std::make_shared<ConsentFunctions>(which, std::move(workspaces));
        // The repository is given a bare reference to the fake, which carries no ownership. The
        // deleter's copy of `functions` keeps the fake alive until the repository has been
        // deleted.
        sl().registerSingleton<McpRepository>(std::shared_ptr<McpRepository>(
            new McpRepository(*functions, sharedLogger()), [functions](McpRepository *repository) { delete repository; }));
    });
}

void showConsentPage(QWidget *widget, const Context &)
{
    showLocation(widget, QStringLiteral("/mcp/authorize?response_type=code&client_id=mcp_desk&redirect_uri=http%3A%2F%2F"
                                        "127.0.0.1%3A5123%2Fcallback&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJ"
                                        "Sstw-cM&code_challenge_method=S256&scope=workspaces%3Aread%20projects%3Aread%20"
                                        "projects%3Awrite&state=xyz"));
}

} // namespace

// Names its own two window sizes, one of them taller than wide; the other three cases leave the
// sizes at Screen's default.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("mcp-authorize"),
                           [](const Context &context) { return consentPage(context, ConsentCase::valid); },
                           showConsentPage, {QSize(1440, 900), QSize(800, 1000)}});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("mcp-authorize-unknown-client"),
                           [](const Context &context) { return consentPage(context, ConsentCase::unknownClient); },
                           showConsentPage});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("mcp-authorize-spoofed-redirect"),
                           [](const Context &context) { return consentPage(context, ConsentCase::spoofedRedirect); },
                           showConsentPage});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("mcp-authorize-not-a-member"),
                           [](const Context &context) { return consentPage(context, ConsentCase::noWorkspaces); },
                           showConsentPage});

} // namespace veltrana::screenshots
