/*
 * Checks the way from a location text to the pages on screen. Text is first parsed into decoded
 * segments and a query, a route table then matches these against a tree of shells and pages, and
 * the router keeps a stack of such matches, from which it builds the nested page tree. The tests
 * follow that order and compare results as compact strings, so a failure shows the whole chain or
 * tree at once. Bad input is expected to give an empty result, an error text or an error page;
 * only a malformed route tree throws.
 */
#include "lib/router/router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace veltrana::router {
namespace {

using Params = std::map<std::string, std::string>;

// The application's route tree in miniature: shells inside shells, a page under a page, a page
// shown by the root navigator and one keyed by a query parameter.
std::vector<RouteDefinition> appLikeRoutes()
{
    // Top-level and shell child pages have absolute paths, while a page under a page has a
    // relative one that is appended to its parent's: "task/:taskId" below "/project/:projectId"
    // matches /project/p1/task/t1. Shells add no path segment, only a level in the tree.
    return {
        RouteDefinition::page("privacy", "/privacy"),
        RouteDefinition::shell(
            "root",
            {
                RouteDefinition::shell(
                    "main",
                    {
                        RouteDefinition::shell(
                            "messages",
                            {RouteDefinition::page("messaging", "/messaging"),
                             RouteDefinition::page("conversation", "/conversation/:conversationId")}),
                        RouteDefinition::shell(
                            "projectsShell",
                            {RouteDefinition::page("projects", "/projects"),
                             RouteDefinition::page("projectBoard", "/project/:projectId",
                                                   {RouteDefinition::page("projectTask", "task/:taskId")}),
                             RouteDefinition::page("myTasks", "/my-tasks")}),
                        RouteDefinition::page("profile", "/profile",
                                              {RouteDefinition::page("editProfile", "edit").onRootNavigator()}),
                    }),
                RouteDefinition::page("task", "/task/:projectId/:taskId"),
                RouteDefinition::page("messagingSearch", "/search"),
                RouteDefinition::page("connectedApps", "/profile/connections"),
                RouteDefinition::page("mcpAuthorize", "/mcp/authorize").keyedBy([](const RouteMatch &match) {
                    // Replaces the default page key, which is made of name and location. Requests
                    // with different client ids thus get different keys: client_id=c7 gives
                    // "mcp:c7", and no client_id gives "mcp:mcp".
                    return "mcp:" + match.queryParameter("client_id").value_or("mcp");
                }),
            }),
    };
}

std::shared_ptr<const RouteTable> appLikeTable()
{
    // The listed query parameter is held to the same rules as ids in the path, so a bad openTaskId
    // makes the whole location fail to match.
    return std::make_shared<const RouteTable>(appLikeRoutes(),
                                              RouteTable::Options{.maxIdBytes = 1500,
                                                                  .maxLocationBytes = Location::kDefaultMaxBytes,
                                                                  .idQueryParameters = {"openTaskId"}});
}

// The chain of a match as "shell>shell>page", with the leaf's matched location.
std::string chainOf(const RouteMatch &match)
{
    // Walks the match from the outermost shell to the page, so the string shows both the page
    // found and the shells around it.
    std::string out;
    for (const auto &route : match.routes) {
        if (!out.empty())
            out += '>';
        out += route.route->name;
    }
    return out;
}

// The page tree as "key[child child] key".
std::string render(const std::vector<PageNode> &pages)
{
    // Recurses into the children: a shell s holding pages a and b, followed by a page c, gives
    // "s[a b] c". Siblings stand in stack order, with the topmost last.
    std::string out;
    for (const auto &page : pages) {
        if (!out.empty())
            out += ' ';
        out += page.key;
        if (!page.children.empty())
            out += "[" + render(page.children) + "]";
    }
    return out;
}

TEST(LocationTest, ParsesAndBuildsLocations)
{
    struct Row
    {
        std::string text;
        bool valid;
        std::vector<std::string> segments;
        QueryParameters query;
        std::string uri;
    };
    // Empty segments are dropped, so //project//p1/ equals /project/p1. Escapes are decoded after
    // splitting, which keeps a%2Fb one segment. In the query a plus means a space and is written
    // back as %20, a bare flag gets an empty value, and a fragment is lost. Refused are texts
    // without a leading slash, broken escapes, and the last row, which is one byte over the limit.
    const std::vector<Row> rows = {
        {"/", true, {}, {}, "/"},
        {"/messaging", true, {"messaging"}, {}, "/messaging"},
        {"//project//p1/", true, {"project", "p1"}, {}, "/project/p1"},
        {"/conversation/a%2Fb", true, {"conversation", "a/b"}, {}, "/conversation/a%2Fb"},
        {"/conversation/caf%C3%A9", true, {"conversation", "caf\xC3\xA9"}, {}, "/conversation/caf%C3%A9"},
        {"/mcp/authorize?client_id=c1&scope=a+b&state=%3D%26&flag", true,
         {"mcp", "authorize"},
         {{"client_id", "c1"}, {"scope", "a b"}, {"state", "=&"}, {"flag", ""}},
         "/mcp/authorize?client_id=c1&scope=a%20b&state=%3D%26&flag="},
        {"/search#top", true, {"search"}, {}, "/search"},
        {"messaging", false, {}, {}, {}},
        {"", false, {}, {}, {}},
        {"/bad%zzescape", false, {}, {}, {}},
        {"/cut%4", false, {}, {}, {}},
        {"/q?x=%", false, {}, {}, {}},
        {"/" + std::string(Location::kDefaultMaxBytes, 'a'), false, {}, {}, {}},
    };
    for (const auto &row : rows) {
        // Cuts the text so that the row with the overlong location does not flood the output.
        SCOPED_TRACE(row.text.substr(0, 80));
        const auto parsed = Location::parse(row.text);
        // Has to stop the test on a mismatch, because the checks below dereference the parsed
        // value.
        ASSERT_EQ(parsed.has_value(), row.valid);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->segments, row.segments);
        EXPECT_EQ(parsed->query, row.query);
        EXPECT_EQ(parsed->uri(), row.uri);
        EXPECT_EQ(Location::parse(parsed->uri()), parsed); // what it builds reads back the same
    }
}

TEST(RouteTableTest, MatchesLocationsToPagesAndParameters)
{
    struct Row
    {
        std::string location;
        std::string chain; // empty: not found
        Params parameters;
        std::string matchedLocation;
    };
    // Exactly as long as the table's limit for ids. It must match, while the same id with one more
    // byte must not.
    const std::string longId(1500, 'x');
    // Parameters are expected decoded but the matched location encoded, as caf%C3%A9 shows. The
    // query and a trailing slash are left out of the matched location. Path comparison respects
    // case, so /Messaging is not found.
    const std::vector<Row> rows = {
        {"/privacy", "privacy", {}, "/privacy"},
        {"/messaging", "root>main>messages>messaging", {}, "/messaging"},
        {"/messaging/", "root>main>messages>messaging", {}, "/messaging"},
        {"/conversation/c1", "root>main>messages>conversation", {{"conversationId", "c1"}}, "/conversation/c1"},
        {"/conversation/c1?x=1", "root>main>messages>conversation", {{"conversationId", "c1"}}, "/conversation/c1"},
        {"/projects", "root>main>projectsShell>projects", {}, "/projects"},
        {"/project/p1", "root>main>projectsShell>projectBoard", {{"projectId", "p1"}}, "/project/p1"},
        {"/project/p1?openTaskId=t2", "root>main>projectsShell>projectBoard", {{"projectId", "p1"}}, "/project/p1"},
        {"/project/p1/task/t1", "root>main>projectsShell>projectBoard>projectTask",
         {{"projectId", "p1"}, {"taskId", "t1"}}, "/project/p1/task/t1"},
        {"/my-tasks", "root>main>projectsShell>myTasks", {}, "/my-tasks"},
        {"/profile", "root>main>profile", {}, "/profile"},
        {"/profile/edit", "root>main>profile>editProfile", {}, "/profile/edit"},
        // A sibling with a longer literal path wins over the page whose children do not match.
        {"/profile/connections", "root>connectedApps", {}, "/profile/connections"},
        {"/task/p1/t1", "root>task", {{"projectId", "p1"}, {"taskId", "t1"}}, "/task/p1/t1"},
        {"/search", "root>messagingSearch", {}, "/search"},
        {"/mcp/authorize?client_id=c", "root>mcpAuthorize", {}, "/mcp/authorize"},
        {"/conversation/" + longId, "root>main>messages>conversation", {{"conversationId", longId}},
         "/conversation/" + longId},
        {"/conversation/caf%C3%A9", "root>main>messages>conversation", {{"conversationId", "caf\xC3\xA9"}},
         "/conversation/caf%C3%A9"},
        // Not found: unknown paths, missing or extra segments.
        {"/", "", {}, {}},
        {"/nowhere", "", {}, {}},
        {"/conversation", "", {}, {}},
        {"/conversation/c1/extra", "", {}, {}},
        {"/project/p1/task", "", {}, {}},
        {"/profile/unknown", "", {}, {}},
        {"/Messaging", "", {}, {}},
        // Not found: ids that are not ids.
        {"/conversation/..", "", {}, {}},
        {"/conversation/.", "", {}, {}},
        {"/conversation/%2E%2E", "", {}, {}},
        {"/conversation/a%2Fb", "", {}, {}},
        {"/conversation/" + longId + "x", "", {}, {}},
        {"/conversation/a%00b", "", {}, {}},
        {"/conversation/a%0Ab", "", {}, {}},
        {"/conversation/%FF%FE", "", {}, {}},
        {"/conversation/%C0%AF", "", {}, {}}, // an overlong "/"
        {"/task/p1/..", "", {}, {}},
        {"/project/p1?openTaskId=..", "", {}, {}},
        {"/project/p1?openTaskId=a%2Fb", "", {}, {}},
    };
    const auto table = appLikeTable();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.location.substr(0, 80));
        const auto result = table->match(row.location);
        if (row.chain.empty()) {
            // The streamed message is evaluated only when the expectation fails, so the empty
            // match is not dereferenced on success.
            EXPECT_FALSE(result.match) << chainOf(*result.match);
            EXPECT_FALSE(result.error.empty());
            continue;
        }
        ASSERT_TRUE(result.match) << result.error;
        EXPECT_EQ(chainOf(*result.match), row.chain);
        EXPECT_EQ(result.match->pathParameters, row.parameters);
        EXPECT_EQ(result.match->matchedLocation, row.matchedLocation);
    }
}

TEST(RouteTableTest, ErrorsNameThePathButNotTheQuery)
{
    const auto table = appLikeTable();
    // Error texts may end up in logs or on screen, so the query, which can carry secrets, must not
    // appear in them.
    EXPECT_EQ(table->match("/nowhere?secret=s").error, "no route for /nowhere");
    EXPECT_EQ(table->match("/conversation/..").error, "invalid parameter :conversationId in /conversation/..");
    // The offending parameter is named but its value is not, and the unrelated code parameter does
    // not show up either.
    EXPECT_EQ(table->match("/project/p1?openTaskId=..&code=s").error,
              "invalid query parameter openTaskId in /project/p1");
}

TEST(RouteTableTest, BuildsLocationsFromNames)
{
    struct Row
    {
        std::string name;
        Params parameters;
        QueryParameters query;
        std::optional<std::string> location;
    };
    // The reverse of matching: values are encoded into the path, so "a b" becomes a%20b. No
    // location is built for an unknown name, a missing parameter, or a value such as ".." or "a/b"
    // that matching would refuse, so what is built can be matched again.
    const std::vector<Row> rows = {
        {"messaging", {}, {}, "/messaging"},
        {"conversation", {{"conversationId", "c1"}}, {}, "/conversation/c1"},
        {"conversation", {{"conversationId", "a b"}}, {}, "/conversation/a%20b"},
        {"projectTask", {{"projectId", "p1"}, {"taskId", "t1"}}, {}, "/project/p1/task/t1"},
        {"projectBoard", {{"projectId", "p1"}}, {{"openTaskId", "t1"}}, "/project/p1?openTaskId=t1"},
        {"editProfile", {}, {}, "/profile/edit"},
        {"conversation", {}, {}, std::nullopt},
        {"conversation", {{"conversationId", "a/b"}}, {}, std::nullopt},
        {"conversation", {{"conversationId", ".."}}, {}, std::nullopt},
        {"nowhere", {}, {}, std::nullopt},
    };
    const auto table = appLikeTable();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(table->locationOf(row.name, row.parameters, row.query), row.location);
    }
}

TEST(RouteTableTest, RefusesMalformedTrees)
{
    // In order: a top-level path without a slash, a nested path with one, a page name used twice,
    // a parameter used twice in one path, a parameter without a name, a shell without children, a
    // shell name used twice, and an empty path.
    const std::vector<std::vector<RouteDefinition>> bad = {
        {RouteDefinition::page("a", "relative")},
        {RouteDefinition::page("a", "/a", {RouteDefinition::page("b", "/absolute")})},
        {RouteDefinition::page("a", "/a"), RouteDefinition::page("a", "/b")},
        {RouteDefinition::page("a", "/a/:id/b/:id")},
        {RouteDefinition::page("a", "/a/:")},
        {RouteDefinition::shell("s", {})},
        {RouteDefinition::shell("s", {RouteDefinition::page("a", "/a")}),
         RouteDefinition::shell("s", {RouteDefinition::page("b", "/b")})},
        {RouteDefinition::page("a", "")},
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        // The tree is checked in the constructor, so a table that exists is known to be well
        // formed.
        EXPECT_THROW(RouteTable{bad[i]}, std::invalid_argument);
    }
}

TEST(RouterTest, NavigationBuildsThePagesOfEachNavigator)
{
    // Each step: an action on the router, then the root navigator's pages and the location.
    struct Step
    {
        std::string action; // "go X", "push X", "pop"
        std::string pages;
        std::string location;
        bool canPop;
    };
    // The steps share one router, so each starts from the stack the previous one left, and
    // inserting or moving a step changes what the later ones must expect. The suffix #6 is not the
    // number of copies: only two pages with that location are on the stack at that point.
    const std::vector<Step> steps = {
        {"go /messaging", "shell:root[shell:main[shell:messages[messaging:/messaging]]]", "/messaging", false},
        {"go /conversation/c1", "shell:root[shell:main[shell:messages[conversation:/conversation/c1]]]",
         "/conversation/c1", false},
        // A pushed page outside the main shell stacks in the root shell's navigator.
        {"push /search",
         "shell:root[shell:main[shell:messages[conversation:/conversation/c1]] messagingSearch:/search]", "/search",
         true},
        {"pop", "shell:root[shell:main[shell:messages[conversation:/conversation/c1]]]", "/conversation/c1", false},
        // Pushing inside the same shell stacks in that shell's navigator.
        {"push /conversation/c2",
         "shell:root[shell:main[shell:messages[conversation:/conversation/c1 conversation:/conversation/c2]]]",
         "/conversation/c2", true},
        // The same location twice gets a key of its own.
        {"push /conversation/c2",
         "shell:root[shell:main[shell:messages[conversation:/conversation/c1 conversation:/conversation/c2 "
         "conversation:/conversation/c2#6]]]",
         "/conversation/c2", true},
        // go replaces everything; a nested location shows its parent page below it.
        {"go /project/p1/task/t1",
         "shell:root[shell:main[shell:projectsShell[projectBoard:/project/p1 projectTask:/project/p1/task/t1]]]",
         "/project/p1/task/t1", true},
        {"pop", "shell:root[shell:main[shell:projectsShell[projectBoard:/project/p1]]]", "/project/p1", false},
        // A pushed nested location contributes only its last page.
        {"push /project/p1/task/t9",
         "shell:root[shell:main[shell:projectsShell[projectBoard:/project/p1 projectTask:/project/p1/task/t9]]]",
         "/project/p1/task/t9", true},
        // A page of the root navigator covers every shell.
        {"go /profile/edit", "shell:root[shell:main[profile:/profile]] editProfile:/profile/edit", "/profile/edit",
         true},
        {"pop", "shell:root[shell:main[profile:/profile]]", "/profile", false},
        {"push /mcp/authorize?client_id=c7", "shell:root[shell:main[profile:/profile] mcp:c7]", "/mcp/authorize",
         true},
        {"push /mcp/authorize", "shell:root[shell:main[profile:/profile] mcp:c7 mcp:mcp]", "/mcp/authorize", true},
        // Not found: the error page on top of the root navigator.
        {"push /conversation/..", "shell:root[shell:main[profile:/profile] mcp:c7 mcp:mcp] error:/conversation/..",
         "/conversation/..", true},
        {"go /nowhere?x=1", "error:/nowhere?x=1", "/nowhere", false},
        {"pop", "error:/nowhere?x=1", "/nowhere", false},
    };
    // The listener is added after construction, so showing the initial location is not counted as
    // a change.
    Router router(appLikeTable(), {.initialLocation = "/messaging"});
    int changes = 0;
    router.addListener([&changes] { ++changes; });
    int expectedChanges = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.action);
        if (step.action == "pop") {
            // A pop that has nothing to remove returns false and must not notify, as in the last
            // step, where a lone error page stays in place.
            const bool popped = router.pop();
            expectedChanges += popped ? 1 : 0;
        } else if (step.action.rfind("go ", 0) == 0) {
            router.go(step.action.substr(3));
            ++expectedChanges;
        } else {
            router.push(step.action.substr(5));
            ++expectedChanges;
        }
        // The error page keeps the query in its key, but location() leaves it out:
        // "error:/nowhere?x=1" goes with "/nowhere".
        EXPECT_EQ(render(router.pages()), step.pages);
        EXPECT_EQ(router.location(), step.location);
        // Counts pages and not just pushes: after going to /project/p1/task/t1 a pop is possible,
        // because the board page lies below the task page.
        EXPECT_EQ(router.canPop(), step.canPop);
        EXPECT_EQ(changes, expectedChanges);
    }
}

TEST(RouterTest, PagesSeeTheirStateAndShellsTheLocationTheyShow)
{
    Router router(appLikeTable(), {.initialLocation = "/project/p1/task/t1?openTaskId=t2"});
    router.push("/search", std::string("extra"));
    // Kept in a local variable, since the references below point into this tree.
    const auto pages = router.pages();
    // The tree here is root[main[projectsShell[board task]] search], so the indices 0, 0 lead to
    // the main shell, and the pushed search page is the root shell's second child.
    const PageNode &main = pages.at(0).children.at(0);
    const PageNode &board = main.children.at(0).children.at(0);
    const PageNode &task = main.children.at(0).children.at(1);
    const PageNode &search = pages.at(0).children.at(1);

    const RouteState mainState = router.stateOf(main);
    EXPECT_EQ(mainState.name, "");
    // The shell reports the deepest location shown inside it. The search page lies beside the main
    // shell and not in it, so it does not change this value.
    EXPECT_EQ(mainState.matchedLocation, "/project/p1/task/t1");
    const RouteState boardState = router.stateOf(board);
    EXPECT_EQ(boardState.name, "projectBoard");
    // The parent page sees only its own part of the path here, while uri and query come from the
    // whole location that brought it on screen.
    EXPECT_EQ(boardState.matchedLocation, "/project/p1");
    EXPECT_EQ(boardState.uri, "/project/p1/task/t1?openTaskId=t2");
    EXPECT_EQ(boardState.queryParameter("openTaskId"), std::optional<std::string>("t2"));
    EXPECT_EQ(router.stateOf(task).pathParameters, (Params{{"projectId", "p1"}, {"taskId", "t1"}}));
    const RouteState searchState = router.stateOf(search);
    // The extra value travels with the pushed entry and comes back as a std::any, so the cast must
    // name the exact type, std::string and not const char*.
    EXPECT_EQ(std::any_cast<std::string>(searchState.extra), "extra");
    EXPECT_EQ(searchState.pageKey, "messagingSearch:/search");

    // Escaped dots decode to "..", which is no valid id, so the escapes do not get round the
    // check. The error shows the path in its rebuilt form, where dots need no escape.
    router.go("/conversation/%2E%2E");
    const RouteState error = router.stateOf(router.pages().at(0));
    EXPECT_EQ(error.error, "invalid parameter :conversationId in /conversation/..");
    EXPECT_EQ(error.matchedLocation, "/conversation/..");
}

TEST(RouterTest, RedirectsUntilNoneApplies)
{
    auto routes = appLikeRoutes();
    // A redirect on a route can use what was matched: /old/c5 leads to /conversation/c5.
    routes.push_back(RouteDefinition::page("old", "/old/:conversationId").redirectedBy([](const RouteMatch &match) {
        return std::optional<std::string>("/conversation/" + match.pathParameters.at("conversationId"));
    }));
    // These two routes point at each other and so form a loop of two locations.
    routes.push_back(RouteDefinition::page("ping", "/ping").redirectedBy([](const RouteMatch &) {
        return std::optional<std::string>("/pong");
    }));
    routes.push_back(RouteDefinition::page("pong", "/pong").redirectedBy([](const RouteMatch &) {
        return std::optional<std::string>("/ping");
    }));
    // The options are left at their defaults, so openTaskId is not checked as an id by this table.
    auto table = std::make_shared<const RouteTable>(std::move(routes));
    int hops = 0;
    Router router(table, {.initialLocation = "/",
                          .redirect =
                              [&hops](const Location &location) -> std::optional<std::string> {
                                  // Applies to the initial location as well: "/" has no segments
                                  // and becomes /messaging, for which the function returns
                                  // nothing, so the search ends there.
                                  if (location.segments.empty())
                                      return "/messaging";
                                  if (location.segments.front() == "chain") {
                                      // Produces a new location every time, so comparing with the
                                      // locations already visited cannot stop it and only the
                                      // limit can.
                                      ++hops;
                                      return "/chain/" + std::to_string(hops);
                                  }
                                  return std::nullopt;
                              },
                          .redirectLimit = 5});
    EXPECT_EQ(router.location(), "/messaging");

    router.go("/old/c5");
    EXPECT_EQ(router.location(), "/conversation/c5");
    ASSERT_TRUE(router.stack().back().match);

    router.go("/ping");
    EXPECT_FALSE(router.stack().back().match);
    // The way is /ping, /pong, /ping: the second arrival at /ping is recognised as a loop before
    // the limit of 5 is reached.
    EXPECT_EQ(router.stack().back().error, "redirect loop at /ping");

    router.go("/chain");
    EXPECT_FALSE(router.stack().back().match);
    // From /chain, five redirects lead to /chain/5. The sixth, to /chain/6, exceeds the limit and
    // is the one named in the error.
    EXPECT_EQ(router.stack().back().error, "too many redirects at /chain/6");
}

TEST(RouterTest, NamedNavigationFindsTheRouteOrShowsTheErrorPage)
{
    Router router(appLikeTable(), {.initialLocation = "/messaging"});
    router.goNamed("conversation", {{"conversationId", "c 1"}});
    // The space is encoded in the location and decoded again in the page's parameters, which shows
    // the value survives the round trip.
    EXPECT_EQ(router.location(), "/conversation/c%201");
    EXPECT_EQ(router.stateOf(router.pages().at(0).children.at(0).children.at(0).children.at(0)).pathParameters,
              (Params{{"conversationId", "c 1"}}));
    router.pushNamed("messagingSearch");
    EXPECT_EQ(router.location(), "/search");
    // One entry from goNamed, which replaced the initial one, and one from pushNamed.
    EXPECT_EQ(router.stack().size(), 2u);

    // A missing parameter does not throw; the router shows an error page whose text names the
    // route but not the rejected values.
    router.goNamed("conversation");
    EXPECT_FALSE(router.stack().back().match);
    EXPECT_EQ(router.stack().back().error, "missing or invalid parameters for the route conversation");
    // The slash makes this value an invalid id, so it cannot change which path is built.
    router.pushNamed("conversation", {{"conversationId", "../x"}});
    EXPECT_EQ(router.stack().back().error, "missing or invalid parameters for the route conversation");
    router.goNamed("nowhere");
    EXPECT_EQ(router.stack().back().error, "no route named nowhere");
    // rfind with position 0 tests for a prefix: the error page stands at the top level and has
    // replaced the earlier shells.
    EXPECT_EQ(render(router.pages()).rfind("error:", 0), 0u);
}

} // namespace
} // namespace veltrana::router
