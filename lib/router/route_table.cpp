/*
 * Compiles route definitions into a tree of nodes and matches locations against it by
 * backtracking. The constructor runs Compiler over the definitions, which checks them, builds the
 * nodes and fills the name index with pointers into the tree. match then descends from the roots,
 * collecting the chain of routes and the path parameters in one RouteMatch that failed branches
 * restore. locationOf goes the opposite way, from the name index through a page's full pattern to
 * text, and applies the same id check to parameters as matching does.
 */
#include "lib/router/route_table.h"

#include "lib/support/percent_encoding.h"

#include <set>
#include <stdexcept>

namespace veltrana::router {

namespace {

// Decodes each sequence into its code point, because the lead and continuation bits alone do not
// rule out the forms refused at the end. The bytes C3 A9 give 3 from the lead, then (3 << 6) |
// 0x29 = 0xE9, which is accepted; C0 80 gives 0, below 0x80, and is refused as overlong.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before the loop reads past it.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and points beyond the last plane.
        if ((extra == 1 && point < 0x80) || (extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) ||
            (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// Drops empty segments just as Location::parse does, so patterns and locations are split alike.
// Literals are taken as written, without percent-decoding, and are later compared with decoded
// segments. "/" yields an empty pattern, which fits any location without using up a segment.
std::vector<PatternSegment> parsePattern(const std::string &path)
{
    std::vector<PatternSegment> pattern;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            std::string text = path.substr(start, end - start);
            if (text.front() == ':') {
                if (text.size() == 1)
                    throw std::invalid_argument("route path " + path + " has a parameter without a name");
                pattern.push_back({text.substr(1), true});
            } else {
                pattern.push_back({std::move(text), false});
            }
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return pattern;
}

// Rebuilds the path from decoded segments instead of cutting the original text, so the result is
// normalised: a location given as "//a/" yields "/a".
std::string pathOf(const std::vector<std::string> &segments, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += '/';
        out += support::percentEncode(segments[i]);
    }
    return out.empty() ? std::string("/") : out;
}

// State shared by the recursive compile calls. named refers to the table's own index and outlives
// the compilation, while shells serves only to detect repeated ids. The two are separate, so a
// page and a shell may carry the same name.
struct Compiler
{
    std::map<std::string, const RouteNode *, std::less<>> &named;
    std::set<std::string> shells;

    // Takes two ancestors because they differ below a shell: parent is the node directly above,
    // shell or page, while pageAncestor is the nearest page above and decides how the path is read
    // and extended.
    std::unique_ptr<RouteNode> compile(const RouteDefinition &definition, const RouteNode *parent,
                                       const RouteNode *pageAncestor)
    {
        auto node = std::make_unique<RouteNode>();
        node->kind = definition.kind;
        node->name = definition.name;
        node->rootNavigator = definition.rootNavigator;
        node->pageKey = definition.pageKey;
        node->redirect = definition.redirect;
        node->parent = parent;
        if (definition.kind == RouteKind::shell) {
            if (definition.name.empty() || !definition.path.empty() || definition.children.empty())
                throw std::invalid_argument("a shell route needs an id, children and no path");
            if (!shells.insert(definition.name).second)
                throw std::invalid_argument("shell id " + definition.name + " is used twice");
        } else {
            if (definition.path.empty())
                throw std::invalid_argument("route " + definition.name + " has no path");
            const bool absolute = definition.path.front() == '/';
            // Equal flags are the two refused cases: an absolute path below a page, and a relative
            // path with no page above it.
            if (absolute == (pageAncestor != nullptr))
                throw std::invalid_argument("route path " + definition.path +
                                            (absolute ? " must be relative under a page" : " must start with /"));
            node->pattern = parsePattern(definition.path);
            // The ancestor's full pattern is already complete here, since a node is filled in
            // before its children are compiled.
            node->fullPattern = pageAncestor ? pageAncestor->fullPattern : std::vector<PatternSegment>{};
            node->fullPattern.insert(node->fullPattern.end(), node->pattern.begin(), node->pattern.end());
            // The check covers the full pattern because a match keeps all path parameters in one
            // map. With "/project/:id" above "task/:id", the inner value would overwrite the outer
            // one.
            std::set<std::string> parameters;
            for (const auto &segment : node->fullPattern)
                if (segment.parameter && !parameters.insert(segment.text).second)
                    throw std::invalid_argument("route path " + node->fullPath() + " names :" + segment.text +
                                                " twice");
            // Unnamed pages are not indexed, so there may be several of them. The stored pointer
            // stays valid when the unique_ptr is moved into its parent's list, as the node itself
            // does not move.
            if (!definition.name.empty() && !named.emplace(definition.name, node.get()).second)
                throw std::invalid_argument("route name " + definition.name + " is used twice");
        }
        // A shell hands on the page ancestor it was given, so paths below it are read as if the
        // shell were not there.
        const RouteNode *ancestor = definition.kind == RouteKind::page ? node.get() : pageAncestor;
        for (const auto &child : definition.children)
            node->children.push_back(compile(child, node.get(), ancestor));
        return node;
    }
};

} // namespace

RouteDefinition RouteDefinition::page(std::string name, std::string path, std::vector<RouteDefinition> children)
{
    RouteDefinition definition;
    definition.kind = RouteKind::page;
    definition.name = std::move(name);
    definition.path = std::move(path);
    definition.children = std::move(children);
    return definition;
}

RouteDefinition RouteDefinition::shell(std::string id, std::vector<RouteDefinition> children)
{
    RouteDefinition definition;
    definition.kind = RouteKind::shell;
    definition.name = std::move(id);
    definition.children = std::move(children);
    return definition;
}

// Moves the definition out of itself, so this and the two modifiers below are meant for chaining
// on a temporary, as in page(...).onRootNavigator(). A named definition needs std::move and is
// left moved-from.
RouteDefinition RouteDefinition::onRootNavigator() &&
{
    rootNavigator = true;
    return std::move(*this);
}

RouteDefinition RouteDefinition::keyedBy(std::function<std::string(const RouteMatch &)> key) &&
{
    pageKey = std::move(key);
    return std::move(*this);
}

RouteDefinition RouteDefinition::redirectedBy(std::function<std::optional<std::string>(const RouteMatch &)> to) &&
{
    redirect = std::move(to);
    return std::move(*this);
}

std::string RouteNode::fullPath() const
{
    std::string out;
    for (const auto &segment : fullPattern) {
        out += '/';
        if (segment.parameter)
            out += ':';
        out += segment.text;
    }
    return out.empty() ? std::string("/") : out;
}

std::optional<std::string> RouteMatch::queryParameter(std::string_view key) const
{
    for (const auto &[name, value] : query)
        if (name == key)
            return value;
    return std::nullopt;
}

// The pointers refer to elements of routes, so they hold only while this match lives and its
// routes are not changed.
std::vector<const MatchedRoute *> RouteMatch::pages() const
{
    std::vector<const MatchedRoute *> out;
    for (const auto &route : routes)
        if (!route.route->isShell())
            out.push_back(&route);
    return out;
}

// The length limit counts bytes, not characters. The value is expected in decoded form, which is
// how a "/" that was written as "%2F" comes to be seen and refused here.
bool isValidIdParameter(std::string_view value, std::size_t maxBytes)
{
    if (value.empty() || value.size() > maxBytes || value == "." || value == "..")
        return false;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return isValidUtf8(value);
}

RouteTable::RouteTable(std::vector<RouteDefinition> routes) : RouteTable(std::move(routes), Options{}) {}

RouteTable::RouteTable(std::vector<RouteDefinition> routes, Options options) : _options(std::move(options))
{
    Compiler compiler{_named, {}};
    for (const auto &definition : routes)
        _roots.push_back(compiler.compile(definition, nullptr, nullptr));
}

RouteTable::~RouteTable() = default;

const RouteNode *RouteTable::route(std::string_view name) const
{
    const auto it = _named.find(name);
    return it == _named.end() ? nullptr : it->second;
}

RouteTable::Result RouteTable::match(std::string_view location) const
{
    const auto parsed = Location::parse(location, _options.maxLocationBytes);
    if (!parsed)
        return {std::nullopt, "not a location"};
    return match(*parsed);
}

RouteTable::Result RouteTable::match(const Location &location) const
{
    RouteMatch match;
    std::string problem;
    // problem is read only when the whole search fails. It then holds the last parameter refused
    // on the way, giving "invalid parameter :id in /a/b" instead of "no route for /a/b".
    if (!_matchIn(_roots, location, 0, match, problem))
        return {std::nullopt, (problem.empty() ? "no route for " : problem + " in ") + location.path()};
    for (const auto &name : _options.idQueryParameters)
        if (const auto value = location.queryValue(name); value && !isValidIdParameter(*value, _options.maxIdBytes))
            return {std::nullopt, "invalid query parameter " + name + " in " + location.path()};
    match.query = location.query;
    // routes cannot be empty here, and its last element is a page: the search succeeds only at a
    // page that uses up the last segment, and a shell succeeds only through such a page.
    match.matchedLocation = match.routes.back().matchedLocation;
    match.uri = match.matchedLocation + encodeQuery(match.query);
    // Shells were pushed without a location because the final page was not yet known, so they get
    // it now that matchedLocation is set.
    for (auto &route : match.routes)
        if (route.route->isShell())
            route.matchedLocation = match.matchedLocation;
    return {std::move(match), {}};
}

// Tries the nodes in order against the segments from position on; the first success wins, so
// "/a/:id" declared before "/a/new" takes "/a/new". For "/project/p1/task/t9", the page
// "/project/:projectId" uses segments 0 and 1, and its child "task/:taskId" continues at position
// 2 and ends at 4, the segment count. On failure routes and pathParameters are as they were before
// the call; problem is kept.
bool RouteTable::_matchIn(const std::vector<std::unique_ptr<RouteNode>> &nodes, const Location &location,
                          std::size_t position, RouteMatch &match, std::string &problem) const
{
    const auto &segments = location.segments;
    for (const auto &node : nodes) {
        if (node->isShell()) {
            // A shell uses no segments, so its children start at the same position.
            match.routes.push_back({node.get(), {}});
            if (_matchIn(node->children, location, position, match, problem))
                return true;
            match.routes.pop_back();
            continue;
        }
        // Copied so that parameters written by this node or by its children can be undone when the
        // branch fails; otherwise they would show up in a match found through a sibling.
        const auto parametersBefore = match.pathParameters;
        std::size_t at = position;
        bool fits = true;
        for (const auto &segment : node->pattern) {
            if (at >= segments.size()) {
                fits = false;
                break;
            }
            if (!segment.parameter) {
                fits = segments[at] == segment.text;
            } else if (isValidIdParameter(segments[at], _options.maxIdBytes)) {
                match.pathParameters[segment.text] = segments[at];
            } else {
                problem = "invalid parameter :" + segment.text;
                fits = false;
            }
            if (!fits)
                break;
            ++at;
        }
        if (fits) {
            match.routes.push_back({node.get(), pathOf(segments, at)});
            // With no segments left the page itself is the result and its children are not tried.
            // Otherwise some child must use up the rest.
            if (at == segments.size() || _matchIn(node->children, location, at, match, problem))
                return true;
            match.routes.pop_back();
        }
        match.pathParameters = parametersBefore;
    }
    return false;
}

// Walks the full pattern, so parameters of the pages above must be given too. Names in
// pathParameters that the pattern does not use are ignored, and query values are encoded without
// an id check. Shell ids are not in the name index and so yield none.
std::optional<std::string> RouteTable::locationOf(std::string_view name,
                                                  const std::map<std::string, std::string> &pathParameters,
                                                  const QueryParameters &query) const
{
    const RouteNode *node = route(name);
    if (!node)
        return std::nullopt;
    std::string out;
    for (const auto &segment : node->fullPattern) {
        out += '/';
        if (!segment.parameter) {
            out += support::percentEncode(segment.text);
            continue;
        }
        const auto it = pathParameters.find(segment.text);
        if (it == pathParameters.end() || !isValidIdParameter(it->second, _options.maxIdBytes))
            return std::nullopt;
        out += support::percentEncode(it->second);
    }
    // A page whose path is "/" has no segments, so the loop adds nothing.
    if (out.empty())
        out = "/";
    return out + encodeQuery(query);
}

} // namespace veltrana::router
