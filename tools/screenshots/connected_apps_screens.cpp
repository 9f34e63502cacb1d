// The connected-apps page with three grants (one that may edit, one used a moment ago, one in
// a workspace Ana has left) and with nothing connected.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/mcp_repository.h"
#include "app/shell/root/veltrana_app.h"

#include <QDateTime>

namespace veltrana::screenshots {

namespace {

// Answers "listMcpGrants" with the grants it was given.
class GrantListFunctions final : public backend::Functions
{
public:
    // The list is fixed at construction, so each call returns the same grants.
    explicit GrantListFunctions(backend::Array grants) : _grants(std::move(grants)) {}
    const std::string &region() const override { return _region; }
    QCoro::Task<backend::Value> call(std::string name, backend::Value, backend::HttpsCallableOptions) override
    {
        // This is a coroutine, so the exception reaches whoever awaits the task rather than
        // leaving the call itself. Another function called by mistake thus shows up as an error
        // instead of an empty answer.
        if (name != "listMcpGrants")
            throw std::runtime_error("no function " + name + " here");
        // The grants lie two levels down, under "data" and then "grants", with a message beside
        // the data.
        co_return backend::Value(backend::Map{{"message", backend::Value("ok")},
                                              {"data", backend::Value(backend::Map{{"grants", backend::Value(_grants)}})}});
    }

private:
    backend::Array _grants;
    std::string _region = "us-central1";
};

backend::Value grant(const std::string &id, const std::string &name, const std::vector<std::string> &scopes,
                     const std::vector<std::string> &workspaceIds, std::optional<qint64> usedSecondsAgo)
{
    using backend::Value;
    backend::Array scopeValues;
    for (const auto &scope : scopes)
        scopeValues.emplace_back(scope);
    backend::Array workspaceValues;
    for (const auto &workspace : workspaceIds)
        workspaceValues.emplace_back(workspace);
    // One reading of the clock serves both times, which are written as ISO text in UTC with
    // milliseconds.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    backend::Map out{{"id", Value(id)},
                     {"clientId", Value("client-" + id)},
                     {"clientName", Value(name)},
                     {"scopes", Value(scopeValues)},
                     {"workspaceIds", Value(workspaceValues)},
                     {"createdAt", Value(now.addDays(-30).toString(Qt::ISODateWithMs).toStdString())}};
    // The key is present even for a grant that was not used; its value is then an empty Value.
    // Otherwise the time is counted back from now: 90 gives a minute and a half ago.
    out.set("lastUsedAt", usedSecondsAgo ? Value(now.addSecs(-*usedSecondsAgo).toString(Qt::ISODateWithMs).toStdString())
                                         : Value());
    return Value(std::move(out));
}

// Both screens share this setup. Without grants the replacement repository is registered all the
// same, with an empty list, so the page still gets a proper answer.
QWidget *connectedApps(const Context &context, bool withGrants)
{
    return signedInApp(context.themeName, [withGrants](SignedInBackend &backend) {
        const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
        const Workspace northwind = backend.workspaceOfAna(QStringLiteral("Northwind Design Collective"));
        backend.makeActive(harbour);
        backend::Array grants;
        if (withGrants) {
            const std::string h = harbour.id.toStdString();
            const std::string n = northwind.id.toStdString();
            // Covers both workspaces and is the only grant with a write scope.
            grants.push_back(grant("g1", "Desk Assistant", {"workspaces:read", "projects:read", "projects:write"},
                                   {h, n}, 90));
            // 3 * 3600 seconds, so last used three hours ago.
            grants.push_back(grant("g2", "Sprint report generator", {"projects:read"}, {h}, 3 * 3600));
            // The workspace id matches neither workspace created above, which makes this the grant
            // for a workspace no longer joined; it also has no last use.
            grants.push_back(grant("g3", "Old automation", {"projects:read", "calendar:read"}, {"left-workspace"},
                                   std::nullopt));
        }
        // Held by shared_ptr because the repository gets only a reference to it and must not
        // outlive it.
        auto functions = std::make_shared<GrantListFunctions>(std::move(grants));
        // The deleter's capture ties the two lifetimes together: the functions object stays alive
        // until the repository has been deleted, and is released with the deleter. A plain
        // make_shared would leave the reference dangling once this lambda returns.
        sl().registerSingleton<McpRepository>(std::shared_ptr<McpRepository>(
            new McpRepository(*functions, sharedLogger()), [functions](McpRepository *repository) { delete repository; }));
    });
}

void showConnectedApps(QWidget *widget, const Context &) { showLocation(widget, QStringLiteral("/profile/connections")); }

} // namespace

// The setup takes a flag besides the context, so a lambda fixes the flag to fit the registry's
// signature.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("connected-apps"),
                           [](const Context &context) { return connectedApps(context, true); }, showConnectedApps,
                           {QSize(1440, 900), QSize(800, 600)}});
// Names no sizes, so the default of Screen applies.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("connected-apps-empty"),
                           [](const Context &context) { return connectedApps(context, false); }, showConnectedApps});

} // namespace veltrana::screenshots
