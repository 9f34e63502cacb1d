#pragma once

// The route table: a tree of page routes and shell routes, compiled once, that maps a location
// to the chain of routes it shows and builds locations from route names.
//
// A page route has a path pattern of literal segments and parameters (":conversationId").
// Top-level pages and pages directly inside shells have absolute paths ("/messaging"); pages
// under another page have paths relative to it ("task/:taskId" under "/project/:projectId").
// A shell route has no path: it wraps the pages below it in a navigator of its own, named by
// the shell's id. A page marked rootNavigator is shown by the root navigator, above every
// shell, wherever it is declared.
//
// Matching walks the tree depth first in declaration order: a page matches when its pattern
// is a prefix of the location's segments and either nothing is left or one of its children
// matches the rest; a shell matches when one of its children does. Path parameters are
// validated as ids (isValidIdParameter): a route whose parameter fails is passed over, so an
// invalid id ends in "not found", never in a page. The query parameters named in
// Options::idQueryParameters are validated the same way when present.
//
// The table is immutable once built; it throws std::invalid_argument for a malformed tree
// (a relative path at the top, an absolute one under a page, a name used twice, a parameter
// named twice in one path, a shell without children).

#include "lib/router/location.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::router {

struct RouteMatch;

enum class RouteKind { page, shell };

struct RouteDefinition
{
    RouteKind kind = RouteKind::page;
    // Page: the route's name (unique among pages; may be empty). Shell: its navigator's id
    // (unique among shells, required).
    std::string name;
    std::string path; // pages only
    bool rootNavigator = false;
    // The key of the page shown for a match (default: the name, ":" and the matched location).
    std::function<std::string(const RouteMatch &)> pageKey{};
    // Another location to show instead, or none; asked for every match that includes the route.
    std::function<std::optional<std::string>(const RouteMatch &)> redirect{};
    std::vector<RouteDefinition> children{};

    static RouteDefinition page(std::string name, std::string path, std::vector<RouteDefinition> children = {});
    static RouteDefinition shell(std::string id, std::vector<RouteDefinition> children);
    RouteDefinition onRootNavigator() &&;
    RouteDefinition keyedBy(std::function<std::string(const RouteMatch &)> key) &&;
    RouteDefinition redirectedBy(std::function<std::optional<std::string>(const RouteMatch &)> redirect) &&;
};

struct PatternSegment
{
    std::string text; // the literal, or the parameter's name
    bool parameter = false;
    bool operator==(const PatternSegment &) const = default;
};

// A compiled route.
struct RouteNode
{
    RouteKind kind = RouteKind::page;
    std::string name;
    std::vector<PatternSegment> pattern;     // own segments (pages)
    std::vector<PatternSegment> fullPattern; // from the top (pages)
    bool rootNavigator = false;
    std::function<std::string(const RouteMatch &)> pageKey;
    std::function<std::optional<std::string>(const RouteMatch &)> redirect;
    const RouteNode *parent = nullptr;
    std::vector<std::unique_ptr<RouteNode>> children;

    bool isShell() const { return kind == RouteKind::shell; }
    // The full pattern as text ("/project/:projectId/task/:taskId").
    std::string fullPath() const;
};

struct MatchedRoute
{
    const RouteNode *route = nullptr;
    // Pages: the location up to and including this route. Shells: the match's location.
    std::string matchedLocation;
};

struct RouteMatch
{
    std::vector<MatchedRoute> routes; // outermost first; the last is a page
    std::map<std::string, std::string> pathParameters;
    QueryParameters query;
    std::string uri;             // the matched location and the query
    std::string matchedLocation; // the path of the last route

    const RouteNode &leaf() const { return *routes.back().route; }
    std::optional<std::string> queryParameter(std::string_view key) const;
    // The pages of the chain, outermost first.
    std::vector<const MatchedRoute *> pages() const;
};

// Non-empty, not "." or "..", no "/", no control character, valid UTF-8, at most maxBytes.
bool isValidIdParameter(std::string_view value, std::size_t maxBytes);

class RouteTable
{
public:
    struct Options
    {
        std::size_t maxIdBytes = 1500;
        std::size_t maxLocationBytes = Location::kDefaultMaxBytes;
        std::vector<std::string> idQueryParameters{};
    };

    struct Result
    {
        std::optional<RouteMatch> match;
        std::string error; // set when there is no match
    };

    explicit RouteTable(std::vector<RouteDefinition> routes);
    RouteTable(std::vector<RouteDefinition> routes, Options options);
    ~RouteTable();
    RouteTable(const RouteTable &) = delete;
    RouteTable &operator=(const RouteTable &) = delete;

    Result match(std::string_view location) const;
    Result match(const Location &location) const;

    // The location of the named page with these parameters (each encoded) and query; none for
    // an unknown name, a missing parameter or a parameter that is not a valid id.
    std::optional<std::string> locationOf(std::string_view name,
                                          const std::map<std::string, std::string> &pathParameters = {},
                                          const QueryParameters &query = {}) const;

    const RouteNode *route(std::string_view name) const;
    const Options &options() const { return _options; }

private:
    bool _matchIn(const std::vector<std::unique_ptr<RouteNode>> &nodes, const Location &location, std::size_t position,
                  RouteMatch &match, std::string &problem) const;

    Options _options;
    std::vector<std::unique_ptr<RouteNode>> _roots;
    std::map<std::string, const RouteNode *, std::less<>> _named;
};

} // namespace veltrana::router
