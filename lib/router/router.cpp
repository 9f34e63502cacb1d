/*
 * Keeps a stack of resolved locations and derives from it the tree of pages to show. The go
 * functions replace the stack with one entry and the push functions add one; either way the text
 * passes through _resolve, which follows redirects and matches against the table. A failure does
 * not throw but becomes an entry with an error and no match, which pages turns into an error page.
 * pages rebuilds the tree from the stack on each call, and stateOf leads from one of its nodes
 * back to the entry behind it. Stack changes after construction end in _changed, which informs the
 * listeners.
 */
#include "lib/router/router.h"

#include <set>

namespace veltrana::router {

namespace {

// Serves entries without a match, whose uri may be raw text that did not parse and so can still
// hold a fragment.
std::string pathPart(const std::string &uri)
{
    const auto mark = uri.find_first_of("?#");
    return mark == std::string::npos ? uri : uri.substr(0, mark);
}

// Gives a repeated key the entry's serial as a suffix: a second "chat:/c/1" from entry 7 becomes
// "chat:/c/1#7". The serial stays with its entry, so the key does not depend on the entry's
// position in the stack.
std::string uniqueKeyIn(const std::vector<PageNode> &navigator, const std::string &key, std::uint64_t serial)
{
    for (const auto &page : navigator)
        if (page.key == key)
            return key + "#" + std::to_string(serial);
    return key;
}

// The path holds indices rather than pointers because adding a page can reallocate a list. The
// returned reference is likewise good only until a list on its way grows, so callers look it up
// afresh.
std::vector<PageNode> &navigatorAt(std::vector<PageNode> &root, const std::vector<std::size_t> &path)
{
    std::vector<PageNode> *navigator = &root;
    for (const std::size_t index : path)
        navigator = &(*navigator)[index].children;
    return *navigator;
}

} // namespace

std::optional<std::string> RouteState::queryParameter(std::string_view key) const
{
    for (const auto &[name, value] : query)
        if (name == key)
            return value;
    return std::nullopt;
}

Router::Router(std::shared_ptr<const RouteTable> table, Options options)
    : _table(std::move(table)), _options(std::move(options))
{
    _stack.push_back(_resolve(_options.initialLocation, {}));
}

// Each pass handles one location, and a redirect starts another pass with the new text. The entry
// keeps its extra and serial across all of them.
StackEntry Router::_resolve(std::string_view location, std::any extra)
{
    StackEntry entry;
    entry.extra = std::move(extra);
    entry.serial = ++_serial;
    std::string current(location);
    std::set<std::string> seen;
    // Moves the entry out, so the caller must return at once.
    const auto fail = [&entry](std::string uri, std::string error) {
        entry.uri = std::move(uri);
        entry.error = std::move(error);
        return std::move(entry);
    };
    for (int hop = 0;; ++hop) {
        const auto parsed = Location::parse(current, _table->options().maxLocationBytes);
        if (!parsed)
            return fail(current.substr(0, 256), "not a location");
        // hop equals the number of redirects followed so far, so a limit of 5 lets five through
        // and fails on the sixth.
        if (hop > _options.redirectLimit)
            return fail(parsed->uri(), "too many redirects at " + parsed->path());
        // Compares the rebuilt uri, so "//a" and "/a" count as the same place. Going from "/a" to
        // "/b" and back to "/a" fails on the third pass.
        if (!seen.insert(parsed->uri()).second)
            return fail(parsed->uri(), "redirect loop at " + parsed->path());
        if (_options.redirect) {
            // Runs before matching, so it can also redirect a location that no route matches.
            // Returning the current uri means staying, which keeps it from being reported as a
            // loop.
            if (auto to = _options.redirect(*parsed); to && *to != parsed->uri()) {
                current = std::move(*to);
                continue;
            }
        }
        auto result = _table->match(*parsed);
        if (!result.match)
            return fail(parsed->uri(), std::move(result.error));
        std::optional<std::string> redirected;
        // Routes are asked from the outermost inwards, and the first that names another location
        // wins.
        for (const auto &route : result.match->routes) {
            if (!route.route->redirect)
                continue;
            if (auto to = route.route->redirect(*result.match); to && *to != result.match->uri) {
                redirected = std::move(to);
                break;
            }
        }
        if (redirected) {
            current = std::move(*redirected);
            continue;
        }
        // The uri is copied first because the next line moves the match away.
        entry.uri = result.match->uri;
        entry.match = std::move(result.match);
        return entry;
    }
}

StackEntry Router::_resolveNamed(std::string_view name, const std::map<std::string, std::string> &pathParameters,
                                 const QueryParameters &query, std::any extra)
{
    if (auto location = _table->locationOf(name, pathParameters, query))
        return _resolve(*location, std::move(extra));
    StackEntry entry;
    entry.serial = ++_serial;
    entry.extra = std::move(extra);
    entry.uri = "/";
    entry.error = _table->route(name) ? "missing or invalid parameters for the route " + std::string(name)
                                      : "no route named " + std::string(name);
    return entry;
}

void Router::goNamed(std::string_view name, const std::map<std::string, std::string> &pathParameters,
                     const QueryParameters &query, std::any extra)
{
    _stack.clear();
    _stack.push_back(_resolveNamed(name, pathParameters, query, std::move(extra)));
    _changed();
}

void Router::pushNamed(std::string_view name, const std::map<std::string, std::string> &pathParameters,
                       const QueryParameters &query, std::any extra)
{
    _stack.push_back(_resolveNamed(name, pathParameters, query, std::move(extra)));
    _changed();
}

void Router::go(std::string_view location, std::any extra)
{
    _stack.clear();
    _stack.push_back(_resolve(location, std::move(extra)));
    _changed();
}

void Router::push(std::string_view location, std::any extra)
{
    _stack.push_back(_resolve(location, std::move(extra)));
    _changed();
}

bool Router::canPop() const
{
    if (_stack.size() > 1)
        return true;
    return !_stack.empty() && _stack.back().match && _stack.back().match->pages().size() > 1;
}

// With several entries the top one is dropped. With a single entry the page above takes its place:
// "/project/p1/task/t9" becomes "/project/p1", without the query. That location is resolved again,
// so redirects apply, and extra is carried over.
bool Router::pop()
{
    if (_stack.size() > 1) {
        _stack.pop_back();
        _changed();
        return true;
    }
    if (!canPop())
        return false;
    const auto pages = _stack.back().match->pages();
    const std::string parent = pages[pages.size() - 2]->matchedLocation;
    std::any extra = std::move(_stack.back().extra);
    _stack.back() = _resolve(parent, std::move(extra));
    _changed();
    return true;
}

std::string Router::location() const
{
    const StackEntry &top = _stack.back();
    return top.match ? top.match->matchedLocation : pathPart(top.uri);
}

std::string Router::uri() const
{
    return _stack.back().uri;
}

// Goes through the entries from bottom to top and places their pages in nested navigators. path
// leads to the innermost shell of the current entry and starts empty for each entry.
std::vector<PageNode> Router::pages() const
{
    std::vector<PageNode> root;
    for (std::size_t i = 0; i < _stack.size(); ++i) {
        const StackEntry &entry = _stack[i];
        if (!entry.match) {
            root.push_back({uniqueKeyIn(root, "error:" + entry.uri, entry.serial), nullptr, i, 0, {}});
            continue;
        }
        const auto &routes = entry.match->routes;
        std::vector<std::size_t> path; // the navigator the next page goes to
        for (std::size_t d = 0; d < routes.size(); ++d) {
            const RouteNode *node = routes[d].route;
            auto &navigator = navigatorAt(root, path);
            if (node->isShell()) {
                // Only a shell at the top of its navigator is reused, so a page pushed within the
                // same shell joins the existing one. If another page lies above the shell, a new
                // shell page is added.
                if (navigator.empty() || navigator.back().route != node)
                    navigator.push_back(
                        {uniqueKeyIn(navigator, "shell:" + node->name, entry.serial), node, i, d, {}});
                // A reused shell now points to the newest entry in it, so stateOf reports that
                // entry's location for the shell.
                navigator.back().entry = i;
                navigator.back().depth = d;
                path.push_back(navigator.size() - 1);
                continue;
            }
            // The bottom entry shows its whole chain of pages, while a pushed entry adds only its
            // last page.
            if (i != 0 && d + 1 != routes.size())
                continue;
            auto &target = node->rootNavigator ? root : navigator;
            const std::string key =
                node->pageKey ? node->pageKey(*entry.match) : node->name + ":" + routes[d].matchedLocation;
            target.push_back({uniqueKeyIn(target, key, entry.serial), node, i, d, {}});
        }
    }
    return root;
}

// page must come from pages() on the unchanged stack, because entry and depth are plain indices
// into it.
RouteState Router::stateOf(const PageNode &page) const
{
    RouteState state;
    const StackEntry &entry = _stack.at(page.entry);
    state.extra = entry.extra;
    state.pageKey = page.key;
    state.uri = entry.uri;
    if (!entry.match) {
        state.matchedLocation = pathPart(entry.uri);
        state.error = entry.error;
        return state;
    }
    const RouteMatch &match = *entry.match;
    const MatchedRoute &route = match.routes.at(page.depth);
    state.name = route.route->isShell() ? std::string() : route.route->name;
    state.matchedLocation = route.matchedLocation;
    state.pathParameters = match.pathParameters;
    state.query = match.query;
    return state;
}

int Router::addListener(Listener listener)
{
    const int id = _nextListener++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void Router::removeListener(int id)
{
    _listeners.erase(id);
}

// The count check skips a listener that an earlier one removed during this round; one added during
// the round is first called at the next change.
void Router::_changed()
{
    ++_generation;
    const auto listeners = _listeners; // a listener may add or remove others
    for (const auto &[id, listener] : listeners)
        if (_listeners.count(id))
            listener();
}

} // namespace veltrana::router
