#pragma once

// The router's state: a stack of matched locations over a route table, the navigation that
// changes it, and the pages each navigator shows for it.
//
// go(location) replaces the whole stack by the location's match; push(location) puts it on
// top; pop() removes the top entry, or, with a single entry whose match holds several pages
// ("/project/p1/task/t1"), goes to the location of the page below the last one. A location
// is first passed through the redirects (the router's own, then those of the matched
// routes, outermost first) until none applies; more than Options::redirectLimit of them, or
// a location reached twice, is a redirect error. A location that matches no route (or whose
// id parameters are invalid, see RouteTable) becomes an entry without a match that carries
// the error: the error page.
//
// pages() turns the stack into the tree of navigators the widgets show. The root navigator
// holds the top-level pages; a shell route's page holds the navigator of the pages inside
// it. The first entry contributes every page of its match; each pushed entry only its last
// page, placed in the navigator of its innermost shell (a shell already last in its parent
// navigator is reused, else a new instance of it is stacked). Pages marked rootNavigator,
// and error pages, go to the root navigator. Page keys are unique within a navigator: a key
// met twice gets the entry's serial number appended.
//
// Listeners run after every change, in the order they were added. Not thread-safe.

#include "lib/router/route_table.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::router {

struct StackEntry
{
    std::optional<RouteMatch> match; // none: the error page
    std::string uri;                 // the location shown (after redirects)
    std::string error;               // why there is no match
    std::any extra;
    std::uint64_t serial = 0;
};

// What the page of one route sees.
struct RouteState
{
    std::string name;            // the route's name; empty for shells and the error page
    std::string matchedLocation; // pages: up to this route; shells: the location they show
    std::string uri;             // the whole location with its query
    std::map<std::string, std::string> pathParameters;
    QueryParameters query;
    std::any extra;
    std::string error; // the error page only
    std::string pageKey;

    std::optional<std::string> queryParameter(std::string_view key) const;
};

struct PageNode
{
    std::string key;
    const RouteNode *route = nullptr; // null: the error page
    std::size_t entry = 0;            // the stack entry whose state the page shows
    std::size_t depth = 0;            // the route's place in that entry's match
    std::vector<PageNode> children;   // shells: the pages of their navigator, bottom first

    bool isShell() const { return route && route->isShell(); }
    bool isErrorPage() const { return !route; }
};

class Router
{
public:
    struct Options
    {
        std::string initialLocation = "/";
        // The router's own redirect, asked first for every location; none keeps it.
        std::function<std::optional<std::string>(const Location &)> redirect{};
        int redirectLimit = 5;
    };

    Router(std::shared_ptr<const RouteTable> table, Options options);

    void go(std::string_view location, std::any extra = {});
    void push(std::string_view location, std::any extra = {});
    // The same with the location of a named route (RouteTable::locationOf); an unknown name or
    // a missing or invalid parameter gives the error page.
    void goNamed(std::string_view name, const std::map<std::string, std::string> &pathParameters = {},
                 const QueryParameters &query = {}, std::any extra = {});
    void pushNamed(std::string_view name, const std::map<std::string, std::string> &pathParameters = {},
                   const QueryParameters &query = {}, std::any extra = {});
    bool canPop() const;
    // False when there was nothing to pop.
    bool pop();

    // The matched location (path without query) of the top entry; for the error page the
    // path asked for.
    std::string location() const;
    // The top entry's location with its query.
    std::string uri() const;
    const std::vector<StackEntry> &stack() const { return _stack; }
    const RouteTable &table() const { return *_table; }
    // Counts the changes.
    std::uint64_t generation() const { return _generation; }

    // The pages of the root navigator, bottom first.
    std::vector<PageNode> pages() const;
    RouteState stateOf(const PageNode &page) const;

    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

private:
    StackEntry _resolve(std::string_view location, std::any extra);
    StackEntry _resolveNamed(std::string_view name, const std::map<std::string, std::string> &pathParameters,
                             const QueryParameters &query, std::any extra);
    void _changed();

    std::shared_ptr<const RouteTable> _table;
    Options _options;
    std::vector<StackEntry> _stack;
    std::uint64_t _serial = 0;
    std::uint64_t _generation = 0;
    std::map<int, Listener> _listeners;
    int _nextListener = 0;
};

} // namespace veltrana::router
